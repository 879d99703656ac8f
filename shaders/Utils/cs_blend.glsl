#version 440 core
// out = mix(a, b, blend) per voxel; out may be a itself.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform float blend;
layout(binding = 0) uniform sampler3D a_in;
layout(binding = 1) uniform sampler3D b_in;
layout(binding = 0) writeonly uniform image3D destination;

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(p, imageSize(destination)))) return;
  imageStore(destination, p, mix(texelFetch(a_in, p, 0), texelFetch(b_in, p, 0), blend));
}
