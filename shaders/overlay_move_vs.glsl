#version 440 core
// Move gizmo: one draw shows every part of the move mesh whose flag word
// shares a bit with "hover_mask"; the axis lines are stripes clipped to the
// view.
#include "shaders/overlay_flags.glinc"
#include "shaders/overlay_stripe.glinc"

layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
layout(std430, binding = 1) readonly buffer Line_Vertices { vec4 line_vertices[]; };

uniform mat4 PVM;
uniform mat4 PV;
uniform mat4 M;
uniform int hover_mask;
uniform vec2 res;
uniform vec4 normals[4];
uniform vec3 cam_pos;
uniform vec3 cam_f;

out vec4 vertex_col;
flat out int is_axis;
out vec2 vertex;

const vec4 COLORS[4] = vec4[4](vec4(255.0, 45.0, 70.0, 255.0) / 255.0, vec4(28.0, 170.0, 2.0, 255.0) / 255.0,
                               vec4(0.0, 137.0, 255.0, 255.0) / 255.0, vec4(1.0));

void main() {
  vec4 v = vertices[gl_VertexID];
  int mode = floatBitsToInt(v.w);
  vertex_col = COLORS[mode & MANIP_MODE_MASK];
  if ((mode & MANIP_MASK_ALPHA) != 0) vertex_col.a = 0.4;
  is_axis = 0;
  vertex = vec2(0.0);

  if ((mode & MANIP_MASK_LINE) != 0) {
    if ((hover_mask & mode) == 0 || (hover_mask & MANIP_MASK_MOVING_XYZ) != 0) {
      gl_Position = vec4(0.0);
      return;
    }
    int id1 = floatBitsToInt(v.z) & 0xffff;
    vec4 la = line_vertices[id1];
    vec4 wa = M * vec4(la.xyz, 1.0);
    vec4 wb = M * vec4(line_vertices[id1 + 1].xyz, 1.0);
    wa /= wa.w;
    wb /= wb.w;
    vec4 ca = PV * wa;
    vec4 cb = PV * wb;
    ca /= ca.w;
    cb /= cb.w;
    vertex_col = overlay_unpack_color(floatBitsToUint(la.w));
    vec2 s = vec2(0.0), e = vec2(0.0);
    float t0, t1;
    if (overlay_clip_stripe(wa.xyz, wb.xyz, cam_pos, cam_f, normals, t0, t1)) {
      vec3 d = wb.xyz - wa.xyz;
      vec4 p0 = PV * vec4(wa.xyz + d * t0, 1.0);
      vec4 p1 = PV * vec4(wa.xyz + d * t1, 1.0);
      s = p0.xy / p0.w;
      e = p1.xy / p1.w;
    }
    vec2 corner = overlay_stripe_corner(gl_VertexID);
    gl_Position = overlay_stripe_position(s, e, corner, 2.0, res, mix(ca.z, cb.z, corner.x));
    vertex = vec2(2.0 * corner.x - 1.0, corner.y);
    is_axis = 2;
    return;
  }

  if ((hover_mask & mode & 0x00fffffc) == 0) {
    gl_Position = vec4(0.0);
    return;
  }
  gl_Position = PVM * vec4(v.xyz, 1.0);
}
