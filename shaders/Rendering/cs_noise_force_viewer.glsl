#version 440 core
// The Force: Noise preview. p0 seed (scrambled), p1 octaves, p2 lacunarity,
// p3 gain, p4 amplitude, p5 to p7 bias, p8 animation speed, p9 scale.
#include "shaders/Rendering/noise_preview.glinc"

void main() {
  ivec2 pixel = preview_pixel();
  if (pixel.x < 0) return;
  vec3 q = preview_point(pixel) / max(p9, 0.0001);
  vec3 f = force_octave_noise(q, uint(p0), int(p1), p2, p3, p4, false, time_in_seconds * p8, p8 != 0.0) +
           vec3(p5, p6, p7);
  store_vector(pixel, f);
}
