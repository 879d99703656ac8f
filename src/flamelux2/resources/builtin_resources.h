#pragma once
// Files the application carries inside its executable, embedded at build time.
#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace flamelux2
