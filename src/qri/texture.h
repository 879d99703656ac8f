#pragma once
// 2D textures and render targets: the request's checks, the memory counted
// in the statistics, the label.
#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

#include "qri/context.h"

namespace qri {

inline constexpr uint32_t MAX_TEXTURE_EXTENT = 16384;

uint32_t bits_per_texel(Texture_Format format);
// Renderable as a colour attachment.
bool is_attachable_color(Texture_Format format);
std::string_view texture_format_name(Texture_Format format);

// Fills a zero-filled slot of the 2D texture pool; false (nothing changed)
// when an attachable texture has a format that cannot be attached or an
// extent exceeds 16384.
bool create_texture_2d(Texture& texture, Context& ctx, std::array<uint32_t, 2> size, uint32_t layers,
                       Texture_Format format, bool sampled, std::string_view name,
                       const std::source_location& location = std::source_location::current());

// Fills a zero-filled slot of the target pool from the attachments; each
// violation is reported through `error`, the label dropped, and what was
// placed before it kept.
void create_target(Context& ctx, Target& target, std::span<const Target_Attachment> attachments, std::string_view name,
                   const std::source_location& location = std::source_location::current());

}  // namespace qri
