// The window under real input and under a window manager: xdotool key
// strokes, the close request, and openbox on an Xvfb of the test's own
// (decorations, minimising, dragging by the drag region).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qui/io.h"
#include "qui/sdl/app.h"
#include "qui/shortcuts.h"
#include "qui/window.h"
#include "qui/sdl/app_fixture.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "support/x11/own_display.h"

namespace {

using qui::Key;
using qui::Modifier_Key;
using test_support::command_output;

const std::string WINDOW_TOOL = "/usr/bin/python3 " + test_support::source_dir() + "/tests/support/x11/x11_window.py ";

// Steps until `done`, or gives up after the suite's event deadline.
template <typename F>
bool step_until(qui_sdl::App* app, F done) {
  return test_support::wait_until([&] {
    qui_sdl::step(app);
    return done();
  });
}

// The platform layer on an Xvfb of the test's own, where no other test's
// window can take the input focus.
class On_Own_Display : public test_support::App_Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    saved_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", display.name().c_str(), 1);
    App_Test::SetUp();
  }
  void TearDown() override {
    App_Test::TearDown();
    setenv("DISPLAY", saved_display.c_str(), 1);
  }

  test_support::Own_Display display{"1280x1024x24"};
  std::string saved_display;
};

class Real_Input : public On_Own_Display {
 protected:
  void SetUp() override {
    On_Own_Display::SetUp();
    if (HasFatalFailure()) return;
    start(desc());
    SDL_ShowWindow(app->window);
    qui_sdl::step(app);
  }
};

TEST_F(Real_Input, KeyStrokeFiresItsBinding) {
  io().shortcuts.registered.push_back({{{Modifier_Key::Ctrl}, Key::Z}, "undo"});
  const std::string id = std::to_string(x11_window_id());
  ASSERT_EQ(display.run("timeout 20 xdotool windowfocus --sync " + id + " key ctrl+z"), 0);
  EXPECT_TRUE(step_until(app, [&] { return io().shortcuts.performed.contains("undo"); }));
}

// A close request now and then never reaches SDL on a loaded machine; it is
// sent again, as a user would click again, before the test gives up.
TEST_F(Real_Input, CloseRequestPerformsQuit) {
  bool quit = false;
  for (int attempt = 0; attempt < 3 && !quit; ++attempt) {
    ASSERT_EQ(display.run(WINDOW_TOOL + "'" + title + "' delete"), 0);
    quit = step_until(app, [&] { return io().shortcuts.performed.contains("quit"); });
  }
  EXPECT_TRUE(quit);
}

// The screen position (x, y) in the test's window.
qui::Vec2i in_window(qui_sdl::App* app, int x, int y) {
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(app->window, &wx, &wy);
  return {x - wx, y - wy};
}

