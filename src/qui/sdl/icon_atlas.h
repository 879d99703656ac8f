#pragma once
// The icon atlas: every registered icon of both scales decoded, packed on
// shelves into one texture ("QUI: Icons"), with the shadow texture ("QUI:
// Shadow") and the eleven style fonts loaded in the same first-frame step.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qui {
struct Context;
}
namespace qui_renderer {
struct Renderer;
struct Texture;
}  // namespace qui_renderer

namespace qui_sdl {

// Rows are filled up to this many pixels; the atlas is one pixel wider.
inline constexpr int32_t ICON_ROW_LIMIT = 2048;
inline constexpr int32_t ICON_ATLAS_WIDTH = ICON_ROW_LIMIT + 1;

struct Icon_Packing {
  std::vector<std::array<int32_t, 2>> offsets;  // one per size, same order
  int32_t width = ICON_ATLAS_WIDTH;
  int32_t height = 0;
};

// Shelf packing of sizes in the given order: the first row starts at (1, 1),
// later rows at x 0; one empty pixel between icons and between rows.
Icon_Packing pack_icons(std::span<const std::array<int32_t, 2>> sizes);

struct Baked_Icons {
  qui_renderer::Texture* icons_texture = nullptr;  // nil when the back end made none
  qui_renderer::Texture* shadow_texture = nullptr;
};

// Bakes `ctx->icons.png_data` (the placeholder "qui_placeholder" added to
// both scales) into `ctx->icons.texture_data` and the atlas texture, loads
// the shadow texture and sets the style's eleven fonts. Decodes one icon
// after another through the asset manager and waits for each. An icon that
// cannot be decoded into 8-bit grey, grey-alpha or RGBA pixels is baked
// with the placeholder's pixels under its own name, with a warning.
Baked_Icons bake_icons(qui::Context* ctx, qui_renderer::Renderer* renderer);

// The built-in PNG files.
std::span<const uint8_t> placeholder_icon_png();
std::span<const uint8_t> shadow_png();

}  // namespace qui_sdl
