#pragma once
// The pixels of the built-in images: the placeholder icon drawn for unknown
// icon names and the window shadow. tools/draw_builtin_images draws the PNG
// files the program embeds from these; the baking also uses the placeholder's
// pixels directly for an icon it cannot decode.
#include <cstdint>
#include <vector>

namespace qui_sdl {

inline constexpr int PLACEHOLDER_SIZE = 12;
inline constexpr int SHADOW_WIDTH = 65;
inline constexpr int SHADOW_HEIGHT = 62;

// RGBA, rows from the top. A magenta and black checkerboard of 3-pixel cells.
std::vector<uint8_t> draw_placeholder_icon();
// RGBA black whose alpha grows smoothly towards the bottom-right corner,
// darkest at texture coordinate (1, 1).
std::vector<uint8_t> draw_shadow();

}  // namespace qui_sdl
