#pragma once
// The fonts built into the executable, under the directory name "fonts":
// "Roboto-Medium.ttf", "Roboto-Bold.ttf" and "RobotoMono-Medium.ttf".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qui_renderer {

struct Embedded_File {
  const char* name;
  const unsigned char* data;
  size_t size;
};

inline constexpr std::string_view BUILTIN_FONT_DIRECTORY = "fonts";

std::span<const Embedded_File> builtin_fonts();
// The bytes of a built-in font by file name; empty when there is none.
std::span<const uint8_t> builtin_font_data(std::string_view name);

}  // namespace qui_renderer
