#include "flamelux2/resources/builtin_resources.h"

#include <string_view>

namespace flamelux2 {

namespace {

std::span<const uint8_t> resource(std::string_view name) {
  for (size_t i = 0; i < builtin_resource_files_count; ++i)
    if (std::string_view(builtin_resource_files[i].name) == name)
      return {builtin_resource_files[i].data, builtin_resource_files[i].size};
  return {};
}

}  // namespace

std::span<const uint8_t> window_icon_png() { return resource("flamelux_icon.png"); }
std::span<const uint8_t> splash_frames_zip() { return resource("splash_frames.zip"); }
std::span<const uint8_t> splash_overlay_png() { return resource("splash_overlay.png"); }

}  // namespace flamelux2
