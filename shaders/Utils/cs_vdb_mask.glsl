#version 440 core
// One byte per 8³ block of the density-side texture: bit 0 density, 1
// temperature, 2 fuel, 3 flames, each set when some voxel of the block has
// that channel's magnitude above its threshold. A work group is one block.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D voxels;
layout(binding = 0, r8ui) uniform writeonly uimage3D mask;

uniform ivec3 size;
uniform vec4 threshold;

shared uint block_bits;

void main() {
  if (gl_LocalInvocationIndex == 0u) block_bits = 0u;
  barrier();
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (all(lessThan(p, size))) {
    vec4 v = abs(texelFetch(voxels, p, 0));
    uint bits = 0u;
    if (v.x > threshold.x) bits |= 1u;
    if (v.y > threshold.y) bits |= 2u;
    if (v.z > threshold.z) bits |= 4u;
    if (v.w > threshold.w) bits |= 8u;
    if (bits != 0u) atomicOr(block_bits, bits);
  }
  barrier();
  if (gl_LocalInvocationIndex == 0u) imageStore(mask, p / 8, uvec4(block_bits));
}
