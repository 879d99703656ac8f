// Key markers, the key menu's tools, lane rows and the curve editor with
// the gestures over the lanes area.
#include <cmath>

#include <fmt/format.h>

#include "flamelux2/ui_main.h"
#include "keys_fixture.h"
#include "qui/widgets.h"

namespace {

using namespace flamelux2;
using qui::Key;
using qui::Mouse_Button;

// Rows of the lanes view: the first node's header, then its rows, 22 px
// each from y 69.
constexpr int32_t ROW0 = 69, ROW_H = 22;
// Gives the y of a row's middle, which is a safe distance from both edges for a click. Row 0 is
// the node's header, so tests use row 1 for the first parameter: 69 + 22 + 11 = 102.
int32_t row_y(int i) { return ROW0 + ROW_H * i + ROW_H / 2; }

class Key_Rows_Test : public Keys_Test {
 protected:
  void SetUp() override {
    Keys_Test::SetUp();
    // Emptied after the base set-up, so a test that reads the list sees only the hints added from
    // here on.
    status_bar_items.clear();
  }
  // Lets time pass with the pointer and buttons as they are, for things that need more than one
  // frame to appear, such as a menu or a tooltip.
  void hover_frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Each input step gets a frame of its own, so the interface sees the hover, the press and the
  // release as separate states.
  void press_release(qui::Vec2i at, Mouse_Button b = Mouse_Button::Left) {
    h.move(at);
    frame();
    h.press(b);
    frame();
    h.release(b);
    frame();
  }
  bool drew(std::string_view text) const { return h.text(text) != nullptr; }
};

// ---------------------------------------------------------------- key tools

TEST_F(Key_Rows_Test, AlignTakesTheExtremeKeysTimeOrValue) {
  struct Case {
    // The expected arrays are in the order of k, which is by time, not in the order the keys are
    // handed over.
    Key_Align side;
    double position[3];
    double value[3];
  };
  const Case cases[] = {{Key_Align::Left, {1.0, 1.0, 1.0}, {0.3, 0.9, 0.1}},
                        {Key_Align::Right, {4.0, 4.0, 4.0}, {0.3, 0.9, 0.1}},
                        {Key_Align::Top, {1.0, 2.5, 4.0}, {0.9, 0.9, 0.9}},
                        {Key_Align::Bottom, {1.0, 2.5, 4.0}, {0.1, 0.1, 0.1}}};
  for (const Case& c : cases) {
    curve::Key k[3]{};
    const double t[] = {1.0, 2.5, 4.0}, v[] = {0.3, 0.9, 0.1};
    for (int i = 0; i < 3; ++i) k[i].position = t[i], k[i].value = v[i];
    // The keys go in as middle, last, first, so the extreme has to be found by comparing them:
    // taking the first or last of the span would give the wrong time. Left and Right may change
    // only positions, Top and Bottom only values; for Top, 0.9 comes from the middle key.
    curve::Key* keys[] = {&k[1], &k[2], &k[0]};
    align_selected_keys(keys, c.side);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(k[i].position, c.position[i]) << int(c.side) << " " << i;
      EXPECT_EQ(k[i].value, c.value[i]) << int(c.side) << " " << i;
    }
  }
}

