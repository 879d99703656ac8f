#version 440 core
// Line force: a proxy box over which the fragment stage ray-casts the inner
// and outer falloff cylinders, the push and twist arrows, a ring at each end
// of a finite segment (dashed where the inner cylinder hides it) and the
// dashed axis line.
#include "shaders/overlay_flags.glinc"
#include "shaders/overlay_stripe.glinc"
#include "shaders/overlay_cylinder.glinc"

layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
layout(std430, binding = 1) readonly buffer Line_Vertices { vec4 line_vertices[]; };

uniform mat4 PV;
uniform mat4 M;
uniform mat4 M_noscale;
uniform mat4 M_twist;
uniform mat4 M_inner;
uniform vec2 res;
uniform vec4 normals[4];
uniform int use_ortho;
uniform int infinite;
uniform vec3 cam_pos;
uniform vec3 cam_pos_ortho;
uniform vec3 cam_f;
uniform vec3 light_pos;
uniform vec3 light_axis_pos;
uniform vec3 light_to;
uniform vec3 light_axis_to;
uniform float light_r;
uniform float light_r2;
uniform float twist;
uniform float manip_scale;

const vec4 COL_SPHERE = vec4(115.0 / 255.0, 192.0 / 255.0, 254.0 / 255.0, 0.1);
const vec4 COL_ARROW = vec4(115.0 / 255.0, 192.0 / 255.0, 254.0 / 255.0, 1.0);

flat out vec4 vertex_col;
flat out int is_proxy;
out vec4 vertex_pos;
out vec2 vertex;
out vec3 model_pos;
out vec2 horizon_ground;
flat out float is_geometry;

void main() {
  vec4 v = vertices[gl_VertexID];
  int mode = floatBitsToInt(v.w);
  horizon_ground = vec2(0.0);
  is_geometry = 0.0;
  is_proxy = 0;
  vertex_pos = vec4(0.0);
  vertex = vec2(0.0);
  model_pos = vec3(0.0);

  if ((mode & MANIP_LINE_FORCE_SPHERE) != 0) {
    vertex_col = COL_SPHERE;
    is_proxy = 1;
    vertex_pos = M * vec4(v.xyz, 1.0);
    gl_Position = PV * vertex_pos;
    return;
  }
  if ((mode & MANIP_LINE_FORCE_PUSH_ARROW_HEAD) != 0) {
    vertex_col = COL_ARROW;
    vec4 P = M_noscale * vec4(v.xyz, 1.0);
    vec3 c = (light_to - light_pos) * 0.5;
    if (infinite == 0) c = -c;
    vec3 dir = normalize(c);
    P.xyz += (infinite != 0 ? dir * manip_scale * 1.2 : c) + dir * manip_scale * 2.0;
    gl_Position = PV * P;
    is_geometry = 1.0;
    return;
  }
  if ((mode & MANIP_LINE_FORCE_TWIST_ARROW_HEAD) != 0) {
    vertex_col = COL_ARROW;
    gl_Position = PV * M_twist * vec4(v.xyz, 1.0);
    is_geometry = 1.0;
    return;
  }

  int id1 = floatBitsToInt(v.z) & 0xffff;
  vec4 l0 = line_vertices[id1];
  vec3 s_m = l0.xyz, e_m = line_vertices[id1 + 1].xyz;
  vec2 corner = overlay_stripe_corner(gl_VertexID);
  vertex_col = overlay_unpack_color(floatBitsToUint(l0.w));
  vec3 s3, e3;
  vec4 S4, E4;
  bool axis = false;
  if ((mode & (MANIP_LINE_FORCE_CIRCLE_FROM | MANIP_LINE_FORCE_CIRCLE_TO)) != 0) {
    vec4 S = M_inner * vec4(s_m, 1.0);
    vec4 E = M_inner * vec4(e_m, 1.0);
    S /= S.w;
    E /= E.w;
    vec3 diff = light_pos - (light_pos + light_to) * 0.5;
    if ((mode & MANIP_LINE_FORCE_CIRCLE_FROM) == 0) diff = -diff;
    s3 = S.xyz + diff;
    e3 = E.xyz + diff;
    // Dashed where the inner cylinder stands between the ring and the eye.
    vec3 m = (s3 + e3) * 0.5;
    vec3 hd = normalize(m - cam_pos_ortho);
    float t = cyl_intersect(cam_pos_ortho, hd, light_pos, light_to, light_r).x;
    if (t > 0.0 && length(cam_pos_ortho + hd * t - m) > 1.0) horizon_ground.x = 1.0;
    if (infinite != 0) {
      s3 = vec3(0.0);
      e3 = vec3(0.0);
    }
  } else if ((mode & MANIP_LINE_FORCE_PUSH_ARROW) != 0) {
    vec3 dir = normalize(light_to - light_pos);
    if (infinite == 0) dir = -dir;
    vec3 centre = (light_pos + light_to) * 0.5 + dir * manip_scale * 1.2;
    s3 = infinite != 0 ? centre : light_pos;
    e3 = s3 + dir * manip_scale * 2.0;
  } else if ((mode & MANIP_LINE_FORCE_AXIS) != 0) {
    s3 = light_axis_pos;
    e3 = light_axis_to;
    axis = true;
  } else if ((mode & MANIP_LINE_FORCE_TWIST_ARROW) != 0) {
    vec4 S = M_noscale * vec4(s_m, 1.0);
    vec4 E = M_noscale * vec4(e_m, 1.0);
    s3 = S.xyz / S.w;
    e3 = E.xyz / E.w;
    if (twist == 0.0) {
      s3 = vec3(0.0);
      e3 = vec3(0.0);
    }
  } else {
    s3 = s_m;
    e3 = e_m;
  }
  S4 = PV * vec4(s3, 1.0);
  E4 = PV * vec4(e3, 1.0);
  vec3 start = S4.xyz / S4.w, end = E4.xyz / E4.w;
  vec3 seg = e3 - s3;
  if (dot(seg, seg) == 0.0) {
    gl_Position = vec4(0.0);  // a collapsed ring, arc or shaft
    return;
  }
  if (axis) {
    // The axis's world height, scaled to screen units, sets its dashes.
    float ratio = length(start.xy - end.xy) / length(light_axis_pos - light_axis_to);
    horizon_ground.y = mix(s3, e3, corner.x).z * ratio;
  } else {
    float t0, t1;
    if (overlay_clip_stripe(s3, e3, cam_pos, cam_f, normals, t0, t1)) {
      vec4 p0 = PV * vec4(s3 + seg * t0, 1.0);
      vec4 p1 = PV * vec4(s3 + seg * t1, 1.0);
      start.xy = p0.xy / p0.w;
      end.xy = p1.xy / p1.w;
    } else {
      start.xy = vec2(0.0);
      end.xy = vec2(0.0);
    }
  }
  vertex = vec2(corner.x * 2.0 - 1.0, corner.y);
  model_pos = mix(s_m, e_m, corner.x);
  gl_Position = overlay_stripe_position(start.xy, end.xy, corner, 2.0, res, mix(start.z, end.z, corner.x));
}
