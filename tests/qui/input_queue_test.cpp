// The input queue: a burst of window events is taken by frames in order,
// each frame stopping where the sets of one frame would lose the order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qui/context.h"
#include "qui/io.h"
#include "qui/textbox.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using Kind = Input_Event::Kind;

struct Ev {
  Input_Event event;
  std::string label;
};
Ev down(Key k, const char* label) { return {{.kind = Kind::Key_Down, .key = k}, label}; }
Ev repeat(Key k, const char* label) { return {{.kind = Kind::Key_Down, .key = k, .repeat = true}, label}; }
Ev up(Key k) { return {{.kind = Kind::Key_Up, .key = k}, ""}; }
Ev text(const char* t) { return {{.kind = Kind::Text, .s = t}, std::string("'") + t + "'"}; }
Ev press() { return {{.kind = Kind::Mouse_Press}, "press"}; }
Ev release() { return {{.kind = Kind::Mouse_Release}, "release"}; }
Ev move(int32_t x) { return {{.kind = Kind::Mouse_Move, .v = {x, 0}}, "move"}; }

// The labels of the events each frame took, a frame's labels joined by
// spaces; `widget_keys`: a widget takes the keys (a text box is edited).
std::vector<std::string> frames_of(const std::vector<Ev>& burst, bool widget_keys) {
  Context ctx;
  ctx.active_id = widget_keys ? 7 : 0;
  for (const Ev& e : burst) queue_input_event(&ctx, e.event);
  std::vector<std::string> frames;
  size_t next = 0;
  for (int frame = 0; frame < 20 && !ctx.io.queued_events.empty(); ++frame) {
    apply_queued_input(&ctx);
    const size_t taken = burst.size() - ctx.io.queued_events.size();
    std::string labels;
    for (; next < taken; ++next)
      if (!burst[next].label.empty()) labels += (labels.empty() ? "" : " ") + burst[next].label;
    frames.push_back(labels);
    reset_input(&ctx, false);
  }
  return frames;
}

