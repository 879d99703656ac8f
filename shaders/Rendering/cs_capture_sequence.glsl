#version 440 core
// Copies an image with its rows flipped.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0) uniform sampler2D input_sampler;
layout(binding = 0) writeonly uniform image2D output_image;

uniform ivec2 sprite_size;

void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, sprite_size))) return;
  imageStore(output_image, ivec2(p.x, sprite_size.y - 1 - p.y), texelFetch(input_sampler, p, 0));
}
