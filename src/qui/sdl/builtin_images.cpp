/*
 * Looks up embedded PNG files by name and hands out views of their bytes, which are not copied.
 */
#include "qui/sdl/builtin_images.h"

#include <span>
#include <string_view>

#include "qui/sdl/icon_atlas.h"

namespace qui_sdl {

extern const Embedded_File builtin_image_files[];
extern const size_t builtin_image_files_count;

namespace {

std::span<const uint8_t> builtin_image(std::string_view name) {
  for (size_t i = 0; i < builtin_image_files_count; ++i)
    if (name == builtin_image_files[i].name) return {builtin_image_files[i].data, builtin_image_files[i].size};
  // A name missing from the table gives an empty span, not an error.
  return {};
}

}  // namespace

std::span<const uint8_t> placeholder_icon_png() { return builtin_image("qui_placeholder.png"); }
std::span<const uint8_t> shadow_png() { return builtin_image("shadow.png"); }

}  // namespace qui_sdl
