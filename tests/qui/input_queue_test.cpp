// The input queue: a burst of window events is taken by frames in order,
// each frame stopping where the sets of one frame would lose the order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qui/context.h"
#include "qui/io.h"

namespace {

using namespace qui;
using Kind = Input_Event::Kind;

struct Ev {
  Input_Event event;
  std::string label;
};
Ev down(Key k, const char* label) { return {{.kind = Kind::Key_Down, .key = k}, label}; }
Ev up(Key k) { return {{.kind = Kind::Key_Up, .key = k}, ""}; }
Ev text(const char* t) { return {{.kind = Kind::Text, .s = t}, std::string("'") + t + "'"}; }
Ev press() { return {{.kind = Kind::Mouse_Press}, "press"}; }
Ev release() { return {{.kind = Kind::Mouse_Release}, "release"}; }
Ev move(int32_t x) { return {{.kind = Kind::Mouse_Move, .v = {x, 0}}, "move"}; }

// The labels of the events each frame took, a frame's labels joined by
// spaces.
std::vector<std::string> frames_of(const std::vector<Ev>& burst) {
  Context ctx;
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
    std::vector<std::string> frames;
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
       {"ctrl D", "V"}},
      {"a click, then typing",
       {move(10), press(), release(), down(Key::X, "x"), text("x")},
       {"move press release", "x 'x'"}},
      {"typing, then a click",
       {down(Key::X, "x"), text("x"), move(10), press(), release()},
       {"x 'x' move", "press release"}},
      {"a double-click",
       {press(), release(), move(11), press(), release()},
       {"press release move", "press release"}},
  };
  for (const Case& c : cases) EXPECT_EQ(frames_of(c.burst), c.frames) << c.what;
}

// A held Shift typing capitals: the Shift already held does not end the frame.
// A double click arriving between two slow frames is split, its second
// press taken a frame later: it still counts as a double click, timed by
// when the presses arrived, not by the frames that took them.
TEST(InputQueue, ADoubleClickSplitOverSlowFramesStaysADoubleClick) {
  Context ctx;
  ctx.current_time = 10;  // the frame before the pump that read the clicks
  for (const Ev& e : {press(), release(), press(), release()}) queue_input_event(&ctx, e.event);
  std::vector<int> counts;
  for (double t : {12.0, 14.0, 16.0}) {  // frames two seconds apart
    ctx.current_time = t;
    apply_queued_input(&ctx);
    if (!ctx.io.mouse_pressed.empty()) counts.push_back(ctx.io.click_count);
    reset_input(&ctx, false);
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2}));
}

TEST(InputQueue, AModifierHeldAlreadyDoesNotSplit) {
  EXPECT_EQ(frames_of({down(Key::Left_Shift, "shift"), down(Key::A, "A"), text("A"), down(Key::Left_Shift, "shift"),
                       down(Key::B, "B"), text("B")}),
            (std::vector<std::string>{"shift A 'A' shift B 'B'"}));
}

}  // namespace
