#pragma once
// The embedded pictures of the built-in icon table, {name, data, size}; the
// generated sources define one table per scale.
#include <cstddef>

namespace flamelux2::builtin_icon_files {

struct Embedded_File {
  const char* name;
  const unsigned char* data;
  size_t size;
};
extern const Embedded_File x100[];
extern const size_t x100_count;
extern const Embedded_File x250[];
extern const size_t x250_count;

}  // namespace flamelux2::builtin_icon_files
