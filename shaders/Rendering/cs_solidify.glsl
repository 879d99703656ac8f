#version 440 core
// Empty texels take the mean colour of their four neighbours (mirrored at the
// image edge), so repeated passes spread the colours of covered texels into
// the empty area and filtering straight-alpha images shows no dark halo.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D input_sampler;
layout(binding = 0) writeonly uniform image2D output_image;

uniform ivec2 size;

ivec2 mirror(ivec2 q) {
  if (q.x < 0) q.x = 1;
  if (q.y < 0) q.y = 1;
  if (q.x > size.x - 1) q.x = size.x - 2;
  if (q.y > size.y - 1) q.y = size.y - 2;
  return q;
}

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, size))) return;
  vec4 c = texelFetch(input_sampler, p, 0);
  if (c.a < 1.0e-8) {
    vec3 sum = texelFetch(input_sampler, mirror(p + ivec2(1, 0)), 0).rgb;
    sum += texelFetch(input_sampler, mirror(p + ivec2(-1, 0)), 0).rgb;
    sum += texelFetch(input_sampler, mirror(p + ivec2(0, 1)), 0).rgb;
    sum += texelFetch(input_sampler, mirror(p + ivec2(0, -1)), 0).rgb;
    c.rgb = sum * 0.25;
  }
  imageStore(output_image, p, c);
}
