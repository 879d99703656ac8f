#version 440 core
// Writes each live particle's occlusion (display alpha x occlusion, in units
// of 1/65536) into the shadow cell of the voxel that holds it. Particles
// outside the domain on any axis write nothing; the last writer of a cell
// wins.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/gpu_particles.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_DATA) readonly buffer Particles { GPU_particle particles[]; };
layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION) buffer Accumulation { uint accumulation[]; };

uniform ivec3 voxel_size;
uniform vec3 min_bounds;
uniform vec3 max_bounds;
uniform int particles_count;
uniform uint item_offset;  // the first particle of this dispatch
uniform int voxel_count;

void main() {
  int i = int(item_offset + gl_GlobalInvocationID.x);
  if (i >= particles_count) return;
  GPU_particle p = particles[i];
  if (!(p.lifetime > 0.0)) return;
  vec3 coord = (p.position - min_bounds) / (max_bounds - min_bounds);
  if (any(greaterThan(abs(coord - 0.5), vec3(0.5)))) return;
  ivec3 v = ivec3(floor(clamp(coord, 0.0, 1.0) * vec3(voxel_size - 1) + 0.5));
  int cell = 2 * voxel_count + v.x + v.y * voxel_size.x + v.z * voxel_size.x * voxel_size.y;
  accumulation[cell] = uint(65536.0 * abs(particle_display_alpha(p)) * particle_occlusion(p));
}
