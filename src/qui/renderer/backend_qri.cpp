/*
 * Draws the UI by recording a clear, uploads and one indexed draw into a render-interface context,
 * which `qri_end` then executes. `qri_init` builds the state that the other functions get back as
 * `ctx`. Until `qri_end`, textures are referenced or linked into a per-frame list, and a texture's
 * position there gives the id that draw records carry. Recorded uploads leave promises in the
 * state's group, which is polled in each `qri_end` and drained in `qri_fini`.
 */
#include "qui/renderer/backend_qri.h"

#include <SDL2/SDL_video.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>

#include "qri/compiler.h"
#include "qri/context.h"
#include "qri/draw.h"
#include "qri/lifecycle.h"
#include "qri/program.h"
#include "qri/promise.h"
#include "qri/technique.h"
#include "qri/texture.h"
#include "qri/validate.h"
#include "qts/runtime.h"
#include "qui/renderer/draw_list.h"

namespace qui_renderer {

namespace {

// A pool slot. Its address is what callers hold as `Texture*`, so an entry must not move while in
// use. `owned` separates textures made by `qri_texture_create`, which go when the entry is freed,
// from linked ones, whose entry lasts one frame and whose texture is left alone.
struct Texture_Entry {
  qri::Texture* texture = nullptr;
  qri::Sampler_Description sampler;
  bool owned = false;
};

struct Qri_State {
  qri::Context* qri = nullptr;
  bool own_context = false;  // made here because the caller gave none
  // The result of `qri::init`. Unless it is true, `qri_fini` skips the buffers, the pending
  // uploads and `qri::fini`.
  bool started = false;
  SDL_Window* window = nullptr;
  qri::Technique_Program* program = nullptr;
  qri::Promise_Group promises;
  qri::Buffer* vertex_buffer = nullptr;
  qri::Buffer* primitive_buffer = nullptr;
  Texture_Entry texture_pool[QRI_TEXTURE_POOL_SIZE];
  // One bit per pool entry: two words of 64 cover exactly the 128 entries. A larger pool needs
  // more words here and a longer loop in `lowest_free_entry`.
  uint64_t texture_used[2] = {0, 0};
  // In order of first reference: position i is texture id TEXTURE_ID_FIRST + i. An entry destroyed
  // during the frame leaves a null, so that later ids keep their meaning.
  Texture_Entry* frame_textures[QRI_MAX_FRAME_TEXTURES] = {};
  int frame_texture_count = 0;
  // The size last given to the swapchain; the viewport and the projection are derived from it.
  uint32_t width = 0, height = 0;
  // Negative until a draw has found `u_proj` among the program's uniforms; it is not searched for
  // again after that.
  int64_t projection_register = -1;
  Allocator allocator;
};

Qri_State* state_of(void* ctx) { return static_cast<Qri_State*>(ctx); }
Texture_Entry* entry_of(Texture* t) { return reinterpret_cast<Texture_Entry*>(t); }
Texture* handle_of(Texture_Entry* e) { return reinterpret_cast<Texture*>(e); }

// Entry 70, for example, is bit 6 of word 1.
bool entry_used(const Qri_State* s, int i) { return (s->texture_used[i / 64] >> (i % 64)) & 1u; }
void set_entry_used(Qri_State* s, int i, bool used) {
  const uint64_t bit = uint64_t(1) << (i % 64);
  if (used)
    s->texture_used[i / 64] |= bit;
  else
    s->texture_used[i / 64] &= ~bit;
}
// Counts the trailing ones of the first word that is not full: a word ending in 0111 gives 3. The
// result is -1 when all 128 entries are taken.
int lowest_free_entry(const Qri_State* s) {
  for (int w = 0; w < 2; ++w)
    if (~s->texture_used[w] != 0) return w * 64 + std::countr_one(s->texture_used[w]);
  return -1;
}

// Frees an entry; an owned texture is destroyed with its label.
void texture_pool_free(Qri_State* s, Texture_Entry* e) {
  if (e->owned && e->texture) qri::destroy_texture(*s->qri, e->texture);
  // The index comes from pointer subtraction, so `e` has to point into this state's own pool.
  set_entry_used(s, int(e - s->texture_pool), false);
  *e = Texture_Entry{};
}

qri::Texture_Format format_of(Channel_Kind k) {
  switch (k) {
    case Channel_Kind::R:
      return qri::Texture_Format::R_UNORM8;
    case Channel_Kind::RG:
      return qri::Texture_Format::RG_UNORM8;
    case Channel_Kind::RF16:
      return qri::Texture_Format::R_F16;
    case Channel_Kind::RGF16:
      return qri::Texture_Format::RG_F16;
    case Channel_Kind::RGBAF16:
      return qri::Texture_Format::RGBA_F16;
    // NONE shares the RGBA result only to complete the switch; `image_is_valid` turns such images
    // away before a format is asked for.
    case Channel_Kind::NONE:
    case Channel_Kind::RGBA:
      break;
  }
  return qri::Texture_Format::RGBA_UNORM8;
}

qri::Sampler_Description sampler_of(Texture_Filter filter, Texture_Wrap wrap) {
  qri::Sampler_Description d;
  const auto f = filter == Texture_Filter::LINEAR ? qri::Sampler_Filter::LINEAR : qri::Sampler_Filter::NEAREST;
  d.min_filter = d.mag_filter = f;
  const auto w = wrap == Texture_Wrap::REPEAT ? qri::Sampler_Wrap::REPEAT : qri::Sampler_Wrap::CLAMP_TO_EDGE;
  d.wrap_s = d.wrap_t = d.wrap_r = w;
  d.max_lod = 1000.0f;
  return d;
}

// A transfer with a staging range of `size` bytes and a promise; null when
// either cannot be had.
qri::Transfer* stage(qri::Context& ctx, uint64_t size) {
  if (size == 0) return nullptr;
  // Held for the whole function, so the transfer, its staging range and its promise are taken or
  // given back as one step.
  std::lock_guard guard(ctx.command_lock);
  auto* t = qri::pool_new<qri::Transfer>(ctx.transfer_pool);
  if (!t) return nullptr;
  if (!qri::allocate_heap_region(*t, size, ctx)) {
    qri::pool_delete(ctx.transfer_pool, t);
    return nullptr;
  }
  t->promise = qri::take_promise(ctx);
  if (!t->promise) {
    // The staging range is found again by its offset, so this has to happen while the transfer
    // still exists.
    if (auto index = qri::arena_find(ctx.staging_ranges, t->offset)) qri::arena_free(ctx.staging_ranges, *index);
    qri::pool_delete(ctx.transfer_pool, t);
    return nullptr;
  }
  return t;
}

// Records the upload of the bytes into a resource region; its promise joins
// the group. Bytes that cannot be staged are reported and not uploaded.
bool upload(Qri_State* s, const void* bytes, uint64_t size, qri::Resource resource,
            const qri::Resource_Region& region) {
  qri::Context& ctx = *s->qri;
  qri::Transfer* t = stage(ctx, size);
  if (!t) {
    qri::error_at(std::source_location::current(), fmt::format("no staging memory for an upload of {} bytes", size));
    return false;
  }
  // The bytes are copied here, so the caller's memory may change or go away as soon as the call
  // returns.
  std::memcpy(ctx.staging_memory + t->offset, bytes, size);
  // Taken out before the transfer is handed to `record_upload`; from then on only this pointer is
  // used.
  qri::Promise* promise = t->promise;
  if (!qri::record_upload(ctx, t, resource, region)) {
    // Nothing will complete it: the sweeps take transfer and promise back.
    promise->store(static_cast<uint8_t>(qri::Promise_State::RELEASED));
    return false;
  }
  // Membership in the group is what makes `qri_fini` wait for this upload.
  qri::promise_group_add(s->promises, promise);
  return true;
}

// Empty data is valid and means a texture without initial contents. Otherwise the size must match
// exactly: 3 by 2 pixels of 4 bytes need 24 bytes. The factors are widened to size_t first, so the
// product is not computed in int.
bool image_is_valid(const Image& image) {
  if (image.channels == Channel_Kind::NONE || image.width <= 0 || image.height <= 0) return false;
  const size_t expected = size_t(image.width) * size_t(image.height) * size_t(channel_kind_bytes(image.channels));
  return image.data.empty() || image.data.size() == expected;
}

// Also the cleanup path of a failed `qri_init`, so it has to cope with a state built only in part.
// The order matters: buffers and pending uploads need a running context, so the group and the
// context end last.
void qri_fini(void* ctx) {
  Qri_State* s = state_of(ctx);
  if (!s) return;
  if (s->started) {
    for (int i = 0; i < QRI_TEXTURE_POOL_SIZE; ++i)
      if (entry_used(s, i) && !s->texture_pool[i].owned) texture_pool_free(s, &s->texture_pool[i]);
    if (s->vertex_buffer) qri::destroy_buffer(s->vertex_buffer);
    if (s->primitive_buffer) qri::destroy_buffer(s->primitive_buffer);
    // Uploads still pending complete with the next frames.
    for (int frame = 0; frame < 8; ++frame) {
      // Each round polls the group, leaves once no promise remains, and otherwise executes a frame
      // to move the uploads along. The bound of eight lets shutdown end even if an upload never
      // completes.
      qri::promise_group_all_ready(s->promises);
      {
        // The inner block releases the group's lock before `execute` runs.
        std::lock_guard guard(s->promises.lock);
        if (s->promises.promises.empty()) break;
      }
      qri::execute(*s->qri);
    }
    qri::promise_group_all_ready(s->promises);
  }
  qri::promise_group_fini(s->promises);
  if (s->qri && s->started) qri::fini(s->qri);
  // A context passed in by the caller is shut down above but not deleted; its memory stays the
  // caller's.
  if (s->own_context) delete s->qri;
  // Copied out because the allocator is a member of the object destroyed on the next line, and is
  // still needed to free that object.
  Allocator allocator = s->allocator;
  s->~Qri_State();
  allocator.free(s, sizeof(Qri_State));
}

// Returns the state as the context pointer, or null and false after undoing whatever was already
// built. `options.user` may carry a context that has not been started yet; when it is null, one is
// allocated here.
Backend_Init_Result qri_init(Backend_Options options) {
  Allocator allocator = context().allocator;
  Qri_State* s = new (allocator.alloc(sizeof(Qri_State))) Qri_State{};
  s->allocator = allocator;
  s->window = options.window;
  s->qri = static_cast<qri::Context*>(options.user);
  if (!s->qri) {
    s->qri = new (std::nothrow) qri::Context();
    s->own_context = true;
  }
  // The early returns below go through this, so a new step that can fail needs its undoing in
  // `qri_fini`.
  auto fail = [&] {
    qri_fini(s);
    return Backend_Init_Result{nullptr, false};
  };
  if (!s->qri) return fail();
  qri::Context_Description d;
  // Debug output stays on: GL errors then reach the log with the commands
  // that led to them.
  d.debug = true;
  d.window = options.window;
  d.qts_ctx = options.qts_ctx;
  d.qio_ctx = options.qio_ctx;
  const std::vector<std::string> modules = {"simulator/modules", "render/modules", "terrain/modules"};
  const std::vector<std::string> techniques = {"simulator/techniques", "render/techniques", "terrain/techniques"};
  s->started = qri::init(*s->qri, options.backend, modules, d, techniques);
  if (!s->started) {
    qlog::error("Could not start the render interface on {}", options.backend);
    return fail();
  }
  qri::Technique* technique = nullptr;
  {
    // The lock covers only the map lookup; the technique pointer is used after it is released.
    std::lock_guard guard(s->qri->lock);
    auto it = s->qri->techniques.find("qui");
    if (it != s->qri->techniques.end()) technique = it->second;
  }
  if (!technique) {
    qlog::error("The render interface has no \"qui\" technique");
    return fail();
  }
  s->program = qri::find_technique_program(*technique, "FOR_MAIN", 0);
  if (!s->program) {
    qlog::error("The \"qui\" technique has no FOR_MAIN program");
    return fail();
  }
  // Heaps of their own: a shared heap that grows is replaced, and a record
  // naming the old one would reach a deleted buffer.
  s->vertex_buffer = qri::create_buffer(*s->qri, qri::HEAP_OWN, QRI_BUFFER_BYTES, s->qri->allocator);
  s->primitive_buffer = qri::create_buffer(*s->qri, qri::HEAP_OWN, QRI_BUFFER_BYTES, s->qri->allocator);
  if (!s->vertex_buffer || !s->primitive_buffer) {
    qlog::error("Could not create the UI's buffers");
    return fail();
  }
  // Starting from the real size means the first `qri_begin` resizes only if the caller's
  // dimensions differ. Without a swapchain texture the size stays 0 by 0.
  if (s->qri->swapchain_texture) {
    s->width = s->qri->swapchain_texture->size[0];
    s->height = s->qri->swapchain_texture->size[1];
  }
  return {s, true};
}

// Brings the swapchain to the given size and records the clear, which is carried out by the
// `execute` in `qri_end`. Without a swapchain target it returns false and records nothing.
bool qri_begin(void* ctx, std::array<float, 4> clear_color, std::array<uint32_t, 2> dimensions) {
  Qri_State* s = state_of(ctx);
  qri::Context& q = *s->qri;
  if (!q.swapchain_target) return false;
  if (dimensions[0] != s->width || dimensions[1] != s->height) {
    qri::resize_swapchain(q, dimensions[0], dimensions[1]);
    s->width = dimensions[0];
    s->height = dimensions[1];
  }
  qri::Resource_Region region;
  region.target.buffers = {0};
  region.target.count = 1;
  region.tag = qri::Region_Tag::TARGET;
  qri::Command_Clear_Data data;
  data.tag = qri::Command_Clear_Data::Tag::TARGET;
  data.target.colors[0] = clear_color;
  // A mask with one bit per attachment; only the first color attachment is cleared.
  data.target.clears = 1u << uint32_t(qri::Target_Attachment_Kind::COLOR0);
  qri::record_clear(q, {q.swapchain_target, qri::Resource_Tag::TARGET}, region, data);
  return true;
}

// Expects a list that has been through `sort_draw_commands`, because it reads the sorted words.
// The commands themselves are not used: all words go out in one draw, and each textured record
// names its own texture. The frame is executed even when there is nothing to draw, so the clear
// still takes effect.
bool qri_end(void* ctx, const Draw_List& draw_list) {
  Qri_State* s = state_of(ctx);
  qri::Context& q = *s->qri;
  // Polled once per frame so that finished uploads can leave the group before new ones join it.
  qri::promise_group_all_ready(s->promises);

  // A negative length counts as 0, and neither the list's span nor the GPU buffer can be overrun.
  // The buffer holds 4194304 / 4 = 1048576 words.
  const size_t words = std::min(
      {size_t(std::max(draw_list.vertex_len, 0)), draw_list.sorted_vertex_buffer.size(), QRI_BUFFER_BYTES / 4});
  const size_t primitive_bytes =
      std::min({size_t(std::max(draw_list.primitive_size, 0)), draw_list.primitive_buffer.size(), QRI_BUFFER_BYTES});
  const auto heap_range = [](const qri::Buffer* b, uint64_t n) {
    return qri::Resource_Region::of(qri::Heap_Subregion{b->offset, 0, n});
  };
  if (words > 0)
    upload(s, draw_list.sorted_vertex_buffer.data(), words * 4,
           {qri::current_heap(s->vertex_buffer->heap), qri::Resource_Tag::HEAP},
           heap_range(s->vertex_buffer, words * 4));
  // Without vertex words nothing is drawn: the primitives stay where they are.
  if (words > 0 && primitive_bytes > 0)
    upload(s, draw_list.primitive_buffer.data(), primitive_bytes,
           {qri::current_heap(s->primitive_buffer->heap), qri::Resource_Tag::HEAP},
           heap_range(s->primitive_buffer, primitive_bytes));

  // While the program is not ready the draw is left out, but the uploads recorded above and the
  // clear still run.
  auto [program, ready] = qri::technique_program_evaluate(q, *s->program);
  if (ready && program && words > 0 && primitive_bytes > 0) {
    if (s->projection_register < 0)
      for (const qri::Program_Uniform& u : program->uniforms)
        if (u.name == "u_proj") s->projection_register = u.register_index;
    // At least 1, so that a window of zero size does not divide by zero.
    const float w = float(std::max(s->width, 1u)), h = float(std::max(s->height, 1u));
    // Maps pixels with the origin at the top left to clip space; the last four numbers are the
    // translation. On an 800 by 600 target, x = 400 gives 400 * 2 / 800 - 1 = 0, the center, and y
    // = 600 gives 600 * -2 / 600 + 1 = -1, the bottom edge.
    const float projection[16] = {
        2.0f / w, 0,         0,     0,  //
        0,        -2.0f / h, 0,     0,  //
        0,        0,         -1.0f, 0,  //
        -1.0f,    1.0f,      0,     1.0f,
    };
    if (s->projection_register >= 0)
      qri::set_register(*program, size_t(s->projection_register),
                        {reinterpret_cast<const uint8_t*>(projection), sizeof projection});
    qri::Draw_Binding b;
    b.program = program;
    b.target = q.swapchain_target;
    b.attachments = {0};
    b.attachment_count = 1;
    // The vertex words are drawn as indices. There are no vertex attributes: each word packs a
    // primitive kind, a corner and the place of a record in the primitive buffer bound below.
    b.index_buffer = s->vertex_buffer;
    b.index_kind = qri::Index_Kind::U32;
    b.primitive = qri::Primitive::TRIANGLES;
    b.state.viewport = {0, 0, s->width, s->height};
    qri::Blend_State& blend = b.state.blend[0];
    blend.enabled = true;
    blend.src_color = blend.src_alpha = 6;  // SRC_ALPHA
    blend.dst_color = blend.dst_alpha = 7;  // ONE_MINUS_SRC_ALPHA
    blend.color_op = blend.alpha_op = 0;    // ADD
    b.buffers[0] = {s->primitive_buffer, qri::ACCESS_READ, 0, int64_t(primitive_bytes)};
    b.buffer_count = 1;
    // Slot i has to belong to id TEXTURE_ID_FIRST + i, so a destroyed entry is bound as a null
    // texture instead of being skipped.
    for (int i = 0; i < s->frame_texture_count; ++i) {
      Texture_Entry* e = s->frame_textures[i];
      b.textures[size_t(i)] = {e ? e->texture : nullptr, e ? e->sampler : qri::Sampler_Description{}};
    }
    b.texture_count = uint32_t(s->frame_texture_count);
    qri::record_draw(q, b, {uint32_t(words)});
  }
  const bool ok = qri::execute(q);
  // Linked entries go only after `execute`, because the recorded draw names their textures. Owned
  // entries stay until they are destroyed.
  for (int i = 0; i < QRI_TEXTURE_POOL_SIZE; ++i)
    if (entry_used(s, i) && !s->texture_pool[i].owned) texture_pool_free(s, &s->texture_pool[i]);
  // Ids lapse here: a texture has to be referenced or linked again in the next frame.
  s->frame_texture_count = 0;
  return ok;
}

// Does nothing for a null handle, an emptied entry, an image whose byte count does not fit its
// dimensions, or an image without bytes.
void qri_texture_update(void* ctx, Texture* texture, const Image& image) {
  Qri_State* s = state_of(ctx);
  Texture_Entry* e = entry_of(texture);
  if (!e || !e->texture || !image_is_valid(image) || image.data.empty()) return;
  upload(s, image.data.data(), image.data.size(), {e->texture, qri::Resource_Tag::TEXTURE},
         qri::Resource_Region::of(qri::Texture_Region{0}));
}

Texture_Result qri_texture_create(void* ctx, const Image& image, Texture_Filter filter, Texture_Wrap wrap,
                                  std::string_view label) {
  Qri_State* s = state_of(ctx);
  if (!image_is_valid(image)) return {nullptr, false};
  // Looked up before any texture is made, so a full pool fails with nothing to undo. The entry is
  // marked used only once the texture exists.
  const int i = lowest_free_entry(s);
  if (i < 0) return {nullptr, false};
  qri::Context& q = *s->qri;
  qri::Texture* t;
  {
    // The lock guards the pool alone and is released before the texture is created.
    std::lock_guard guard(q.command_lock);
    t = qri::pool_new<qri::Texture>(q.texture_2d_pool);
  }
  if (!t) return {nullptr, false};
  if (!qri::create_texture_2d(*t, q, {uint32_t(image.width), uint32_t(image.height)}, 1, format_of(image.channels),
                              true, label)) {
    std::lock_guard guard(q.command_lock);
    qri::pool_delete(q.texture_2d_pool, t);
    return {nullptr, false};
  }
  // Recorded ahead of the first upload, and also for a texture created without data.
  qri::record_initialize(q, {t, qri::Resource_Tag::TEXTURE});
  Texture_Entry* e = &s->texture_pool[i];
  set_entry_used(s, i, true);
  *e = {t, sampler_of(filter, wrap), true};
  if (!image.data.empty()) qri_texture_update(s, handle_of(e), image);
  return {handle_of(e), true};
}

void qri_texture_destroy(void* ctx, Texture* texture) {
  Qri_State* s = state_of(ctx);
  Texture_Entry* e = entry_of(texture);
  if (!e) return;
  // The slot is nulled, not removed: closing the gap would shift the ids already written into this
  // frame's records, and leaving the pointer would let `qri_end` bind a freed entry.
  for (int i = 0; i < s->frame_texture_count; ++i)
    if (s->frame_textures[i] == e) s->frame_textures[i] = nullptr;
  texture_pool_free(s, e);
}

// Only RGBA textures are listed: the technique samples nothing else, and one
// other texture would fail the frame's only draw.
Texture_Id_Result reference_entry(Qri_State* s, Texture_Entry* e) {
  if (!e || !e->texture || e->texture->format != qri::Texture_Format::RGBA_UNORM8) return {0, false};
  // A repeated reference gets its first id back, so one texture takes one of the eight slots
  // however often it is used. The third distinct texture of a frame gets TEXTURE_ID_FIRST + 2.
  for (int i = 0; i < s->frame_texture_count; ++i)
    if (s->frame_textures[i] == e) return {Texture_Id(TEXTURE_ID_FIRST + i), true};
  if (s->frame_texture_count >= QRI_MAX_FRAME_TEXTURES) return {0, false};
  s->frame_textures[s->frame_texture_count] = e;
  return {Texture_Id(TEXTURE_ID_FIRST + s->frame_texture_count++), true};
}

Texture_Id_Result qri_texture_reference(void* ctx, Texture* texture) {
  if (!texture) return {0, false};
  return reference_entry(state_of(ctx), entry_of(texture));
}

// The value is the render-interface texture's own address, the form `qri_texture_link` takes back.
uintptr_t qri_texture_handle(void*, Texture* texture) {
  return texture ? reinterpret_cast<uintptr_t>(entry_of(texture)->texture) : 0;
}

// Lists a texture made outside this pool for the current frame. `native` must be the address of a
// live `qri::Texture`, since its format is read here and the draw uses it in `qri_end`.
Texture_Id_Result qri_texture_link(void* ctx, uintptr_t native) {
  Qri_State* s = state_of(ctx);
  auto* t = reinterpret_cast<qri::Texture*>(native);
  if (!t) return {0, false};
  Texture_Entry* e = nullptr;
  // Searching first means that a texture linked twice, or one created by this back end, shares its
  // existing entry and id.
  for (int i = 0; i < QRI_TEXTURE_POOL_SIZE && !e; ++i)
    if (entry_used(s, i) && s->texture_pool[i].texture == t) e = &s->texture_pool[i];
  bool made = false;
  if (!e) {
    const int i = lowest_free_entry(s);
    if (i < 0) return {0, false};
    e = &s->texture_pool[i];
    set_entry_used(s, i, true);
    *e = {t, sampler_of(Texture_Filter::LINEAR, Texture_Wrap::CLAMP), false};
    made = true;
  }
  const Texture_Id_Result r = reference_entry(s, e);
  // Only an entry made by this call is taken back; one found in the pool may have other holders.
  if (!r.ok && made) texture_pool_free(s, e);
  return r;
}

}  // namespace

qri::Context* qri_backend_context(void* ctx) { return ctx ? state_of(ctx)->qri : nullptr; }

// Filled by position, so the order has to follow the members of `Backend`.
const Backend qri_backend = {
    qri_init,           qri_fini,
    qri_begin,          qri_end,
    qri_texture_create, qri_texture_destroy,
    qri_texture_update, qri_texture_reference,
    qri_texture_handle, qri_texture_link,
};

}  // namespace qui_renderer
