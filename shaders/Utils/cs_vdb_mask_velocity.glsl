#version 440 core
// 1 for a velocity block whose density-side blocks (upscale³ of them) hold
// smoke or flames, else 0.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform usampler3D mask;
layout(binding = 0, r8ui) uniform writeonly uimage3D velocity_mask;

uniform ivec3 size;
uniform int upscale;

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(p, size))) return;
  ivec3 blocks = textureSize(mask, 0);
  uint marked = 0u;
  for (int z = 0; z < upscale; z++)
    for (int y = 0; y < upscale; y++)
      for (int x = 0; x < upscale; x++) {
        ivec3 q = upscale * p + ivec3(x, y, z);
        if (any(greaterThanEqual(q, blocks))) continue;  // past the density side's last block
        if ((texelFetch(mask, q, 0).r & 9u) != 0u) marked = 1u;
      }
  imageStore(velocity_mask, p, uvec4(marked));
}
