// The "x11" session on an Xvfb of the test's own: captures checked against
// the root colour and ImageMagick's `import`, clamping at the screen's edge,
// dock properties read back with `xprop`.
#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qts/runtime.h"
#include "qui/session/session.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "support/x11/own_display.h"

namespace {

// Shared by the tests of this process. The fixture's set-up and the test without a server both
// clear it before a session starts, so a test can compare the whole log and also catch an extra
// message.
std::vector<std::string> g_log;
void capture(void*, Log_Level level, std::string_view text, Logger_Options, const std::source_location&) {
  // The level's number comes first, so one string comparison checks both severity and wording.
  g_log.push_back(std::to_string(int(level)) + " " + std::string(text));
}

// Two windows of flat colours side by side, and a third to dock, made with
// Debian's python3-xlib; the script stays until it is killed.
constexpr const char* WINDOWS_SCRIPT = R"(
import time
from Xlib import display, X
d = display.Display()
s = d.screen()
def make(name, x, y, w, h, pixel):
    win = s.root.create_window(x, y, w, h, 0, s.root_depth, X.InputOutput, X.CopyFromParent,
                               background_pixel=pixel, override_redirect=True)
    win.set_wm_name(name)
    win.map()
    return win
make('probe_a', 30, 20, 20, 30, 0xff8040)
make('probe_b', 50, 20, 20, 30, 0x2060a0)
make('probe_dock', 200, 200, 50, 50, 0x00ff00)
d.sync()
time.sleep(600)
)";

class X11Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    if (const char* d = std::getenv("DISPLAY")) saved_display = d;
    // init is handed no display name, so the variable has to point at the test's own server before
    // start() runs.
    setenv("DISPLAY", display.name().c_str(), 1);
    saved_logger = context().logger;
    context().logger = {capture, nullptr, Log_Level::DEBUG, 0};
    g_log.clear();
  }
  void TearDown() override {
    // The session closes while its server is still up, since the display member is destroyed only
    // after TearDown. The capturing logger is also still in place for anything logged here.
    qui_session::fini(&session);
    context().logger = saved_logger;
    if (saved_display.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", saved_display.c_str(), 1);
  }
  void start() { qui_session::init(&session, &qui_session::x11_backend, nullptr, nullptr); }
  // The windows come from a separate process, so a test has to poll until the server reports the
  // window as mapped. Until then xwininfo fails, and its error output is dropped.
  bool wait_for_window(const std::string& name) {
    return test_support::wait_until([&] {
      return display.output("xwininfo -name " + name + " 2>/dev/null").find("IsViewable") != std::string::npos;
    });
  }

  // Declared before the session, so it is built first and destroyed last.
  test_support::Own_Display display;
  std::string saved_display;
  Logger saved_logger;
  qui_session::Context session;
};

std::vector<uint8_t> repeat_pixel(std::vector<uint8_t> pixel, size_t count) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

TEST_F(X11Session, RootColourComesBackBlueGreenRedOpaque) {
  ASSERT_EQ(display.run("xsetroot -solid '#123456'"), 0);
  start();
  ASSERT_NE(session.instance, nullptr);
  EXPECT_EQ(g_log, std::vector<std::string>{std::to_string(int(Log_Level::INFO)) + " Using 'x11' session type"});
  qui_session::Screenshot s = qui_session::screenshot(&session, {10, 20}, {5, 3});
  ASSERT_TRUE(s.ok);
  // The colour 0x123456 is stored as blue 0x56, green 0x34, red 0x12, then opaque alpha; 5 by 3
  // pixels make 15.
  EXPECT_EQ(s.pixels, repeat_pixel({0x56, 0x34, 0x12, 0xff}, 15));
}

TEST_F(X11Session, LoadsTheVersionedLibrary) {
  start();
  ASSERT_NE(session.instance, nullptr);
  // RTLD_NOLOAD yields a handle only if the library is already in the process, so this shows that
  // starting the session loaded it and cannot load it by itself.
  void* handle = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  link_map* map = nullptr;
  ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0);
  std::string name = map->l_name;
  EXPECT_TRUE(name.ends_with("/libX11.so.6")) << name;
  // Even with RTLD_NOLOAD a successful dlopen adds a reference, which is given back here.
  dlclose(handle);
}

TEST_F(X11Session, RegionOverWindowsEqualsImport) {
  ASSERT_TRUE(display.start({"/usr/bin/python3", "-c", WINDOWS_SCRIPT}));
  // Waiting for the second window is enough: the server handles one client's requests in order, so
  // probe_a was mapped before it.
  ASSERT_TRUE(wait_for_window("probe_b"));
  start();
  // The region spans x 25 to 75 and y 15 to 55, while the two windows fill 30 to 70 by 20 to 50,
  // which leaves a 5 pixel border of root on every side.
  const int x = 25, y = 15, w = 50, h = 40;
  qui_session::Screenshot s = qui_session::screenshot(&session, {x, y}, {w, h});
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.pixels.size(), size_t(w * h * 4));
  std::string rgb = display.output("import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                                   std::to_string(x) + "+" + std::to_string(y) + " +repage -depth 8 rgb:-");
  ASSERT_EQ(rgb.size(), size_t(w * h * 3));
  std::vector<uint8_t> expected;
  // import writes red, green, blue; each triple is reversed and given an opaque alpha to match the
  // capture's layout.
  for (size_t i = 0; i < rgb.size(); i += 3)
    expected.insert(expected.end(), {uint8_t(rgb[i + 2]), uint8_t(rgb[i + 1]), uint8_t(rgb[i]), 0xff});
  EXPECT_EQ(s.pixels, expected);
  // Both windows and the root show: the capture is not one flat colour.
  EXPECT_EQ(std::vector<uint8_t>(s.pixels.begin() + (10 * w + 10) * 4, s.pixels.begin() + (10 * w + 11) * 4),
            (std::vector<uint8_t>{0x40, 0x80, 0xff, 0xff}));
  // Row 10, column 30 is screen point (55, 25), inside probe_b, whose 0x2060a0 reads a0 60 20 in
  // memory. Column 10 above is (35, 25), inside probe_a.
  EXPECT_EQ(std::vector<uint8_t>(s.pixels.begin() + (10 * w + 30) * 4, s.pixels.begin() + (10 * w + 31) * 4),
            (std::vector<uint8_t>{0xa0, 0x60, 0x20, 0xff}));
}

