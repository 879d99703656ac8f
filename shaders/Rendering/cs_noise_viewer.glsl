#version 440 core
// The Shape: Noise preview. p0 seed (scrambled), p1 octaves, p2 lacunarity,
// p3 gain, p4 amplitude, p5 bias, p6 animation speed, p7 scale.
#include "shaders/Rendering/noise_preview.glinc"

void main() {
  ivec2 pixel = preview_pixel();
  if (pixel.x < 0) return;
  vec3 q = preview_point(pixel) / max(p7, 1e-6);
  float d = shape_octave_noise(q, p0, int(p1), p2, p3, p4, time_in_seconds * p6) + p5;
  store_scalar(pixel, d);
}
