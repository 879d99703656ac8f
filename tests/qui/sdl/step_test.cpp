// The per-frame step on the null back end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qui/io.h"
#include "qui/sdl/app.h"
#include "qui/shortcuts.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"
#include "qui/sdl/app_fixture.h"

namespace {

using qui::Key;
using qui::Modifier_Key;
using qui::Mouse_Button;

class Step : public test_support::App_Test {
 protected:
  void SetUp() override {
    App_Test::SetUp();
    qui_sdl::App_Desc d = desc();
    d.update = [](qui_sdl::App* a) {
      auto* self = static_cast<Step*>(current);
      ++self->updates;
      if (self->on_update) self->on_update(a);
    };
    current = this;
    start(d);
    qui_sdl::step(app);  // the first frame bakes icons and fonts
    updates = 0;
  }
  // Holds the stroke for the next frame: the pump keeps key_pressed, since
  // the test display sends no key events of its own.
  void press(qui::Modifier_Keys mods, Key key) {
    io().modifiers = mods;
    qui::input_key_down(app->ctx, key, false);
  }
  void bind(qui::Modifier_Keys mods, Key key, const char* command) {
    io().shortcuts.registered.push_back({{mods, key}, command});
  }
  bool performed(const char* command) { return io().shortcuts.performed.contains(command); }
  // A frame that draws an open modal window.
  void modal_frame() {
    on_update = [](qui_sdl::App* a) {
      if (qui::begin_window(a->ctx, "Question", {100, 100, 200, 100}, {qui::Widget_Opt::Modal, qui::Widget_Opt::No_Close}))
        qui::end_window(a->ctx);
    };
    qui_sdl::step(app);
    on_update = nullptr;
  }

  static inline Step* current = nullptr;
  int updates = 0;
  std::function<void(qui_sdl::App*)> on_update;
};

TEST_F(Step, PerformedCommandsLastThreeFrames) {
  bind({Modifier_Key::Ctrl}, Key::Z, "undo");
  press({Modifier_Key::Ctrl}, Key::Z);
  qui_sdl::step(app);
  const int f = app->ctx->current_frame;
  ASSERT_TRUE(performed("undo"));
  EXPECT_EQ(io().shortcuts.performed.at("undo").frame, f);
  qui_sdl::step(app);  // f + 1
  qui_sdl::step(app);  // f + 2
  EXPECT_TRUE(performed("undo"));
  qui_sdl::step(app);  // f + 3
  EXPECT_FALSE(performed("undo"));

  // Performed by the pump, before the frame counter moves: one frame less.
  qui::perform_shortcut(app->ctx, "quit");
  qui_sdl::step(app);
  qui_sdl::step(app);
  EXPECT_TRUE(performed("quit"));
  qui_sdl::step(app);
  EXPECT_FALSE(performed("quit"));
}

TEST_F(Step, BindingsFireOnlyOnExactModifiersAndNoActiveWidgetOrModal) {
  struct Case {
    const char* what;
    qui::Modifier_Keys held;
    bool widget_active;
    bool modal;
    bool fires;
  };
  const Case cases[] = {
      {"exact", {Modifier_Key::Ctrl}, false, false, true},
      {"extra shift", {Modifier_Key::Ctrl, Modifier_Key::Shift}, false, false, false},
      {"a widget is active", {Modifier_Key::Ctrl}, true, false, false},
      {"after a modal frame", {Modifier_Key::Ctrl}, false, true, false},
  };
  bind({Modifier_Key::Ctrl}, Key::Z, "undo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.modal) modal_frame();
    io().shortcuts.performed.clear();
    press(c.held, Key::Z);
    // Keep the widget active through the frame, as a text box being edited does.
    on_update = [&c](qui_sdl::App* a) {
      if (c.widget_active) {
        a->ctx->active_id = 42;
        a->ctx->updated_active = true;
      }
    };
    if (c.widget_active) app->ctx->active_id = 42;
    qui_sdl::step(app);
    EXPECT_EQ(performed("undo"), c.fires);
    app->ctx->active_id = 0;
    on_update = nullptr;
  }
}

TEST_F(Step, ModalFrameKeepsPerformedCommands) {
  qui::perform_shortcut(app->ctx, "save");
  for (int i = 0; i < 4; ++i) modal_frame();
  EXPECT_TRUE(performed("save"));
}

TEST_F(Step, ScrollWheelEmulation) {
  io().use_scroll_wheel_emulation = true;
  on_update = [](qui_sdl::App* a) {
    // The pump released the buttons (none is down on the test display);
    // hold them for the frame's emulation, seen from the update.
    (void)a;
  };
  io().mouse_down = {Mouse_Button::Left, Mouse_Button::Middle};
  io().last_mouse_pos = {100, 100};
  io().mouse_pos = {105, 97};
  qui::begin_frame(app->ctx, 0);
  EXPECT_EQ(io().scroll_delta[1], 8);
}

TEST_F(Step, DebugWindowScalesWithTheStyle) {
  double value = 1.5;
  app->ctx->style.scale = 1.5;
  on_update = [&value](qui_sdl::App* a) { a->ctx->debug_variables.push_back({"value", &value}); };
  qui_sdl::step(app);
  qui::Window* w = qui::get_window(app->ctx, "Debug Variables", {});
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->rect, (qui::Rect{300, 300, 450, 390}));
  EXPECT_TRUE(app->ctx->debug_variables.empty());  // registered anew every frame
}

