/*
 * Exposes a table of embedded fonts and finds one by exact file name; the returned spans point
 * into the table's data without copying it.
 */
#include "qui/renderer/builtin_fonts.h"

namespace qui_renderer {

extern const Embedded_File builtin_font_files[];
extern const size_t builtin_font_files_count;

std::span<const Embedded_File> builtin_fonts() { return {builtin_font_files, builtin_font_files_count}; }

std::span<const uint8_t> builtin_font_data(std::string_view name) {
  for (const Embedded_File& f : builtin_fonts())
    if (name == f.name) return {f.data, f.size};
  return {};
}

}  // namespace qui_renderer
