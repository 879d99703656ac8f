// Start-up and shutdown of the platform layer in a real SDL window.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qio/init.h"

#include "qui/qprofiler/profiler.h"
#include "qri/backend_gl/backend_gl.h"
#include "qui/renderer/backend_gl.h"
#include "qui/renderer/backend_qri.h"
#include "qui/session/session.h"
#include "qui/sdl/app.h"
#include "support/gl/renderer_assets.h"
#include "qui/sdl/app_fixture.h"
#include "support/x11/own_display.h"

namespace {

namespace qr = qui_renderer;
using test_support::App_Test;
using test_support::command_output;
using test_support::g_app_log;

std::string info(const char* text) { return std::to_string(int(Log_Level::INFO)) + " " + text; }
std::string error(const std::string& text) { return std::to_string(int(Log_Level::ERROR)) + " " + text; }

// A file system started whole (the render interface reads its technique
// files through streams), its home a temporary folder.
struct Started_Files {
  std::filesystem::path dir = test_support::temp_dir();
  qio::Context fs;
  qio::Init_Sources saved = qio::g_init_sources;
  bool started = false;
  Started_Files() {
    std::filesystem::create_directories(dir / "bin");
    qio::g_init_sources.environ_file = (dir / "environ").string();
    std::ofstream(qio::g_init_sources.environ_file) << "HOME=" << dir.string() << '\0'
                                                    << "DISPLAY=" << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")
                                                    << '\0';
    std::filesystem::create_symlink(dir / "bin" / "flamelux", dir / "exe");
    qio::g_init_sources.exe_link = (dir / "exe").string();
    started = qio::init(&fs, &qts::g_ctx);
  }
  ~Started_Files() {
    if (started) qio::fini(&fs);
    qio::g_init_sources = saved;
  }
};

TEST_F(App_Test, BackEndsByName) {
  struct Case {
    const char* backend;
    bool ok;
    bool opengl_window;
    const qr::Backend* table;
  };
  const Case cases[] = {
      {"gl", true, true, &qr::gl_backend},
      {"null", true, false, &qr::null_backend},
      {"gl2", false, true, nullptr},
      // Every render-interface name reaches its back end through one table.
      {"qri-gl", true, true, &qr::qri_backend},
      {"qri-null", true, false, &qr::qri_backend},
      {"qri-debug", true, false, &qr::qri_backend},
  };
  qri::register_gl_backend();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backend);
    g_app_log.clear();
    std::optional<Started_Files> files;
    qui_sdl::App_Desc d = desc(c.backend);
    if (std::string_view(c.backend).starts_with("qri-")) {
      files.emplace();
      ASSERT_TRUE(files->started);
      d.qio_ctx = &files->fs;
    }
    qui_sdl::Init_Result r = qui_sdl::init(d);
    ASSERT_EQ(r.ok, c.ok) << testing::PrintToString(g_app_log);
    EXPECT_EQ(r.app != nullptr, c.ok);
    EXPECT_TRUE(logged(info("Using 'x11' session type")));
    if (!c.ok) {
      EXPECT_TRUE(logged(error(std::string("Unknown renderer backend: ") + c.backend)));
      EXPECT_EQ(r.error, "the renderer could not start");
      EXPECT_EQ(SDL_WasInit(0), 0u);
      continue;
    }
    app = r.app;
    // Keeps Mesa's driver mapped past SDL_Quit, for LeakSanitizer.
    if (c.opengl_window) test_support::keep_gl_driver_loaded();
    EXPECT_EQ((SDL_GetWindowFlags(app->window) & SDL_WINDOW_OPENGL) != 0, c.opengl_window);
    EXPECT_EQ(app->ctx->renderer.backend, c.table);
    EXPECT_FALSE(app->in_update);
    EXPECT_TRUE(app->bake_icons_pending);
    EXPECT_FALSE(app->quit);
    EXPECT_EQ(app->ctx->io.window_size, (qui::Vec2i{1700, 900}));
    EXPECT_TRUE(quorvane_profiler::global_state().initialized);
    qui_sdl::step(app);
    qui_sdl::step(app);
    EXPECT_EQ(app->ctx->current_frame, 2);
    EXPECT_FALSE(app->quit);
    qui_sdl::fini(app);
    app = nullptr;
    EXPECT_EQ(SDL_WasInit(0), 0u);
  }
}

