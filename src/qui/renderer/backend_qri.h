#pragma once
// The render-interface back end: the UI drawn through the render interface
// ("qri-gl", "qri-debug", "qri-null", the whole name handed on) with its
// "qui" technique. Uploads are recorded commands completed later, every
// draw is validated before it is recorded, and only RGBA textures are
// sampled: eight per frame.
#include "qui/renderer/backend.h"

namespace qri {
struct Context;
}

namespace qui_renderer {

extern const Backend qri_backend;

inline constexpr int QRI_TEXTURE_POOL_SIZE = 128;
inline constexpr int QRI_MAX_FRAME_TEXTURES = 8;
inline constexpr size_t QRI_BUFFER_BYTES = 4194304;  // each of the two buffers

// The render-interface context behind a state `init` made.
qri::Context* qri_backend_context(void* ctx);

}  // namespace qui_renderer
