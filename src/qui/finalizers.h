#pragma once
// Finalizers of window state objects: they release the GPU objects a window
// made, once, when the UI context is finished (the renderer and the GL
// context still exist then). Handles of 0 stand for nothing made yet.
#include <array>
#include <cstdint>

#include "qui/context.h"

namespace qui {

// The state object's first field is a UI texture.
void finalize_texture(Context* ctx, void* udata);
// The state object's second field is a UI texture (the first is the
// window's own).
void finalize_second_texture(Context* ctx, void* udata);
// The state object's first field is an OpenGL buffer name; it is deleted and
// the field set to 0.
void finalize_gl_buffer(Context* ctx, void* udata);

// The colour-gradient strips of one UI context, 32 slots reused oldest-filled
// first.
struct Gradient_Texture_Slot {
  uint64_t hash = 0;
  uint64_t stamp = 0;  // 0: never filled
  qui_renderer::Texture* texture = nullptr;
};
struct Gradient_Texture_Cache {
  std::array<Gradient_Texture_Slot, 32> slots;
  uint64_t counter = 0;
};
// The state object is a `Gradient_Texture_Cache`: every filled slot's
// texture is destroyed.
void finalize_texture_array(Context* ctx, void* udata);

}  // namespace qui
