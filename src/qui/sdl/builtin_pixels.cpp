/*
 * Computes the built-in images pixel by pixel as tightly packed RGBA bytes, with no file or
 * decoder involved.
 */
#include "qui/sdl/builtin_pixels.h"

#include <cmath>

namespace qui_sdl {

std::vector<uint8_t> draw_placeholder_icon() {
  std::vector<uint8_t> px;
  px.reserve(PLACEHOLDER_SIZE * PLACEHOLDER_SIZE * 4);
  for (int y = 0; y < PLACEHOLDER_SIZE; ++y)
    for (int x = 0; x < PLACEHOLDER_SIZE; ++x) {
      // An even sum of cell indices is magenta: x = 4, y = 1 gives 1 + 0, so black.
      bool magenta = (x / 3 + y / 3) % 2 == 0;
      px.insert(px.end(), {uint8_t(magenta ? 255 : 0), 0, uint8_t(magenta ? 255 : 0), 255});
    }
  return px;
}

std::vector<uint8_t> draw_shadow() {
  auto smooth = [](double t) { return t * t * (3 - 2 * t); };
  std::vector<uint8_t> px;
  px.reserve(SHADOW_WIDTH * SHADOW_HEIGHT * 4);
  for (int y = 0; y < SHADOW_HEIGHT; ++y)
    for (int x = 0; x < SHADOW_WIDTH; ++x) {
      // Dividing by size - 1 lets the last column and row reach exactly 1: x = 32, y = 61 gives
      // 0.5 * 1, alpha 128.
      double a = smooth(double(x) / (SHADOW_WIDTH - 1)) * smooth(double(y) / (SHADOW_HEIGHT - 1));
      px.insert(px.end(), {0, 0, 0, uint8_t(std::lround(a * 255))});
    }
  return px;
}

}  // namespace qui_sdl
