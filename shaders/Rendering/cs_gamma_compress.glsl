#version 440 core
// Linear to gamma 2.2 colour; alpha kept.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D input_sampler;
layout(binding = 0) writeonly uniform image2D output_image;

uniform ivec2 size;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, size))) return;
  vec4 c = texelFetch(input_sampler, p, 0);
  imageStore(output_image, p, vec4(pow(max(c.rgb, 0.0), vec3(1.0 / 2.2)), c.a));
}