TEST_F(Key_Rows_Test, FitViewFramesTheKeysAndLeavesADegenerateAxisAlone) {
  // Both sizes are pinned because the expected numbers depend on them. Of the 1000 px, 10 go to
  // the scrollbar and 20 to margins, so the 4 s between the keys fill 970 px: 970 / 4 = 242.5 px
  // per second. The pan of 2 * 242.5 - 10 = 475 then leaves 10 px to the left of the first key.
  h.ctx->style.size(qui::Size_Id::Scrollbar_Size) = 10;
  h.ctx->style.size(qui::Size_Id::Height) = 20;
  curve::Key a{}, b{}, c{};
  a.position = 2, a.value = 0.25;
  b.position = 6, b.value = 0.75;
  c.position = 2, c.value = 0.25;
  curve::Key* spread[] = {&a, &b};
  fit_view_horizontally(h.ctx, state(), spread, {0, 0, 1000, 300});
  EXPECT_EQ(state()->zoom[0], 242.5);
  EXPECT_EQ(state()->pan[0], 475);
  fit_view_vertically(state(), spread);
  // The values span 0.75 - 0.25 = 0.5, and 1 / 0.5 gives a zoom of 2.
  EXPECT_EQ(state()->zoom[1], 2);
  EXPECT_EQ(state()->pan[1], 0.25);
  // Keys sharing a time and a value: the view stays.
  curve::Key* same[] = {&a, &c};
  // Both spans are zero here, so a zoom worked out from them would be a division by zero. The
  // numbers checked below are those left by the calls above.
  fit_view_horizontally(h.ctx, state(), same, {0, 0, 1000, 300});
  fit_view_vertically(state(), same);
  EXPECT_EQ(state()->zoom[0], 242.5);
  EXPECT_EQ(state()->pan[0], 475);
  EXPECT_EQ(state()->zoom[1], 2);
  EXPECT_EQ(state()->pan[1], 0.25);
}

// ---------------------------------------------------------------- markers and menu

TEST_F(Key_Rows_Test, ClickingAKeyMovesThePlayheadOnlyWhileStoppedAndNeverBelowZero) {
  auto [node, index] = add_number(1);
  const auto keys = keys_at(node, index, 0, {{1.25, 0.5}, {2.0, 0.5}});
  open_first_node();
  struct Case {
    bool playing;
    double key_time;
    double time_after;
  };
  // The view starts Padding_X pixels left of time 0: -0.01 s is in it.
  for (const Case c : {Case{false, 1.25, 1.25}, Case{true, 1.25, 0.5}, Case{false, -0.01, 0.0}}) {
    SCOPED_TRACE(fmt::format("playing {} key {}", c.playing, c.key_time));
    // One key is reused for all cases by writing its time directly; the frame before the click
    // lets the marker be laid out at its new place.
    keys[0]->position = c.key_time;
    // The playhead restarts at 0.5, which is neither key time, so a playhead that moved can be
    // told from one that stayed.
    project->time = 0.5;
    project->playing = c.playing;
    frame();
    press_release({x_of(c.key_time), row_y(1)});
    // The key at -0.01 s is a valid click target, but the playhead stops at 0 instead of taking
    // the negative time.
    EXPECT_EQ(project->time, c.time_after);
    // Selecting does not depend on playback: it is expected in the playing case too, where the
    // playhead stays put.
    EXPECT_TRUE(state()->selection.selected.contains(keys[0]));
  }
}

TEST_F(Key_Rows_Test, KeyMenuOffersEditorsForOneKeyAndAlignForSeveral) {
  auto [node, index] = add_number(1);
  const auto keys = keys_at(node, index, 0, {{1.0, 0.5}, {2.0, 0.5}, {3.0, 0.5}});
  open_first_node();
  const qui::Vec2i first{x_of(1.0), row_y(1)};
  // The left click selects the key first, so the menu opens over a selection of exactly one.
  press_release(first);
  press_release(first, Mouse_Button::Right);
  hover_frames(3);
  EXPECT_TRUE(drew("Reset Handle"));  // the key properties items
  EXPECT_FALSE(drew("Align"));
  EXPECT_TRUE(drew(get_command_label(h.ctx, "cut")));
  EXPECT_TRUE(drew(qui::format_number("%.3f", 1.0)));  // the key's time field

  // The first menu has to be closed, or its items would still be drawn when the second one is
  // checked.
  h.tap(Key::Escape);
  frame();
  // The group is set directly, and the right click then lands on one of its members. The menu must
  // keep the whole group: if the click reduced it to that key, Align would be missing.
  state()->selection.selected = {keys[0], keys[1], keys[2]};
  h.move(first);
  frame();
  h.press(Mouse_Button::Right);
  frame();
  h.release(Mouse_Button::Right);
  hover_frames(3);
  EXPECT_TRUE(drew("Align"));
  // The time field belongs to the single-key menu, so the text 1.000 must be gone although a key
  // at that time is still selected.
  EXPECT_FALSE(drew(qui::format_number("%.3f", 1.0)));
  EXPECT_TRUE(drew("Reset Handle"));
}

