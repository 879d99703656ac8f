#version 440 core
// Stores one value into every voxel of a volume.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
uniform ivec3 voxel_offset;  // the first voxel of the dispatched piece

uniform vec4 init_value;
layout(binding = 0) writeonly uniform image3D destination;

void main() {
  ivec3 p = voxel_offset + ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(p, imageSize(destination)))) return;
  imageStore(destination, p, init_value);
}
