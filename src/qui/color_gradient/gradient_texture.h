#pragma once
// Colour gradients in the UI: a gradient rasterised into a 512 x 1 RGBA
// strip, one cache per UI context of the strips' textures (32 slots, the
// slot filled longest ago refilled first, so an unchanged gradient costs one
// hash and no upload), and the preview widget that draws a strip over a
// checkerboard.
#include <cstdint>

#include "color_gradient/color_gradient.h"
#include "qui/context.h"
#include "qui/renderer/backend.h"

namespace qui_color_gradient {

inline constexpr int32_t STRIP_WIDTH = 512;

// The strip: pixel i is the gradient at i / 511, each channel clamped to
// 0..1 (NaN as 0) and truncated to a byte.
void make_gradient_image(qui_renderer::Image* result, const color_gradient::Color_Gradient& gradient);
// FNV-1 64 over the colour-space byte, the positions' bytes, then the
// colours' bytes.
uint64_t gradient_hash(const color_gradient::Color_Gradient& gradient);
// The texture of the gradient's strip, made or refreshed when needed;
// nullptr when the back end could not make one (the next request tries
// again). The cache owns its textures until the context is finished.
qui_renderer::Texture* gradient_texture_cache(qui::Context* ctx, const color_gradient::Color_Gradient& gradient);
// The strip stretched over the next layout cell on a checkerboard; the
// cell's interaction flags (presets lists act on clicks).
qui::Widget_Result gradient_preview(qui::Context* ctx, const color_gradient::Color_Gradient& gradient);

}  // namespace qui_color_gradient
