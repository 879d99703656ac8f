#include "flamelux2/overlay/context.h"

#include "flamelux2/overlay/vertex_shapes.h"
#include "gl/gl.h"

namespace overlay {

void create_storage_buffer(Gpu_Buffer& buffer, const void* data, int64_t size) {
  gl::api.GenBuffers(1, &buffer.name);
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.name);
  if (data == nullptr && size == buffer.size) return;
  gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(size), data, GL_STATIC_DRAW);
  buffer.size = size;
}

Context* create_context() {
  Context* ctx = new Context{};
  generate_vertex_shapes(ctx);
  // The overlay programs are compiled into the record here, between the
  // meshes and their upload, once the overlay renderer provides them.
  create_storage_buffer(ctx->vertex_buffer, ctx->vertices.data(),
                        int64_t(ctx->vertices.size() * sizeof(Packed_Vertex)));
  gl::api.GenVertexArrays(1, &ctx->vao);
  return ctx;
}

void destroy_context(Context* ctx) {
  if (ctx == nullptr) return;
  gl::api.DeleteVertexArrays(1, &ctx->vao);
  gl::api.DeleteBuffers(1, &ctx->vertex_buffer.name);
  gl::api.DeleteBuffers(1, &ctx->line_buffer.name);
  delete ctx;
}

}  // namespace overlay