TEST_F(Step, QuitReentryAndFailingBegin) {
  const int frame = app->ctx->current_frame;
  app->quit = true;
  qui_sdl::step(app);
  EXPECT_EQ(app->ctx->current_frame, frame);
  EXPECT_EQ(updates, 0);

  app->quit = false;
  on_update = [](qui_sdl::App* a) { qui_sdl::step(a); };  // a nested step
  qui_sdl::step(app);
  EXPECT_TRUE(app->quit);
  EXPECT_EQ(app->ctx->current_frame, frame + 1);

  app->quit = false;
  on_update = nullptr;
  updates = 0;
  static qui_renderer::Backend failing = qui_renderer::null_backend;
  failing.begin = [](void*, std::array<float, 4>, std::array<uint32_t, 2>) { return false; };
  app->ctx->renderer.backend = &failing;
  qui_sdl::step(app);
  EXPECT_TRUE(app->quit);
  EXPECT_EQ(updates, 0);
  app->ctx->renderer.backend = &qui_renderer::null_backend;
}

// A long render step that yields to the UI between its passes, as the
// simulator does: each nested frame is a whole frame (update, draw, present)
// marked nested, and a click that arrives in the middle of the step opens
// the menu under it before the step ends.
TEST_F(Step, NestedFramesOfALongRenderStepDrawAndTakeAClick) {
  static int ends = 0;
  static qui_renderer::Backend counting = qui_renderer::null_backend;
  counting.end = [](void* ctx, const qui_renderer::Draw_List& list) {
    ++ends;
    return qui_renderer::null_backend.end(ctx, list);
  };
  app->ctx->renderer.backend = &counting;
  qui::Rect file_button{};
  bool menu_open_while_stepping = false, nested_seen = false, outer_seen_nested = false;
  on_update = [&](qui_sdl::App* a) {
    qui::Context* ctx = a->ctx;
    if (a->in_render) nested_seen = ctx->nested_frame;
    if (!a->in_render && ctx->nested_frame) outer_seen_nested = true;
    if (qui::begin_window(ctx, "Bar", {0, 0, 300, 200}, {qui::Widget_Opt::No_Title, qui::Widget_Opt::No_Close})) {
      if (qui::button(ctx, "File").has(qui::Widget_Result_Flag::Submit)) qui::open_popup(ctx, "File menu");
      file_button = ctx->last_rect;
      const bool open = qui::begin_popup(ctx, "File menu");
      if (open) {
        qui::menu_item(ctx, "Quit");
        if (a->in_render) menu_open_while_stepping = true;
      }
      qui::end_popup(ctx, open);
      qui::end_window(ctx);
    }
  };
  qui_sdl::step(app);
  qui_sdl::step(app);  // the window is laid out and known under the pointer
  ASSERT_GT(file_button.w, 0);
  const uint32_t id = SDL_GetWindowID(app->window);
  const auto push = [&](SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); };
  ends = 0;
  updates = 0;
  const int frame = app->ctx->current_frame;
  app->in_render = true;
  for (int pass = 0; pass < 8; ++pass) {
    if (pass == 2) {  // the click, pressed and released between two yields
      SDL_Event e{};
      e.type = SDL_MOUSEMOTION;
      e.motion.windowID = id;
      e.motion.x = file_button.x + file_button.w / 2;
      e.motion.y = file_button.y + file_button.h / 2;
      push(e);
      e = {};
      e.type = SDL_MOUSEBUTTONDOWN;
      e.button.windowID = id;
      e.button.button = SDL_BUTTON_LEFT;
      push(e);
      e.type = SDL_MOUSEBUTTONUP;
      push(e);
    }
    qui_sdl::step(app);  // the yield between two passes
  }
  app->in_render = false;
  EXPECT_EQ(updates, 8);
  EXPECT_EQ(ends, 8);
  EXPECT_EQ(app->ctx->current_frame, frame + 8);
  EXPECT_TRUE(nested_seen);
  EXPECT_TRUE(menu_open_while_stepping);
  EXPECT_FALSE(app->quit);
  qui_sdl::step(app);
  EXPECT_FALSE(outer_seen_nested);
  EXPECT_FALSE(app->ctx->nested_frame);
  app->ctx->renderer.backend = &qui_renderer::null_backend;
}

