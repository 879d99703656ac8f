#pragma once
// The platform layer started for real on the suite's display: the task
// system, a file system with a "mem" mount and the environment's DISPLAY,
// the asset manager, and a log capture. Each test names its window after
// itself, so that parallel tests on one display find their own.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "qam/qam.h"
#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "qui/sdl/app.h"
#include "support/test_support.h"

namespace test_support {

// Standard output of a shell command.
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

inline std::vector<std::string> g_app_log;
inline void capture_app_log(void*, Log_Level level, std::string_view text, Logger_Options,
                            const std::source_location&) {
  g_app_log.push_back(std::to_string(int(level)) + " " + std::string(text));
}

class App_Test : public ::testing::Test {
 protected:
  // One file system and asset manager serve the whole suite.
  static void SetUpTestSuite() {
    ASSERT_TRUE(qts::resize(2));
    mem = qio::mount(&fs, "mem", {qio::Mount_Flag::READ}, &qio::mem_kind, {});
    ASSERT_NE(mem, nullptr);
    fs.mem_mount = mem;
    ASSERT_TRUE(qam::init(&assets, &qts::g_ctx, &fs));
  }
  static void TearDownTestSuite() {
    qam::fini(&assets);
    if (mem != nullptr) qio::unmount(&fs, mem);
    mem = nullptr;
  }

  void SetUp() override {
    fs.environment.clear();
    if (const char* d = std::getenv("DISPLAY")) fs.environment["DISPLAY"] = d;
    saved_logger = context().logger;
    context().logger = {capture_app_log, nullptr, Log_Level::DEBUG, 0};
    g_app_log.clear();
  }
  void TearDown() override {
    qui_sdl::fini(app);
    context().logger = saved_logger;
  }

  qui_sdl::App_Desc desc(std::string_view backend = "null") {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    title = std::string("Flamelux ") + info->test_suite_name() + "." + info->name();
    qui_sdl::App_Desc d;
    d.qts_ctx = &qts::g_ctx;
    d.qio_ctx = &fs;
    d.qam_ctx = &assets;
    d.title = title;
    d.style = qui::default_style();
    d.renderer_backend = backend;
    d.vsync = false;
    return d;
  }
  void start(const qui_sdl::App_Desc& d) {
    qui_sdl::Init_Result r = qui_sdl::init(d);
    ASSERT_TRUE(r.ok);
    ASSERT_NE(r.app, nullptr);
    app = r.app;
  }
  bool logged(const std::string& line) const {
    return std::find(g_app_log.begin(), g_app_log.end(), line) != g_app_log.end();
  }
  // The X11 id of the test's window, found by its title (0: not found).
  uint64_t x11_window_id() const {
    SDL_PumpEvents();  // sends SDL's queued requests (the window, its name) to the server
    const std::string out = command_output("/usr/bin/python3 " + test_support::source_dir() +
                                           "/tests/support/x11/x11_window.py '" + title + "' id");
    return out.empty() ? 0 : std::stoull(out);
  }
  qui::Io& io() { return app->ctx->io; }

  static inline qio::Context fs;
  static inline qio::Mount* mem = nullptr;
  static inline qam::Context assets;
  Logger saved_logger;
  std::string title;
  qui_sdl::App* app = nullptr;
};

}  // namespace test_support
