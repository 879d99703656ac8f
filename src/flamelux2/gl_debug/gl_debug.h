#pragma once
// Debug labels of OpenGL objects, shown by graphics debuggers and the
// driver's debug output.
#include <cstdint>
#include <string_view>

namespace gl_debug {

// Labels the texture `name`. The label is copied into the frame's scratch
// memory so the driver gets a terminated text; when that copy cannot be made
// the label is removed.
void set_object_label(uint32_t name, std::string_view label);

}  // namespace gl_debug
