/*
 * Shows a compute program's picture in a layout cell. The entry function keeps one texture per
 * widget id, makes it anew when the requested size changes, and queues the checkerboard and the
 * textured quad before it dispatches the program that fills the texture. The dispatch goes through
 * the simulator's binding caches, which share the GL context with the UI renderer and so are
 * cleared first. The finalizer registered with the state destroys the texture, and also serves the
 * resize.
 */
#include "flamelux2/ui_shader_view.h"

#include <fmt/format.h>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "gl/gl.h"
#include "qui/context.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/renderer/renderer.h"

namespace flamelux2 {

namespace qr = qui_renderer;
namespace fs = flamelux_simulator;

// Clears the pointer after destroying, so a second call does nothing. The resize path relies on
// this, as it calls here and then stores a new texture in the same state.
void release_shader_view_texture(qui::Context* ctx, void* udata) {
  auto* state = static_cast<Shader_View_State*>(udata);
  if (state->texture == nullptr) return;
  ctx->renderer.backend->texture_destroy(ctx->renderer.ctx, state->texture);
  state->texture = nullptr;
}

namespace {

void draw_checkerboard(qui::Context* ctx, qui::Rect r) {
  qui::push_clip_rect(ctx, {r.x + 1, r.y, r.w - 2, r.h}, true, {qui::Widget_Opt::No_Round_Corners});
  // At least one pixel, or a cell under three pixels high would step by zero and loop for ever. A
  // height of 100 gives squares of 33 and a fourth row, which the clip cuts to one pixel.
  const int32_t side = std::max(r.h / 3, 1);
  for (int32_t row = 0; row * side < r.h; ++row)
    for (int32_t col = 0; col * side < r.w; ++col) {
      const uint8_t v = (row + col) % 2 == 0 ? 204 : 128;
      qui::draw_rect(ctx, {r.x + col * side, r.y + row * side, side, side}, {v, v, v, 255});
    }
  qui::pop_clip_rect(ctx);
}

void dispatch_view(qui::Context* ctx, const Shader_View_State& state, double time, fs::Program_Type program,
                   fs::Context& sim, const std::array<double, 10>& parameters) {
  // The UI renderer drew with its own program and textures since the
  // simulator last bound anything.
  fs::clear_binding_caches(sim);
  // The previews may read the curve array on unit 0, as the solver's
  // programs do.
  if (sim.texture(fs::Texture_Name::Curve_Array_Texture).current_handle != 0) {
    const fs::Texture_Binding curves[] = {{fs::Texture_Name::Curve_Array_Texture, 0}};
    fs::bind_textures(sim, curves, {});
  }
  const uintptr_t native = ctx->renderer.backend->texture_handle(ctx->renderer.ctx, state.texture);
  if (native == 0) return;
  if (sim.current_image_unit_handle[0] != native) {
    gl::api.BindImageTexture(0, GLuint(native), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
    // Recorded by hand because the bind above bypasses the simulator's own calls.
    sim.current_image_unit_handle[0] = native;
  }
  fs::set_uniform_f32(sim, program, "time_in_seconds", float(time));
  fs::set_uniform_i32(sim, program, "width", state.width);
  fs::set_uniform_i32(sim, program, "height", state.height);
  for (size_t i = 0; i < parameters.size(); ++i)
    fs::set_uniform_f32(sim, program, fmt::format("p{}", i), float(parameters[i]));
  fs::dispatch(sim, program, {uint32_t(state.width), uint32_t(state.height), 1}, true);
}

}  // namespace

void ui_shader_view(qui::Context* ctx, std::string_view label, int32_t width, int32_t height, double time,
                    fs::Program_Type program, fs::Context* sim, const std::array<double, 10>& parameters) {
  qui::push_id_raw(ctx, label);
  auto [state, found] =
      qui::get_state_object_by_id<Shader_View_State>(ctx, ctx->id_stack.back(), release_shader_view_texture);
  if (!found || state->width != width || state->height != height) {
    release_shader_view_texture(ctx, state);
    const qr::Image image{width, height, qr::Channel_Kind::RGBA, {}};
    state->texture =
        ctx->renderer.backend
            ->texture_create(ctx->renderer.ctx, image, qr::Texture_Filter::LINEAR, qr::Texture_Wrap::CLAMP, "")
            .texture;
    state->width = width;
    state->height = height;
  }

  const qui::Rect cell = qui::layout_next(ctx);
  // The rectangle follows the UI scale while the texture keeps the unscaled size, so the linear
  // filter stretches it.
  const qui::Rect r{cell.x, cell.y, qui::resolve_unit(ctx, qui::Unit(width)),
                    qui::resolve_unit(ctx, qui::Unit(height))};
  draw_checkerboard(ctx, r);
  if (state->texture != nullptr) {
    const qr::Texture_Id id = ctx->renderer.backend->texture_reference(ctx->renderer.ctx, state->texture).id;
    qui::push_clip_rect(ctx, r, true, {qui::Widget_Opt::No_Round_Corners});
    // The texture coordinates run from v = 1 at the top to 0 at the bottom, which turns GL's
    // bottom-up image upright.
    qui::draw_texture(ctx, r, id, {255, 255, 255, 255}, {0, 1}, {1, 0});
    qui::pop_clip_rect(ctx);
    if (sim != nullptr) dispatch_view(ctx, *state, time, program, *sim, parameters);
  }
  qui::pop_id(ctx);
}

}  // namespace flamelux2
