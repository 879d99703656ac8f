// Ids, widget interaction, the frame boundary, input routines, per-id state
// and the split handle, driven through the UI harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qui/common.h"
#include "qui/layout.h"
#include "qui/window.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::defer_delete;
using ui_harness::FRect;
using ui_harness::Harness;
using F = Widget_Result_Flag;

// The literals pin the hash values themselves. Comparing one get_id call with another would pass
// for any hash, so a changed algorithm would go unnoticed.
TEST(Ids, HashesAndRestarts) {
  Harness h;
  Context* ctx = h.ctx;
  EXPECT_EQ(get_id(ctx, ""), 0xcbf29ce484222325ull);
  EXPECT_EQ(get_id(ctx, "a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(get_id(ctx, "Exporting... 5%###Exporting..."), 0x979df260ef670219ull);
  EXPECT_EQ(get_id(ctx, "Exporting..."), 0x979df260ef670219ull);
  // In a run of four hashes the last three form the marker, so the id is that of "y" and not of
  // "#y".
  EXPECT_EQ(get_id(ctx, "x####y"), get_id(ctx, "y"));
  // Two hashes do not restart the hash: the whole label counts, so widgets showing the same text
  // can still have different ids.
  EXPECT_NE(get_id(ctx, "Enable##mouse_compatibility_mode"), get_id(ctx, "Enable"));
  EXPECT_NE(get_id(ctx, "end###"), get_id(ctx, ""));  // a trailing "###" hashes whole
  EXPECT_EQ(get_id_of_value(ctx, 5), 0xaf63b84c8601af60ull);
  EXPECT_EQ(ctx->last_id, 0xaf63b84c8601af60ull);
  // A pushed id seeds what follows; popping restores the seed.
  const uint64_t scope = push_id_raw(ctx, "scope");
  // Inside the scope an id is the label hashed with the pushed id as its seed, so the same label
  // gives different ids under different scopes.
  EXPECT_EQ(get_id(ctx, "a"), hash_label(scope, "a"));
  // The restart goes back to the seed in force, not to the outermost one, so a "###" label stays
  // within its scope.
  EXPECT_EQ(get_id(ctx, "x###a"), hash_label(scope, "a"));
  pop_id(ctx);
  EXPECT_EQ(get_id(ctx, "a"), 0xaf63dc4c8601ec8cull);
}

TEST(Ids, LabelShownUpToItsFirstDoubleHash) {
  Harness h;
  h.frame([&] {
    draw_text_clipped(h.ctx, {0, 0, 300, 22}, "Enable##mouse_compatibility_mode", {255, 255, 255, 255},
                      Font_Id::Font, {});
  });
  // Stops the test when nothing was drawn, as the next line indexes the first record. A count of
  // exactly one also rules out the hidden suffix being drawn separately.
  ASSERT_EQ(h.texts.size(), 1u);
  EXPECT_EQ(h.texts[0].text, "Enable");
}

// Covers x from 0 to 100 and y from 0 to 20: {10, 10} is over it and {300, 300} is off it, the two
// points the tests below move between.
constexpr Rect A{0, 0, 100, 20};

// The Hover flag marks only the frame in which the widget takes the hover, while hover_id holds
// for as long as it keeps it. Code that needs the lasting state must read the id.
TEST(Interaction, HoverIsReportedOnceAndKept) {
  Harness h;
  Widget_Result r;
  h.move({10, 10});
  h.frame([&] { r = update_widget_interaction(h.ctx, 1, A, {}); });
  EXPECT_TRUE(r.has(F::Hover));
  h.frame([&] { r = update_widget_interaction(h.ctx, 1, A, {}); });
  EXPECT_FALSE(r.has(F::Hover));
  EXPECT_EQ(h.ctx->hover_id, 1u);
}

TEST(Interaction, PressElsewhereThenDragOverDoesNotHover) {
  Harness h;
  h.move({300, 300});
  h.press();
  // The press has to be seen by a frame while the pointer is still off the widget. Queued together
  // with the move, it would count as a press on the widget.
  h.frame([&] { update_widget_interaction(h.ctx, 1, A, {}); });
  h.move({10, 10});
  Widget_Result r;
  h.frame([&] { r = update_widget_interaction(h.ctx, 1, A, {}); });
  EXPECT_FALSE(r.has(F::Hover));
  // The flag alone proves little, since it is also unset for a widget that already had the hover,
  // so the id is checked as well.
  EXPECT_NE(h.ctx->hover_id, 1u);
}

// Both widgets lie on the same rect, so only the order of the calls and the Priority option can
// decide between them.
TEST(Interaction, OverlapLaterWinsUnlessEarlierHasPriority) {
  struct Case {
    Widget_Opts first;
    uint64_t hovered;
  };
  for (const Case& c : {Case{{}, 2}, Case{{Widget_Opt::Priority}, 1}}) {
    Harness h;
    h.move({10, 10});
    // Two frames, so that what is checked is the settled hover and not just the outcome of the
    // frame in which it was first taken.
    for (int f = 0; f < 2; f++)
      h.frame([&] {
        update_widget_interaction(h.ctx, 1, A, c.first);
        update_widget_interaction(h.ctx, 2, A, {});
      });
    EXPECT_EQ(h.ctx->hover_id, c.hovered);
  }
}

TEST(Interaction, PressAndReleaseRules) {
  Harness h;
  Widget_Result r;
  auto widget = [&] { r = update_widget_interaction(h.ctx, 1, A, {}); };
  // Press and release within one frame: a click.
  h.move({10, 10});
  // Both halves of the click are queued before the frame runs, so a single result has to report
  // the press and the release together.
  h.click();
  h.frame(widget);
  EXPECT_TRUE(r.has(F::Active_In));
  EXPECT_TRUE(r.has(F::Left_Released));
  // Press on it, release off it: the press ends, no click.
  h.frame(widget);
  h.press();
  // One second passes so that this press is not counted as the second of a double click with the
  // click above.
  h.frame(widget, h.time() + 1);
  EXPECT_TRUE(r.has(F::Active_In));
  EXPECT_EQ(h.ctx->active_id, 1u);
  // The move and the release reach the same frame, and the release is judged by where the pointer
  // is then.
  h.move({300, 300});
  h.release();
  h.frame(widget);
  // Active_Out without Left_Released is how a caller tells an abandoned press from a click.
  EXPECT_TRUE(r.has(F::Active_Out));
  EXPECT_FALSE(r.has(F::Left_Released));
  EXPECT_EQ(h.ctx->active_id, 0u);
}

// On a slow frame the pointer's move and a click arrive together. The click
// belongs to the widget under the pointer now, even one drawn before the
// widget the pointer left; a widget still under the pointer keeps the hover
// against one drawn beneath it.
TEST(Interaction, AClickArrivingWithThePointerGoesToTheWidgetUnderIt) {
  struct Case {
    const char* what;
    Rect second;   // widget 2, drawn after widget 1 (at A)
    Vec2i from, to;
    uint64_t clicked;
  };
  // In the last case widget 2 spans x 0 to 50 and widget 1 spans 0 to 100. Moving from x 10 to x
  // 80 leaves the upper one but stays on the lower, so widget 1 gets the click.
  for (const Case& c : {Case{"to a widget drawn before", {0, 100, 100, 20}, {10, 110}, {10, 10}, 1},
                        Case{"within the one on top", A, {10, 10}, {30, 10}, 2},
                        Case{"off the one on top onto the one beneath", {0, 0, 50, 20}, {10, 10}, {80, 10}, 1}}) {
    SCOPED_TRACE(c.what);
    Harness h;
    Widget_Result r1, r2;
    auto ui = [&] {
      r1 = update_widget_interaction(h.ctx, 1, A, {});
      r2 = update_widget_interaction(h.ctx, 2, c.second, {});
    };
    h.move(c.from);
    h.frame(ui);
    h.frame(ui);
    // The precondition of all three cases: widget 2 holds the hover before the pointer moves.
    // Without it the click would have no earlier hover to override.
    ASSERT_EQ(h.ctx->hover_id, 2u);
    // No frame runs between the move and the click, which is what makes this the slow frame.
    h.move(c.to);
    h.click();
    h.frame(ui);
    const Widget_Result& clicked = c.clicked == 1 ? r1 : r2;
    const Widget_Result& other = c.clicked == 1 ? r2 : r1;
    EXPECT_TRUE(clicked.has(F::Active_In));
    EXPECT_TRUE(clicked.has(F::Left_Released));
    EXPECT_FALSE(other.has(F::Active_In));
    EXPECT_EQ(h.ctx->hover_id, c.clicked);
  }
}

// A Focusable widget stays active after the button is released, so it needs other ways to end:
// here a press elsewhere, or Escape because the options ask for it.
TEST(Interaction, FocusableKeepsFocusUntilPressElsewhereOrEscape) {
  const Widget_Opts opts{Widget_Opt::Focusable, Widget_Opt::Defocus_On_Escape};
  struct Case {
    const char* what;
    std::function<void(Harness&)> end;
  };
  const Case cases[] = {
      {"press elsewhere", [](Harness& h) { h.move({300, 300}), h.click(); }},
      {"escape", [](Harness& h) { h.tap(Key::Escape); }},
  };
  for (const Case& c : cases) {
    Harness h;
    auto widget = [&] { update_widget_interaction(h.ctx, 1, A, opts); };
    h.move({10, 10});
    h.click();
    h.frame(widget);
    // A frame without input: the focus has to outlast the frame of the click that gave it.
    h.frame(widget);
    EXPECT_EQ(h.ctx->active_id, 1u) << c.what;
    c.end(h);
    h.frame(widget);
    EXPECT_EQ(h.ctx->active_id, 0u) << c.what;
  }
}

// The first two cases wrap, forward from 3 to 1 and backward with Shift from 1 to 3. The last is a
// plain step from 1 to 2.
TEST(Interaction, TabWrapsWithinAPanel) {
  struct Case {
    uint64_t focused;
    bool shift;
    uint64_t next;
  };
  for (const Case& c : {Case{3, false, 1}, Case{1, true, 3}, Case{1, false, 2}}) {
    Harness h;
    // A new panel for each case, so no focus state carries over. It is declared outside the lambda
    // because the same object has to serve every frame of the case.
    Panel panel;
    auto ui = [&] {
      begin_panel_raw(h.ctx, &panel, 99, {0, 0, 400, 300}, {Widget_Opt::No_Frame});
      for (uint64_t id = 1; id <= 3; id++)
        update_widget_interaction(h.ctx, id, {0, int32_t(id) * 30, 100, 20}, {Widget_Opt::Focusable});
      end_panel(h.ctx, {});
    };
    // The widgets start at y = id * 30 and are 20 high, so 5 px further down is inside: widget 3
    // covers y 90 to 110 and is clicked at 95.
    h.move({10, int32_t(c.focused) * 30 + 5});
    h.click();
    h.frame(ui);
    ASSERT_EQ(h.ctx->active_id, c.focused);
    // Takes the pointer off the 400 px wide panel, so that only the Tab key can decide which
    // widget is active.
    h.move({500, 500});
    if (c.shift) h.key_down(Key::Left_Shift);
    h.tap(Key::Tab);
    // Two frames, because widget 1 has already been called when widget 3 gives up the focus, so a
    // wrap may need the next frame to land. The key stroke belongs to the first frame only and
    // does not step twice.
    h.frame(ui);
    h.frame(ui);
    EXPECT_EQ(h.ctx->active_id, c.next) << c.focused << (c.shift ? " shift" : "");
  }
}

// The delay keeps a slightly unsteady click from acting as a drag. The press itself is reported at
// once through Active_In; only Active waits.
TEST(Interaction, ActiveWithheldUntilDragPastFourPixels) {
  Harness h;
  Widget_Result r;
  auto widget = [&] { r = update_widget_interaction(h.ctx, 1, A, {}); };
  h.move({10, 10});
  h.frame(widget);
  h.press();
  h.frame(widget);
  EXPECT_TRUE(r.has(F::Active_In));
  EXPECT_FALSE(r.has(F::Active));
  // 4 px on both axes is about 5.7 px in a straight line, yet Active is still withheld: the
  // distance is taken per axis, not along the diagonal.
  h.move({14, 14});
  h.frame(widget);
  EXPECT_FALSE(r.has(F::Active));
  // 5 px on one axis is past the limit and is enough on its own.
  h.move({15, 10});
  h.frame(widget);
  EXPECT_TRUE(r.has(F::Active));
}

// For a circle a press held still already counts as Active, so a handle of this shape responds
// without the 4 px delay.
TEST(Interaction, CircleIgnoresDragProtection) {
  Harness h;
  Widget_Result r;
  auto widget = [&] { r = update_widget_interaction_circle(h.ctx, 1, {50, 50}, 10); };
  h.move({52, 50});
  h.frame(widget);
  h.press();
  h.frame(widget);
  EXPECT_TRUE(r.has(F::Active_In));
  h.frame(widget);
  // Shows that the protection is still on, so the Active flag below cannot come from it having
  // ended.
  EXPECT_TRUE(h.ctx->io.mouse_drag_protection);
  EXPECT_TRUE(r.has(F::Active));
}

TEST(Interaction, NoInteractTakesNothing) {
  Harness h;
  // Starts with a flag set, so the empty result checked below must have come from the call. The
  // counter likewise starts at 0 and not at the expected -1.
  Widget_Result r{F::Submit};
  int counter = 0;
  h.move({10, 10});
  h.press();
  h.frame([&] {
    r = update_widget_interaction(h.ctx, 1, A, {Widget_Opt::No_Interact});
    counter = h.ctx->widget_counter;
  });
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(counter, -1);
  // The pointer is over the rect with the button down, so any widget that took part would have
  // taken both ids.
  EXPECT_EQ(h.ctx->hover_id, 0u);
  EXPECT_EQ(h.ctx->active_id, 0u);
}

// An id must not outlive its widget: one that is no longer drawn would otherwise keep the hover
// and the press from the widgets that are.
TEST(EndOfFrame, UncalledWidgetLosesActiveAndHover) {
  Harness h;
  h.move({10, 10});
  h.frame([&] { update_widget_interaction(h.ctx, 1, A, {}); });
  h.press();
  h.frame([&] { update_widget_interaction(h.ctx, 1, A, {}); });
  EXPECT_EQ(h.ctx->active_id, 1u);
  EXPECT_EQ(h.ctx->hover_id, 1u);
  // The button is still down and the pointer has not moved, so only the missing call can end the
  // two states.
  h.frame([] {});
  EXPECT_EQ(h.ctx->active_id, 0u);
  EXPECT_EQ(h.ctx->hover_id, 0u);
}

TEST(EndOfFrame, WheelReachesTheChosenPanelUnlessCtrlOrAlt) {
  struct Case {
    std::optional<Key> held;
    int32_t target;
  };
  // One notch of -1 moves the target 40 px down at the default scale. With Ctrl or Alt held the
  // panel stays at 0, which leaves the wheel free for other uses.
  for (const Case& c : {Case{std::nullopt, 40}, Case{Key::Left_Ctrl, 0}, Case{Key::Right_Alt, 0}}) {
    Harness h;
    Panel panel;
    if (c.held) h.key_down(*c.held);
    h.wheel(0, -1);
    // The test names the panel directly instead of drawing one. The wheel has been applied to it
    // by the time the frame is over.
    h.frame([&] { h.ctx->scroll_target = &panel; });
    EXPECT_EQ(panel.scroll_target[1], c.target);
  }
}

// The two windows do not overlap, so the raise follows from the press on the hovered window and
// not from one covering the other.
TEST(EndOfFrame, PressRaisesTheHoverWindow) {
  Harness h;
  auto ui = [&] {
    // end_window is called only when begin_window returned true, a pairing the other tests here
    // keep as well.
    if (begin_window(h.ctx, "back", {0, 0, 200, 200}, {Widget_Opt::No_Title})) end_window(h.ctx);
    if (begin_window(h.ctx, "front", {300, 0, 200, 200}, {Widget_Opt::No_Title})) end_window(h.ctx);
  };
  h.frame(ui);
  // The pointers are taken once and compared after later frames, which relies on a window keeping
  // its address.
  Window* back = get_window(h.ctx, "back", {Widget_Opt::Closed});
  Window* front = get_window(h.ctx, "front", {Widget_Opt::Closed});
  // The window begun later starts in front. Without this order the raise below would prove
  // nothing.
  ASSERT_LT(back->z_index, front->z_index);
  h.move({50, 50});
  h.frame(ui);
  EXPECT_EQ(h.ctx->hover_window, back);
  h.press();
  h.frame(ui);
  EXPECT_GT(back->z_index, front->z_index);
  EXPECT_EQ(back->z_index, h.ctx->top_z_index);
}

// The window under the pointer is found at the frame's start from where the
// pointer is then, over the windows the last frame drew, so the widgets of
// the window it has just reached answer it in that same frame, even when the
// hover it left was taken later in the frame's order.
TEST(EndOfFrame, TheHoverWindowIsWhereThePointerIsNow) {
  // Rebuilt the way the ids nest: the window's label hashed from the base seed, then the resizer's
  // label seeded with that result.
  const uint64_t grip_id = hash_label(hash_label(ID_SEED, "grip"), "#window-resizer");
  struct Case {
    Vec2i to;
    const char* window;  // null: none
    uint64_t hovered;
    bool close_over = false;  // "over" closes in the frame before the move
    bool modal = false;
  };
  // {150, 150} lies in both "left" and "over", so the upper one answers until it is closed. {705,
  // 205} is 5 px beyond the corner of "grip" at {700, 200} and still reaches its resizer. With the
  // modal dialog open, {50, 50} belongs to the dialog although it lies over "left", and no widget
  // is hovered.
  for (const Case& c :
       {Case{{50, 50}, "left", 1}, Case{{150, 150}, "over", 2}, Case{{705, 205}, "grip", grip_id},
        Case{{900, 600}, nullptr, 0}, Case{{150, 150}, "left", 1, true}, Case{{50, 50}, "dialog", 0, false, true}}) {
    SCOPED_TRACE(testing::Message() << c.to[0] << "," << c.to[1] << (c.close_over ? " over closed" : "")
                                    << (c.modal ? " modal" : ""));
    Harness h;
    Window* window_now = nullptr;
    bool close = false;
    auto win = [&](std::string_view label, Rect r, Widget_Opts opts, uint64_t widget) {
      if (!begin_window(h.ctx, label, r, opts | Widget_Opt::No_Title)) return;
      update_widget_interaction(h.ctx, widget, r, {});
      end_window(h.ctx);
    };
    auto ui = [&] {
      // Read before any window of this frame is begun, so it can only be the choice made at the
      // frame's start.
      window_now = h.ctx->hover_window;
      win("left", {0, 0, 200, 200}, {}, 1);
      win("over", {100, 100, 200, 200}, {}, 2);
      win("grip", {500, 0, 200, 200}, {Widget_Opt::Resizable}, 3);
      if (c.modal) win("dialog", {900, 500, 100, 100}, {Widget_Opt::Modal}, 4);
      // Runs after the window was drawn, so the next frame begins with a window that the last one
      // drew but that is no longer open.
      if (close) get_window(h.ctx, "over", {Widget_Opt::Closed})->open = false;
    };
    h.move({600, 100});  // over the window drawn last, whose widget has the frame's highest priority
    h.frame(ui);
    close = c.close_over;
    h.frame(ui);
    close = false;
    // Before the move widget 3 has the hover, except under the modal dialog, which keeps the
    // windows behind it from taking any.
    EXPECT_EQ(h.ctx->hover_id, c.modal ? 0u : 3u);
    h.move(c.to);
    h.frame(ui);
    EXPECT_EQ(window_now, c.window ? get_window(h.ctx, c.window, {Widget_Opt::Closed}) : nullptr);
    EXPECT_EQ(h.ctx->hover_id, c.hovered);
  }
}

// A press is judged against the drag region by where it is over what the
// last frame drew, wherever the pointer was while that frame ran (the
// window system asks when it reports the press, which on a slow frame comes
// long after): the widgets drawn in the region are holes in it, a window in
// front of it covers it there, an open modal window covers all of it, and a
// frame that begins none has none.
TEST(DragRegion, IsTheBareStripAsTheLastFrameDrewIt) {
  // The strip covers y 0 to 40. The first point is on its empty part, the second in widget 1 (x
  // 100 to 160), the third below the strip, and the fourth where the "front" window (x 300 to 400)
  // lies when it is open.
  const Vec2i bare{500, 20}, widget{120, 20}, below{500, 100}, under_front{350, 20};
  struct Case {
    const char* what;
    bool region = true, front = false, modal = false;
    std::vector<Vec2i> draggable;  // of the four points; the others are not
  };
  const Case cases[] = {
      {"the strip", true, false, false, {bare, under_front}},
      {"a window in front", true, true, false, {bare}},
      {"a modal window open", true, false, true, {}},
      {"no region begun", false, false, false, {}},
  };
  for (const Case& c : cases) {
    // The same four answers are expected wherever the pointer rested, so an implementation that
    // relied on the current hover would fail for some of these positions.
    for (const Vec2i rest : {bare, widget, below}) {
      SCOPED_TRACE(testing::Message() << c.what << ", the pointer at " << rest[0] << "," << rest[1]);
      Harness h;
      auto ui = [&] {
        if (begin_window(h.ctx, "main", {0, 0, 800, 600}, {Widget_Opt::No_Title})) {
          if (c.region) begin_drag_region(h.ctx, {0, 0, 800, 40});
          // Called between begin and end, so it becomes a hole in the region. The widget after
          // end_drag_region lies below the strip and has no part in it.
          update_widget_interaction(h.ctx, 1, {100, 5, 60, 30}, {});
          if (c.region) end_drag_region(h.ctx);
          update_widget_interaction(h.ctx, 2, {100, 60, 60, 30}, {});
          end_window(h.ctx);
        }
        if (c.front && begin_window(h.ctx, "front", {300, 0, 100, 100}, {Widget_Opt::No_Title})) end_window(h.ctx);
        if (c.modal && begin_window(h.ctx, "question", {600, 300, 100, 100}, {Widget_Opt::Modal})) end_window(h.ctx);
      };
      h.move(rest);
      h.frame(ui);
      h.frame(ui);
      for (const Vec2i p : {bare, widget, below, under_front}) {
        const bool expected = std::find(c.draggable.begin(), c.draggable.end(), p) != c.draggable.end();
        // Asked between frames, so the answer has to come from what the last frame left behind.
        EXPECT_EQ(in_drag_region(h.ctx, p), expected) << p[0] << "," << p[1];
      }
    }
  }
}

// What is down lasts across frames, so a plain reset keeps it. With the second argument true it is
// forgotten too, and a key released while no events arrive cannot stay stuck.
TEST(Input, ResetKeepsOrClearsHeldState) {
  for (bool all : {false, true}) {
    Harness h;
    h.key_down(Key::A);
    h.key_down(Key::Left_Shift);
    h.press();
    h.frame([] {});
    Io& io = h.ctx->io;
    EXPECT_TRUE(io.key_pressed.empty());  // the frame's end reset the per-frame sets
    reset_input(h.ctx, all);
    EXPECT_EQ(io.key_down.has(Key::A), !all);
    EXPECT_EQ(io.modifiers.has(Modifier_Key::Shift), !all);
    EXPECT_EQ(io.mouse_down.has(Mouse_Button::Left), !all);
  }
}

// Input that came and went within a frame is input of that frame as much as
// input still held at its end; a pointer move alone is not.
TEST(Input, InputThatCameAndWentWithinAFrameIsItsLastInput) {
  const std::pair<const char*, std::function<void(Harness&)>> cases[] = {
      {"key stroke", [](Harness& h) { h.tap(Key::A); }},
      {"chord", [](Harness& h) { h.key_down(Key::Left_Ctrl), h.tap(Key::V), h.key_up(Key::Left_Ctrl); }},
      {"click", [](Harness& h) { h.click(); }},
      {"typed text", [](Harness& h) { h.type("x"); }},
      {"wheel", [](Harness& h) { h.wheel(0, -1); }},
      {"drop", [](Harness& h) { h.drop("/tmp/a.obj"); }},
      {"held key", [](Harness& h) { h.key_down(Key::A); }},
      {"move", nullptr},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    Harness h;
    // A first frame without input, so the time read below is still 0 unless the second frame sets
    // it.
    h.frame([] {}, 1.0);
    if (input)
      input(h);
    else
      h.move({40, 50});
    h.frame([] {}, 2.0);
    EXPECT_EQ(h.ctx->io.last_input_time, input ? 2.0 : 0.0);
  }
}

TEST(Input, ClickCountAndDragProtection) {
  struct Case {
    double dt;
    Vec2i second;
    int count;
  };
  // The second and third cases each break one limit only. At 0.3 s a 2 px shift still gives a
  // double click and a 3 px shift does not; at 0.5 s even an unmoved press counts as a new click.
  for (const Case& c : {Case{0.3, {12, 10}, 2}, Case{0.3, {13, 10}, 1}, Case{0.5, {10, 10}, 1}}) {
    Harness h;
    h.move({10, 10});
    h.click();
    h.frame([] {}, 1.0);
    h.move(c.second);
    h.press();
    h.frame([] {}, 1.0 + c.dt);
    EXPECT_EQ(h.ctx->io.click_count, c.count) << c.dt << " " << c.second[0];
  }
  Harness h;
  h.move({10, 10});
  h.press();
  h.frame([] {});
  EXPECT_TRUE(h.ctx->io.mouse_drag_protection);
  // Exactly 4 px keeps the protection and 5 px ends it, the same limit that holds back Active.
  h.move({10, 14});
  h.frame([] {});
  EXPECT_TRUE(h.ctx->io.mouse_drag_protection);
  h.move({10, 15});
  h.frame([] {});
  EXPECT_FALSE(h.ctx->io.mouse_drag_protection);
}

TEST(Input, WheelKeysTextAndEmulation) {
  Harness h;
  Io& io = h.ctx->io;
  io.use_middle_click_emulation = true;
  h.key_down(Key::Left_Shift);
  h.wheel(0, -1);
  // Shift turns the vertical wheel into a horizontal one. The check runs inside the frame, because
  // per-frame input is reset when the frame ends.
  h.frame([&] { EXPECT_EQ(io.scroll_delta, (Vec2i{-40, 0})); });
  h.key_up(Key::Left_Shift);
  h.frame([] {});
  EXPECT_FALSE(io.modifiers.has(Modifier_Key::Shift));
  // The wheel step grows with the scale: 40 * 1.5 = 60, now on the vertical axis since Shift is
  // up.
  set_ui_scale(h.ctx, 1.5);
  h.wheel(0, -1);
  // Alt has to be down before the button for the left press to be taken as a middle one.
  h.key_down(Key::Left_Alt);
  h.press();
  h.key_down(Key::Left_Ctrl);
  h.key_down(Key::Z);
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  // The byte is not valid UTF-8 and becomes U+FFFD, while the text after it is kept.
  h.type("a\xFF" "b");
  h.drop("/tmp/a.png");
  h.frame([&] {
    EXPECT_EQ(io.scroll_delta, (Vec2i{0, -60}));
    EXPECT_EQ(io.mouse_down, Mouse_Buttons{Mouse_Button::Middle});
    EXPECT_EQ(io.pressed_key_stroke, (Key_Stroke{{Modifier_Key::Alt, Modifier_Key::Ctrl}, Key::Z}));
    EXPECT_EQ(io.text, (std::vector<char32_t>{U'a', U'\xFFFD', U'b'}));
    EXPECT_EQ(io.dropped_files, std::vector<std::string>{"/tmp/a.png"});
  });
  EXPECT_TRUE(io.dropped_files.empty());
  h.key_up(Key::Left_Alt);
  h.release();  // reported as middle, as its press was
  h.frame([] {});
  EXPECT_TRUE(io.mouse_down.empty());
}

// ---- per-id state

struct Counted {
  int64_t value;
};
// The finalizer captures nothing, so it can only record into a global, which also has to outlive
// the context whose end runs it.
std::vector<void*> g_finalized;

TEST(State, ObjectsStayPutAndFinalizeOnceInOrder) {
  g_finalized.clear();
  void* first = nullptr;
  void* second = nullptr;
  {
    // The inner scope ends the context before the final check, since that is when the finalizers
    // run.
    Harness h;
    auto fin = [](Context*, void* udata) { g_finalized.push_back(udata); };
    auto [a, found_a] = get_state_object_by_id<Counted>(h.ctx, 10, fin);
    EXPECT_FALSE(found_a);
    EXPECT_EQ(a->value, 0);
    a->value = 77;
    auto [b, found_b] = get_state_object_by_id<Counted>(h.ctx, 11, fin);
    EXPECT_FALSE(found_b);
    first = a, second = b;
    // Twenty blocks of 1 MiB make the arena grow. State objects are held by pointer, so growth
    // must not move them.
    for (int i = 0; i < 20; i++) arena_alloc(h.ctx, 1 << 20, 8);
    auto [again, found_again] = get_state_object_by_id<Counted>(h.ctx, 10, fin);
    EXPECT_TRUE(found_again);
    EXPECT_EQ(again, a);
    EXPECT_EQ(again->value, 77);
    EXPECT_TRUE(g_finalized.empty());
  }
  // Creation order, not reverse. Looking up id 10 a second time with the finalizer did not
  // register it twice.
  EXPECT_EQ(g_finalized, (std::vector<void*>{first, second}));
}

TEST(State, AnotherKindOfValueUnderTheIdGivesTheDefault) {
  Harness h;
  Context* ctx = h.ctx;
  set_state(ctx, 5, Basic{int64_t(3)});
  // The stored integer is not converted to double: a different type counts as no value. The next
  // line shows that the failed read left it in place.
  EXPECT_EQ(get_state_as<double>(ctx, 5, 0.25), 0.25);
  EXPECT_EQ(get_state_as<int64_t>(ctx, 5, 0), 3);
  EXPECT_EQ(get_state_as<bool>(ctx, 6, true), true);
  // An object asked for under an id that holds a plain value is created as if the id were new, and
  // the following call finds that same object.
  auto [obj, found] = get_state_object_by_id<Counted>(ctx, 5);
  EXPECT_FALSE(found);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(get_state_object_by_id<Counted>(ctx, 5).object, obj);
}

// ---- split handle

struct Split {
  double value;
  std::vector<Rect> parts;
};

// Runs one frame with a split over a 400 by 300 layout. With a stored value the caller's variable
// is used; without one the split keeps its own state under its id, which lets a drag continue over
// several calls.
Split run_split(Harness& h, std::optional<double> stored, bool from_end, double default_value) {
  Split s{};
  h.frame([&] {
    push_layout(h.ctx, {0, 0, 400, 300}, {0, 0});
    double v = stored.value_or(default_value);
    s.value = draggable(h.ctx, "split", from_end, stored ? &v : nullptr, false, default_value);
    // The elements of a braced list are evaluated left to right, so the first rect is the part
    // before the divider.
    s.parts = {layout_next(h.ctx), layout_next(h.ctx)};
    drop_layout(h.ctx);
  });
  return s;
}

TEST(Draggable, FractionClampsAndPartsFollowTheDivider) {
  Harness h;
  const Split s = run_split(h, 0.99, false, 0.5);
  EXPECT_EQ(s.value, 0.99);  // stored as is, clamped when used
  // 0.99 is used as 0.95: 0.95 * 400 = 380, less the 1 px divider gives 379. The second part then
  // starts at 380 and is 20 wide.
  const int32_t at = int32_t(0.95 * 400) - 1;
  EXPECT_EQ(h.with_color(h.ctx->style.color(Color_Id::Divider)).at(0).rect, (FRect{float(at), 0, 1, 300}));
  EXPECT_EQ(s.parts[0], (Rect{0, 0, at, 300}));
  EXPECT_EQ(s.parts[1], (Rect{at + 1, 0, 400 - at - 1, 300}));
}

TEST(Draggable, DoubleClickRestoresTheDefault) {
  Harness h;
  // Seeds the state the split will look up by its label, so the divider starts at 0.3 * 400 - 1 =
  // 119, away from the default it should return to.
  set_state(h.ctx, get_id(h.ctx, "split"), Basic{0.3});
  const int32_t at = int32_t(0.3 * 400) - 1;
  h.move({at, 100});
  h.click();
  run_split(h, std::nullopt, false, 0.5);
  h.click();
  const Split s = run_split(h, std::nullopt, false, 0.5);
  EXPECT_EQ(s.value, 0.5);
}

TEST(Draggable, DragMovesTheSplit) {
  Harness h;
  h.move({199, 100});
  run_split(h, std::nullopt, false, 0.5);
  h.press();
  run_split(h, std::nullopt, false, 0.5);
  // 40 px of 400 is 0.1, which added to the starting 0.5 gives 0.6. The sum is computed, hence the
  // comparison with a tolerance.
  h.move({239, 100});
  const Split s = run_split(h, std::nullopt, false, 0.5);
  EXPECT_DOUBLE_EQ(s.value, 0.6);
}

TEST(Draggable, FixedSizeFromEitherEnd) {
  struct Case {
    double scale;
    bool from_end;
    int32_t at;
  };
  // A default above 1 is a size in pixels and not a fraction. It scales (280 * 1.5 = 420, even
  // past the 400 px layout), and from the far end it leaves 400 - 280 = 120 for the first part.
  for (const Case& c : {Case{1.0, false, 280}, Case{1.5, false, 420}, Case{1.0, true, 120}}) {
    Harness h;
    h.ctx->io.window_size = {1000, 1000};
    set_ui_scale(h.ctx, c.scale);
    h.move({c.at, 10});
    h.press();
    const Split s = run_split(h, std::nullopt, c.from_end, 280);
    EXPECT_EQ(s.parts[0].w, c.at) << c.scale << c.from_end;
    EXPECT_EQ(h.ctx->hover_id, 0u);  // no grab area
  }
}

// ---------------------------------------------------------------- deferred disposal

// What the tests' disposals saw, in order.
std::vector<std::string> disposed;
// The destructor writes to the log, so an entry proves that the object was really deleted and not
// just dropped from a list.
struct Tracked {
  std::string name;
  ~Tracked() { disposed.push_back(name); }
};
void dispose_tracked(void* p) { delete static_cast<Tracked*>(p); }

TEST(Deferred_Disposal, ObjectsLiveUntilTheFrameEndsThenGoInOrder) {
  disposed.clear();
  Harness h;
  Tracked* first = new Tracked{"first"};
  h.frame([&] {
    defer_disposal(h.ctx, first, dispose_tracked);
    // Both ways of deferring feed one queue, so their order relative to each other is kept.
    defer_delete(h.ctx, new Tracked{"second"});
    defer_disposal(h.ctx, nullptr, dispose_tracked);  // nothing to dispose
    // Still readable for the rest of the frame.
    EXPECT_EQ(first->name, "first");
    EXPECT_TRUE(disposed.empty());
  });
  EXPECT_EQ(disposed, (std::vector<std::string>{"first", "second"}));
  h.frame([] {});
  EXPECT_EQ(disposed.size(), 2u);  // once each
}

struct Owner {
  Context* ctx;
  // Defers from within a disposal, while the queue is being worked off. The new entry must neither
  // be lost nor invalidate the entries still to run.
  ~Owner() { defer_delete(ctx, new Tracked{"owned"}); }
};

TEST(Deferred_Disposal, ADisposalThatDefersMoreAndAContextFinishedMidFrame) {
  disposed.clear();
  {
    Harness h;
    h.frame([&] { defer_delete(h.ctx, new Owner{h.ctx}); });
    // The object deferred during the disposal goes at the end of the same frame, without waiting
    // for another one.
    EXPECT_EQ(disposed, (std::vector<std::string>{"owned"}));
    // Deferred but never reaching a frame's end: finishing the context
    // disposes of it (no leak for LeakSanitizer to find).
    defer_delete(h.ctx, new Tracked{"left over"});
  }
  EXPECT_EQ(disposed, (std::vector<std::string>{"owned", "left over"}));
}

}  // namespace