// Puts the pointer at screen position (x, y) and steps until the program
// has it there.
bool pointer_at(qui_sdl::App* app, const test_support::Own_Display& display, int x, int y) {
  if (display.run("timeout 20 xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y)) != 0)
    return false;
  return step_until(app, [&] { return app->ctx->io.mouse_pos == in_window(app, x, y); });
}

// What the frames' updates saw of the input, which each frame's end resets.
struct Seen {
  std::vector<int> click_counts;  // at each left press
  std::vector<std::string> dropped;
  std::optional<qui::Vec2i> dropped_at;  // the pointer in the frame of the drop
};
Seen g_seen;
void record_input(qui_sdl::App* app) {
  const qui::Io& io = app->ctx->io;
  if (io.mouse_pressed.has(qui::Mouse_Button::Left)) g_seen.click_counts.push_back(io.click_count);
  if (!io.dropped_files.empty()) {
    g_seen.dropped = io.dropped_files;
    g_seen.dropped_at = io.mouse_pos;
  }
}

// Clicks that reach the server while the program is busy (here: while the
// test waits for xdotool) wait in its queue and are read together by the
// next frame: they are timed by when they were made, so two clicks 600 ms
// apart stay two single clicks and a double click stays one.
TEST_F(Real_Input, ClicksReadTogetherAfterABusyFrameKeepTheirInterval) {
  struct Case {
    const char* what;
    int x;
    int delay_ms;  // between the two clicks
    std::vector<int> counts;
  };
  // Each case at a pointer of its own, so that no click of one counts with
  // the clicks of another.
  const Case cases[] = {
      {"600 ms apart", 300, 600, {1, 1}},
      {"a double click", 340, 50, {1, 2}},
  };
  app->update = record_input;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(pointer_at(app, display, c.x, 300));
    g_seen = {};
    ASSERT_EQ(display.run("timeout 20 xdotool click --repeat 2 --delay " + std::to_string(c.delay_ms) + " 1"), 0);
    EXPECT_TRUE(step_until(app, [&] { return g_seen.click_counts.size() >= 2; }));
    EXPECT_EQ(g_seen.click_counts, c.counts);
  }
}

// A file dropped by a drag source while the program is busy, after which the
// pointer moves on: the frame that takes the drop has the pointer where the
// file was dropped, and the pointer goes on to where it went after it.
TEST_F(Real_Input, AFileDroppedDuringABusyFrameLandsWhereItWasDropped) {
  app->update = record_input;
  g_seen = {};
  ASSERT_TRUE(pointer_at(app, display, 200, 200));
  const std::string path = "/tmp/flamelux drop test.png";
  FILE* source = popen(("DISPLAY=" + display.name() + " " + WINDOW_TOOL + "'" + title + "' drop 600 400 '" + path + "'").c_str(), "r");
  ASSERT_NE(source, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, source), nullptr);
  EXPECT_STREQ(line, "dropped\n");
  ASSERT_EQ(display.run("timeout 20 xdotool mousemove --sync 900 500"), 0);

  EXPECT_TRUE(step_until(app, [&] { return g_seen.dropped_at.has_value(); }));
  EXPECT_EQ(g_seen.dropped, std::vector<std::string>{path});
  EXPECT_EQ(g_seen.dropped_at, in_window(app, 600, 400));
  EXPECT_TRUE(step_until(app, [&] { return io().mouse_pos == in_window(app, 900, 500); }));
  EXPECT_EQ(pclose(source), 0);  // the program said it had the file
}

// What the frames took of typed text and which bound letters ran.
struct Typing_Seen {
  std::u32string typed;
  std::vector<std::string> bindings_run;
  bool opened = false;  // the held command was carried out
};
Typing_Seen g_typing;
void record_typing(qui_sdl::App* app) {
  qui::Context* ctx = app->ctx;
  g_typing.typed.append(ctx->io.text.begin(), ctx->io.text.end());
  for (const char* command : {"toggle-loop", "toggle-viewport-simulation"})
    if (ctx->io.shortcuts.performed.contains(command) &&
        std::find(g_typing.bindings_run.begin(), g_typing.bindings_run.end(), command) == g_typing.bindings_run.end())
      g_typing.bindings_run.push_back(command);
  if (!ctx->nested_frame && qui::consume_shortcut(ctx, "project-open")) g_typing.opened = true;
}
// The typed text taken by frames and still queued.
size_t typed_so_far(const qui::Io& io) {
  size_t n = g_typing.typed.size();
  for (const qui::Input_Event& e : io.queued_events) n += e.kind == qui::Input_Event::Kind::Text ? e.s.size() : 0;
  return n;
}

// Ctrl+O while playing, then a path typed for the dialog before it shows,
// with real key strokes: frames nested in the render step (each taking what
// reached the window by then) would hand the typing to the bindings a few
// letters at a time, a letter alone in its frame running its binding. The
// keys wait for the frame that carries the command out; the frame after it
// takes them whole, as typed text.
TEST_F(Real_Input, APathTypedAfterAHeldCommandRunsNoBinding) {
  qui::Shortcuts& s = io().shortcuts;
  s.registered.push_back({{{Modifier_Key::Ctrl}, Key::O}, "project-open"});
  s.registered.push_back({{{}, Key::L}, "toggle-loop"});
  s.registered.push_back({{{}, Key::M}, "toggle-viewport-simulation"});
  s.held_while_nested = {"project-open"};
  s.opens_text_entry = [](std::string_view command) { return command == "project-open"; };  // its file dialog
  app->update = record_typing;
  g_typing = {};
  const std::string id = std::to_string(x11_window_id());
  ASSERT_EQ(display.run("timeout 20 xdotool windowfocus --sync " + id + " key ctrl+o"), 0);
  app->in_render = true;  // the frames below are nested in a render step
  ASSERT_TRUE(step_until(app, [&] { return s.performed.contains("project-open"); }));
  std::string path;
  for (const std::string part : {"/tmp/", "l", "m", "oop"}) {
    path += part;
    ASSERT_EQ(display.run("timeout 20 xdotool type --delay 20 '" + part + "'"), 0);
    ASSERT_TRUE(step_until(app, [&] { return typed_so_far(io()) == path.size(); })) << part;
  }
  app->in_render = false;
  qui_sdl::step(app);
  EXPECT_TRUE(g_typing.opened);
  EXPECT_TRUE(step_until(app, [&] { return g_typing.typed.size() == path.size(); }));
  EXPECT_EQ(g_typing.typed, U"/tmp/lmoop");
  EXPECT_EQ(g_typing.bindings_run, std::vector<std::string>{});
}