TEST_F(App_Test, WithoutDisplayTheStartFailsAndShutsSdlDown) {
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  // SDL would otherwise fall back to its off-screen driver.
  setenv("SDL_VIDEODRIVER", "x11", 1);
  fs.environment.clear();
  qui_sdl::Init_Result r = qui_sdl::init(desc());
  setenv("DISPLAY", saved.c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.app, nullptr);
  // SDL's own reason, for the program's message.
  EXPECT_TRUE(r.error.starts_with("SDL could not start: ") && r.error.size() > 21) << r.error;
  ASSERT_FALSE(g_app_log.empty());
  EXPECT_EQ(g_app_log.front(), error("No display server detected"));
  EXPECT_TRUE(std::any_of(g_app_log.begin(), g_app_log.end(),
                          [](const std::string& l) { return l.starts_with(error("Failed to initialize SDL: ")); }));
  EXPECT_EQ(SDL_WasInit(0), 0u);
  qui_sdl::fini(nullptr);  // nothing
}

// Where no display server answers, SDL falls back to drawing off screen: a
// window that needs to be seen fails, naming the display it could not
// reach, and SDL is shut down again; one that does not need it starts there.
TEST_F(App_Test, AWindowThatNeedsADisplayFailsWhereNoServerAnswers) {
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":987", 1);
  unsetenv("SDL_VIDEODRIVER");
  fs.environment.clear();
  fs.environment["DISPLAY"] = ":987";
  struct Case {
    bool needs_display;
    bool ok;
  };
  for (const Case c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.needs_display ? "needs a display" : "needs none");
    qui_sdl::App_Desc d = desc();
    d.needs_display = c.needs_display;
    qui_sdl::Init_Result r = qui_sdl::init(d);
    EXPECT_EQ(r.ok, c.ok) << r.error;
    if (!c.ok) {
      EXPECT_EQ(r.error, "no display server answers at DISPLAY=:987");
      EXPECT_EQ(SDL_WasInit(0), 0u);
    }
    qui_sdl::fini(r.app);
  }
  setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(App_Test, WindowIsHiddenAndBorderlessWithAMinimumSize) {
  start(desc());
  const std::string id = std::to_string(x11_window_id());
  ASSERT_NE(id, "0");
  const std::string wininfo = command_output("xwininfo -id " + id);
  EXPECT_NE(wininfo.find("Width: 1700"), std::string::npos) << wininfo;
  EXPECT_NE(wininfo.find("Height: 900"), std::string::npos);
  EXPECT_NE(wininfo.find("Map State: IsUnMapped"), std::string::npos);
  EXPECT_NE(command_output("xprop -id " + id + " WM_NORMAL_HINTS").find("program specified minimum size: 800 by 600"),
            std::string::npos);
  for (SDL_Cursor* c : app->cursors) EXPECT_NE(c, nullptr);
}

// Records the calls the shutdown makes, in order: a session and a renderer
// back end standing in for the real ones, and a context finaliser.
std::vector<std::string> g_calls;
qr::Texture* g_fake_texture_base = reinterpret_cast<qr::Texture*>(0x1000);
int g_texture_count = 0;

void session_fini(void*) {
  g_calls.push_back(quorvane_profiler::global_state().initialized ? "session (profiler up)" : "session");
}
qui_session::Init_Result session_init(qui_session::Context*) { return {nullptr, true}; }
qui_session::Screenshot session_screenshot(void*, std::array<int32_t, 2>, std::array<int32_t, 2>) { return {}; }
const qui_session::Backend recording_session = {"recording", session_init, session_fini, session_screenshot, nullptr, nullptr};

qr::Texture_Result texture_create(void*, const qr::Image&, qr::Texture_Filter, qr::Texture_Wrap,
                                  std::string_view label) {
  g_calls.push_back("create " + std::string(label));
  return {reinterpret_cast<qr::Texture*>(reinterpret_cast<uintptr_t>(g_fake_texture_base) + 16 * ++g_texture_count),
          true};
}
std::vector<std::pair<qr::Texture*, std::string>> g_texture_names;
qr::Texture_Result named_texture_create(void* ctx, const qr::Image& image, qr::Texture_Filter f, qr::Texture_Wrap w,
                                        std::string_view label) {
  qr::Texture_Result r = texture_create(ctx, image, f, w, label);
  g_texture_names.emplace_back(r.texture, std::string(label));
  return r;
}
void texture_destroy(void*, qr::Texture* t) {
  for (const auto& [texture, name] : g_texture_names)
    if (texture == t) g_calls.push_back("destroy " + name);
}
void backend_fini(void*) { g_calls.push_back("back end"); }

