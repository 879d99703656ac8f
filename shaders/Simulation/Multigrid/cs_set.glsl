#version 440 core
// Stores one value into every voxel of a volume inside `size`.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform ivec3 size;
uniform float value;
layout(binding = 0) writeonly uniform image3D destination;

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(p, size))) return;
  imageStore(destination, p, vec4(value));
}