// Letters typed at the window while a dialog was coming up reach SDL's
// queue, not yet read by any frame. Another program's dialog cannot be
// handed them: dropping what was typed, as its close does, reads SDL's
// queue first. A dialog of the program's own toolkit is handed them, with
// the Return typed after them, taken the same way. Either way no frame
// afterwards runs their bindings or takes their text.
TEST_F(Real_Input, TypedKeysStillInSdlsQueueAreTakenOrDroppedWithTheRest) {
  qui::Shortcuts& s = io().shortcuts;
  s.registered.push_back({{{}, Key::L}, "toggle-loop"});
  s.registered.push_back({{{}, Key::M}, "toggle-viewport-simulation"});
  app->update = record_typing;
  const std::string id = std::to_string(x11_window_id());
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "taken for a dialog" : "dropped");
    g_typing = {};
    ASSERT_EQ(display.run("timeout 20 xdotool windowfocus --sync " + id), 0);
    qui_sdl::step(app);
    ASSERT_EQ(display.run("timeout 20 xdotool type --delay 20 'lm'"), 0);
    if (taken) {
      ASSERT_EQ(display.run("timeout 20 xdotool key Return"), 0);
    }
    // Until every key is in SDL's queue (key-down, text and key-up each).
    ASSERT_TRUE(test_support::wait_until([&] {
      SDL_PumpEvents();
      return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_TEXTINPUT) >= (taken ? 8 : 6);
    }));
    if (taken) {
      const qui::Typed_Ahead typed = qui_sdl::take_typed_input(app);
      EXPECT_EQ(typed.text, "lm");
      EXPECT_TRUE(typed.accept);
    } else {
      qui_sdl::discard_typed_input(app);
    }
    for (int i = 0; i < 4; ++i) qui_sdl::step(app);
    EXPECT_EQ(g_typing.typed, U"");
    EXPECT_EQ(g_typing.bindings_run, std::vector<std::string>{});
    EXPECT_TRUE(io().key_down.empty()) << "a key-up went with its key-down";
  }
}

class Under_Openbox : public On_Own_Display {
 protected:
  void SetUp() override {
    On_Own_Display::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(display.start({"openbox"}));
    // Wait for openbox to own the screen.
    ASSERT_TRUE(test_support::wait_until([&] {
      return display.output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
    })) << "openbox did not start";
    qui_sdl::App_Desc d = desc();
    d.size = {900, 700};
    d.run_while_minimized = [](qui_sdl::App*) { return run_while_minimized; };
    ui = [](qui_sdl::App* a) {
      qui::begin_drag_region(a->ctx, {0, 0, 900, 700});
      qui::end_drag_region(a->ctx);
    };
    d.update = [](qui_sdl::App* a) { ui(a); };
    start(d);
    SDL_ShowWindow(app->window);
    qui_sdl::step(app);
    id = std::to_string(x11_window_id());
  }
  bool minimized() const { return (SDL_GetWindowFlags(app->window) & SDL_WINDOW_MINIMIZED) != 0; }

  std::string id;
  static inline bool run_while_minimized = false;
  // What each frame draws: unless a test says otherwise, a drag region over
  // the whole window.
  static inline std::function<void(qui_sdl::App*)> ui;
};

TEST_F(Under_Openbox, NoDecorations) {
  std::string extents;
  test_support::wait_until([&] {
    extents = display.output("xprop -id " + id + " _NET_FRAME_EXTENTS");
    return extents.find("=") != std::string::npos;
  });
  EXPECT_EQ(extents, "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0\n");
}

TEST_F(Under_Openbox, MinimisedStepWaitsUnlessAskedToRun) {
  ASSERT_EQ(display.run("xdotool windowminimize --sync " + id), 0);
  ASSERT_TRUE(step_until(app, [&] { return minimized(); }) || minimized());

  run_while_minimized = true;
  const int frame = app->ctx->current_frame;
  qui_sdl::step(app);  // returns at once, still minimised
  EXPECT_EQ(app->ctx->current_frame, frame + 1);
  EXPECT_TRUE(minimized());

  run_while_minimized = false;
  std::future<int> restore = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return display.run("xdotool windowactivate --sync " + id);
  });
  qui_sdl::step(app);  // pumps until restored
  EXPECT_FALSE(minimized());
  EXPECT_EQ(app->ctx->current_frame, frame + 2);
  EXPECT_EQ(restore.get(), 0);
}