TEST_F(Key_Rows_Test, TooltipShowsTheFrameOnlyWithOneSimulationNode) {
  struct Case {
    int simulations;
    const char* frame;  // nullptr: no "Frame" row
  };
  for (const Case c : {Case{1, "38"}, Case{0, nullptr}, Case{2, nullptr}}) {
    SCOPED_TRACE(c.simulations);
    // Each case starts from a fresh fixture; otherwise the simulation nodes of the case before
    // would still be there and be counted. Pointers from an earlier round must not be used after
    // this.
    TearDown();
    SetUp();
    // With a rate of 30, the key at 1.25 s falls on 1.25 * 30 = 37.5, which the tooltip gives as
    // 38. With no simulation, or with two, there is no single rate to count frames by.
    for (int i = 0; i < c.simulations; ++i) add_sim(30);
    auto [node, index] = add_number(1);
    keys_at(node, index, 0, {{1.25, 0.5}});
    // The automated node is listed after the simulations (which have no
    // automation): its header is the first row.
    open_first_node();
    h.move({x_of(1.25), row_y(1)});
    // The pointer rests for many frames so that the tooltip has time to appear; the check for
    // Time, which is there in all cases, proves that it did and that a missing Frame means
    // something.
    hover_frames(40);
    EXPECT_TRUE(drew("Time"));
    EXPECT_EQ(drew("Frame"), c.frame != nullptr);
    if (c.frame != nullptr) {
      EXPECT_TRUE(drew(c.frame));
    }
  }
}

// ---------------------------------------------------------------- lane rows

TEST_F(Key_Rows_Test, ColourParameterListsThreeComponentRowsWithASelectAllMenu) {
  auto [node, index] = add_number(3);
  // Component 0 gets one key and component 1 gets two, so the menu's result shows which lane it
  // acted on.
  const auto l0 = keys_at(node, index, 0, {{1.0, 0.5}});
  const auto l1 = keys_at(node, index, 1, {{1.0, 0.5}, {2.0, 0.5}});
  open_first_node();
  click_at({100, row_y(1)});  // opens the parameter's component rows
  const auto names = graph::get_parameter_component_names(node, index);
  ASSERT_GE(names.size(), 3u);
  // One row each, one under the other.
  for (int c = 0; c < 3; ++c) {
    const auto at = text_at(names[size_t(c)]);
    ASSERT_TRUE(at.has_value()) << names[size_t(c)];
    EXPECT_EQ((*at)[1], text_at(names[0]).value()[1] + c * ROW_H);
  }
  // A key of another component is selected beforehand, to show that the menu item adds to the
  // selection: the result is this key plus both keys of component 1.
  state()->selection.selected = {l0[0]};
  const auto label = text_at(names[1]);
  ASSERT_TRUE(label.has_value());
  press_release(*label, Mouse_Button::Right);
  hover_frames(2);
  const auto item = text_at("Select All Keys");
  ASSERT_TRUE(item.has_value());
  click_at(*item);
  EXPECT_EQ(state()->selection.selected, (std::unordered_set<curve::Key*>{l0[0], l1[0], l1[1]}));
  EXPECT_TRUE(rects.contains("timeline/first_visible_toggle"));
}

