/*
 * Fills the back-end table with functions that draw nothing and report success wherever they have
 * a result to report. They share no state: init and texture creation hand out the addresses of two
 * static bytes, so the results are non-null and all created textures are the same pointer.
 */
#include "qui/renderer/backend.h"

namespace qui_renderer {
namespace {

// Stand-ins with stable addresses: callers compare and keep them, never use them.
char placeholder_ctx;
char placeholder_texture;

Backend_Init_Result null_init(Backend_Options) { return {&placeholder_ctx, true}; }
void null_fini(void*) {}
bool null_begin(void*, std::array<float, 4>, std::array<uint32_t, 2>) { return true; }
bool null_end(void*, const Draw_List&) { return true; }
Texture_Result null_texture_create(void*, const Image&, Texture_Filter, Texture_Wrap, std::string_view) {
  return {reinterpret_cast<Texture*>(&placeholder_texture), true};
}
void null_texture_destroy(void*, Texture*) {}
void null_texture_update(void*, Texture*, const Image&) {}
// Id 0 is also what the draw list gives quads without a texture.
Texture_Id_Result null_texture_reference(void*, Texture*) { return {0, true}; }
uintptr_t null_texture_handle(void*, Texture*) { return 0; }
Texture_Id_Result null_texture_link(void*, uintptr_t) { return {0, true}; }

}  // namespace

const Backend null_backend = {
    null_init,
    null_fini,
    null_begin,
    null_end,
    null_texture_create,
    null_texture_destroy,
    null_texture_update,
    null_texture_reference,
    null_texture_handle,
    null_texture_link,
};

}  // namespace qui_renderer
