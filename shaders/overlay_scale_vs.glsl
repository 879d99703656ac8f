#version 440 core
// Scale gizmo: one draw shows every part of the scale mesh whose tag shares
// a bit with "hover_mask": handles, plane brackets, the centre box, the drag
// copies stretched by the drag's factors, the guide lines along the world
// axes and the axis lines, stripes clipped to the view.
#include "shaders/overlay_flags.glinc"
#include "shaders/overlay_stripe.glinc"

layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };
layout(std430, binding = 1) readonly buffer Line_Vertices { vec4 line_vertices[]; };

uniform mat4 PVM;
uniform mat4 PV;
uniform mat4 M;
uniform mat4 PVM_head;
uniform int hover_mask;
uniform vec3 gizmo_scale;
uniform vec4 line_x;
uniform vec4 line_y;
uniform vec4 line_z;
uniform vec2 res;
uniform int use_ortho;
uniform vec4 normals[4];
uniform vec3 cam_pos;
uniform vec3 cam_f;

out vec4 vertex_col;
flat out int kind;
out vec2 vertex;

const vec4 COLORS[4] = vec4[4](vec4(255.0, 45.0, 70.0, 255.0) / 255.0, vec4(28.0, 170.0, 2.0, 255.0) / 255.0,
                               vec4(0.0, 137.0, 255.0, 255.0) / 255.0, vec4(1.0));

void main() {
  vec4 v = vertices[gl_VertexID];
  int tag = floatBitsToInt(v.w);
  int c = tag & MANIP_MODE_MASK;
  vertex_col = COLORS[c];
  if ((tag & MANIP_SCALE_MASK_CENTER_BOX) != 0) vertex_col = vec4(0.88, 0.88, 0.88, 0.7);
  if ((tag & MANIP_SCALE_MASK_ALPHA_AXIS_LINE) != 0) vertex_col.a = 0.6;
  if ((tag & MANIP_SCALE_MASK_ALPHA_CORNER) != 0) vertex_col.a = 0.7;
  kind = (tag & MANIP_SCALE_MASK_ALPHA_AXIS_LINE) != 0 ? 1 : 0;
  vertex = vec2(0.0);

  if ((tag & hover_mask) == 0) {
    gl_Position = vec4(0.0);
    return;
  }

  if ((tag & MANIP_SCALE_MASK_LINE) != 0) {
    int i = floatBitsToInt(v.z) & 0xffff;
    gl_Position = overlay_line_stripe(line_vertices[i], line_vertices[i + 1].xyz, M, PV, cam_pos, cam_f, normals, res,
                                      gl_VertexID, vertex_col, vertex);
    kind = 2;
    return;
  }

  vec3 p = v.xyz;
  if ((tag & MANIP_SCALE_MASK_HOVER_FOREGROUND) != 0) {
    gl_Position = PVM_head * vec4(p, 1.0);
    return;
  }
  if ((tag & MANIP_SCALE_MASK_GIZMO) != 0) {
    p[c] *= gizmo_scale[c];
    gl_Position = PVM * vec4(p, 1.0);
    return;
  }
  if ((tag & MANIP_SCALE_MASK_ALPHA_AXIS_LINE) != 0) {
    vec4 l = c == 0 ? line_x : c == 1 ? line_y : line_z;
    vec2 s = l.xy, e = l.zw;
    float u = (p.x + 1.0) * 0.5;
    // The quad is wound to face away; the line is symmetric across, so its
    // side is mirrored to keep it through back-face culling.
    gl_Position = overlay_stripe_position(s, e, vec2(u, -p.y), 6.666 * res.y / res.x, res, 0.999);
    vertex = vec2(p.x, p.y);
    return;
  }
  gl_Position = PVM * vec4(p, 1.0);
}
