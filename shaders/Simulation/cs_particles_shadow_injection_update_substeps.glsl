#version 440 core
// The shadow injection along each live particle's last move: up to ten
// points between the previous and the current position write the particle's
// occlusion (display alpha x occlusion, in units of 1/65536) into the shadow
// cells of their voxels. Points outside the domain on any axis write
// nothing; the last writer of a cell wins.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/gpu_particles.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_DATA) readonly buffer Particles { GPU_particle particles[]; };
layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION) buffer Accumulation { uint accumulation[]; };

uniform ivec3 voxel_size;
uniform vec3 min_bounds;
uniform vec3 max_bounds;
uniform int particles_count;
uniform int voxel_count;

void main() {
  int i = int(gl_GlobalInvocationID.x);
  if (i >= particles_count) return;
  GPU_particle p = particles[i];
  if (!(p.lifetime > 0.0)) return;
  vec3 extent = max_bounds - min_bounds;
  float n = min(10.0, length(p.position - p.previous_position) / extent.x * float(voxel_size.x));
  float r = 1.0 / max(n, 1.0);
  uint value = uint(65536.0 * abs(particle_display_alpha(p)) * particle_occlusion(p));
  for (float t = 0.0; t < 1.0; t += r) {
    vec3 coord = (mix(p.position, p.previous_position, t) - min_bounds) / extent;
    if (any(greaterThan(abs(coord - 0.5), vec3(0.5)))) continue;
    ivec3 v = ivec3(floor(clamp(coord, 0.0, 1.0) * vec3(voxel_size - 1) + 0.5));
    accumulation[2 * voxel_count + v.x + v.y * voxel_size.x + v.z * voxel_size.x * voxel_size.y] = value;
  }
}
