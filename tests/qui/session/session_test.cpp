// Choosing the display session from the environment, and the "null" session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qts/runtime.h"
#include "qui/session/session.h"

namespace {

// Checks which backend an environment map selects, and how a session behaves on the null backend
// or with no backend at all. Log_Capture points the context's logger at capture, which appends
// each message to the shared g_log as the level's number, a space and the text. The tests compare
// g_log whole, so an extra message fails them as a missing one does.
std::vector<std::string> g_log;
void capture(void*, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
  g_log.push_back(std::to_string(int(level)) + " " + std::string(text));
}

// Emptying g_log on construction lets a capture declared inside a loop start each case without the
// lines of the one before. The destructor puts the old logger back even when an ASSERT leaves the
// test early.
struct Log_Capture {
  Log_Capture() {
    saved = context().logger;
    context().logger = {capture, nullptr, Log_Level::DEBUG, 0};
    g_log.clear();
  }
  ~Log_Capture() { context().logger = saved; }
  Logger saved;
};

std::string error_line(const char* text) { return std::to_string(int(Log_Level::ERROR)) + " " + text; }

TEST(ChooseBackend, FromSessionTypeThenDisplayVariables) {
  struct Case {
    const char* type;  // nullptr: unset
    const char* display;
    const char* wayland;
    const char* backend;
    bool no_display_error;
  };
  // DISPLAY goes before WAYLAND_DISPLAY: "tty" with both set gives x11. An empty value counts as
  // unset, and "mir" gives null without the error.
  const Case cases[] = {
      {"x11", nullptr, "wayland-0", "x11", false},
      {"wayland", ":0", nullptr, "wayland", false},
      {"tty", ":0", "wayland-0", "x11", false},
      {"", "", "wayland-0", "wayland", false},
      {nullptr, nullptr, "wayland-0", "wayland", false},
      {"tty", "", "", "null", true},
      {nullptr, nullptr, nullptr, "null", true},
      {"mir", ":0", "wayland-0", "null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type ? c.type : "(unset)") + " / " + (c.display ? c.display : "(unset)"));
    qio::String_Map env;
    if (c.type) env["XDG_SESSION_TYPE"] = c.type;
    if (c.display) env["DISPLAY"] = c.display;
    if (c.wayland) env["WAYLAND_DISPLAY"] = c.wayland;
    Log_Capture log;
    const qui_session::Backend* b = qui_session::choose_backend(env);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b->name, c.backend);
    EXPECT_EQ(g_log, c.no_display_error ? std::vector<std::string>{error_line("No display server detected")}
                                        : std::vector<std::string>{});
  }
}

TEST(NullSession, CapturesNothingAndCannotDock) {
  Log_Capture log;
  qui_session::Context ctx;
  qui_session::init(&ctx, &qui_session::null_backend, nullptr, nullptr);
  EXPECT_EQ(ctx.backend, &qui_session::null_backend);
  EXPECT_EQ(g_log, std::vector<std::string>{std::to_string(int(Log_Level::INFO)) + " Using 'null' session type"});
  qui_session::Screenshot s = qui_session::screenshot(&ctx, {0, 0}, {4, 4});
  EXPECT_FALSE(s.ok);
  EXPECT_TRUE(s.pixels.empty());
  EXPECT_EQ(qui_session::null_backend.dock, nullptr);
  qui_session::dock(&ctx, 1);  // skipped
  qui_session::fini(&ctx);
}

// This context never went through init, and fini must still accept it.
TEST(Session, WithoutBackendEveryCallIsSkipped) {
  qui_session::Context ctx;
  EXPECT_FALSE(qui_session::screenshot(&ctx, {0, 0}, {1, 1}).ok);
  qui_session::dock(&ctx, 1);
  qui_session::fini(&ctx);
  EXPECT_EQ(ctx.instance, nullptr);
}

}  // namespace
