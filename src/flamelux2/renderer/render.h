#pragma once
// The renderer's GL helpers (textures, framebuffers) and the viewport overlay
// pass: each frame the gizmos and the node overlays are drawn four times
// with sub-pixel offsets into the overlay colour texture, and each drawing
// is added at a quarter weight into the accumulation texture, which the
// viewport display composites over the simulation image.
#include <array>
#include <cstdint>

#include "flamelux2/renderer/types.h"
#include "qui/context.h"

namespace overlay {
struct Context;
}

namespace renderer {

// One framebuffer drawing into colour attachment 0 alone; unbound after.
Framebuffer* framebuffer_create();
void framebuffer_destroy(Framebuffer* framebuffer);
// A 2D texture of level 0 only, left bound. Depth internal formats get the
// depth pixel format, every other one RGBA; `linear` filters both ways.
Render_Texture texture_create(int32_t width, int32_t height, uint32_t internal_format, bool linear);
void texture_destroy(Render_Texture& texture);
// Binds the framebuffer with `color` as colour attachment 0 and `depth` (or
// nothing) as depth attachment, and logs "Failed to bind framebuffer: %v"
// when it is not complete. The framebuffer stays bound in every case.
void framebuffer_bind_texture(Framebuffer* framebuffer, const Render_Texture& color, const Render_Texture* depth);

// The overlay targets at `size` (the overlay record's `framebuffer_size`)
// and the accumulation program. Needs a current OpenGL context.
Viewport_Renderer* viewport_renderer_create(std::array<int32_t, 2> size);
void viewport_renderer_destroy(Viewport_Renderer* renderer);

// The part of the accumulation texture a viewport of `width` x `height`
// covers, per axis (1 where the viewport is clipped to the targets).
std::array<double, 2> pixel_ratio(const Viewport_Renderer& renderer, int32_t width, int32_t height);

// Adds the overlay colour texture into the accumulation texture at weight
// 0.25, first clearing it when `clear` is set. Blending is turned on here:
// the additive sum must not depend on the state earlier passes left.
void draw_fullscreen_texture(Viewport_Renderer& renderer, int32_t width, int32_t height, bool clear);

// One jittered overlay pass (`jitter_index` 0 to 3) into the overlay colour
// texture: node overlays, then the transform gizmo unless the gizmo mode is
// None. Without an overlay record only the framebuffer is bound and unbound.
// `ui` gives the style's scale for the gizmo size; null means scale 1.
void render_overlay(Viewport_Renderer& renderer, overlay::Context* ctx, qui::Rect viewport, const qui::Context* ui,
                    int jitter_index);

// The frame's four passes, each added into the accumulation texture.
void render_overlay_frame(Viewport_Renderer& renderer, overlay::Context* ctx, qui::Rect viewport,
                          const qui::Context* ui);

}  // namespace renderer
