#version 440 core
// Adds a correction (unit 0) to the solution (unit 1) at the same level,
// texel for texel, into image 0 inside `size`.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform ivec3 size;
layout(binding = 0) uniform sampler3D correction;
layout(binding = 1) uniform sampler3D solution;
layout(binding = 0) writeonly uniform image3D corrected;

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(p, size))) return;
  imageStore(corrected, p, texelFetch(solution, p, 0) + texelFetch(correction, p, 0));
}
