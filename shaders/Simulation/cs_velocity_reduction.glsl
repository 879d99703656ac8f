#version 440 core
// Quarter-resolution velocity: the mean of each 4 x 4 x 4 block.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D velocity_in;
layout(binding = 0) writeonly uniform image3D coarse_out;

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, imageSize(coarse_out)))) return;
  ivec3 fine = textureSize(velocity_in, 0);
  vec4 sum = vec4(0.0);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) sum += texelFetch(velocity_in, min(4 * index + ivec3(x, y, z), fine - 1), 0);
  imageStore(coarse_out, index, sum / 64.0);
}
