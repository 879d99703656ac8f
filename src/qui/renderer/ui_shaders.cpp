/*
 * Finds an embedded shader by exact name among four build-time files and returns a view straight
 * onto its bytes, without copying, or an empty view when no name matches.
 */
#include "qui/renderer/ui_shaders.h"

namespace qui_renderer {

extern const Embedded_File ui_shader_vert[];
extern const Embedded_File ui_shader_frag[];
extern const Embedded_File ui_shader_qui_vertex[];
extern const Embedded_File ui_shader_qui_fragment[];

std::string_view embedded_shader(std::string_view name) {
  for (const Embedded_File* f : {&ui_shader_vert[0], &ui_shader_frag[0], &ui_shader_qui_vertex[0], &ui_shader_qui_fragment[0]})
    if (name == f->name) return {reinterpret_cast<const char*>(f->data), f->size};
  return {};
}

}  // namespace qui_renderer