TEST_F(Key_Rows_Test, DoubleClickOnTheStripAddsAKeyAtTheLiveOrCurveValue) {
  auto [node, index] = add_number(1);
  // An empty list still creates the automation and its lanes, so the row has a strip to click on
  // but no key.
  keys_at(node, index, 0, {});
  graph::set_component_from_normalized_f64(node, index, 0, 0.25);
  open_first_node();
  auto& lane = node->parameter_automation.at(index).lanes[0];
  // The lane is hidden first so that the check below can show that adding a key makes it visible.
  lane.visible = false;
  // Both clicks fall on the same spot, each followed by a frame, so they are handled one after the
  // other as a double click.
  const auto double_click = [&](int32_t x) {
    h.move({x, row_y(1)});
    frame();
    h.click();
    frame();
    h.click();
    frame();
  };
  double_click(x_of(1.0));
  ASSERT_EQ(lane.keys.size(), 1u);
  // The pointer sits on whole pixels, so the time may be off by up to one pixel, which is 1 / zoom
  // seconds.
  EXPECT_NEAR(lane.keys[0]->position, 1.0, 1.0 / state()->zoom[0]);
  // With no keys there is no curve to read, so the new key takes the parameter's live value set
  // above.
  EXPECT_DOUBLE_EQ(lane.keys[0]->value, 0.25);
  EXPECT_TRUE(lane.visible);

  // The first key is put on exactly 1.0 and a second added at 3.0, so the next double click falls
  // between two keys with different values.
  lane.keys[0]->position = 1.0;
  curve::add_key_to_array(lane.keys, false, 3.0, 0.75);
  frame();
  double_click(x_of(2.0));
  ASSERT_EQ(lane.keys.size(), 3u);
  const double t = lane.keys[1]->position;
  // The expected value comes from the two outer keys alone, at the time the new key really got.
  // That keeps pixel rounding out of the comparison, which is why the tolerance can be so small.
  std::vector<curve::Key*> outer{lane.keys[0], lane.keys[2]};
  EXPECT_NEAR(lane.keys[1]->value, curve::evaluate_keys_array(outer, lane.loop_mode, t, 0), 1e-12);

  // Left of the time origin (the view starts at -Padding_X).
  state()->pan[0] = -h.ctx->style.size(qui::Size_Id::Padding_X);
  frame();
  double_click(area_x() + 1);
  ASSERT_EQ(lane.keys.size(), 4u);
  // The new key is held at 0 instead of getting a negative time, and it is the first in the lane,
  // which stays in time order.
  EXPECT_EQ(lane.keys[0]->position, 0.0);
}

TEST_F(Key_Rows_Test, ShiftClickOnAHiddenToggleShowsThatLaneAlone) {
  auto [a, ia] = add_number(1);
  auto [b, ib] = add_number(3);
  keys_at(a, ia, 0, {{1, 0.5}});
  keys_at(b, ib, 0, {{1, 0.5}});
  // All three lanes start visible, including the two without keys, so that hiding them is a real
  // change.
  for (auto& l : b->parameter_automation.at(ib).lanes) l.visible = true;
  auto& target = a->parameter_automation.at(ia).lanes[0];
  open_first_node();
  // The toggle shows on hover at the row's right end, 20 px wide, left of
  // the lane list's own 20 px column.
  const qui::Rect toggle = rects.at("timeline/first_visible_toggle");
  // Shift has to be down over the whole click, since it is what turns a plain toggle into showing
  // one lane alone.
  h.key_down(Key::Left_Shift);
  click_at({toggle.x + toggle.w / 2, toggle.y + toggle.h / 2});
  h.key_up(Key::Left_Shift);
  frame();
  EXPECT_TRUE(target.visible);
  for (const auto& l : b->parameter_automation.at(ib).lanes) EXPECT_FALSE(l.visible);
}

TEST_F(Key_Rows_Test, ShiftHoverGhostNeverGoesLeftOfThePaddingAndShiftClickAddsAKey) {
  // The icon has to be registered with the harness for the ghost to turn up as a textured
  // rectangle, which is the kind searched for below.
  h.add_icon("keyframe_active", qui::Icon_Scale::x100, {16, 16});
  auto [node, index] = add_number(1);
  keys_at(node, index, 0, {});
  open_first_node();
  // The faint icon in the lane's strip (the row's other icons sit in the
  // list column).
  const auto ghost_x = [&]() -> std::optional<float> {
    // The ghost is told apart by place and opacity: it is within half a row of the row's middle
    // and its alpha is below 128. The left limit reaches one row width before the area, since an
    // icon centred near the edge sticks out. An empty result means no ghost was drawn, which is
    // different from one in the wrong place.
    for (const auto& r : h.records)
      if (r.kind == qui_renderer::Prim_Kind::Rect_Textured && r.rect.x > float(area_x() - ROW_H) &&
          std::abs(r.rect.y + r.rect.h / 2 - float(row_y(1))) < ROW_H / 2.0f && r.color.a < 128)
        return r.rect.x;
    return std::nullopt;
  };
  h.key_down(Key::Left_Shift);
  h.move({area_x() + 1, row_y(1)});
  frame();
  frame();
  const int32_t pad = h.ctx->style.size(qui::Size_Id::Padding_X);
  const int32_t side = ROW_H;
  const auto at_edge = ghost_x();
  ASSERT_TRUE(at_edge.has_value());
  // The icon is as wide as the row is high and centred on its time, so its left edge may be half a
  // side before the padding but no further. With a side of 22 that is pad - 11.
  EXPECT_GE(*at_edge, float(area_x() + pad - side / 2));
  h.move({x_of(2.0), row_y(1)});
  frame();
  const auto further = ghost_x();
  ASSERT_TRUE(further.has_value());
  EXPECT_GT(*further, *at_edge);
  h.click();
  frame();
  h.key_up(Key::Left_Shift);
  frame();
  const auto& lane = node->parameter_automation.at(index).lanes[0].keys;
  // The earlier hover at the edge must not have added anything: the one key comes from the click.
  ASSERT_EQ(lane.size(), 1u);
  EXPECT_NEAR(lane[0]->position, 2.0, 1.0 / state()->zoom[0]);
}

