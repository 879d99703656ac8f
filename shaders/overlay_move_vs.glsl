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
    gl_Position = overlay_line_stripe(line_vertices[id1], line_vertices[id1 + 1].xyz, M, PV, cam_pos, cam_f, normals, res,
                                      gl_VertexID, vertex_col, vertex);
    is_axis = 2;
    return;
  }

  if ((hover_mask & mode & 0x00fffffc) == 0) {
    gl_Position = vec4(0.0);
    return;
  }
  gl_Position = PVM * vec4(v.xyz, 1.0);
}
