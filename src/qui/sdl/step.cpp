// One frame of the user interface.
#include <SDL2/SDL.h>

#include <cmath>
#include <ctime>

#include "qui/io.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/renderer.h"
#include "qui/sdl/app.h"
#include "qui/sdl/icon_atlas.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_sdl {

namespace {

namespace qp = quorvane_profiler;
namespace qr = qui_renderer;
using qui::Color_Id;
using qui::Size_Id;

int32_t scaled(double v, double scale) { return int32_t(std::round(v * scale)); }

// Variables registered this frame, each a label and a number to drag; the
// list is emptied every frame.
void debug_variables_window(qui::Context* ctx) {
  if (ctx->debug_variables.empty()) return;
  qui::push_color(ctx, Color_Id::Background2, qr::Color{});
  qui::push_color(ctx, Color_Id::Divider, qr::Color{});
  qui::push_color(ctx, Color_Id::Background, qr::Color{0, 0, 0, 210});
  qui::push_size(ctx, Size_Id::Content_Padding_X, qui::Unit(12));
  qui::push_size(ctx, Size_Id::Content_Padding_Y, qui::Unit(12));
  qui::push_font(ctx, qui::Font_Id::Font, ctx->style.font(qui::Font_Id::Font_Bold));

  const double s = ctx->style.scale;
  const qui::Rect rect{scaled(200, s), scaled(200, s), scaled(300, s), scaled(260, s)};
  const bool open = qui::begin_window(ctx, "Debug Variables", rect, {qui::Widget_Opt::No_Close, qui::Widget_Opt::Resizable});
  qui::pop_font(ctx);
  if (open) {
    for (size_t i = 0; i < ctx->debug_variables.size(); ++i) {
      qui::Debug_Variable_Item& item = ctx->debug_variables[i];
      qui::push_id_raw(ctx, std::to_string(i));
      qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
      const qui::Unit widths[] = {qui::Unit(120), qui::Unit(0)};
      qui::layout_row(ctx, widths, {}, false);
      qui::push_size(ctx, Size_Id::Padding_X, qui::Unit(0));
      qui::label_with_divider(ctx, item.label);
      qui::pop_size(ctx);
      double value = std::visit([](auto* p) { return double(*p); }, item.var);
      qui::drag_number(ctx, item.label, &value, {}, 0, 0, 1);
      std::visit([value](auto* p) { *p = static_cast<std::remove_pointer_t<decltype(p)>>(value); }, item.var);
      qui::pop_layout(ctx);
      qui::pop_id(ctx);
    }
    qui::end_window(ctx);
  }
  ctx->debug_variables.clear();
  qui::pop_size(ctx);
  qui::pop_size(ctx);
  qui::pop_color(ctx);
  qui::pop_color(ctx);
  qui::pop_color(ctx);
}

}  // namespace

double wall_clock_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec) / 1e9;
}

void step(App* app) {
  if (app->quit) return;
  // Minimised: only keep the event queue moving, unless an export runs.
  while ((SDL_GetWindowFlags(app->window) & SDL_WINDOW_MINIMIZED) && !app->run_while_minimized(app)) {
    process_events(app);
    SDL_Delay(10);
  }
  if (app->in_update) {  // re-entered from the update callback
    app->quit = true;
    return;
  }
  process_events(app);

  qui::Context* ctx = app->ctx;
  // Inside the render callback (a long simulation step yields to the UI) the
  // frame is a whole one; what it must not change mid-step waits for the
  // next frame outside (see `qui::Context::nested_frame`).
  const bool nested = app->in_render;
  qr::Renderer& renderer = ctx->renderer;
  qp::begin_block("Begin Frame");
  const qr::Color bg = ctx->style.color(Color_Id::Background);
  const std::array<float, 4> clear{float(bg.r) / 255.0f, float(bg.g) / 255.0f, float(bg.b) / 255.0f, 1.0f};
  if (app->bake_icons_pending) {
    Baked_Icons baked = bake_icons(ctx, &renderer);
    app->icons_texture = baked.icons_texture;
    app->shadow_texture = baked.shadow_texture;
    app->bake_icons_pending = false;
  }
  const std::array<uint32_t, 2> size{uint32_t(ctx->io.window_size[0]), uint32_t(ctx->io.window_size[1])};
  if (!renderer.backend->begin(renderer.ctx, clear, size)) {
    qp::end_block("Begin Frame");
    app->quit = true;
    return;
  }
  ctx->nested_frame = nested;
  qui::begin_frame(ctx, app->clock != nullptr ? app->clock(app) : wall_clock_seconds());
  qr::reset_draw_list(renderer.draw_list);
  // The first two references of a frame: texture ids Icons (2) and Shadow (3).
  renderer.backend->texture_reference(renderer.ctx, app->icons_texture);
  renderer.backend->texture_reference(renderer.ctx, app->shadow_texture);
  qp::end_block("Begin Frame");

  app->in_update = true;
  qp::begin_block("Main Loop");
  if (app->update != nullptr) app->update(app);
  qp::end_block("Main Loop");
  app->in_update = false;
  if (!nested) qui::run_frame_end_actions(ctx);

  debug_variables_window(ctx);
  qui::end_frame(ctx);
  ctx->nested_frame = false;

  qr::sort_draw_commands(renderer.draw_list);
  if (!renderer.backend->end(renderer.ctx, *renderer.draw_list)) app->quit = true;
}

}  // namespace qui_sdl
