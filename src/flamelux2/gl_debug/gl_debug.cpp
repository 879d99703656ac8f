/*
 * Names a texture for debugging tools: the scratch copy adds one byte for the terminator, which
 * the length passed to OpenGL leaves out.
 */
#include "flamelux2/gl_debug/gl_debug.h"

#include <cstring>

#include "gl/gl.h"
#include "qts/runtime.h"

namespace gl_debug {

void set_object_label(uint32_t name, std::string_view label) {
  auto* copy = static_cast<char*>(temp_alloc(label.size() + 1, 1));
  if (copy) {
    std::memcpy(copy, label.data(), label.size());
    copy[label.size()] = '\0';
  }
  gl::api.ObjectLabel(GL_TEXTURE, name, copy ? static_cast<GLsizei>(label.size()) : 0, copy);
}

}  // namespace gl_debug