TEST(InputQueue, ABurstSplitsWhereOrderWouldBeLost) {
  struct Case {
    const char* what;
    std::vector<Ev> burst;
    std::vector<std::string> frames;  // while a widget takes the keys
    std::vector<std::string> bindings_frames = {};  // while the bindings take them, when not the same
  };
  const Case cases[] = {
      {"plain typing shares a frame",
       {down(Key::A, "a"), text("a"), up(Key::A), down(Key::B, "b"), text("b"), up(Key::B)},
       {"a 'a' b 'b'"}},
      {"Ctrl+A, then typing",
       {down(Key::Left_Ctrl, "ctrl"), down(Key::A, "A"), up(Key::A), up(Key::Left_Ctrl), down(Key::Slash, "/"),
        text("/"), down(Key::R, "r"), text("r")},
       {"ctrl A", "/ '/' r 'r'"}},
      {"typing, then a Backspace, then typing",
       {down(Key::A, "a"), text("a"), down(Key::Backspace, "bs"), down(Key::C, "c"), text("c")},
       {"a 'a'", "bs", "c 'c'"}},
      {"typing, then Ctrl+V",
       {down(Key::A, "a"), text("a"), down(Key::Left_Ctrl, "ctrl"), down(Key::V, "V")},
       {"a 'a'", "ctrl V"}},
      {"two chords in a row",
       {down(Key::Left_Ctrl, "ctrl"), down(Key::D, "D"), up(Key::D), down(Key::V, "V")},
       {"ctrl D", "V"},
       {"ctrl D V"}},
      {"undo and redo strokes, Shift pressed and let go between them",
       {down(Key::Left_Ctrl, "ctrl"), down(Key::Z, "Z"), up(Key::Z), down(Key::Left_Shift, "shift"), down(Key::Z, "Z"),
        up(Key::Z), up(Key::Left_Shift), down(Key::Y, "Y"), up(Key::Y), down(Key::Z, "Z")},
       {"ctrl Z", "shift Z", "Y", "Z"},
       {"ctrl Z shift Z Y Z"}},
      {"a command, then Return for the question it asks",
       {down(Key::Left_Ctrl, "ctrl"), down(Key::Q, "Q"), up(Key::Q), up(Key::Left_Ctrl), down(Key::Return, "return"),
        up(Key::Return)},
       {"ctrl Q", "return"}},
      {"a held Backspace repeats once in a frame",
       {down(Key::A, "a"), text("a"), down(Key::Backspace, "bs"), repeat(Key::Backspace, "bs"),
        repeat(Key::Backspace, "bs"), up(Key::Backspace), down(Key::C, "c"), text("c")},
       {"a 'a'", "bs bs bs", "c 'c'"}},
      {"a held arrow",
       {down(Key::Right, "right"), repeat(Key::Right, "right"), repeat(Key::Right, "right"), up(Key::Right)},
       {"right right right"}},
      {"a click, then typing",
       {move(10), press(), release(), down(Key::X, "x"), text("x")},
       {"move press release", "x 'x'"}},
      {"typing, then a click",
       {down(Key::X, "x"), text("x"), move(10), press(), release()},
       {"x 'x' move", "press release"}},
      {"a click, then a move away", {move(10), press(), release(), move(40)}, {"move press release", "move"}},
      {"a quick drag: the press, the moves with the button down, the release",
       {move(10), press(), move(20), move(30), release(), move(35)},
       {"move press", "move move", "release", "move"}},
      {"a press that shakes a little, then its release",
       {move(10), press(), move(12), release()},
       {"move press", "move release"}},
      {"a double-click",
       {press(), release(), move(1), press(), release()},
       {"press release", "move press release"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frames_of(c.burst, true), c.frames) << c.what;
    EXPECT_EQ(frames_of(c.burst, false), c.bindings_frames.empty() ? c.frames : c.bindings_frames) << c.what;
  }
}

// Presses split over slow frames are counted as clicks by when they
// happened, not by the frames that take them: a double click stays one, and
// two clicks 0.6 s apart that one slow frame receives stay two.
// What was typed for a dialog that takes text: the text in order, a
// Backspace taking back one character (however many bytes), up to a Return
// or keypad Enter; every key and text goes from the queue, key-ups and
// modifiers stay.
TEST(InputQueue, TypedTextIsTakenForADialogUpToAReturn) {
  struct Case {
    const char* what;
    std::vector<Ev> burst;
    std::string text;
    bool accept;
    bool cancel = false;
  };
  const Case cases[] = {
      {"a path", {down(Key::Slash, ""), text("/"), down(Key::A, ""), text("a"), up(Key::A)}, "/a", false},
      {"a Backspace takes back a character of two bytes",
       {text("a"), text("\xc3\xa9"), down(Key::Backspace, ""), text("b")},
       "ab",
       false},
      {"a Backspace with nothing before it", {down(Key::Backspace, ""), text("a")}, "a", false},
      {"a Return ends it", {text("a"), down(Key::Return, ""), text("b")}, "a", true},
      {"a keypad Enter", {text("a"), down(Key::Kp_Enter, "")}, "a", true},
      {"a Return alone", {down(Key::Return, "")}, "", true},
      {"an Escape ends it and cancels",
       {text("a"), down(Key::Escape, ""), text("b"), down(Key::Return, "")},
       "a",
       false,
       true},
      {"an Escape after the Return", {text("a"), down(Key::Return, ""), down(Key::Escape, "")}, "a", true},
      {"nothing typed", {move(5), up(Key::B)}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Context ctx;
    queue_input_event(&ctx, {.kind = Kind::Key_Down, .key = Key::Left_Shift});
    for (const Ev& e : c.burst) queue_input_event(&ctx, e.event);
    const Typed_Ahead typed = take_typed_input(&ctx);
    EXPECT_EQ(typed.text, c.text);
    EXPECT_EQ(typed.accept, c.accept);
    EXPECT_EQ(typed.cancel, c.cancel);
    for (const Input_Event& e : ctx.io.queued_events)
      EXPECT_TRUE(e.kind != Kind::Text && (e.kind != Kind::Key_Down || e.key == Key::Left_Shift));
  }
}

TEST(InputQueue, ClicksAreTimedByWhenTheyHappened) {
  struct Case {
    const char* what;
    std::optional<double> first, second;  // unset: timed by the frame before the pump
    std::vector<int> counts;
  };
  const Case cases[] = {
      {"received together, not timed", {}, {}, {1, 2}},
      {"0.2 s apart", 10.1, 10.3, {1, 2}},
      {"0.6 s apart", 10.1, 10.7, {1, 1}},
  };
  for (const Case& c : cases) {
    Context ctx;
    ctx.current_time = 10;  // the frame before the pump that read the clicks
    const std::pair<Kind, std::optional<double>> clicks[] = {
        {Kind::Mouse_Press, c.first}, {Kind::Mouse_Release, c.first},
        {Kind::Mouse_Press, c.second}, {Kind::Mouse_Release, c.second}};
    for (const auto& [kind, time] : clicks) queue_input_event(&ctx, {.kind = kind, .time = time});
    std::vector<int> counts;
    for (double t : {12.0, 14.0, 16.0}) {  // frames two seconds apart
      apply_queued_input(&ctx);
      ctx.current_time = t;
      if (!ctx.io.mouse_pressed.empty()) counts.push_back(ctx.io.click_count);
      reset_input(&ctx, false);
    }
    EXPECT_EQ(counts, c.counts) << c.what;
  }
}

// A held Shift typing capitals: the Shift already held does not end the frame.
TEST(InputQueue, AModifierHeldAlreadyDoesNotSplit) {
  for (const bool widget_keys : {true, false})
    EXPECT_EQ(frames_of({down(Key::Left_Shift, "shift"), down(Key::A, "A"), text("A"), down(Key::Left_Shift, "shift"),
                         down(Key::B, "B"), text("B")},
                        widget_keys),
              (std::vector<std::string>{"shift A 'A' shift B 'B'"}));
}

// ---- slow frames on the harness, input through the queue as the pump
// sends it

using ui_harness::Harness;
using R = Widget_Result_Flag;

// A held Backspace at 5 frames a second, 6 repeats a frame: it deletes a
// character a frame while it is held, and nothing once it is let go.
TEST(SlowFrames, AHeldBackspaceStopsWithTheKey) {
  Harness h{{.monospace = true, .queued = true}};
  std::string text = "abcdefghijklmnopqrstuvwxyz";
  const Rect rect{10, 10, 400, 24};
  const auto frame = [&] { h.frame([&] { textbox_raw(h.ctx, 42, rect, &text, "", {}); }, h.time() + 0.2); };
  h.move({12, 12});
  h.click();
  frame();
  ASSERT_EQ(h.ctx->text_edit_state.id, 42u);
  h.tap(Key::End);
  frame();
  h.key_down(Key::Backspace);
  for (int f = 0; f < 4; ++f) {
    for (int r = 0; r < 6; ++r) h.key_down(Key::Backspace, true);
    frame();
  }
  h.key_up(Key::Backspace);
  frame();
  const std::string& edited = h.ctx->text_edit_state.text;
  EXPECT_EQ(edited, "abcdefghijklmnopqrstuv");
  for (int f = 0; f < 5; ++f) frame();
  EXPECT_EQ(edited, "abcdefghijklmnopqrstuv");
}

// A quick drag that one slow frame receives whole (press on one widget, the
// moves, the release over another) drags the first and clicks neither; a
// click and a move away click where the click was.
TEST(SlowFrames, AQuickDragStaysADrag) {
  struct Case {
    const char* what;
    std::vector<Vec2i> path;  // pressed at the first point, released at the last
    bool dragged;
    std::vector<std::string> clicked;
  };
  const Case cases[] = {
      {"a drag from A to B", {{10, 10}, {100, 10}, {250, 10}}, true, {}},
      {"a click on A, then a move to B", {{10, 10}}, false, {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h{{.queued = true}};
    const Rect a_rect{0, 0, 100, 20}, b_rect{200, 0, 100, 20};
    bool dragged = false;
    std::vector<std::string> clicked;
    const auto frame = [&] {
      h.frame(
          [&] {
            const Widget_Result a = update_widget_interaction(h.ctx, 1, a_rect, {});
            const Widget_Result b = update_widget_interaction(h.ctx, 2, b_rect, {});
            if (a.has(R::Active) && drag_delta(h.ctx)[0] != 0) dragged = true;
            if (a.has(R::Left_Released)) clicked.push_back("A");
            if (b.has(R::Left_Released)) clicked.push_back("B");
          },
          h.time() + 0.5);
    };
    h.move({10, 10});
    frame();
    h.press();
    for (Vec2i p : c.path) h.move(p);
    h.release();
    h.move({250, 10});
    for (int f = 0; f < 5; ++f) frame();
    EXPECT_EQ(dragged, c.dragged);
    EXPECT_EQ(clicked, c.clicked);
  }
}

// Two clicks on one spot that one slow frame receives are a double click
// only when they were made within the double-click time.
TEST(SlowFrames, TwoClicksInOneSlowFrameAreTwoClicks) {
  struct Case {
    const char* what;
    double second;  // the first click is at 10.1
    int double_clicks;
  };
  const Case cases[] = {{"0.7 s apart", 10.8, 0}, {"0.25 s apart", 10.35, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h{{.queued = true}};
    h.move({10, 10});
    h.frame([] {}, 10.0);
    for (double t : {10.1, c.second}) {
      h.at(t);
      h.click();
    }
    int double_clicks = 0;
    for (double t : {12.0, 14.0, 16.0})
      h.frame([&] { double_clicks += !h.ctx->io.mouse_pressed.empty() && h.ctx->io.click_count == 2; }, t);
    EXPECT_EQ(double_clicks, c.double_clicks);
  }
}

}  // namespace
