#version 440 core
// Grows the marked velocity blocks by one block in every direction, the
// block itself included, so that a lone marked block keeps its velocity.
// Only ever writes 1: the target keeps the marks of earlier frames.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform usampler3D marks;
layout(binding = 0, r8ui) uniform writeonly uimage3D dilated;

uniform ivec3 size;

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(p, size))) return;
  if (texelFetch(marks, p, 0).r == 0u) return;
  for (int z = -1; z <= 1; z++)
    for (int y = -1; y <= 1; y++)
      for (int x = -1; x <= 1; x++) {
        ivec3 q = p + ivec3(x, y, z);
        if (all(greaterThanEqual(q, ivec3(0))) && all(lessThan(q, size))) imageStore(dilated, q, uvec4(1u));
      }
}
