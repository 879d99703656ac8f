#version 440 core
// Field visualisation, 3D grid of line arrows: one per cell, along the
// cell's field vector.
#include "shaders/overlay_vector_line_arrow.glinc"

uniform int color_mode;
uniform float offset;
uniform bool heatmap;
uniform int axis;

void main() {
  vec3 a0, a1;
  vec4 line_color;
  arrow_segment(a0, a1, line_color);
  vec3 m0 = a0, m1 = a1;
  ivec3 g = grid_size;
  ivec3 cell = grid_cell(gl_InstanceID, g);
  // The mesh points along -x: turning -x onto the vector is turning +x
  // onto its negation.
  vec3 d = -vector_grid[gl_InstanceID].xyz;
  float m = relative_magnitude(d, max_magnitude, max_index);
  float size = 0.4 * (arrow_min_size + m * (1.0 - arrow_min_size)) * (1.0 + (1.0 - arrow_min_size) * 0.625) * arrow_size;
  mat3 turn = rotate_to_dir(vec3(1.0, 0.0, 0.0), d);
  vec3 off = vec3(cell + 1) - vec3(g + 1) * 0.5;
  a0 = (turn * (a0 * size) + off) * cell_size;
  a1 = (turn * (a1 * size) + off) * cell_size;
  vec4 c = color_mode == 2 ? vec4(to_heatmap(sqrt(m)), 1.0) : color_mode == 1 ? cell_color(cell, g) : line_color;
  emit_arrow_stripe(a0, a1, m0, m1, c);
}
