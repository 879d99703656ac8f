#pragma once
// Uploading a list of records into a storage buffer that grows to fit.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "gl/gl.h"

namespace flamelux_simulator {

// Binds `buffer` at `binding` after replacing its start with `records`; a
// missing or too small buffer is (re)made to fit, so an upload never writes
// past its store.
template <typename Record>
void upload_storage(uint32_t& buffer, uint32_t binding, const std::vector<Record>& records) {
  const GLsizeiptr bytes = GLsizeiptr(records.size() * sizeof(Record));
  GLint64 capacity = 0;
  if (buffer != 0) gl::api.GetNamedBufferParameteri64v(buffer, GL_BUFFER_SIZE, &capacity);
  if (buffer == 0 || capacity < bytes) {
    if (buffer != 0) gl::api.DeleteBuffers(1, &buffer);
    gl::api.CreateBuffers(1, &buffer);
    gl::api.NamedBufferData(buffer, std::max<GLsizeiptr>(bytes, 16), nullptr, GL_DYNAMIC_DRAW);
  }
  if (bytes > 0) gl::api.NamedBufferSubData(buffer, 0, bytes, records.data());
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, buffer);
}

}  // namespace flamelux_simulator
