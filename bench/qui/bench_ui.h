#pragma once
// A UI context on the null back end with the built-in fonts, for toolkit
// benchmarks that time whole frames.
#include <string>
#include <string_view>

#include "qui/context.h"
#include "qui/renderer/builtin_fonts.h"

namespace bench_ui {

struct Ui {
  qui::Context* ctx = qui::create_context(qui::default_style(), nullptr, nullptr, nullptr);
  std::string clipboard;  // what the system clipboard would hold
  Ui() {
    namespace qr = qui_renderer;
    qr::init_renderer(&ctx->renderer, &qr::null_backend, {}, heap_allocator());
    for (size_t i = 0; i < size_t(qui::Font_Id::COUNT); i++) {
      const std::string_view name = qui::font_file_name(qui::Font_Id(i));
      ctx->style.fonts[i] = qr::internal_load_font(&ctx->renderer, qr::BUILTIN_FONT_DIRECTORY, name,
                                                   ctx->style.font_sizes[i], qr::builtin_font_data(name));
    }
    ctx->io.window_size = {1600, 900};
    ctx->io.udata = this;
    ctx->io.set_clipboard = [](void* u, std::string_view t) { static_cast<Ui*>(u)->clipboard = t; };
    ctx->io.get_clipboard = [](void* u) { return static_cast<Ui*>(u)->clipboard; };
  }
  ~Ui() {
    qui::fini_context(ctx);
    qui_renderer::fini_renderer(&ctx->renderer);
    qui::destroy_context(ctx);
  }
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  // One frame at time t around `ui`, the draw list reset first and the
  // frame's temporary memory after.
  template <typename F>
  void frame(double t, F&& ui) {
    qui::begin_frame(ctx, t);
    qui_renderer::reset_draw_list(ctx->renderer.draw_list);
    ui();
    qui::end_frame(ctx);
    temp_reset();
  }
};

}  // namespace bench_ui