// ---------------------------------------------------------------- dragging and view

TEST_F(Key_Rows_Test, MovingKeysLeftStopsTheGroupAtTimeZero) {
  auto [node, index] = add_number(1);
  const auto keys = keys_at(node, index, 0, {{0.5, 0.5}, {1.5, 0.5}});
  open_first_node();
  state()->selection.selected = {keys[0], keys[1]};
  h.move({x_of(0.5), row_y(1)});
  frame();
  h.press();
  frame();
  // The pointer goes 280 px left in four steps, which takes the group past the point where its
  // first key reaches zero.
  for (int i = 1; i <= 4; ++i) {
    h.move({x_of(0.5) - 70 * i, row_y(1)});
    frame();
  }
  h.release();
  frame();
  // The first key has only 0.5 s of room, so the whole group moves by that much: 1.5 - 0.5 = 1.0.
  // The gap of 1 s between the keys is kept.
  EXPECT_EQ(keys[0]->position, 0.0);
  EXPECT_EQ(keys[1]->position, 1.0);
}

// A dragged key stays under the pointer from the press on: the pixels the
// drag protection holds back are made up when the drag begins.
TEST_F(Key_Rows_Test, ADraggedKeyFollowsThePointerFromThePress) {
  struct Case {
    const char* what;
    double start;               // the key's time, a press of its own for each case
    std::vector<int32_t> path;  // the pointer's x from the press, one frame each
  };
  // Path entries are offsets from the press, not steps from the last position, so only the last
  // entry decides where the key ends. In the third case that is 70 px left of the press, whatever
  // came before.
  const Case cases[] = {{"one quick step, then the release", 1.0, {70}},
                        {"creeping out of the protection", 2.0, {2, 4, 6, 70}},
                        {"out and back past the press", 3.0, {35, -70}}};
  auto [node, index] = add_number(1);
  std::vector<curve::Key*> keys;
  // Each case has its own key in the same lane; the automation is made by the first call and
  // reused by the later ones.
  for (const Case& c : cases) keys.push_back(keys_at(node, index, 0, {{c.start, 0.5}})[0]);
  open_first_node();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const int32_t press_x = x_of(c.start);
    h.move({press_x, row_y(1)});
    hover_frames(2);
    h.press();
    frame();
    for (const int32_t dx : c.path) {
      h.move({press_x + dx, row_y(1)});
      frame();
    }
    h.release();
    frame();
    // Turns the last pixel offset into seconds by dividing by the display scale and the zoom.
    // Adding it to the start time, not to the pressed pixel's time, keeps the rounding of press_x
    // out of the result.
    const double want = c.start + double(c.path.back()) / h.ctx->style.scale / state()->zoom[0];
    // The tolerance is far below one pixel, so losing even the few pixels held back by the drag
    // protection would fail.
    EXPECT_NEAR(keys[i]->position, want, 1e-9) << c.what;
  }
}

