#version 440 core
// Field visualisation, slice mode: one flat line arrow per cell of the
// slice, along the in-plane part of the cell's field vector.
#include "shaders/overlay_vector_line_arrow.glinc"

uniform float offset;
uniform float density;
uniform bool heatmap;
uniform int axis;

const float M_PI = 3.14159265359;

void main() {
  vec3 a0, a1;
  vec4 line_color;
  arrow_segment(a0, a1, line_color);
  vec3 m0 = a0, m1 = a1;
  int id = gl_InstanceID;
  ivec3 g = grid_size;
  ivec2 cell, plane;
  float extent;
  vec3 d = vector_grid[id].xyz;
  float ang;
  if (axis == 2) {
    cell = ivec2(id / g.y, id % g.y);
    plane = g.xy;
    d.z = 0.0;
    ang = atan(d.x, d.y);
    extent = float(g.z) / density;
  } else if (axis == 1) {
    cell = ivec2(id / g.z, id % g.z);
    plane = g.xz;
    d.y = 0.0;
    ang = atan(d.x, d.z);
    extent = float(g.y) / density;
  } else {
    cell = ivec2(id / g.z, id % g.z);
    plane = g.yz;
    d.x = 0.0;
    ang = atan(d.y, d.z);
    extent = float(g.x) / density;
  }
  // No in-plane part: the arrow keeps the direction of angle 0.
  if (dot(d, d) == 0.0) ang = 0.0;
  float m = relative_magnitude(d, max_magnitude, max_index);
  float s = 2.2 * arrow_size * (m * (1.0 - arrow_min_size) + arrow_min_size);
  float theta = ang + M_PI / 2.0, c = cos(theta), n = sin(theta);
  a0 = s * vec3(a0.x * c + a0.y * n, -a0.x * n + a0.y * c, a0.z);
  a1 = s * vec3(a1.x * c + a1.y * n, -a1.x * n + a1.y * c, a1.z);
  vec3 off = vec3(vec2(cell) + 1.0 - (vec2(plane) + 1.0) * 0.5, 0.0);
  vec3 lift = vec3(0.0, 0.0, extent * offset - 0.5 * extent);
  a0 = (0.2 * a0 + off) * cell_size + lift;
  a1 = (0.2 * a1 + off) * cell_size + lift;
  if (axis == 0) {
    a0 = a0.zxy;
    a1 = a1.zxy;
  } else if (axis == 1) {
    a0 = a0.xzy;
    a1 = a1.xzy;
  }
  emit_arrow_stripe(a0, a1, m0, m1, heatmap ? vec4(to_heatmap(sqrt(m)), 1.0) : line_color);
}
