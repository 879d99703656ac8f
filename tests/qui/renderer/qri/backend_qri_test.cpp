// The render-interface UI back end on the OpenGL back end in a hidden
// window: frames draw once the "qui" program is ready, an unchanged frame
// changes no GL state, only RGBA textures are listed (eight a frame), a
// resize reaches the swap chain once, and a texture without data is not
// uploaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "qio/context.h"
#include "qio/init.h"
#include "qri/backend_gl/backend_gl.h"
#include "qri/context.h"
#include "qts/context.h"
#include "qui/renderer/backend_qri.h"
#include "qui/renderer/draw_list.h"
#include "support/gl/gl_fixture.h"
#include "support/gl_compute/gl_spy.h"
#include "support/test_support.h"
#include "support/wait.h"

namespace qr = qui_renderer;
using test_support::Gl_Spy;

namespace {

// A file system started whole, its home a temporary folder.
struct Started_Files {
  std::filesystem::path dir = test_support::temp_dir();
  qio::Context fs;
  qio::Init_Sources saved = qio::g_init_sources;
  bool started = false;
  Started_Files() {
    std::filesystem::create_directories(dir / "bin");
    qio::g_init_sources.environ_file = (dir / "environ").string();
    std::ofstream(qio::g_init_sources.environ_file) << "HOME=" << dir.string() << '\0';
    std::filesystem::create_symlink(dir / "bin" / "flamelux", dir / "exe");
    qio::g_init_sources.exe_link = (dir / "exe").string();
    started = qio::init(&fs, &qts::g_ctx);
  }
  ~Started_Files() {
    if (started) qio::fini(&fs);
    qio::g_init_sources = saved;
  }
};

class Qri_Backend : public test_support::Gl_Window_Test {
 protected:
  // Workers, as the program has: the back end builds its program and, once
  // a second has passed between frames, reloads its shader files on them,
  // and its end waits for a queued reload. Without workers such a reload
  // never ran, and a test that took more than a second hung in TearDown.
  static void SetUpTestSuite() { qts::init(); }
  static void TearDownTestSuite() { qts::fini(); }
  void SetUp() override {
    Gl_Window_Test::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(files.started);
    qri::register_gl_backend();
    qr::Backend_Options options;
    options.window = window;
    options.qts_ctx = &qts::g_ctx;
    options.qio_ctx = &files.fs;
    options.backend = "qri-gl";
    const qr::Backend_Init_Result r = qr::qri_backend.init(options);
    test_support::keep_gl_driver_loaded();
    ASSERT_TRUE(r.ok);
    state = r.ctx;
    list = qr::create_draw_list(heap_allocator());
  }
  void TearDown() override {
    if (list) qr::destroy_draw_list(list);
    if (state) qr::qri_backend.fini(state);
    Gl_Window_Test::TearDown();
  }
  qri::Context& core() { return *qr::qri_backend_context(state); }
  uint64_t last_frame(qri::Statistic s) { return core().statistics[size_t(s)].last_frame; }

  // One frame of one rectangle per texture id given (or one plain one).
  bool frame(std::vector<qr::Texture_Id> ids = {0}, std::array<uint32_t, 2> size = {64, 64}) {
    qr::reset_draw_list(list);
    if (!qr::qri_backend.begin(state, {0.1f, 0.2f, 0.3f, 1.0f}, size)) return false;
    float x = 0;
    for (qr::Texture_Id id : ids) {
      const qr::Prim_Rect_Textured r{x, 0, 8, 8, 0, 0, 1, 1, {255, 255, 255, 255}, id, 0};
      const uint32_t offset = qr::append_primitive_record(list, &r, sizeof r);
      if (qr::Vertex* v = qr::reserve_vertex_words(list, 6))
        qr::write_quad_vertices(v, qr::Prim_Kind::Rect_Textured, offset);
      x += 8;
    }
    qr::sort_draw_commands(list);
    return qr::qri_backend.end(state, *list);
  }
  // Frames until the program is ready and a frame draws: it is built on a
  // worker, which a loaded machine may keep for minutes.
  bool until_drawn() {
    bool failed = false;
    const bool drawn = test_support::wait_until(
        [&] {
          failed = failed || !frame();
          return failed || last_frame(qri::Statistic::DRAWS) == 1;
        },
        std::chrono::seconds(240));
    return drawn && !failed;
  }
  qr::Texture* texture(qr::Channel_Kind channels, bool with_data = true) {
    qr::Image image{2, 2, channels, {}};
    if (with_data) image.data.assign(size_t(4 * qr::channel_kind_bytes(channels)), 0x80);
    const qr::Texture_Result r =
        qr::qri_backend.texture_create(state, image, qr::Texture_Filter::NEAREST, qr::Texture_Wrap::CLAMP, "Test");
    EXPECT_TRUE(r.ok);
    return r.texture;
  }