TEST_F(Key_Rows_Test, RubberBandSelectsTheKeysItTouchesAndCtrlAddsToTheSelection) {
  auto [node, index] = add_number(1);
  const auto keys = keys_at(node, index, 0, {{1.0, 0.5}, {2.0, 0.5}, {3.0, 0.5}});
  open_first_node();
  const auto band = [&](double from, double to) {
    // Starts 30 px below the row's middle, so outside the 22 px row, where the press does not hit
    // a marker. The move then ends 5 px above the middle, so the rectangle crosses the markers.
    h.move({x_of(from), row_y(1) + 30});
    frame();
    h.press();
    frame();
    h.move({x_of(to), row_y(1) - 5});
    frame();
    frame();
    h.release();
    frame();
  };
  band(1.5, 2.5);
  EXPECT_EQ(state()->selection.selected, (std::unordered_set<curve::Key*>{keys[1]}));
  h.key_down(Key::Left_Ctrl);
  // The band from 2.8 to 3.2 touches only the third key; the second stays selected because Ctrl is
  // held.
  band(2.8, 3.2);
  h.key_up(Key::Left_Ctrl);
  frame();
  EXPECT_EQ(state()->selection.selected, (std::unordered_set<curve::Key*>{keys[1], keys[2]}));
  band(0.5, 0.6);  // touches nothing: the selection empties
  EXPECT_TRUE(state()->selection.selected.empty());
}

