#pragma once
// The built-in PNG files drawn at build time (tools/draw_builtin_images),
// embedded as {name, data, size}.
#include <cstddef>
#include <cstdint>

namespace qui_sdl {

struct Embedded_File {
  const char* name;
  const unsigned char* data;
  size_t size;
};

}  // namespace qui_sdl
