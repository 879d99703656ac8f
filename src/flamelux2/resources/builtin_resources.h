#pragma once
// Files the application carries inside its executable, embedded at build time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace flamelux2 {

struct Embedded_File {
  const char* name;
  const unsigned char* data;
  size_t size;
};
extern const Embedded_File builtin_resource_files[];
extern const size_t builtin_resource_files_count;

// The window icon: a 256 x 256 RGBA PNG.
std::span<const uint8_t> window_icon_png();
// The splash animation: a zip of "frame0.jpg" to "frame299.jpg", 640 x 304.
std::span<const uint8_t> splash_frames_zip();
// The splash overlay: a 652 x 441 RGBA PNG.
std::span<const uint8_t> splash_overlay_png();
// The guided-tour panel's header: a 718 x 285 RGBA PNG.
std::span<const uint8_t> tour_header_png();
// The About window's banner: a 1282 x 706 RGBA PNG.
std::span<const uint8_t> about_banner_png();
// The licence notices of the libraries and fonts: plain UTF-8 text.
std::string_view library_notices_text();
// The release history, newest first: Markdown.
std::string_view release_notes_text();

}  // namespace flamelux2
