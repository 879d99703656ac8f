/*
 * Turns the PNG icons registered in the UI context into one shared texture, and loads the window
 * shadow and the fonts beside it. Icons of all scales are decoded to RGBA, sorted tallest first,
 * laid out in rows, copied into a single atlas and uploaded. The textures are returned to the
 * caller, while the icon rectangles and the fonts are written into the context. An icon that fails
 * to decode keeps its name but shows the placeholder's pixels.
 */
#include "qui/sdl/icon_atlas.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "qts/runtime.h"
#include "qui/context.h"
#include "qui/renderer/builtin_fonts.h"
#include "qui/renderer/font.h"
#include "qui/renderer/renderer.h"
#include "qui/renderer/texture_from_image.h"
#include "qui/sdl/builtin_images.h"
#include "qui/sdl/builtin_pixels.h"

namespace qui_sdl {

namespace qr = qui_renderer;

namespace {

constexpr std::string_view PLACEHOLDER_NAME = "qui_placeholder";

struct Baking_Icon {
  qui::Icon icon;
  qui::Icon_Scale scale;
  std::vector<uint8_t> rgba;
};

// 8-bit grey, grey-alpha and RGBA layers as RGBA; nothing for the others.
bool to_rgba(const qr::Image& image, std::vector<uint8_t>* out) {
  size_t n = size_t(image.width) * size_t(image.height);
  // The copies below trust n, so a buffer of any other length is refused before out is touched.
  if (n == 0 || image.data.size() != n * size_t(qr::channel_kind_bytes(image.channels))) return false;
  out->resize(n * 4);
  const uint8_t* s = image.data.data();
  uint8_t* d = out->data();
  switch (image.channels) {
    case qr::Channel_Kind::RGBA: std::memcpy(d, s, n * 4); return true;
    case qr::Channel_Kind::R:
      for (size_t i = 0; i < n; ++i) d[i * 4] = d[i * 4 + 1] = d[i * 4 + 2] = s[i], d[i * 4 + 3] = 255;
      return true;
    case qr::Channel_Kind::RG:
      for (size_t i = 0; i < n; ++i) d[i * 4] = d[i * 4 + 1] = d[i * 4 + 2] = s[i * 2], d[i * 4 + 3] = s[i * 2 + 1];
      return true;
    default: return false;
  }
}

}  // namespace

// Fills rows left to right in the order given, leaving a pixel after each icon and below each row.
// Two 12 x 12 icons that fit one row land at (1, 1) and (14, 1), with height 14; no icons give
// height 2. Offsets keep the order of sizes.
Icon_Packing pack_icons(std::span<const std::array<int32_t, 2>> sizes) {
  Icon_Packing p;
  p.offsets.reserve(sizes.size());
  int32_t x = 1, y = 1, row_height = 0;
  for (const auto& [w, h] : sizes) {
    // An icon wider than the limit is still placed, at the start of a new row, and runs past it.
    if (x + w + 1 > ICON_ROW_LIMIT) {
      x = 0;
      // Must precede the reset of row_height: the tallest icon of the finished row decides where
      // the next one starts.
      y += row_height + 1;
      row_height = 0;
    }
    p.offsets.push_back({x, y});
    x += w + 1;
    row_height = std::max(row_height, h);
  }
  p.height = y + row_height + 1;
  return p;
}

Baked_Icons bake_icons(qui::Context* ctx, qr::Renderer* renderer) {
  qui::Icons& icons = ctx->icons;
  // Each scale gets its own placeholder, replacing any entry already under that name.
  for (auto& scale_map : icons.png_data) scale_map.insert_or_assign(std::string(PLACEHOLDER_NAME), placeholder_icon_png());

  // Names in order within each scale (the maps are ordered), so that the
  // stable height sort below gives the same atlas every time.
  std::vector<Baking_Icon> baking;
  for (size_t s = 0; s < icons.png_data.size(); ++s)
    for (const auto& [name, png] : icons.png_data[s]) {
      Baking_Icon b{{name, png}, qui::Icon_Scale(s), {}};
      qr::Image image;
      if (qr::decode_image_from_memory(renderer, png, &image) && to_rgba(image, &b.rgba)) {
        b.icon.size = {image.width, image.height};
      } else {
        qlog::warn("Icon '{}' could not be decoded; the placeholder takes its place", name);
        // Drawn, not decoded, so this works even when the placeholder's own PNG is the one that
        // failed.
        b.rgba = draw_placeholder_icon();
        b.icon.size = {PLACEHOLDER_SIZE, PLACEHOLDER_SIZE};
      }
      baking.push_back(std::move(b));
    }
  qlog::debug("Total icons: {}", baking.size());

  std::stable_sort(baking.begin(), baking.end(),
                   [](const Baking_Icon& a, const Baking_Icon& b) { return a.icon.size[1] > b.icon.size[1]; });
  // Taken after the sort, so index i means the same icon in baking, sizes and packing.offsets.
  std::vector<std::array<int32_t, 2>> sizes;
  for (const Baking_Icon& b : baking) sizes.push_back(b.icon.size);
  Icon_Packing packing = pack_icons(sizes);

  // The pixels start as zeros, so the gaps between icons are transparent and linear filtering at
  // an icon's edge blends with them.
  qr::Image atlas{packing.width, packing.height, qr::Channel_Kind::RGBA,
                  std::vector<uint8_t>(size_t(packing.width) * size_t(packing.height) * 4)};
  for (size_t i = 0; i < baking.size(); ++i) {
    qui::Icon& icon = baking[i].icon;
    icon.offset = packing.offsets[i];
    const size_t row_bytes = size_t(icon.size[0]) * 4;
    for (int32_t row = 0; row < icon.size[1]; ++row)
      std::memcpy(&atlas.data[(size_t(icon.offset[1] + row) * size_t(atlas.width) + size_t(icon.offset[0])) * 4],
                  &baking[i].rgba[size_t(row) * row_bytes], row_bytes);
    // Held as doubles so that the divisions below give fractions: offset 14 and width 12 in an
    // atlas 256 wide span 14/256 to 26/256.
    const double aw = atlas.width, ah = atlas.height;
    icon.uv1 = {icon.offset[0] / aw, icon.offset[1] / ah};
    icon.uv2 = {(icon.offset[0] + icon.size[0]) / aw, (icon.offset[1] + icon.size[1]) / ah};
    icons.texture_data[size_t(baking[i].scale)].insert_or_assign(icon.id, icon);
  }

  Baked_Icons out;
  out.icons_texture = renderer->backend
                          ->texture_create(renderer->ctx, atlas, qr::Texture_Filter::LINEAR, qr::Texture_Wrap::CLAMP,
                                           "QUI: Icons")
                          .texture;
  out.shadow_texture = qr::load_texture_from_memory(renderer, shadow_png(), "QUI: Shadow").texture;

  // One index serves the font's id, its slot in the style and its size, so the style's font sizes
  // must be set before baking.
  for (size_t f = 0; f < size_t(qui::Font_Id::COUNT); ++f) {
    std::string_view file = qui::font_file_name(qui::Font_Id(f));
    ctx->style.fonts[f] = qr::internal_load_font(renderer, qr::BUILTIN_FONT_DIRECTORY, file,
                                                 ctx->style.font_sizes[f], qr::builtin_font_data(file));
  }
  return out;
}

}  // namespace qui_sdl
