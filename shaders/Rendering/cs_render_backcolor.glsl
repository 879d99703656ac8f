#version 440 core
// Gives empty texels the background colour; covered ones keep theirs.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D input_sampler;
layout(binding = 0) writeonly uniform image2D output_image;

uniform ivec2 size;
uniform vec3 color;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, size))) return;
  vec4 c = texelFetch(input_sampler, p, 0);
  imageStore(output_image, p, vec4(mix(color, c.rgb, smoothstep(1.0e-8, 1.0e-7, c.a)), c.a));
}
