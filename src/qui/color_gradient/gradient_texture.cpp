/*
 * Turns a colour gradient into a one-pixel-high texture and draws it as a widget. gradient_preview
 * asks gradient_texture_cache for the texture; that function looks the gradient up by a hash of
 * its content and, on a miss, rasterises it on the CPU and uploads it into a slot. The slots live
 * in the UI context's state, so callers in different id scopes share them.
 */
#include "qui/color_gradient/gradient_texture.h"

#include "qts/hash.h"
#include "qui/draw.h"
#include "qui/finalizers.h"

namespace qui_color_gradient {

using namespace qui;
namespace qr = qui_renderer;

namespace {

uint8_t channel_byte(double c) {
  if (!(c > 0)) return 0;  // NaN too
  if (c >= 1) return 255;
  return uint8_t(c * 255);
}

Gradient_Texture_Cache* cache_of(Context* ctx) {
  // One cache for every caller, whatever the id scope.
  push_id_value(ctx, ID_SEED);
  const uint64_t id = get_id(ctx, "#color_gradient_tex_cache");
  pop_id(ctx);
  return get_state_object_by_id<Gradient_Texture_Cache>(ctx, id, finalize_texture_array).object;
}

}  // namespace

void make_gradient_image(qr::Image* result, const color_gradient::Color_Gradient& gradient) {
  result->width = STRIP_WIDTH;
  result->height = 1;
  result->channels = qr::Channel_Kind::RGBA;
  result->data.resize(size_t(STRIP_WIDTH) * 4);
  for (size_t i = 0; i < size_t(STRIP_WIDTH); ++i) {
    // i / 511 rather than a running sum: the last pixel is exactly the end.
    const color_gradient::Color c = color_gradient::get_color(gradient, double(i) / (STRIP_WIDTH - 1));
    for (size_t k = 0; k < 4; ++k) result->data[4 * i + k] = channel_byte(c[k]);
  }
}

// Each call continues from the previous hash, so the order of the three parts matters. Bytes
// count, not numeric equality: 0.0 and -0.0 hash differently.
uint64_t gradient_hash(const color_gradient::Color_Gradient& g) {
  const auto space = uint8_t(g.color_space);
  uint64_t h = qts::fnv64(&space, 1);
  h = qts::fnv64(g.key_positions.data(), g.key_positions.size() * sizeof(double), h);
  return qts::fnv64(g.key_colors.data(), g.key_colors.size() * sizeof(color_gradient::Color), h);
}

qr::Texture* gradient_texture_cache(Context* ctx, const color_gradient::Color_Gradient& gradient) {
  Gradient_Texture_Cache* cache = cache_of(ctx);
  const uint64_t hash = gradient_hash(gradient);
  for (const Gradient_Texture_Slot& slot : cache->slots)
    if (slot.stamp != 0 && slot.hash == hash) return slot.texture;

  // Stamp 0 marks an empty slot, so empty slots win the search for the smallest stamp before a
  // filled one is reused. A hit does not renew its slot's stamp.
  Gradient_Texture_Slot* victim = &cache->slots[0];
  for (Gradient_Texture_Slot& slot : cache->slots)
    if (slot.stamp < victim->stamp) victim = &slot;

  qr::Image image;
  make_gradient_image(&image, gradient);
  const qr::Renderer& r = ctx->renderer;
  if (victim->stamp != 0) {
    // The slot keeps its texture object: a pointer handed out earlier for this slot shows the new
    // gradient from here on.
    r.backend->texture_update(r.ctx, victim->texture, image);
  } else {
    const qr::Texture_Result made =
        r.backend->texture_create(r.ctx, image, qr::Texture_Filter::NEAREST, qr::Texture_Wrap::CLAMP, "");
    // A refused texture takes no slot: the next request tries again.
    if (!made.ok || made.texture == nullptr) return nullptr;
    victim->texture = made.texture;
  }
  cache->counter += 1;
  victim->stamp = cache->counter;
  victim->hash = hash;
  return victim->texture;
}

Widget_Result gradient_preview(Context* ctx, const color_gradient::Color_Gradient& gradient) {
  // The id comes from the gradient's address, so equal gradients in a list stay separate widgets
  // while sharing one texture.
  push_id_value(ctx, get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&gradient))));
  const auto [id, cell, flags] = next_widget(ctx, "#gradient_preview", {Widget_Opt::Hand_Cursor});
  if (qr::Texture* texture = gradient_texture_cache(ctx, gradient))
    draw_texture_checkered(ctx, cell, texture);
  pop_id(ctx);
  return flags;
}

}  // namespace qui_color_gradient
