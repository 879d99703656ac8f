#version 440 core
// Unit 0 minus unit 1, texel for texel, into image 0 inside `size`.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform ivec3 size;
layout(binding = 0) uniform sampler3D minuend;
layout(binding = 1) uniform sampler3D subtrahend;
layout(binding = 0) writeonly uniform image3D difference;

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(p, size))) return;
  imageStore(difference, p, texelFetch(minuend, p, 0) - texelFetch(subtrahend, p, 0));
}
