#version 440 core
// Exchanges two volumes voxel by voxel where both exist; dispatched over the
// second one's size.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D a_in;
layout(binding = 1) uniform sampler3D b_in;
layout(binding = 0) writeonly uniform image3D a_out;
layout(binding = 1) writeonly uniform image3D b_out;

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(p, imageSize(b_out))) || any(greaterThanEqual(p, imageSize(a_out)))) return;
  vec4 a = texelFetch(a_in, p, 0);
  vec4 b = texelFetch(b_in, p, 0);
  imageStore(a_out, p, b);
  imageStore(b_out, p, a);
}
