#version 440 core
// Field visualisation, 3D grid of solid arrows: one per cell, along the
// cell's field vector, lit from the camera in the fragment stage.
#include "shaders/overlay_flags.glinc"
#include "shaders/overlay_vector_grid.glinc"

layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };

uniform mat4 PVM;
uniform mat4 M;
uniform ivec3 grid_size;
uniform vec3 volume_size;
uniform float cell_size;
uniform float max_magnitude;
uniform int max_index;
uniform float density;
uniform float arrow_min_size;
uniform float arrow_size;
uniform float arrow_shaft_thiccness;
uniform int vertex_offset;
uniform vec3 cam_pos;
uniform int color_mode;
uniform float voxel_size;

const vec4 COL_ARROW = vec4(115.0 / 255.0, 192.0 / 255.0, 254.0 / 255.0, 1.0);

flat out vec4 color;
out vec3 normal;
out float dist;

void main() {
  // Two elements per vertex: the position with its flags, then the normal.
  int j = (gl_VertexID - vertex_offset) * 2 + vertex_offset;
  int flags = floatBitsToInt(vertices[j].w);
  vec3 pos = vertices[j].xyz;
  vec3 nrm = vertices[j + 1].xyz;
  ivec3 g = grid_size;
  ivec3 cell = grid_cell(gl_InstanceID, g);
  vec3 d = vector_grid[gl_InstanceID].xyz;
  float m = relative_magnitude(d, max_magnitude, max_index);

  if ((flags & MANIP_ARROW_SHAFT) != 0) {
    pos.xy *= arrow_shaft_thiccness;
  } else {
    pos.z -= 0.105;
    pos *= arrow_shaft_thiccness;
    pos.z += 0.105;
  }
  pos *= (arrow_min_size + m * (1.0 - arrow_min_size)) * (1.0 + (1.0 - arrow_min_size) * 0.625) * arrow_size;
  mat3 turn = rotate_to_dir(vec3(0.0, 0.0, 1.0), d);
  pos = turn * pos;
  nrm = turn * nrm;
  vec3 off = vec3(cell + 1) - vec3(g + 1) * 0.5;
  vec3 v = (pos + off) * cell_size;
  gl_Position = PVM * vec4(v, 1.0);
  vec4 wp = M * vec4(v, 1.0);
  normal = (M * vec4(nrm, 0.0)).xyz;
  color = color_mode == 2 ? vec4(to_heatmap(sqrt(m)), 1.0) : color_mode == 0 ? COL_ARROW : cell_color(cell, g);
  dist = length(wp.xyz / wp.w - cam_pos) / voxel_size;
}
