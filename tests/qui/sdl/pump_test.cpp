// The event pump on pushed SDL events, and the window hit test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

#include "qui/io.h"
#include "qui/sdl/app.h"
#include "qui/sdl/app_fixture.h"
#include "support/wait.h"

namespace {

using qui::Key;
using qui::Modifier_Key;
using qui::Mouse_Button;
using qui_sdl::Hit;

class Pump : public test_support::App_Test {
 protected:
  void SetUp() override {
    App_Test::SetUp();
    start(desc());
    qui_sdl::process_events(app);  // whatever the window's creation queued
    qui::reset_input(app->ctx, true);
  }
  // Pumps frame after frame (the input reset between them, as a frame's end
  // does) until no queued event waits.
  void drain() {
    qui_sdl::process_events(app);
    for (int i = 0; i < 32 && !io().queued_events.empty(); ++i) {
      qui::reset_input(app->ctx, false);
      qui_sdl::process_events(app);
    }
  }
  void push(SDL_Event e) {
    e.common.timestamp = SDL_GetTicks();
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
  void key(SDL_Keycode sym, bool down, uint8_t repeat = 0) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(app->window);
    e.key.keysym.sym = sym;
    e.key.repeat = repeat;
    push(e);
  }
  void button(uint8_t b, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = SDL_GetWindowID(app->window);
    e.button.button = b;
    push(e);
  }
  void motion(int32_t x, int32_t y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(app->window);
    e.motion.x = x;
    e.motion.y = y;
    push(e);
  }
  void wheel(int32_t y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = SDL_GetWindowID(app->window);
    e.wheel.y = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    push(e);
  }
  void window_event(uint8_t event, int32_t w = 0, int32_t h = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(app->window);
    e.window.event = event;
    e.window.data1 = w;
    e.window.data2 = h;
    push(e);
  }
  // Two left presses with the pointer put at each position first (the pump
  // reads the real pointer only after the queue).
  int click_count_after(double first_time, double second_time, qui::Vec2i first_pos, qui::Vec2i second_pos) {
    app->ctx->current_time = first_time;
    io().mouse_pos = first_pos;
    button(SDL_BUTTON_LEFT, true);
    qui_sdl::process_events(app);
    qui::reset_input(app->ctx, false);  // the frame's end: a second press waits for the next frame
    app->ctx->current_time = second_time;
    io().mouse_pos = second_pos;
    button(SDL_BUTTON_LEFT, true);
    qui_sdl::process_events(app);
    return io().click_count;
  }
};

TEST_F(Pump, ClickCountingBySameButtonTimeAndDistance) {
  struct Case {
    const char* what;
    double dt;
    qui::Vec2i second;
    int count;
  };
  const Case cases[] = {
      {"0.3 s and 2 px apart", 0.3, {102, 98}, 2},
      {"3 px apart", 0.3, {103, 100}, 1},
      {"0.5 s apart", 0.5, {100, 100}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    io().click_count = 0;
    EXPECT_EQ(click_count_after(10.0, 10.0 + c.dt, {100, 100}, c.second), c.count);
  }
}

TEST_F(Pump, AltLeftIsMiddleWithEmulationAlsoWhenReleasedOutside) {
  io().use_middle_click_emulation = true;
  key(SDLK_LALT, true);
  button(SDL_BUTTON_LEFT, true);
  qui_sdl::process_events(app);
  // The real pointer's button is up (nothing presses it on the test
  // display), so the pump releases the press as let go outside the window.
  EXPECT_EQ(io().mouse_pressed, qui::Mouse_Buttons{Mouse_Button::Middle});
  EXPECT_EQ(io().mouse_released, qui::Mouse_Buttons{Mouse_Button::Middle});
  EXPECT_TRUE(io().mouse_down.empty());
  EXPECT_FALSE(io().active_alt_press);

  qui::reset_input(app->ctx, true);
  io().use_middle_click_emulation = false;
  key(SDLK_LALT, true);
  button(SDL_BUTTON_LEFT, true);
  qui_sdl::process_events(app);
  EXPECT_EQ(io().mouse_pressed, qui::Mouse_Buttons{Mouse_Button::Left});
}

TEST_F(Pump, WheelNotchesByScaleAndShift) {
  struct Case {
    const char* what;
    double scale;
    bool shift;
    qui::Vec2i delta;
  };
  const Case cases[] = {
      {"shift at scale 1", 1.0, true, {-40, 0}},
      {"scale 1.5", 1.5, false, {0, -60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qui::reset_input(app->ctx, true);
    app->ctx->style.scale = c.scale;
    if (c.shift) key(SDLK_LSHIFT, true);
    wheel(-1);
    qui_sdl::process_events(app);
    EXPECT_EQ(io().scroll_delta, c.delta);
  }
}

TEST_F(Pump, KeysTextAndFocus) {
  key(SDLK_INSERT, true);
  key(SDLK_a, true);
  key(SDLK_LCTRL, true);
  key(SDLK_PRINTSCREEN, true);  // no entry in the key map
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  text.text.windowID = SDL_GetWindowID(app->window);
  std::strcpy(text.text.text, "a\xFF" "b");
  push(text);
  drain();  // Insert, then A, then Ctrl with the text: three frames
  EXPECT_EQ(io().key_down, (qui::Keys{Key::Insert, Key::A, Key::Left_Ctrl}));
  EXPECT_EQ(io().modifiers, qui::Modifier_Keys{Modifier_Key::Ctrl});
  EXPECT_EQ(io().text, (std::vector<char32_t>{U'a', U'\uFFFD', U'b'}));

  window_event(SDL_WINDOWEVENT_FOCUS_LOST);
  qui_sdl::process_events(app);
  EXPECT_TRUE(io().key_down.empty());
  EXPECT_TRUE(io().modifiers.empty());
  EXPECT_TRUE(io().mouse_down.empty());
}

TEST_F(Pump, UnmappedKeyChangesNothing) {
  qui_sdl::process_events(app);
  const qui::Keys down = io().key_down, pressed = io().key_pressed;
  const qui::Key_Stroke stroke = io().pressed_key_stroke;
  key(SDLK_PRINTSCREEN, true);
  key(SDLK_PRINTSCREEN, false);
  qui_sdl::process_events(app);
  EXPECT_EQ(io().key_down, down);
  EXPECT_EQ(io().key_pressed, pressed);
  EXPECT_TRUE(io().key_released.empty());
  EXPECT_EQ(io().pressed_key_stroke, stroke);
}

TEST_F(Pump, WindowSizeFromResizesAbove100AndFromTheProgramsOwnSize) {
  window_event(SDL_WINDOWEVENT_RESIZED, 1000, 100);
  qui_sdl::process_events(app);
  EXPECT_EQ(io().window_size, (qui::Vec2i{1700, 900}));
  window_event(SDL_WINDOWEVENT_RESIZED, 1000, 101);
  qui_sdl::process_events(app);
  EXPECT_EQ(io().window_size, (qui::Vec2i{1000, 101}));

  // A size set by the program itself comes as SIZE_CHANGED only.
  SDL_SetWindowSize(app->window, 1200, 800);
  test_support::wait_until([&] {
    qui_sdl::process_events(app);
    return io().window_size == qui::Vec2i{1200, 800};
  });
  EXPECT_EQ(io().window_size, (qui::Vec2i{1200, 800}));
}

// A burst that arrives between two slow frames: Ctrl+A, then "/" and "r"
// typed. The selection is one frame and the typing the next, so a text box
// replaces the selection with what was typed after it; a click that waits
// is taken where it was made, and the pointer moves on in the frame after.
TEST_F(Pump, ABurstOfInputIsSplitWhereItsOrderMatters) {
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  text.text.windowID = SDL_GetWindowID(app->window);
  key(SDLK_LCTRL, true);
  key(SDLK_a, true);
  key(SDLK_a, false);
  key(SDLK_LCTRL, false);
  key(SDLK_SLASH, true);
  std::strcpy(text.text.text, "/");
  push(text);
  key(SDLK_SLASH, false);
  key(SDLK_r, true);
  std::strcpy(text.text.text, "r");
  push(text);
  key(SDLK_r, false);
  motion(50, 60);
  button(SDL_BUTTON_LEFT, true);
  button(SDL_BUTTON_LEFT, false);
  motion(200, 210);
  qui_sdl::process_events(app);
  EXPECT_EQ(io().pressed_key_stroke, (qui::Key_Stroke{{Modifier_Key::Ctrl}, Key::A}));
  EXPECT_TRUE(io().text.empty());
  qui::reset_input(app->ctx, false);
  qui_sdl::process_events(app);
  EXPECT_TRUE(io().modifiers.empty());
  EXPECT_EQ(io().text, (std::vector<char32_t>{U'/', U'r'}));
  EXPECT_TRUE(io().mouse_pressed.empty());
  qui::reset_input(app->ctx, false);
  qui_sdl::process_events(app);
  EXPECT_EQ(io().mouse_pressed, qui::Mouse_Buttons{Mouse_Button::Left});
  EXPECT_EQ(io().mouse_pressed_pos, (qui::Vec2i{50, 60}));
  EXPECT_EQ(io().mouse_pos, (qui::Vec2i{50, 60}));  // the click is judged where it was made
  qui::reset_input(app->ctx, false);
  qui_sdl::process_events(app);
  EXPECT_EQ(io().mouse_pos, (qui::Vec2i{200, 210}));
  EXPECT_TRUE(io().queued_events.empty());
}

// Two clicks that one slow frame receives, 0.6 s apart by SDL's time stamps
// and with no event of the display server's before them (as where SDL
// passes none on): the pump times them by SDL's stamps, so they are two
// clicks, not a double click; 0.2 s apart they are one.
TEST_F(Pump, ClicksAreTimedBySdlsTimeStamps) {
  ASSERT_TRUE(test_support::wait_until([] { return SDL_GetTicks() >= 1000; }));
  for (const auto& [apart_ms, second_count] : {std::pair{600u, 1}, std::pair{200u, 2}}) {
    SCOPED_TRACE(apart_ms);
    drain();
    qui::reset_input(app->ctx, true);
    app->ctx->io.click_count = 0;
    app->ctx->current_time = qui_sdl::wall_clock_seconds() - 1.0;  // a slow frame before the pump
    const uint32_t now = SDL_GetTicks();
    for (const uint32_t ago : {800u, 800u - apart_ms}) {
      for (const bool down : {true, false}) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = SDL_GetWindowID(app->window);
        e.button.button = SDL_BUTTON_LEFT;
        e.common.timestamp = now - ago;
        ASSERT_EQ(SDL_PeepEvents(&e, 1, SDL_ADDEVENT, 0, 0), 1) << SDL_GetError();
      }
    }
    qui_sdl::process_events(app);
    EXPECT_EQ(io().click_count, 1);
    qui::reset_input(app->ctx, false);
    qui_sdl::process_events(app);
    EXPECT_EQ(io().click_count, second_count);
  }
}

int g_sequence_calls = 0;
void count_sequence() { ++g_sequence_calls; }

TEST_F(Pump, TypedSequencesFireAfterAnyPrefixAndCountRepeats) {
  const Key abc[] = {Key::A, Key::B, Key::C};
  const Key zzz[] = {Key::Z, Key::Z, Key::Z};
  ASSERT_TRUE(qui::register_cheat_code(&io().cheat_code, abc, count_sequence));
  g_sequence_calls = 0;
  for (SDL_Keycode k : {SDLK_x, SDLK_a, SDLK_a, SDLK_b, SDLK_c}) key(k, true);
  drain();
  EXPECT_EQ(g_sequence_calls, 1);

  ASSERT_TRUE(qui::register_cheat_code(&io().cheat_code, zzz, count_sequence));
  g_sequence_calls = 0;
  key(SDLK_z, true);
  for (int i = 0; i < 4; ++i) key(SDLK_z, true, 1);  // held: SDL repeats it
  drain();
  EXPECT_EQ(g_sequence_calls, 3);
}

// SDL's global pointer state on X11 is refreshed only by device motion
// and clicks: a pointer moved by XTest or a remote desktop reaches the
// window as motion events alone. The last one of a pump places the pointer,
// and a pump without any leaves it there.
TEST_F(Pump, MotionEventsPlaceThePointerAndItStaysWithoutThem) {
  motion(120, 80);
  motion(300, 200);
  qui_sdl::process_events(app);
  EXPECT_EQ(io().mouse_pos, (qui::Vec2i{300, 200}));
  qui_sdl::process_events(app);
  EXPECT_EQ(io().mouse_pos, (qui::Vec2i{300, 200}));
  motion(10, 20);
  qui_sdl::process_events(app);
  EXPECT_EQ(io().mouse_pos, (qui::Vec2i{10, 20}));
}

TEST_F(Pump, QuitFromTheWindowIsPerformed) {
  SDL_Event e{};
  e.type = SDL_QUIT;
  push(e);
  qui_sdl::process_events(app);
  EXPECT_TRUE(io().shortcuts.performed.contains("quit"));
}

TEST_F(Pump, HitTestBordersAndDragRegion) {
  ASSERT_EQ(app->ctx->style.size(qui::Size_Id::Window_Resize_Size), 4);
  struct Case {
    qui::Vec2i point;
    bool maximized;
    Hit plain, dragging;  // without a drag region, with one over the whole window
  };
  const Case cases[] = {
      {{0, 0}, false, Hit::RESIZE_TOPLEFT, Hit::RESIZE_TOPLEFT},
      {{3, 450}, false, Hit::RESIZE_LEFT, Hit::RESIZE_LEFT},
      {{4, 450}, false, Hit::NORMAL, Hit::DRAGGABLE},
      {{1697, 450}, false, Hit::RESIZE_RIGHT, Hit::RESIZE_RIGHT},
      {{1696, 450}, false, Hit::NORMAL, Hit::DRAGGABLE},
      {{850, 899}, false, Hit::RESIZE_BOTTOM, Hit::RESIZE_BOTTOM},
      {{850, 896}, false, Hit::NORMAL, Hit::DRAGGABLE},
      {{1699, 0}, false, Hit::RESIZE_TOPRIGHT, Hit::RESIZE_TOPRIGHT},
      {{0, 899}, false, Hit::RESIZE_BOTTOMLEFT, Hit::RESIZE_BOTTOMLEFT},
      {{0, 0}, true, Hit::NORMAL, Hit::DRAGGABLE},
      {{1699, 899}, true, Hit::NORMAL, Hit::DRAGGABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.point[0]) + "," + std::to_string(c.point[1]) + (c.maximized ? " maximised" : ""));
    app->maximized = c.maximized;
    app->ctx->drag_region = {};
    EXPECT_EQ(qui_sdl::hit_test(app, c.point), c.plain);
    app->ctx->drag_region = {{0, 0, 1700, 900}, {}};
    EXPECT_EQ(qui_sdl::hit_test(app, c.point), c.dragging);
  }
  app->ctx->drag_region = {};
}

}  // namespace
