#pragma once
// For GL tests of baked icons: a UI context with its renderer on the "gl"
// back end (see renderer_assets.h), the logger's lines captured as
// "<level> <text>", and the baked textures destroyed at the end.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "qts/runtime.h"
#include "qui/context.h"
#include "qui/renderer/backend_gl.h"
#include "qui/sdl/icon_atlas.h"
#include "support/gl/renderer_assets.h"

namespace test_support {

class Gl_Bake_Icons_Test : public Gl_Renderer_Assets_Test {
 protected:
  void SetUp() override {
    Gl_Renderer_Assets_Test::SetUp();
    if (HasFatalFailure()) return;
    ui = std::make_unique<qui::Context>();
    ui->style = qui::default_style();
    start_renderer(&ui->renderer);
    saved_logger = context().logger;
    log_lines().clear();
    context().logger = {capture, nullptr, Log_Level::DEBUG, 0};
  }
  void TearDown() override {
    context().logger = saved_logger;
    if (renderer != nullptr)
      for (qui_renderer::Texture* t : {baked.icons_texture, baked.shadow_texture})
        if (t != nullptr) qui_renderer::gl_backend.texture_destroy(renderer->ctx, t);
    Gl_Renderer_Assets_Test::TearDown();
  }

  void bake() { baked = qui_sdl::bake_icons(ui.get(), &ui->renderer); }
  // Whether the logger wrote `line` ("<level> <text>").
  static bool logged(const std::string& line) {
    return std::find(log_lines().begin(), log_lines().end(), line) != log_lines().end();
  }
  static std::vector<std::string>& log_lines() {
    static std::vector<std::string> lines;
    return lines;
  }

  std::unique_ptr<qui::Context> ui;
  qui_sdl::Baked_Icons baked;
  Logger saved_logger;

 private:
  static void capture(void*, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
    log_lines().push_back(std::to_string(int(level)) + " " + std::string(text));
  }
};

}  // namespace test_support
