#version 440 core
// The occupancy mask of the raymarch's empty-space skipping: 1 where the
// 2 x 2 x 2 block (and its neighbourhood, through eight linear samples one
// source texel off each corner) holds smoke, fuel or flames, else 0.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
uniform ivec3 voxel_offset;  // the first voxel of the dispatched piece

layout(binding = 0) uniform sampler3D source;
layout(binding = 0, r8) writeonly uniform image3D occupancy;

void main() {
  ivec3 index = voxel_offset + ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, imageSize(occupancy)))) return;
  vec3 size = vec3(textureSize(source, 0));
  vec3 c = (2.0 * vec3(index) + 1.0) / size;
  float largest = 0.0;
  for (int k = 0; k < 8; ++k) {
    vec3 corner = vec3(k & 1, (k >> 1) & 1, (k >> 2) & 1) * 2.0 - 1.0;
    vec4 t = textureLod(source, c + corner / size, 0.0);
    largest = max(largest, max(t.x, max(t.z, t.w)));
  }
  imageStore(occupancy, index, vec4(largest >= 1e-25 ? 1.0 : 0.0));
}
