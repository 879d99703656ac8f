#version 440 core
// Writes each live particle's display colour into the colour word of the
// cell that holds it, packed as four unsigned normalised bytes: the colour
// divided by its length when that exceeds 1, and the length / 64. Only
// particles inside the box on every axis count; the cell is the nearest one
// to the particle's place in the box (upper faces land in the last cell).
// When several particles share a cell one of them remains.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/gpu_particles.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_DATA) readonly buffer Particles { GPU_particle particles[]; };
layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION) buffer Accumulation { uint accumulation[]; };

uniform ivec3 voxel_size;
uniform vec3 min_bounds;
uniform vec3 max_bounds;
uniform int simulation_mode;
uniform float time_in_seconds;
uniform int particles_count;
uniform uint item_offset;  // the first particle of this dispatch

void main() {
  int i = int(item_offset + gl_GlobalInvocationID.x);
  if (i >= particles_count) return;
  GPU_particle p = particles[i];
  if (!(p.lifetime > 0.0)) return;
  vec3 coord = (p.position - min_bounds) / (max_bounds - min_bounds);
  // Written so that a NaN place (an empty box) counts as outside.
  if (!all(lessThanEqual(abs(coord - 0.5), vec3(0.5)))) return;
  ivec3 v = ivec3(floor(clamp(coord, 0.0, 1.0) * vec3(voxel_size - 1) + 0.5));
  vec3 rgb = vec3(unpackHalf2x16(p.display_color_xy), unpackHalf2x16(p.display_color_zw).x);
  float m = max(length(rgb), 1.0);
  accumulation[v.x + v.y * voxel_size.x + v.z * voxel_size.x * voxel_size.y] =
      packUnorm4x8(vec4(rgb / m, clamp(m / 64.0, 0.0, 1.0)));
}