TEST_F(X11Session, RectanglesPastTheScreenAreClamped) {
  ASSERT_EQ(display.run("xsetroot -solid '#123456'"), 0);
  start();
  const std::vector<uint8_t> root = {0x56, 0x34, 0x12, 0xff}, black = {0, 0, 0, 0xff};
  struct Case {
    const char* what;
    std::array<int32_t, 2> pos, size;
    bool ok;
    int inside_x0, inside_y0, inside_x1, inside_y1;  // the part on screen, in capture pixels
  };
  // The numbers rely on a 640 by 480 screen: from x 630 only 10 of 20 columns fit, and from y 475
  // only 5 of 10 rows. At (-3, -2) the first 3 columns and 2 rows fall outside.
  const Case cases[] = {
      {"right and bottom edge", {630, 475}, {20, 10}, true, 0, 0, 10, 5},
      {"left and top edge", {-3, -2}, {6, 4}, true, 3, 2, 6, 4},
      {"wholly off screen", {700, 500}, {10, 10}, false, 0, 0, 0, 0},
      {"empty size", {10, 10}, {0, 5}, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qui_session::Screenshot s = qui_session::screenshot(&session, c.pos, c.size);
    EXPECT_EQ(s.ok, c.ok);
    if (!c.ok) {
      EXPECT_TRUE(s.pixels.empty());
      continue;
    }
    // A partly visible rectangle keeps the size asked for; what lies off screen is opaque black
    // instead of being cut away.
    ASSERT_EQ(s.pixels.size(), size_t(c.size[0] * c.size[1] * 4));
    for (int py = 0; py < c.size[1]; ++py)
      for (int px = 0; px < c.size[0]; ++px) {
        bool inside = px >= c.inside_x0 && px < c.inside_x1 && py >= c.inside_y0 && py < c.inside_y1;
        // Rows are packed without padding: in the first case pixel (9, 4) starts at byte (4 * 20 +
        // 9) * 4 = 356.
        std::vector<uint8_t> got(s.pixels.begin() + (py * c.size[0] + px) * 4,
                                 s.pixels.begin() + (py * c.size[0] + px + 1) * 4);
        ASSERT_EQ(got, inside ? root : black) << px << "," << py;
      }
  }
}

TEST_F(X11Session, DockTwiceSetsTheTwoPropertiesOnce) {
  ASSERT_TRUE(display.start({"/usr/bin/python3", "-c", WINDOWS_SCRIPT}));
  ASSERT_TRUE(wait_for_window("probe_dock"));
  std::string info = display.output("xwininfo -name probe_dock");
  size_t at = info.find("Window id: ");
  ASSERT_NE(at, std::string::npos);
  // The label is 11 characters long. Base 16 accepts the 0x prefix, and parsing stops at the space
  // before the window's name.
  uint64_t id = std::stoull(info.substr(at + 11), nullptr, 16);
  start();
  qui_session::dock(&session, id);
  // The repeat must leave the same values; had it appended, xprop would list more than the exact
  // text expected below.
  qui_session::dock(&session, id);
  std::string props = display.output("xprop -id " + std::to_string(id) + " _NET_WM_WINDOW_TYPE _MOTIF_WM_HINTS");
  EXPECT_EQ(props,
            "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DOCK\n"
            "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0, 0x0, 0x0\n");
}

// Needs no Xvfb, so it does not use the fixture and saves and restores the logger itself.
TEST(X11SessionWithoutServer, FailsOnceAndLaterCallsDoNothing) {
  std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":9999", 1);
  Logger saved_logger = context().logger;
  context().logger = {capture, nullptr, Log_Level::DEBUG, 0};
  g_log.clear();
  qui_session::Context session;
  qui_session::init(&session, &qui_session::x11_backend, nullptr, nullptr);
  // Restored before the checks, so the log holds only what init reported.
  context().logger = saved_logger;
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(g_log, std::vector<std::string>{std::to_string(int(Log_Level::ERROR)) + " Could not open X11 display"});
  // A failed init keeps the backend but leaves the instance null, and the calls below must cope
  // with that state.
  EXPECT_EQ(session.backend, &qui_session::x11_backend);
  EXPECT_EQ(session.instance, nullptr);
  EXPECT_FALSE(qui_session::screenshot(&session, {0, 0}, {4, 4}).ok);
  qui_session::dock(&session, 1);
  qui_session::fini(&session);
}

}  // namespace