// Ctrl+A in a text box, then "/" and "r" typed fast: all of it arrives
// between two slow frames, and the typing replaces the selection, its first
// stroke included.
TEST_F(Step, SelectAllThenFastTypingKeepsEveryStroke) {
  std::string text = "old/renders";
  const qui::Rect box{20, 20, 200, 24};
  on_update = [&](qui_sdl::App* a) {
    if (qui::begin_window(a->ctx, "Box", {0, 0, 300, 100}, {qui::Widget_Opt::No_Title, qui::Widget_Opt::No_Close})) {
      qui::textbox_raw(a->ctx, 7, box, &text, "", {qui::Widget_Opt::Update_On_Change});
      qui::end_window(a->ctx);
    }
  };
  const uint32_t id = SDL_GetWindowID(app->window);
  const auto push = [&](SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); };
  const auto key = [&](SDL_Keycode sym, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = id;
    e.key.keysym.sym = sym;
    push(e);
  };
  const auto typed = [&](const char* t) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id;
    std::strcpy(e.text.text, t);
    push(e);
  };
  qui_sdl::step(app);
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = id;
  e.motion.x = box.x + 5;
  e.motion.y = box.y + 5;
  push(e);
  qui_sdl::step(app);
  e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = id;
  e.button.button = SDL_BUTTON_LEFT;
  push(e);
  e.type = SDL_MOUSEBUTTONUP;
  push(e);
  qui_sdl::step(app);
  qui_sdl::step(app);
  ASSERT_EQ(app->ctx->text_edit_state.id, 7u);  // editing
  key(SDLK_LCTRL, true);
  key(SDLK_a, true);
  key(SDLK_a, false);
  key(SDLK_LCTRL, false);
  key(SDLK_SLASH, true);
  typed("/");
  key(SDLK_SLASH, false);
  key(SDLK_r, true);
  typed("r");
  key(SDLK_r, false);
  for (int i = 0; i < 3; ++i) qui_sdl::step(app);
  EXPECT_EQ(text, "/r");
}

// What a nested frame defers to the frame's end waits for the update of the
// next frame outside the render step.
TEST_F(Step, FrameEndActionsOfANestedFrameRunAfterTheNextOuterUpdate) {
  std::vector<std::string> order;
  on_update = [&](qui_sdl::App* a) {
    order.push_back(a->in_render ? "nested update" : "outer update");
    if (a->in_render) qui::defer_to_frame_end(a->ctx, [&] { order.push_back("deferred"); });
  };
  app->in_render = true;
  qui_sdl::step(app);
  qui_sdl::step(app);
  app->in_render = false;
  qui_sdl::step(app);
  EXPECT_EQ(order, (std::vector<std::string>{"nested update", "nested update", "outer update", "deferred", "deferred"}));
}

}  // namespace

namespace {

int g_clock_calls = 0;

class Step_Clock : public test_support::App_Test {};

// A given clock replaces the wall clock: each frame's time is its answer.
TEST_F(Step_Clock, FramesTakeTheirTimeFromTheGivenClock) {
  qui_sdl::App_Desc d = desc();
  g_clock_calls = 0;
  d.clock = [](qui_sdl::App*) { return 100.0 + ++g_clock_calls / 60.0; };
  start(d);
  for (int i = 1; i <= 3; ++i) {
    qui_sdl::step(app);
    EXPECT_EQ(g_clock_calls, i);
    EXPECT_DOUBLE_EQ(app->ctx->current_time, 100.0 + i / 60.0);
  }
}

}  // namespace
