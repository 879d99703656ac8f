#version 440 core
// Field visualisation, box pass: the box's edges (white across a hovered
// axis), a dashed white line along each hovered axis and, in slice mode, a
// dark plane at the slice.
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
uniform ivec3 manip_hover;
uniform float offset;
uniform int mode0;
uniform int axis;
uniform int hover_mask;
uniform vec3 ground_position;

const vec4 COL_PLANE = vec4(0.0, 0.0, 0.0, 0.7);

flat out vec4 color;
flat out int kind;  // 0 line, 1 dashed line, 2 plane
out vec2 vertex;
out vec3 model_pos;

void main() {
  vec4 v = vertices[gl_VertexID];
  int flags = floatBitsToInt(v.w);
  vertex = vec2(0.0);
  model_pos = vec3(0.0);
  kind = 0;
  color = vec4(0.0);
  if ((flags & MANIP_VECTOR_FORCE_PLANE) != 0) {
    if (mode0 == 0) {
      gl_Position = vec4(0.0);
      return;
    }
    color = COL_PLANE;
    kind = 2;
    vec3 q = v.xyz + vec3(0.0, 0.0, 2.0 * offset);
    if (axis == 0) q = q.zyx;
    else if (axis == 1) q = q.xzy;
    gl_Position = PV * M * vec4(q, 1.0);
    return;
  }

  int i1 = floatBitsToInt(v.z) & 0xffff;
  vec4 l0 = line_vertices[i1];
  vec3 a0 = l0.xyz, a1 = line_vertices[i1 + 1].xyz;
  vec2 corner = overlay_stripe_corner(gl_VertexID);
  color = overlay_unpack_color(floatBitsToUint(l0.w));
  model_pos = mix(a0, a1, corner.x);
  int axes = flags & (MANIP_VECTOR_FORCE_AXIS_X | MANIP_VECTOR_FORCE_AXIS_Y | MANIP_VECTOR_FORCE_AXIS_Z);
  if (axes != 0) {
    bool shown = ((flags & MANIP_VECTOR_FORCE_AXIS_X) != 0 && manip_hover.x != 0) ||
                 ((flags & MANIP_VECTOR_FORCE_AXIS_Y) != 0 && manip_hover.y != 0) ||
                 ((flags & MANIP_VECTOR_FORCE_AXIS_Z) != 0 && manip_hover.z != 0);
    if (!shown) {
      gl_Position = vec4(0.0);
      return;
    }
    a0 *= 2.0 * manip_scale;
    a1 *= 2.0 * manip_scale;
    kind = 1;
    color = vec4(1.0);
  } else if (((flags & MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_X) != 0 && manip_hover.x != 0) ||
             ((flags & MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_Y) != 0 && manip_hover.y != 0) ||
             ((flags & MANIP_VECTOR_FORCE_HOVER_HIGHLIGHT_Z) != 0 && manip_hover.z != 0)) {
    color = vec4(1.0);
  }
  vec4 w0 = M * vec4(a0, 1.0), w1 = M * vec4(a1, 1.0);
  vec3 s3 = w0.xyz / w0.w, e3 = w1.xyz / w1.w;
  vec3 d = e3 - s3;
  float t0, t1;
  vertex = vec2(corner.x * 2.0 - 1.0, corner.y);
  if (dot(d, d) == 0.0 || !overlay_clip_stripe(s3, e3, cam_pos, cam_f, normals, t0, t1)) {
    gl_Position = vec4(0.0);
    return;
  }
  vec4 p0 = PV * vec4(s3 + d * t0, 1.0), p1 = PV * vec4(s3 + d * t1, 1.0);
  gl_Position = overlay_stripe_position(p0.xy / p0.w, p1.xy / p1.w, corner, 2.0, res, 0.5);
}
