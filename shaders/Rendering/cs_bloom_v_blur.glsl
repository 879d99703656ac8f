#version 440 core
// The vertical pass of the bloom blur: seven taps, normalised weights; taps
// past an edge clamp to it.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D source;
layout(binding = 0, rgba32f) writeonly uniform image2D blurred;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(blurred)))) return;
  const float w[7] = float[7](0.0205, 0.0855, 0.232, 0.324, 0.232, 0.0855, 0.0205);
  ivec2 last = textureSize(source, 0) - 1;
  vec4 sum = vec4(0.0);
  float total = 0.0;
  for (int k = -3; k <= 3; ++k) {
    sum += w[k + 3] * texelFetch(source, clamp(p + ivec2(0, k), ivec2(0), last), 0);
    total += w[k + 3];
  }
  imageStore(blurred, p, sum / total);
}
