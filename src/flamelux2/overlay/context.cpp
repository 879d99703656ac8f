/*
 * Owns the set-up and tear-down of the overlay's GPU state and keeps a process-wide pointer to the
 * context created last. Creation fills the vertex list and the programs, uploads the vertices and
 * chooses a framebuffer size from the display modes. One table of member pointers links program
 * slots to context fields, serving both slot lookup and destruction. The GL calls need a current
 * GL context on the calling thread.
 */
#include "flamelux2/overlay/context.h"

#include <algorithm>

#include "flamelux2/overlay/overlay_render.h"
#include "flamelux2/overlay/overlay_nodes.h"
#include "flamelux2/overlay/vertex_shapes.h"
#include "flamelux2/shader/render.h"
#include "gl/gl.h"

namespace overlay {

namespace {

using Program_Member = renderer::Render_Program* Context::*;
// Indexed by Program_Slot, so the order here must follow that enum. A missing entry would still
// compile and leave a null member pointer at the end.
constexpr Program_Member PROGRAM_MEMBERS[PROGRAM_SLOT_COUNT] = {
    &Context::program_move,          &Context::program_rotate,
    &Context::program_scale,         &Context::program_manipdot,
    &Context::program_point_light,   &Context::program_dir_light,
    &Context::program_ambient_light, &Context::program_spot_light,
    &Context::program_point_force,   &Context::program_line_force,
    &Context::program_torus_force,   &Context::program_vector_force,
    &Context::program_vector_force_arrow, &Context::program_vector_force_2d,
    &Context::program_vector_force_3d,    &Context::program_bbox,
    &Context::program_shape,
};

}  // namespace

// Returns a reference so that a slot can be assigned as well as read. The index is not
// range-checked.
renderer::Render_Program*& Context::program(Program_Slot p) { return this->*PROGRAM_MEMBERS[size_t(p)]; }
renderer::Render_Program* Context::program(Program_Slot p) const { return this->*PROGRAM_MEMBERS[size_t(p)]; }

// Width and height are maximised separately, so the result may match no single display: 2560 x
// 1440 with 1080 x 1920 gives 2560 x 1920. A lone 1200 x 1600 display takes the portrait branch
// and gives 1200 x 1920.
std::array<int32_t, 2> overlay_framebuffer_size(std::span<const std::array<int32_t, 2>> display_modes) {
  int32_t w = 0, h = 0;
  for (const std::array<int32_t, 2>& d : display_modes) {
    w = std::max(w, d[0]);
    h = std::max(h, d[1]);
  }
  // Only displays taller than wide make a portrait target: none (no display
  // known yet) or a square one makes the landscape one.
  if (w >= h) return {std::max(w, 1920), std::max(h, 1080)};
  return {std::max(w, 1080), std::max(h, 1920)};
}

void create_storage_buffer(Gpu_Buffer& buffer, const void* data, int64_t size) {
  gl::api.GenBuffers(1, &buffer.name);
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.name);
  if (data == nullptr && size == buffer.size) return;
  gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(size), data, GL_STATIC_DRAW);
  buffer.size = size;
}

namespace {
Context* g_process_context = nullptr;
}

Context* process_context() { return g_process_context; }

Context* create_context(std::span<const std::array<int32_t, 2>> display_modes) {
  Context* ctx = new Context{};
  g_process_context = ctx;
  // Must precede the upload below, which reads ctx->vertices for both data and size.
  generate_vertex_shapes(ctx);
  create_gizmo_programs(ctx);
  create_node_programs(ctx);
  create_storage_buffer(ctx->vertex_buffer, ctx->vertices.data(),
                        int64_t(ctx->vertices.size() * sizeof(Packed_Vertex)));
  gl::api.GenVertexArrays(1, &ctx->vao);
  ctx->framebuffer_size = overlay_framebuffer_size(display_modes);
  return ctx;
}

void destroy_context(Context* ctx) {
  if (ctx == nullptr) return;
  // Cleared only if it still points here, so destroying an older context leaves a newer one
  // registered.
  if (g_process_context == ctx) g_process_context = nullptr;
  for (Program_Member m : PROGRAM_MEMBERS) {
    renderer::render_program_destroy(ctx->*m);
    ctx->*m = nullptr;
  }
  gl::api.DeleteVertexArrays(1, &ctx->vao);
  gl::api.DeleteBuffers(1, &ctx->vertex_buffer.name);
  gl::api.DeleteBuffers(1, &ctx->line_buffer.name);
  delete ctx;
}

}  // namespace overlay
