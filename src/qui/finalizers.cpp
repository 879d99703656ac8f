/*
 * Releases GPU objects through a context and an untyped state pointer, which each function casts
 * to the record it expects, so a finalizer must be paired with a matching state layout.
 */
#include "qui/finalizers.h"

#include "gl/gl.h"

namespace qui {

namespace qr = qui_renderer;

namespace {

// The field in the state is not cleared here.
void destroy_texture(Context* ctx, qr::Texture* texture) {
  if (texture == nullptr) return;
  ctx->renderer.backend->texture_destroy(ctx->renderer.ctx, texture);
}

// The state layouts the finalizers read: plain records whose first fields
// are the handles.
struct First_Texture {
  qr::Texture* texture;
};
struct Second_Texture {
  // Only holds the place of the first field, so that `texture` sits at the right offset.
  void* first;
  qr::Texture* texture;
};
struct First_Buffer {
  uint32_t buffer;
};

}  // namespace

void finalize_texture(Context* ctx, void* udata) { destroy_texture(ctx, static_cast<First_Texture*>(udata)->texture); }

void finalize_second_texture(Context* ctx, void* udata) {
  destroy_texture(ctx, static_cast<Second_Texture*>(udata)->texture);
}

void finalize_gl_buffer(Context*, void* udata) {
  auto* state = static_cast<First_Buffer*>(udata);
  if (state->buffer == 0) return;
  gl::api.DeleteBuffers(1, &state->buffer);
  state->buffer = 0;
}

void finalize_texture_array(Context* ctx, void* udata) {
  for (Gradient_Texture_Slot& slot : static_cast<Gradient_Texture_Cache*>(udata)->slots) {
    destroy_texture(ctx, slot.texture);
    // Cleared so that a second pass finds nothing to destroy.
    slot.texture = nullptr;
  }
}

}  // namespace qui
