/*
 * Finds embedded files by exact name and returns views straight into the embedded table, without
 * copying, so callers have nothing to free.
 */
#include "flamelux2/resources/builtin_resources.h"

#include <string_view>

namespace flamelux2 {

namespace {

// Scans the table from the start and takes the first match. A name that is not in the table gives
// an empty span and no error, so a misspelt name shows up only as missing content.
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
std::span<const uint8_t> tour_header_png() { return resource("tour_header.png"); }
std::span<const uint8_t> about_banner_png() { return resource("about_banner.png"); }

namespace {

// The length comes from the table, so use the view's size and don't count on a terminating zero.
std::string_view text_resource(std::string_view name) {
  const std::span<const uint8_t> bytes = resource(name);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string_view library_notices_text() { return text_resource("library_notices.txt"); }
std::string_view release_notes_text() { return text_resource("release_notes.md"); }

}  // namespace flamelux2
