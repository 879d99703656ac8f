#version 440 core
// Primitive shapes: the wires of the drawn primitive type (the other types'
// wires collapse) and the proxy cubes over which the fragment stage finds
// the analytic shape's silhouette.
#include "shaders/overlay_flags.glinc"
#include "shaders/overlay_stripe.glinc"

layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
layout(std430, binding = 1) readonly buffer Line_Vertices { vec4 line_vertices[]; };

uniform mat4 PV;
uniform mat4 M;
uniform mat4 M_overprovision;
uniform mat4 M_no_z_scale;
uniform vec3 scale;
uniform vec2 res;
uniform vec4 normals[4];
uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform float box_bevel;
uniform vec2 torus_radius;
uniform vec3 spiral_vals;
uniform int shape_mode;

flat out vec4 color;
out vec2 vertex;
out vec3 model_pos;
out vec3 world_pos;
out vec3 h;

const float PI = 3.14159265359;

void hide() { gl_Position = vec4(0.0); }

bool wire_shown(int mode) {
  if ((mode & MANIP_SHAPE_SPHERE) != 0)
    return shape_mode == 0 || shape_mode == 3 || shape_mode == 10 || shape_mode == 11;
  if ((mode & MANIP_SHAPE_BOX) != 0) return shape_mode == 1;
  if ((mode & (MANIP_SHAPE_BOX_ROUNDED_SQUARE | MANIP_SHAPE_BOX_ROUNDED_CIRCLE)) != 0) return shape_mode == 2;
  if ((mode & MANIP_SHAPE_CYLINDER) != 0) return shape_mode == 3 || (shape_mode >= 5 && shape_mode <= 8);
  if ((mode & MANIP_SHAPE_TORUS) != 0) return shape_mode == 4;
  if ((mode & MANIP_SHAPE_TUBE) != 0) return shape_mode == 7;
  if ((mode & MANIP_SHAPE_SPIRAL) != 0) return shape_mode == 12;
  return false;
}

vec2 turn(vec2 v, float a) { return vec2(v.x * cos(a) - v.y * sin(a), v.x * sin(a) + v.y * cos(a)); }

void main() {
  vec4 v = vertices[gl_VertexID];
  int mode = floatBitsToInt(v.w);
  color = vec4(0.0);
  vertex = vec2(0.0);
  model_pos = vec3(0.0);
  world_pos = vec3(0.0);
  h = vec3(0.0);

  // The proxy cubes: the second one only for the tube's inner wall.
  bool cube1 = (mode & MANIP_SHAPE_TRIANGLE_CUBE) != 0, cube2 = (mode & MANIP_SHAPE_TRIANGLE_CUBE2) != 0;
  if (cube1 || cube2) {
    if ((cube1 && shape_mode == 12) || (cube2 && shape_mode != 7)) {
      hide();
      return;
    }
    vec4 w = M_overprovision * vec4(v.xyz, 1.0);
    world_pos = w.xyz / w.w;
    color = vec4(0.0, 0.0, 0.0, cube1 ? 0.7 : 0.8);
    gl_Position = PV * w;
    return;
  }
  if (!wire_shown(mode)) {
    hide();
    return;
  }

  int id1 = floatBitsToInt(v.z) & 0xffff;
  vec4 l0 = line_vertices[id1];
  vec3 p = l0.xyz, q = line_vertices[id1 + 1].xyz;
  color = overlay_unpack_color(floatBitsToUint(l0.w));
  mat4 model = M;
  bool sphere_wire = (mode & MANIP_SHAPE_SPHERE) != 0;
  bool cylinder_wire = (mode & MANIP_SHAPE_CYLINDER) != 0;

  if (shape_mode == 3) {
    if (sphere_wire) {
      // The two halves become the end caps' arcs; the equator is not drawn.
      float az = (p.z + q.z) * 0.5;
      if (az == 0.0) {
        hide();
        return;
      }
      float lift = az > 0.0 ? scale.z / scale.x : -scale.z / scale.x;
      p.z += lift;
      q.z += lift;
      model = M_no_z_scale;
    } else if (cylinder_wire) {
      h.x = 1.0;
    }
  } else if (shape_mode == 4) {
    float sum = torus_radius.x + torus_radius.y;
    float ring = torus_radius.x / sum, tube = torus_radius.y / sum;
    int k = (mode & MANIP_SHAPE_MINICIRCLE) >> 8;
    if (k == 0) {
      p *= ring;
      q *= ring;
      h.x = 1.0;
    } else {
      float a = float(k - 1) * 2.0 * PI / 4.0;
      p = p * tube + vec3(ring, 0.0, 0.0);
      q = q * tube + vec3(ring, 0.0, 0.0);
      p.xy = turn(p.xy, a);
      q.xy = turn(q.xy, a);
      h.yz = turn(vec2(ring, 0.0), a);
    }
  } else if (shape_mode == 6 && cylinder_wire) {
    float ratio = 1.0 - box_bevel / scale.z;
    if (ratio < 0.0) {
      hide();
      return;
    }
    p.z *= ratio;
    q.z *= ratio;
  } else if (shape_mode == 7 && (mode & MANIP_SHAPE_TUBE) != 0) {
    float ratio = 1.0 - box_bevel / scale.x;
    p.xy *= ratio;
    q.xy *= ratio;
    h.x = 1.0;
  } else if (shape_mode == 8 && cylinder_wire) {
    if (p.z < 0.0) {
      p.xy *= box_bevel / scale.x;
      q.xy *= box_bevel / scale.x;
    }
  } else if (shape_mode == 11 && sphere_wire) {
    if (p.z == q.z) {
      h.x = 1.0;
    } else if (p.z > 0.0) {
      hide();
      return;
    }
  } else if (shape_mode == 12) {
    float radius = spiral_vals.x, turns = spiral_vals.y, height = spiral_vals.z;
    float rp = p.x, rq = q.x;
    float ap = -rp * 2.0 * PI * turns - PI / 2.0, aq = -rq * 2.0 * PI * turns - PI / 2.0;
    p = vec3(vec2(cos(ap), sin(ap)) * radius * (1.0 - 0.01 * box_bevel * rp), -rp * height);
    q = vec3(vec2(cos(aq), sin(aq)) * radius * (1.0 - 0.01 * box_bevel * rq), -rq * height);
  }

  vec4 a4 = model * vec4(p, 1.0), b4 = model * vec4(q, 1.0);
  vec3 s3 = a4.xyz / a4.w, e3 = b4.xyz / b4.w;
  vec2 corner = overlay_stripe_corner(gl_VertexID);
  vertex = vec2(corner.x * 2.0 - 1.0, corner.y);
  model_pos = mix(p, q, corner.x);
  vec3 d = e3 - s3;
  float t0, t1;
  if (dot(d, d) == 0.0 || !overlay_clip_stripe(s3, e3, cam_pos, cam_f, normals, t0, t1)) {
    hide();
    return;
  }
  vec3 c0 = s3 + d * t0, c1 = s3 + d * t1;
  world_pos = mix(c0, c1, corner.x);
  vec4 p0 = PV * vec4(c0, 1.0), p1 = PV * vec4(c1, 1.0);
  gl_Position = overlay_stripe_position(p0.xy / p0.w, p1.xy / p1.w, corner, 2.0, res, 0.5);
}
