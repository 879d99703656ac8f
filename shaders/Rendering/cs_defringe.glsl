#version 440 core
// Recolours faint edge texels from their alpha-weighted neighbours, so that
// the dark fringe left by unmultiplying nearly empty texels goes.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D input_sampler;
layout(binding = 0) writeonly uniform image2D output_image;

uniform ivec2 size;

const float THRESHOLD = 1.0e-8;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, size))) return;
  vec4 c = texelFetch(input_sampler, p, 0);
  if (c.a >= 1.0 / 65536.0) {
    imageStore(output_image, p, c);
    return;
  }
  if (c.a < THRESHOLD || all(lessThan(c.rgb, vec3(THRESHOLD)))) {
    imageStore(output_image, p, vec4(0.0));
    return;
  }
  vec3 colour = vec3(0.0);
  float alpha = 0.0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x) {
      vec4 s = texelFetch(input_sampler, clamp(p + ivec2(x, y), ivec2(0), size - 1), 0);
      float f = float(3 - abs(x) - abs(y));
      colour += f * s.rgb * s.a;
      alpha += f * s.a;
    }
  imageStore(output_image, p, alpha < THRESHOLD ? c : vec4(colour / alpha, c.a));
}