TEST_F(Under_Openbox, DragInTheDragRegionMovesTheWindow) {
  int x0 = 0, y0 = 0;
  SDL_GetWindowPosition(app->window, &x0, &y0);
  const int px = x0 + 450, py = y0 + 350;
  ASSERT_EQ(display.run("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py)), 0);
  ASSERT_TRUE(step_until(app, [&] { return io().mouse_pos == qui::Vec2i{450, 350}; }));
  ASSERT_EQ(qui_sdl::hit_test(app, io().mouse_pos), qui_sdl::Hit::DRAGGABLE);
  ASSERT_EQ(display.run("xdotool mousedown 1"), 0);
  for (int i = 0; i < 5; ++i) qui_sdl::step(app);
  for (int d = 20; d <= 100; d += 20) {
    ASSERT_EQ(display.run("xdotool mousemove " + std::to_string(px + d) + " " + std::to_string(py + d / 2)), 0);
    for (int i = 0; i < 5; ++i) qui_sdl::step(app);
  }
  ASSERT_EQ(display.run("xdotool mouseup 1"), 0);
  int x1 = x0, y1 = y0;
  // The moves may reach the window one by one on a loaded machine: wait for
  // the last.
  step_until(app, [&] {
    SDL_GetWindowPosition(app->window, &x1, &y1);
    return x1 - x0 == 100 && y1 - y0 == 50;
  });
  EXPECT_EQ(x1 - x0, 100);
  EXPECT_EQ(y1 - y0, 50);
}

// The window system asks whether a press moves the window when it reports
// the press, which between the passes of a long render step comes seconds
// after the last frame. The pointer rested on the strip that moves the
// window in that frame, then went to a button beside it and clicked before
// the next: the click is the button's, once, and the window stays where it
// is (no move left following the pointer either).
TEST_F(Under_Openbox, AClickBesideTheDragRegionMadeBetweenFramesIsTheWidgets) {
  const qui::Rect strip{0, 0, 900, 40}, target{100, 60, 200, 30};
  static int clicks = 0;
  clicks = 0;
  ui = [strip, target](qui_sdl::App* a) {
    qui::Context* ctx = a->ctx;
    if (!qui::begin_window(ctx, "Main", {0, 0, 900, 700}, {qui::Widget_Opt::No_Title, qui::Widget_Opt::No_Close}))
      return;
    qui::begin_drag_region(ctx, strip);
    qui::end_drag_region(ctx);
    const uint64_t button = qui::get_id(ctx, "button");
    if (qui::update_widget_interaction(ctx, button, target, {}).has(qui::Widget_Result_Flag::Left_Released)) ++clicks;
    qui::end_window(ctx);
  };
  qui_sdl::step(app);
  int x0 = 0, y0 = 0;
  SDL_GetWindowPosition(app->window, &x0, &y0);
  ASSERT_TRUE(pointer_at(app, display, x0 + 450, y0 + 20));
  qui_sdl::step(app);  // the frame that last drew before the click: the pointer on the strip
  ASSERT_EQ(qui_sdl::hit_test(app, io().mouse_pos), qui_sdl::Hit::DRAGGABLE);

  app->in_render = true;  // the frames from here are nested in a render step
  const std::string at = std::to_string(x0 + target.x + 20) + " " + std::to_string(y0 + target.y + 10);
  ASSERT_EQ(display.run("timeout 20 xdotool mousemove --sync " + at + " click 1"), 0);
  step_until(app, [&] { return clicks > 0; });
  for (int i = 0; i < 5; ++i) qui_sdl::step(app);
  EXPECT_EQ(clicks, 1);
  // A window move begun by the press would follow the pointer.
  ASSERT_EQ(display.run("timeout 20 xdotool mousemove_relative --sync 40 40"), 0);
  for (int i = 0; i < 10; ++i) qui_sdl::step(app);
  app->in_render = false;
  int x1 = 0, y1 = 0;
  SDL_GetWindowPosition(app->window, &x1, &y1);
  EXPECT_EQ(x1, x0);
  EXPECT_EQ(y1, y0);
}

}  // namespace