  Started_Files files;
  void* state = nullptr;
  qr::Draw_List* list = nullptr;
};

TEST_F(Qri_Backend, AnUnchangedFrameChangesNoGlState) {
  ASSERT_TRUE(until_drawn());
  ASSERT_TRUE(frame());  // the same frame again settles every cache
  Gl_Spy<&gl::Api::UseProgram> use_program;
  Gl_Spy<&gl::Api::BindVertexArray> vertex_array;
  Gl_Spy<&gl::Api::BindBufferRange> storage;
  Gl_Spy<&gl::Api::BindFramebuffer> framebuffer;
  Gl_Spy<&gl::Api::Viewport> viewport;
  Gl_Spy<&gl::Api::Enablei> enable_blend;
  Gl_Spy<&gl::Api::BlendFuncSeparatei> blend_func;
  Gl_Spy<&gl::Api::ColorMaski> color_mask;
  Gl_Spy<&gl::Api::Enable> enable;
  Gl_Spy<&gl::Api::Disable> disable;
  Gl_Spy<&gl::Api::ProgramUniformMatrix4fv> projection;
  Gl_Spy<&gl::Api::ProgramUniform1iv> sampler_units;
  Gl_Spy<&gl::Api::DrawElements> draw;
  ASSERT_TRUE(frame());
  EXPECT_EQ(last_frame(qri::Statistic::DRAWS), 1u);
  EXPECT_EQ(draw.calls, 1);
  for (int calls :
       {use_program.calls, vertex_array.calls, storage.calls, framebuffer.calls, viewport.calls, enable_blend.calls,
        blend_func.calls, color_mask.calls, enable.calls, disable.calls, projection.calls, sampler_units.calls})
    EXPECT_EQ(calls, 0);
  EXPECT_FALSE(core().backend_state == nullptr);
}

TEST_F(Qri_Backend, OnlyRgbaTexturesAreListedEightAFrame) {
  ASSERT_TRUE(until_drawn());
  std::vector<qr::Texture*> rgba;
  for (int i = 0; i < 9; ++i) rgba.push_back(texture(qr::Channel_Kind::RGBA));
  qr::Texture* single = texture(qr::Channel_Kind::R);
  qr::Texture* half = texture(qr::Channel_Kind::RGBAF16);
  ASSERT_TRUE(frame());  // the uploads complete
  std::vector<qr::Texture_Id> ids;
  EXPECT_FALSE(qr::qri_backend.texture_reference(state, single).ok);
  EXPECT_FALSE(qr::qri_backend.texture_reference(state, half).ok);
  for (int i = 0; i < 8; ++i) {
    const qr::Texture_Id_Result r = qr::qri_backend.texture_reference(state, rgba[size_t(i)]);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.id, qr::TEXTURE_ID_FIRST + qr::Texture_Id(i));
    ids.push_back(r.id);
  }
  EXPECT_EQ(qr::qri_backend.texture_reference(state, rgba[0]).id, qr::TEXTURE_ID_FIRST);  // listed once
  const qr::Texture_Id_Result ninth = qr::qri_backend.texture_reference(state, rgba[8]);
  EXPECT_FALSE(ninth.ok);
  EXPECT_EQ(ninth.id, 0u);
  // The frame with all eight (and a plain rectangle for the refused ones)
  // still validates and draws.
  ids.push_back(0);
  ASSERT_TRUE(frame(ids));
  EXPECT_EQ(last_frame(qri::Statistic::DRAWS), 1u);
  for (qr::Texture* t : rgba) qr::qri_backend.texture_destroy(state, t);
  qr::qri_backend.texture_destroy(state, single);
  qr::qri_backend.texture_destroy(state, half);
  ASSERT_TRUE(frame());
}

// The counting tests start once the "qui" program is ready: its build ends
// on a worker in whatever frame a loaded machine lets it, and its own
// initialization would be counted in that frame.
TEST_F(Qri_Backend, AResizeReachesTheSwapchainOnceAtTheNextBegin) {
  ASSERT_TRUE(until_drawn());
  core().swapchain_resized = false;
  ASSERT_TRUE(frame({0}, {48, 40}));
  EXPECT_TRUE(core().swapchain_resized);
  EXPECT_EQ(core().swapchain_texture->size, (std::array<uint32_t, 2>{48, 40}));
  EXPECT_EQ(core().swapchain_target->size, (std::array<uint32_t, 2>{48, 40}));
  core().swapchain_resized = false;
  ASSERT_TRUE(frame({0}, {48, 40}));
  EXPECT_FALSE(core().swapchain_resized);
}

TEST_F(Qri_Backend, ATextureWithoutDataIsNotUploaded) {
  ASSERT_TRUE(until_drawn());
  ASSERT_TRUE(frame({}));  // no primitives: nothing of the list is uploaded
  EXPECT_EQ(last_frame(qri::Statistic::UPLOADS), 0u);
  qr::Texture* empty = texture(qr::Channel_Kind::RGBA, false);
  ASSERT_TRUE(frame({}));
  EXPECT_EQ(last_frame(qri::Statistic::UPLOADS), 0u);
  // The texture is made; work finishing on workers (a program variant, a
  // heap) may add initializations of its own to the same frame.
  EXPECT_GE(last_frame(qri::Statistic::INITIALIZATIONS), 1u);
  qr::Texture* full = texture(qr::Channel_Kind::RGBA, true);
  ASSERT_TRUE(frame({}));
  EXPECT_EQ(last_frame(qri::Statistic::UPLOADS), 1u);
  qr::qri_backend.texture_destroy(state, empty);
  qr::qri_backend.texture_destroy(state, full);
  ASSERT_TRUE(frame({}));
}

}  // namespace
