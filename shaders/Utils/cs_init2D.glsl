#version 440 core
// Stores one value into every pixel of an image.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

uniform vec4 init_value;
layout(binding = 0) writeonly uniform image2D destination;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(destination)))) return;
  imageStore(destination, p, init_value);
}