TEST_F(App_Test, ShutdownOrder) {
  start(desc());
  // Swap in the recording doubles, keeping the null back end's frame procedures.
  static qr::Backend recording = qr::null_backend;
  recording.texture_create = named_texture_create;
  recording.texture_destroy = texture_destroy;
  recording.fini = backend_fini;
  app->ctx->renderer.backend = &recording;
  app->ctx->renderer.ctx = &recording;  // any non-nil state
  qui_session::fini(app->ctx->session_ctx);
  app->ctx->session_ctx->backend = &recording_session;
  app->ctx->finalizers.push_back({[](qui::Context*, void*) { g_calls.push_back("finaliser"); }, nullptr});
  qui_sdl::step(app);  // bakes the icons and loads the fonts
  g_calls.clear();
  qui_sdl::fini(app);
  app = nullptr;
  ASSERT_GE(g_calls.size(), 5u);
  EXPECT_EQ(g_calls[0], "session");  // the profiler is already down
  EXPECT_EQ(g_calls[1], "finaliser");
  EXPECT_EQ(g_calls[2], "destroy QUI: Shadow");
  EXPECT_EQ(g_calls[3], "destroy QUI: Icons");
  for (size_t i = 4; i + 1 < g_calls.size(); ++i) EXPECT_TRUE(g_calls[i].starts_with("destroy ")) << g_calls[i];
  EXPECT_EQ(g_calls.back(), "back end");
  EXPECT_GT(g_calls.size(), 5u) << "no font atlas was released";
  EXPECT_EQ(SDL_WasInit(0), 0u);
}

TEST_F(App_Test, IoProceduresReachSdl) {
  start(desc());
  qui::Io& io = app->ctx->io;
  EXPECT_EQ(io.udata, app);
  io.set_clipboard(io.udata, "flamelux clipboard");
  EXPECT_EQ(io.get_clipboard(io.udata), "flamelux clipboard");
  EXPECT_TRUE(io.set_mouse_pos(io.udata, {10, 20}));
  EXPECT_FALSE(qui_sdl::default_run_while_minimized(app));
}

}  // namespace

namespace {

// A demo frame: the background, a coloured square, a label.
void demo_update(qui_sdl::App* a) {
  qr::Renderer* r = &a->ctx->renderer;
  qr::add_rect(r, qr::Color{240, 120, 30, 255}, {40, 40}, {120, 80});
  qr::add_text(r, a->ctx->style.font(qui::Font_Id::Font_Large), "Flamelux", qr::Color{255, 255, 255, 255},
               {200, 100});
}

// The capture reads the screen, where on the display the tests share another
// program's window could cover this one: the window gets a display of its own.
class App_Own_Display_Test : public App_Test {
 protected:
  App_Own_Display_Test() {
    if (!own_.name().empty()) setenv("DISPLAY", own_.name().c_str(), 1);
  }
  // Outlives TearDown, which closes the window on this display.
  test_support::Own_Display own_{"1024x768x24"};
};

TEST_F(App_Own_Display_Test, FirstFrameCapturedByTheSession) {
  ASSERT_FALSE(own_.name().empty()) << "Xvfb did not start";
  qui_sdl::App_Desc d = desc("gl");
  d.size = {800, 600};
  d.update = demo_update;
  start(d);
  test_support::keep_gl_driver_loaded();
  SDL_ShowWindow(app->window);
  // The window manager-less display maps at once; a few frames let the
  // server show the presented one.
  for (int i = 0; i < 3; ++i) qui_sdl::step(app);
  int x = 0, y = 0;
  SDL_GetWindowPosition(app->window, &x, &y);
  qui_session::Screenshot s = qui_session::screenshot(app->ctx->session_ctx, {x, y}, {800, 600});
  ASSERT_TRUE(s.ok);
  std::vector<uint8_t> rgba(s.pixels.size());
  for (size_t i = 0; i < s.pixels.size(); i += 4) {
    rgba[i] = s.pixels[i + 2];
    rgba[i + 1] = s.pixels[i + 1];
    rgba[i + 2] = s.pixels[i];
    rgba[i + 3] = s.pixels[i + 3];
  }
  // The square and the style's background are where they were drawn.
  auto pixel = [&](int px, int py) {
    const size_t at = size_t(py * 800 + px) * 4;
    return std::vector<uint8_t>(rgba.begin() + at, rgba.begin() + at + 4);
  };
  EXPECT_EQ(pixel(100, 80), (std::vector<uint8_t>{240, 120, 30, 255}));
  const qr::Color bg = app->ctx->style.color(qui::Color_Id::Background);
  EXPECT_EQ(pixel(700, 500), (std::vector<uint8_t>{bg.r, bg.g, bg.b, 255}));
  EXPECT_TRUE(test_support::write_png_checked(test_support::output_dir() / "first_frame.png", 800, 600, rgba));
}

}  // namespace
