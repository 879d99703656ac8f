#version 440 core
// Adds what the particles wrote into the accumulation cells to the grid, in
// place: velocity along the packed direction, smoke, fuel and flames as the
// fourth powers of their stored roots, temperature by maximum, and in
// coloured-smoke mode the colour mixed in by the added share of smoke. With
// upscaling, the cell's upscaled voxels take the same matter.
#include "shaders/Common/enums.glinc"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION) readonly buffer Accumulation { uint accumulation[]; };
layout(binding = 0) uniform sampler3D velocity_in;
layout(binding = 1) uniform sampler3D voxels_in;
layout(binding = 2) uniform sampler3D voxels_upscaled_in;
layout(binding = 0) writeonly uniform image3D velocity_out;
layout(binding = 1) writeonly uniform image3D voxels_out;
layout(binding = 2) writeonly uniform image3D voxels_upscaled_out;

uniform int upscale;
uniform int simulation_mode;  // 0 combustion, 1 coloured smoke
uniform ivec3 voxel_size;     // the grid

vec4 add_matter(vec4 voxel, vec4 k) {
  vec4 k4 = k * k * k * k;
  if (simulation_mode == 0) return vec4(voxel.x + k4.x, max(voxel.y, k.y * 8000.0), voxel.z + k4.z, voxel.w + k4.w);
  vec3 color = mix(voxel.yzw, k.yzw, k.x / (voxel.x + k.x + 0.0001));
  return vec4(voxel.x + k4.x, color);
}

void main() {
  ivec3 cell = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(cell, voxel_size))) return;
  int index = cell.x + cell.y * voxel_size.x + cell.z * voxel_size.x * voxel_size.y;
  uint velocity_word = accumulation[2 * index];
  uint components_word = accumulation[2 * index + 1];
  if (velocity_word == 0u && components_word == 0u) return;

  vec4 dir = unpackSnorm4x8(velocity_word);
  vec4 velocity = texelFetch(velocity_in, cell, 0);
  imageStore(velocity_out, cell, vec4(velocity.xyz + dir.xyz * dir.w * 16.0 * 0.1, velocity.w));

  vec4 k = unpackSnorm4x8(components_word);
  imageStore(voxels_out, cell, add_matter(texelFetch(voxels_in, cell, 0), k));
  if (upscale > 1) {
    for (int z = 0; z < upscale; ++z)
      for (int y = 0; y < upscale; ++y)
        for (int x = 0; x < upscale; ++x) {
          ivec3 fine = cell * upscale + ivec3(x, y, z);
          imageStore(voxels_upscaled_out, fine, add_matter(texelFetch(voxels_upscaled_in, fine, 0), k));
        }
  }
}
