#version 440 core
// Premultiplied to straight alpha, optionally from gamma space; emissive
// light can lend the alpha its brightness so that glow over nothing stays
// visible.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D input_sampler;
layout(binding = 0) writeonly uniform image2D output_image;

uniform ivec2 size;
uniform bool gamma_decompress;
uniform int emissive_alpha_mode;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, size))) return;
  vec4 c = texelFetch(input_sampler, p, 0);
  if (gamma_decompress) c.rgb = pow(max(c.rgb, 0.0), vec3(2.2));
  if (emissive_alpha_mode == 1) c.a = max(c.a, max(c.r, max(c.g, c.b)));
  if (emissive_alpha_mode == 2) c.a = max(c.a, dot(c.rgb, vec3(0.2126, 0.7152, 0.0722)));
  c.rgb = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
  imageStore(output_image, p, c);
}
