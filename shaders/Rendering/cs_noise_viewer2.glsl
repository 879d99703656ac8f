#version 440 core
// The Volume Processing modulation noise preview. p0 seed (scrambled),
// p1 octaves, p2 lacunarity, p3 gain, p4 amplitude, p6 speed, p7 size,
// p8 the modulation (not needed: every modulation's noise is the same
// function of these values).
#include "shaders/Rendering/noise_preview.glinc"

void main() {
  ivec2 pixel = preview_pixel();
  if (pixel.x < 0) return;
  float v = modulation_octave_noise(preview_point(pixel), p0, int(p1), p7, p6, p2, p3, p4, time_in_seconds, 0);
  store_scalar(pixel, v);
}
