// The viewport image drawn by the real UI back end on llvmpipe and read
// back: the output texture is larger than the picture in it, so only the
// output size is shown, the right way up, and a square camera node in a
// wide viewport darkens the sides to half.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/renderer/types.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_camera.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_viewport.h"
#include "flamelux2/viewport_render.h"
#include "gl/gl.h"
#include "flamelux2/project_fixture.h"
#include "qui/context.h"
#include "qui/layout.h"
#include "qui/renderer/backend_gl.h"
#include "qui/renderer/builtin_fonts.h"
#include "qui/renderer/draw_list.h"
#include "qui/renderer/renderer.h"
#include "support/gl/gl_fixture.h"

namespace {

using namespace flamelux2;
namespace qr = qui_renderer;

constexpr int W = 400, H = 200;                   // the window, all of it viewport
constexpr int TEX_W = 256, TEX_H = 128;           // the output texture
constexpr int OUT_W = 200, OUT_H = 100;           // the picture in it
constexpr uint8_t OUTSIDE[4] = {255, 0, 255, 255};  // what lies beyond the picture

// A texel of the picture: red counts columns, green rows from the bottom
// (the first row in memory, as the renderer writes it).
std::array<uint8_t, 4> marked(int x, int y) { return {uint8_t(x), uint8_t(2 * y + 20), 40, 255}; }

class Viewport_Image : public Project_Test {
 protected:
  void SetUp() override {
    Project_Test::SetUp();
    current_project = project;
    config::preferences = {};
    window = test_support::create_gl_window(W, H);
    ASSERT_NE(window, nullptr);
    ctx = qui::create_context(qui::default_style(), nullptr, nullptr, nullptr);
    qr::Backend_Options options;
    options.window = window;
    ASSERT_TRUE(qr::init_renderer(&ctx->renderer, &qr::gl_backend, options, heap_allocator()));
    test_support::install_gl_debug_callback();
    for (size_t i = 0; i < size_t(qui::Font_Id::COUNT); i++) {
      const std::string_view name = qui::font_file_name(qui::Font_Id(i));
      ctx->style.fonts[i] = qr::internal_load_font(&ctx->renderer, qr::BUILTIN_FONT_DIRECTORY, name,
                                                   ctx->style.font_sizes[i], qr::builtin_font_data(name));
    }
    ctx->io.window_size = {W, H};

    std::vector<uint8_t> texels(size_t(TEX_W) * TEX_H * 4);
    for (int y = 0; y < TEX_H; ++y)
      for (int x = 0; x < TEX_W; ++x) {
        const bool inside = x < OUT_W && y < OUT_H;
        const std::array<uint8_t, 4> c = marked(x, y);
        std::copy_n(inside ? c.data() : OUTSIDE, 4, &texels[(size_t(y) * TEX_W + size_t(x)) * 4]);
      }
    gl::api.CreateTextures(GL_TEXTURE_2D, 1, &texture);
    gl::api.TextureStorage2D(texture, 1, GL_RGBA8, TEX_W, TEX_H);
    gl::api.TextureSubImage2D(texture, 0, 0, 0, TEX_W, TEX_H, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    output.overlay_color = {texture, TEX_W, TEX_H, 1, GL_RGBA8, 1};
    viewport_renderer = &output;
    simulator_context = new flamelux_simulator::Context{};
    simulator_context->sim_ctx.output_size = {OUT_W, OUT_H};
    composed_viewport_image = {VIEWPORT_TAB_SCENE, {OUT_W, OUT_H}};  // the Scene's render, composed

    // A square camera node looked through, in the wide viewport.
    auto* camera = add<nodes::Node_Camera>();
    camera->on = true;
    camera->display_resolution = {{400}, {400}};
    nodes::node_camera_update(camera);
    project->current_camera_id = camera->id;
  }
  void TearDown() override {
    composed_viewport_image = {};
    viewport_renderer = nullptr;
    delete simulator_context;
    simulator_context = nullptr;
    frame_viewport = nullptr;
    if (texture != 0) gl::api.DeleteTextures(1, &texture);
    if (ctx != nullptr) {
      EXPECT_EQ(gl::api.GetError(), GLenum(GL_NO_ERROR));
      qui::fini_context(ctx);
      qr::fini_renderer(&ctx->renderer);
      qui::destroy_context(ctx);
    }
    if (window != nullptr) SDL_DestroyWindow(window);
    current_project = nullptr;
    config::preferences = {};
    Project_Test::TearDown();
  }

  // One frame of the viewport area over the whole window, drawn and read
  // back (RGBA rows from the top).
  std::vector<uint8_t> frame() {
    qr::Renderer& r = ctx->renderer;
    EXPECT_TRUE(r.backend->begin(r.ctx, {0, 0, 0, 1}, {uint32_t(W), uint32_t(H)}));
    qui::begin_frame(ctx, time += 1.0 / 60);
    qr::reset_draw_list(r.draw_list);
    qui::push_layout(ctx, {0, 0, W, H}, {0, 0});
    const qui::Unit fill[] = {qui::Unit(0)};
    qui::layout_row(ctx, fill, fill, true);
    ui_viewport_interaction(ctx);
    qui::drop_layout(ctx);
    qui::end_frame(ctx);
    qr::sort_draw_commands(r.draw_list);
    qr::gl_backend_draw(r.ctx, *r.draw_list);
    std::vector<uint8_t> px = test_support::read_pixels_rgba(H, 0, 0, W, H);
    qr::gl_backend_finish_frame(r.ctx);
    return px;
  }

  SDL_Window* window = nullptr;
  qui::Context* ctx = nullptr;
  GLuint texture = 0;
  renderer::Viewport_Renderer output;
  double time = 1;
};

TEST_F(Viewport_Image, ShowsTheOutputSizeUprightBehindHalfDarkBars) {
  const std::vector<uint8_t> px = frame();
  ASSERT_EQ(viewport_rect, (qui::Rect{0, 0, W, H}));
  // The square picture spans the middle 200 pixels; the bars the rest.
  const int bar = (W - H) / 2;
  // The upper half, clear of the camera gizmo in the bottom-left corner,
  // and two pixels inside each edge, where filtering may reach past the
  // picture. Mismatches are counted; the first few are described.
  int wrong = 0;
  std::string first_wrong;
  for (int sy = 2; sy < H / 2; sy += 7)
    for (int sx = 2; sx < W - 2; sx += 9) {
      // The texel under the pixel's centre: the whole output size spread
      // over the viewport, its last row at the top.
      const double tx = double(OUT_W) * (sx + 0.5) / W - 0.5;
      const double ty = double(OUT_H) * (1.0 - (sy + 0.5) / H) - 0.5;
      const double k = sx < bar || sx >= W - bar ? 1.0 - 128.0 / 255.0 : 1.0;
      const double want[3] = {std::clamp(tx, 0.0, OUT_W - 1.0) * k,
                              (2 * std::clamp(ty, 0.0, OUT_H - 1.0) + 20) * k,
                              40 * k};  // nothing of what lies beyond the picture
      const double tolerance[3] = {2.5, 3.5, 1.5};
      const uint8_t* p = &px[(size_t(sy) * W + size_t(sx)) * 4];
      bool ok = true;
      for (int c = 0; c < 3; ++c) ok = ok && std::abs(p[c] - want[c]) <= tolerance[c];
      if (!ok && ++wrong <= 5)
        first_wrong += "(" + std::to_string(sx) + ", " + std::to_string(sy) + "): " + std::to_string(p[0]) + " " +
                       std::to_string(p[1]) + " " + std::to_string(p[2]) + ", wanted " + std::to_string(want[0]) +
                       " " + std::to_string(want[1]) + " " + std::to_string(want[2]) + "\n";
    }
  EXPECT_EQ(wrong, 0) << first_wrong;
}

// The Scene tab shows its own render only: the Render tab's picture still in
// the texture after a switch (a render step long), or none composed, shows
// nothing of it, neither at the Render tab's output size nor at the Scene's.
TEST_F(Viewport_Image, TheSceneShowsNoPictureButItsOwn) {
  struct Row {
    const char* what;
    flamelux2::Viewport_Image held;
  };
  for (const Row& r :
       {Row{"the Render tab's picture", {VIEWPORT_TAB_RENDER_PREVIEW, {OUT_W, OUT_H}}},
        Row{"the Render tab's, smaller", {VIEWPORT_TAB_RENDER_PREVIEW, {64, 36}}}, Row{"nothing composed", {}}}) {
    SCOPED_TRACE(r.what);
    composed_viewport_image = r.held;
    const std::vector<uint8_t> px = frame();
    // The upper half, clear of the camera gizmo: no texel of the picture.
    int marked_pixels = 0;
    for (size_t i = 0; i < px.size() / 2; i += 4) marked_pixels += std::abs(int(px[i + 2]) - 40) <= 2 ? 1 : 0;
    EXPECT_EQ(marked_pixels, 0);
  }
  composed_viewport_image = {VIEWPORT_TAB_SCENE, {OUT_W, OUT_H}};
  const std::vector<uint8_t> px = frame();
  const uint8_t* centre = &px[(size_t(H / 4) * W + W / 2) * 4];
  EXPECT_NEAR(centre[2], 40, 2) << "its own picture shows";
}

}  // namespace
