#version 440 core
// One level of the render mip chain: each texel is the plain average of the
// 2 x 2 x 2 source texels below it, all four channels.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
uniform ivec3 voxel_offset;  // the first voxel of the dispatched piece

layout(binding = 0) uniform sampler3D source;
layout(binding = 0, rgba16f) writeonly uniform image3D destination;

void main() {
  ivec3 index = voxel_offset + ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, imageSize(destination)))) return;
  ivec3 limit = textureSize(source, 0) - 1;
  vec4 sum = vec4(0.0);
  for (int k = 0; k < 8; ++k) {
    ivec3 p = 2 * index + ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
    if (all(lessThanEqual(p, limit))) sum += texelFetch(source, p, 0);
  }
  imageStore(destination, index, sum * 0.125);
}
