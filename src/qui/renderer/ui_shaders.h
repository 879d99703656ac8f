#pragma once
// The GLSL files of shaders/ embedded at build time ("ui.vert", "ui.frag",
// and the render interface's shared modules "qui_vertex.glsl" and
// "qui_fragment.glsl").
#include <string_view>

#include "qui/renderer/builtin_fonts.h"

namespace qui_renderer {

// The text of an embedded shader file; empty when there is none.
std::string_view embedded_shader(std::string_view name);

}  // namespace qui_renderer
