#pragma once
// The "gl" back end: OpenGL 4.5 core, one program, one attribute-less vertex
// array, two buffers and one indexed draw per frame. It creates the window's
// context in `init`; every other GL user of the program draws in that
// context, on the main thread.
#include <string_view>

#include "qui/renderer/backend.h"

namespace qui_renderer {

extern const Backend gl_backend;

inline constexpr int GL_TEXTURE_POOL_SIZE = 128;
inline constexpr int GL_MAX_FRAME_TEXTURES = 16;
inline constexpr size_t GL_BUFFER_BYTES = 4194304;               // each of the two buffers
inline constexpr size_t GL_INDEX_WORDS = GL_BUFFER_BYTES / 4;    // vertex words one frame can draw

// `init` with other shader sources, for tests of the compile and link
// failure path.
Backend_Init_Result gl_backend_init_with_sources(Backend_Options options, std::string_view vertex_source,
                                                 std::string_view fragment_source);

// The two halves of `end` around the swap, so that tests can read the back
// buffer before it is presented: `gl_backend_draw` uploads and draws the
// list; `gl_backend_finish_frame` drops the frame's linked textures and
// references.
void gl_backend_draw(void* ctx, const Draw_List& draw_list);
void gl_backend_finish_frame(void* ctx);

// The embedded UI shader sources, with the version line and the primitive
// kind numbers in front.
std::string ui_vertex_shader_source();
std::string ui_fragment_shader_source();

}  // namespace qui_renderer