TEST_F(Key_Rows_Test, ScalingFactorStaysFiniteAndPositive) {
  struct Case {
    double d, dx, factor;
  };
  // The expected values fit one rule: d is raised to at least 60 and then divided by itself less
  // dx, with a divisor of at least 1. So 30 and 1 give 60 / 59, while 0 and 100 would divide by
  // -40 and give 60 / 1 instead.
  const Case cases[] = {{30, 1, 60.0 / 59.0}, {120, 1, 120.0 / 119.0}, {120, -10, 120.0 / 130.0},
                        {0, 100, 60.0},       {60, 60, 60.0},          {-500, 30, 60.0 / 30.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(key_scale_factor(c.d, c.dx), c.factor) << c.d << " " << c.dx;
  // The factor is 1 plus the first argument over the second, and not less than 0.1. Here 1 - 400 /
  // 400 would be 0, which would collapse the zoom; 40 over 400 gives 1.1.
  EXPECT_EQ(wheel_zoom_factor(-400, 400), 0.1);
  EXPECT_EQ(wheel_zoom_factor(-4000, 300), 0.1);
  EXPECT_EQ(wheel_zoom_factor(40, 400), 1.1);
}

TEST_F(Key_Rows_Test, CtrlWheelZoomsTimeAroundTheMouse) {
  frame();
  const qui::Vec2i mouse{area_x() + 300, 200};
  h.move(mouse);
  frame();
  // The time under the pointer is worked out from the current pan and zoom, so comparing it before
  // and after shows that the pan was corrected along with the zoom.
  const double before = time_at(mouse[0]);
  const double zoom = state()->zoom[0];
  h.key_down(Key::Left_Ctrl);
  h.wheel(0, 2);
  frame();
  h.key_up(Key::Left_Ctrl);
  EXPECT_GT(state()->zoom[0], zoom);
  EXPECT_NEAR(time_at(mouse[0]), before, 1e-9);
}

TEST_F(Key_Rows_Test, HintsListTheGesturesOnceInOrder) {
  frame();
  h.move({area_x() + 300, 300});
  frame();
  std::vector<std::string> seen;
  for (const auto& item : status_bar_items) seen.push_back(fmt::format("{} {}", item.gesture, item.action));
  // Comparing the whole list checks the order and also that no hint appears twice.
  EXPECT_EQ(seen, (std::vector<std::string>{"Shift+Click Create New Key", "Ctrl+Click Select Multiple",
                                            "Ctrl+MouseWheel Zoom Horizontally", "MiddleClick Pan"}));
}

// ---------------------------------------------------------------- curve editor

class Curve_Editor_Test : public Key_Rows_Test {
 protected:
  // Filled in by SetUp. The key pointers refer to keys held by the node's lane, so they show what
  // the editor did to them.
  graph::Node* node = nullptr;
  int64_t index = 0;
  std::vector<curve::Key*> keys;
  void SetUp() override {
    Key_Rows_Test::SetUp();
    std::tie(node, index) = add_number(1);
    keys = keys_at(node, index, 0, {{0.5, 0.25}, {1.5, 0.95}});
    // The lane is made visible and the editor switched on before the first frames run, so that the
    // keys body is already laid out when a test starts.
    node->parameter_automation.at(index).lanes[0].visible = true;
    state()->curve_editor = true;
    open_first_node();
  }
  // The curve editor's body and value band as the panel lays them out.
  qui::Rect body() const {
    // The rectangle is there only after a frame has been drawn with the curve editor on, so this
    // must not be called before one.
    const qui::Rect r = rects.at("timeline/keys_body");
    return r;
  }
  double band_y(double v) {
    // Screen y grows downwards, so value 1 is at the band's top, y0, and value 0 at y0 + h. The
    // band is read anew each time because it changes with zoom and pan.
    const Curve_Band b = curve_band(state(), body());
    return b.y0 + (1 - v) * b.h;
  }
};

TEST_F(Curve_Editor_Test, TicksFollowTheVerticalZoom) {
  struct Case {
    double zoom;
    int ticks;
  };
  // The count changes exactly at 1.25: 1.249 still gives 7. It also has a ceiling, as zooms of 20
  // and 500 both give 121.
  for (const Case c : {Case{0.5, 7}, Case{1, 7}, Case{1.249, 7}, Case{1.25, 13}, Case{3, 25}, Case{20, 121},
                       Case{500, 121}})
    EXPECT_EQ(curve_tick_count(c.zoom), c.ticks) << c.zoom;
}

TEST_F(Curve_Editor_Test, RegistersTheBodyAndDrawsEveryLaneWithKeys) {
  frame();
  ASSERT_TRUE(rects.contains("timeline/keys_body"));
  EXPECT_EQ(state()->curve_lanes.size(), 1u);
  EXPECT_EQ(state()->visible_keys.size(), 2u);
}

TEST_F(Curve_Editor_Test, ValueDragStopsTheGroupAtTheTop) {
  frame();
  state()->selection.selected = {keys[0], keys[1]};
  const qui::Rect b = body();
  h.key_down(Key::Left_Ctrl);
  h.key_down(Key::Left_Shift);
  h.move({b.x + b.w - 5, b.y + b.h - 5});
  frame();
  h.press();
  frame();
  // The press is made in a corner of the body instead of on a key, so the selection and the
  // dragging state are set by hand for the group to be what moves.
  state()->selection.selected = {keys[0], keys[1]};
  state()->selection.dragging = true;
  h.move({b.x + b.w - 5, b.y + 5});
  frame();
  h.release();
  h.key_up(Key::Left_Ctrl);
  h.key_up(Key::Left_Shift);
  frame();
  // The upper key has 1 - 0.95 = 0.05 of room, and that limits the whole group, so the lower key
  // ends at 0.30 although the pointer crossed nearly the full height.
  EXPECT_DOUBLE_EQ(keys[1]->value, 1.0);
  EXPECT_DOUBLE_EQ(keys[0]->value, 0.25 + 0.05);
  EXPECT_EQ(keys[0]->position, 0.5);  // no time drag with Ctrl+Shift
}

// In the curve editor a key dragged up follows the pointer in value from the
// press on, the first pixels included.
TEST_F(Curve_Editor_Test, AKeyDraggedInValueFollowsThePointerFromThePress) {
  frame();
  const qui::Vec2i press{x_of(0.5), int32_t(std::lround(band_y(0.25)))};
  h.move(press);
  hover_frames(2);
  h.press();
  frame();
  // The offsets count from the press: two tiny moves, then 30 px up in total.
  for (const int32_t dy : {-2, -4, -30}) {
    h.move({press[0], press[1] + dy});
    frame();
  }
  h.release();
  frame();
  // The full 30 px count, divided by the band's height to give a value. The small moves are
  // neither lost nor added on top.
  EXPECT_NEAR(keys[0]->value, 0.25 + 30.0 / curve_band(state(), body()).h, 1e-9);
  EXPECT_EQ(keys[0]->position, 0.5);
  EXPECT_EQ(keys[1]->value, 0.95) << "only the pressed key was selected";
}

TEST_F(Curve_Editor_Test, TenWheelNotchesOutShrinkTheBandTenfoldAndEverythingStaysFinite) {
  frame();
  const qui::Rect b = body();
  // The pivot is a third of the way down, not in the middle, so a zoom around the body's centre
  // would not pass.
  const qui::Vec2i pivot{b.x + b.w / 2, b.y + b.h / 3};
  h.move(pivot);
  frame();
  const double zoom = state()->zoom[1];
  const Curve_Band band = curve_band(state(), b);
  // This is band_y the other way round: it gives the value under the pivot's y.
  const double value_at_pivot = 1 - double(pivot[1] - band.y0) / band.h;
  h.wheel(0, -10);
  frame();
  EXPECT_NEAR(state()->zoom[1], zoom * 0.1, 1e-12);
  const Curve_Band after = curve_band(state(), b);
  // The tolerance is two pixels expressed in value; it is divided by the new height because the
  // band is now much smaller.
  EXPECT_NEAR(1 - double(pivot[1] - after.y0) / after.h, value_at_pivot, 2.0 / after.h);
  // Ten more rounds would shrink the zoom by ten powers of ten if nothing stopped it, so this
  // reaches the lower limit and shows that the layout still yields finite numbers there.
  for (int i = 0; i < 10; ++i) {
    h.wheel(0, -10);
    frame();
  }
  EXPECT_GE(state()->zoom[1], CURVE_ZOOM_MIN);
  for (const auto& r : h.records) {
    EXPECT_TRUE(std::isfinite(r.rect.x) && std::isfinite(r.rect.y) && std::isfinite(r.rect.w) &&
                std::isfinite(r.rect.h));
  }
  for (const curve::Key* k : keys) EXPECT_TRUE(std::isfinite(k->value));
}

TEST_F(Curve_Editor_Test, DoubleClickOnACurveAddsAKeyOnIt) {
  frame();
  const double t = 1.0;
  const int32_t x = area_x() + int32_t(t * state()->zoom[0] - state()->pan[0]);
  std::vector<curve::Key*> before(keys.begin(), keys.end());
  // Worked out before the double click, as the new key would become part of the curve. The time
  // 1.0 lies between the keys at 0.5 and 1.5.
  const double v = curve::evaluate_keys_array(before, curve::Key_Loop_Mode::None, t, 0);
  h.move({x, int32_t(std::lround(band_y(v)))});
  frame();
  h.click();
  frame();
  h.click();
  frame();
  const auto& lane = node->parameter_automation.at(index).lanes[0].keys;
  ASSERT_EQ(lane.size(), 3u);
  // The new key sits between the two old ones, hence index 1. Time and value both get some
  // tolerance because the pointer can only be on whole pixels.
  EXPECT_NEAR(lane[1]->position, t, 1.0 / state()->zoom[0]);
  EXPECT_NEAR(lane[1]->value, v, 0.02);
}

TEST_F(Curve_Editor_Test, HandlesShowOnlyTowardsBezierSegments) {
  curve::Key k[3]{};
  curve::Key* keys[] = {&k[0], &k[1], &k[2]};
  k[0].tangents[0].mode = curve::Tangent_Mode::Linear;  // segment 0 -> 1
  k[1].tangents[0].mode = curve::Tangent_Mode::Bezier;  // segment 1 -> 2
  k[2].tangents[0].mode = curve::Tangent_Mode::Bezier;  // nothing after the last key
  struct Case {
    size_t key;
    int side;
    bool shown;
  };
  // Side 0 looks towards the previous key and side 1 towards the next. The mode of a segment is
  // stored in the key it starts from, so key 2 shows its side 0 because key 1 is Bezier, and its
  // own mode has no effect. Index 3 is past the end and must give false.
  const Case cases[] = {{0, 0, false}, {0, 1, false}, {1, 0, false}, {1, 1, true},
                        {2, 0, true},  {2, 1, false}, {3, 0, false}};
  for (const Case& c : cases) EXPECT_EQ(key_shows_handle(keys, c.key, c.side), c.shown) << c.key << " " << c.side;
}

}  // namespace
