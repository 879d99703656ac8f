/*
 * Fills in 2D textures and assembles render targets from them. A static table gives each format
 * its bits per texel and whether it can be a colour attachment, and both creators consult it
 * through small lookups. Texture creation finishes its checks before the first write, then charges
 * the bytes to a context statistic and takes a label. Target creation checks and stores one
 * attachment at a time, so a refusal can come after some fields are set.
 */
#include "qri/texture.h"

#include <algorithm>

#include "qri/validate.h"

namespace qri {

namespace {

struct Format_Row {
  std::string_view name;
  uint32_t bits;
  bool attachable;
};
// Indexed by the numeric value of Texture_Format, so the rows must keep the order of the
// enumerators; a new format needs its row at the same position. The depth formats are marked false
// because the flag covers colour attachments only.
constexpr Format_Row FORMATS[] = {
    {"RGBA_UNORM8", 32, true},  {"RGBA_UNORM16", 64, true}, {"RGBA_U8", 32, false},   {"RGBA_U16", 64, false},
    {"RGBA_U32", 128, false},   {"RGBA_F16", 64, true},     {"RGBA_F32", 128, true},  {"RG_UNORM8", 16, true},
    {"RG_UNORM16", 32, true},   {"RG_U8", 16, false},       {"RG_U16", 32, false},    {"RG_U32", 64, false},
    {"RG_F16", 32, true},       {"RG_F32", 64, true},       {"R_UNORM8", 8, true},    {"R_UNORM16", 16, true},
    {"R_U8", 8, false},         {"R_U16", 16, false},       {"R_U32", 32, false},     {"R_F16", 16, true},
    {"R_F32", 32, true},        {"D24_S8", 32, false},      {"D32F", 32, false},
};
const Format_Row& row(Texture_Format f) { return FORMATS[static_cast<size_t>(f)]; }

}  // namespace

uint32_t bits_per_texel(Texture_Format format) { return row(format).bits; }
bool is_attachable_color(Texture_Format format) { return row(format).attachable; }
std::string_view texture_format_name(Texture_Format format) { return row(format).name; }

bool create_texture_2d(Texture& texture, Context& ctx, std::array<uint32_t, 2> size, uint32_t layers,
                       Texture_Format format, bool sampled, std::string_view name,
                       const std::source_location& location) {
  // Depth formats fail is_attachable_color, so they are admitted separately; without this an
  // unsampled D32F would be rejected.
  const bool depth = format == Texture_Format::D24_S8 || format == Texture_Format::D32F;
  if (!sampled && !is_attachable_color(format) && !depth) return false;
  if (size[0] > MAX_TEXTURE_EXTENT || size[1] > MAX_TEXTURE_EXTENT || layers > MAX_TEXTURE_EXTENT) return false;
  // 64-bit: 16384² RGBA_F32 is 4 GiB.
  const uint64_t bytes = uint64_t{size[0]} * bits_per_texel(format) * size[1] * layers / 8;
  texture.levels[0] = {0, bytes, size[0], size[1], layers};
  texture.level_count = 1;
  // A 256 by 256 RGBA_UNORM8 with one layer adds 256 * 32 * 256 / 8 = 262144 bytes.
  count(ctx, sampled ? Statistic::TEXTURE_2D_BYTES : Statistic::TARGET_BYTES, bytes);
  texture.context = &ctx;
  texture.size = size;
  texture.layers = layers;
  texture.format = format;
  texture.sampled = sampled;
  texture.location = location;
  texture.bytes = bytes;
  // Null when the label pool is full; the texture is still created and the call still returns
  // true.
  texture.label = create_label(ctx, name, Label_Type::TEXTURE_2D);
  texture.kind = Texture_Kind::TEXTURE_2D;
  return true;
}

void create_target(Context& ctx, Target& target, std::span<const Target_Attachment> attachments, std::string_view name,
                   const std::source_location& location) {
  target.label = create_label(ctx, name, Label_Type::TARGET);
  target.location = location;
  target.context = &ctx;
  const auto refuse = [&](std::string_view message) {
    error_at(location, message);
    destroy_label(target.label);
    target.label = nullptr;
  };
  for (const Target_Attachment& a : attachments) {
    const Texture& t = *a.texture;
    if (t.sampled) return refuse("Texture is not an attachment");
    // Each axis takes its own maximum: 800x600 beside 640x720 gives 800x720. This relies on the
    // slot starting at zero.
    target.size[0] = std::max(target.size[0], t.size[0]);
    target.size[1] = std::max(target.size[1], t.size[1]);
    const bool is_2d = t.kind == Texture_Kind::TEXTURE_2D;
    if (is_2d && t.format == Texture_Format::D24_S8) {
      if (target.depth) return refuse("Cannot have multiple depth textures");
      if (target.stencil) return refuse("Cannot have multiple stencil textures");
      // One texture fills both roles, so a later D32F is caught by the stencil test and a later
      // D24_S8 by the depth test.
      target.depth = target.stencil = a.texture;
    } else if (is_2d && t.format == Texture_Format::D32F) {
      if (target.stencil) return refuse("Cannot have separate depth and stencil textures");
      if (target.depth) return refuse("Cannot have two depth textures");
      target.depth = a.texture;
    } else if (!is_attachable_color(t.format)) {
      return refuse(fmt::format("Texture format {} is not renderable", texture_format_name(t.format)));
    } else if (target.color_count < target.colors.size()) {
      target.colors[target.color_count++] = a;  // a ninth colour is dropped
    }
  }
}

}  // namespace qri
