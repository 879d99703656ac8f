#version 440 core
// Simulation bounding box: pink brackets one world unit long at every
// corner, joined by faint grey lines, drawn over everything.
#include "shaders/overlay_flags.glinc"
#include "shaders/overlay_stripe.glinc"

layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
layout(std430, binding = 1) readonly buffer Line_Vertices { vec4 line_vertices[]; };

uniform mat4 PV;
uniform mat4 M;
uniform vec2 res;
uniform vec4 normals[4];
uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform int use_ortho;
uniform float manip_scale;
uniform vec3 bbox_size;
uniform vec3 manip_pos;
uniform int hover_mask;
uniform vec3 ground_position;
uniform vec3 offset;
uniform int mode0;
uniform int axis;
uniform int manip_hover;

flat out vec4 color;
flat out int bracket;
out vec2 vertex;

// Inner points (coordinates other than +-1) move so that the brackets are
// one world unit long whatever the box size.
vec3 bracket_point(vec3 p) {
  vec3 k = 2.0 * (1.0 - 2.0 / bbox_size);
  return vec3(abs(p.x) == 1.0 ? p.x : p.x * k.x, abs(p.y) == 1.0 ? p.y : p.y * k.y,
              abs(p.z) == 1.0 ? p.z : p.z * k.z);
}

void main() {
  vec4 v = vertices[gl_VertexID];
  int id1 = floatBitsToInt(v.z) & 0xffff;
  vec4 l0 = line_vertices[id1];
  color = overlay_unpack_color(floatBitsToUint(l0.w));
  vertex = vec2(0.0);
  bracket = 0;
  vec4 a = M * vec4(bracket_point(l0.xyz), 1.0);
  vec4 b = M * vec4(bracket_point(line_vertices[id1 + 1].xyz), 1.0);
  vec3 a3 = a.xyz / a.w, b3 = b.xyz / b.w;
  vec2 corner = overlay_stripe_corner(gl_VertexID);
  vertex = vec2(corner.x * 2.0 - 1.0, corner.y);
  float t0, t1;
  vec3 d = b3 - a3;
  if (dot(d, d) == 0.0 || !overlay_clip_stripe(a3, b3, cam_pos, cam_f, normals, t0, t1)) {
    gl_Position = vec4(0.0);
    return;
  }
  vec4 p0 = PV * vec4(a3 + d * t0, 1.0);
  vec4 p1 = PV * vec4(a3 + d * t1, 1.0);
  vec2 s = p0.xy / p0.w, e = p1.xy / p1.w;
  float thickness = 1.0;
  if (color.a == 1.0) {
    // Brackets: half a pixel longer at each end, so they close the corner.
    vec2 dir = normalize(e - s);
    s -= dir / res;
    e += dir / res;
    thickness = 1.5;
    bracket = 1;
  }
  gl_Position = overlay_stripe_position(s, e, corner, 2.0 * thickness, res, 0.5);
}
