// The parameter row: override cycler and its confirmation, label and menu,
// reset, favourite and bounds buttons, and the randomised list's cells.
#include <gtest/gtest.h>

#include <cmath>

#include "curve/curve.h"
#include "graph/automation.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "kit_node.h"
#include "qui/layout.h"
#include "qui/renderer/font.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace {

using namespace qui;
using namespace qui_graph_parameters;
using graph::Parameter_Override;

// This is the middle of the 22 by 22 cycler cell at the row's left edge, and LABEL at x 60 falls
// in the 184 wide label cell that follows it, which covers x 22 to 206.
constexpr Vec2i CYCLER{11, 11};
constexpr Vec2i LABEL{60, 11};
// A one-value row: cycler 22 and label 184 without a gap, then spacing 8 and
// the value cells 4, 126, 4, 126 (spacing 8 each): the 66 wide cell of the
// three buttons starts at 506, in columns 21, 21 and 22 wide.
constexpr Vec2i RESET{516, 11};
// The star's column runs from 506 + 21 = 527 to 548, so 538 is its middle. The bounds button takes
// the last 22 pixels, 548 to 570, with its middle near 560.
constexpr Vec2i STAR{538, 11};
constexpr Vec2i BOUNDS{560, 11};

enum class Action { Click, Right_Click, Shift_Click };

// None falls through to the default branch and leaves the node as the fixture made it, since a
// fresh parameter has no override.
void set_state(Node_Kit* node, int64_t index, Parameter_Override state) {
  switch (state) {
    case Parameter_Override::Automation: graph::add_parameter_automation(node, index); break;
    case Parameter_Override::Pin: graph::add_parameter_pin(node, index); break;
    case Parameter_Override::Randomization:
      graph::add_parameter_randomization(node, index);
      // This differs on purpose from the full range {0, 1}. The table's Shift+Click on an already
      // randomised parameter ends in the same state, so only a range that goes back to {0, 1}
      // shows that the click did anything.
      node->parameter_randomization[index][0] = {0.25, 0.5};
      break;
    default: break;
  }
}

// Shift goes down before the click and comes up after it, so it is held through the whole click,
// while later clicks on the same fixture are plain ones again.
void act(Row_Fixture& f, int64_t index, Vec2i at, Action action) {
  if (action == Action::Shift_Click) f.h.key_down(Key::Left_Shift);
  f.click_row(index, at, action == Action::Right_Click ? Mouse_Button::Right : Mouse_Button::Left);
  if (action == Action::Shift_Click) f.h.key_up(Key::Left_Shift);
}

struct Cycle_Case {
  Parameter_Override from;
  Action action;
  Parameter_Override to;
};

class Cycler : public testing::TestWithParam<Cycle_Case> {};

TEST_P(Cycler, OneClickStepsTheOverride) {
  const Cycle_Case& c = GetParam();
  Row_Fixture f;
  set_state(f.node, K_AMOUNT, c.from);
  act(f, K_AMOUNT, CYCLER, c.action);
  EXPECT_EQ(graph::get_parameter_override(f.node, K_AMOUNT), c.to);
  // An automation set up by set_state has no keys, so leaving it erases nothing and the change is
  // made without a question.
  EXPECT_FALSE(f.dialogs.show);
  if (c.to == Parameter_Override::Randomization) {
    for (const auto& range : f.node->parameter_randomization.at(K_AMOUNT))
      EXPECT_EQ(range, (std::array<double, 2>{0, 1}));
  }
}

using O = Parameter_Override;
// The twelve cases are four states by three actions. A click goes None, Automation, Pin, None, and
// a right click goes round the other way. Shift+Click ends in Randomization from wherever it
// starts. Randomization is outside the ring: a click leaves it for None, a right click for
// Automation.
INSTANTIATE_TEST_SUITE_P(
    Table, Cycler,
    testing::Values(Cycle_Case{O::None, Action::Click, O::Automation}, Cycle_Case{O::None, Action::Right_Click, O::Pin},
                    Cycle_Case{O::None, Action::Shift_Click, O::Randomization},
                    Cycle_Case{O::Automation, Action::Click, O::Pin},
                    Cycle_Case{O::Automation, Action::Right_Click, O::None},
                    Cycle_Case{O::Automation, Action::Shift_Click, O::Randomization},
                    Cycle_Case{O::Pin, Action::Click, O::None},
                    Cycle_Case{O::Pin, Action::Right_Click, O::Automation},
                    Cycle_Case{O::Pin, Action::Shift_Click, O::Randomization},
                    Cycle_Case{O::Randomization, Action::Click, O::None},
                    Cycle_Case{O::Randomization, Action::Right_Click, O::Automation},
                    Cycle_Case{O::Randomization, Action::Shift_Click, O::Randomization}));

TEST(CyclerIcon, ShowsTheStateAndRegistersTheTourRect) {
  Row_Fixture f;
  const uint32_t icons = uint32_t(Texture_Id::Icons);
  // The count is compared between frames and not with a fixed number, because the row draws other
  // icons too. It has to be read after the frame it is meant for.
  auto icon_count = [&] { return f.h.with_texture(icons).size(); };
  f.row_frame(K_AMOUNT);
  const size_t with_cycler = icon_count();
  EXPECT_TRUE(f.tour_rects.contains("node_details/first_cycle_button"));
  EXPECT_EQ(f.tour_rects.at("node_details/first_cycle_button"), (Rect{0, 0, 22, 22}));
  EXPECT_TRUE(f.tour_rects.contains("node_details/first_parameter_name"));
  EXPECT_TRUE(f.tour_rects.contains("node_details/first_reset_icon"));

  // A parameter that forbids overrides keeps its label where it was.
  f.row_frame(K_FIXED);
  // One icon fewer means that only the cycler is gone and the icons of the other buttons are still
  // drawn.
  EXPECT_EQ(icon_count(), with_cycler - 1);
  ASSERT_NE(f.h.text("fixed"), nullptr);
  const float fixed_x = f.h.text("fixed")->pen.x;
  f.row_frame(K_AMOUNT);
  ASSERT_NE(f.h.text("amount"), nullptr);
  // An exact match of the pen positions shows that the cycler's 22 pixels stay reserved when no
  // cycler is drawn, so the labels of a list line up.
  EXPECT_EQ(fixed_x, f.h.text("amount")->pen.x);
  // So does a read-only row.
  f.row_frame(K_AMOUNT, {Widget_Opt::No_Interact});
  EXPECT_EQ(icon_count(), with_cycler - 1);
}

// Two keys in one lane erase keys: asked first.
// The cycler's tooltip, shown after the pointer rests on it, is wide enough
// for its heading, and its rows for their lines.
TEST(CyclerIcon, TheTooltipHoldsItsWholeLines) {
  Row_Fixture f;
  f.h.move(CYCLER);
  for (int i = 0; i < 60; i++) f.row_frame(K_AMOUNT);  // a second at rest
  const std::string_view heading = "Cycles the override state for this parameter:";
  const ui_harness::Text_Record* t = f.h.text(heading);
  ASSERT_NE(t, nullptr);
  // The window the heading starts in: the tooltip.
  const Window* tooltip = nullptr;
  for (const auto& [id, w] : f.h.ctx->window_state) {
    const Rect r = w->rect;
    if (r.x <= t->pen.x && t->pen.x < r.x + r.w && r.y <= t->pen.y && t->pen.y <= r.y + r.h) tooltip = w;
  }
  ASSERT_NE(tooltip, nullptr);
  // Finding the heading among the drawn texts does not prove that it fits. Its right end is
  // therefore measured in the font it was drawn with and held against the right edge of the
  // window.
  const float width = qui_renderer::measure_text_width(t->font, heading);
  EXPECT_LE(t->pen.x + width, float(tooltip->rect.x + tooltip->rect.w)) << "the heading is cut by the tooltip";
  EXPECT_NE(f.h.text("Shift+Click to activate"), nullptr) << "the last line is cut";
}

TEST(CyclerDialog, AsksBeforeErasingKeysAndCancelLeavesAllAsItWas) {
  // The answer is the index of the pressed button, so 1 is Cancel and 0 is Continue. Each answer
  // gets its own fixture, because Continue changes the node for good.
  for (int64_t answer : {1, 0}) {
    Row_Fixture f;
    graph::add_parameter_automation(f.node, K_PAIR);
    // Both keys go into lane 0 at different positions. One lane with two keys is enough for the
    // question, even though the other lane of the pair stays empty.
    graph::add_automation_key(f.node, K_PAIR, 0, 1.0);
    graph::add_automation_key(f.node, K_PAIR, 0, 2.0);
    act(f, K_PAIR, CYCLER, Action::Click);
    ASSERT_TRUE(f.dialogs.show);
    EXPECT_EQ(f.dialogs.title, "Switch From Timeline Override");
    EXPECT_EQ(f.dialogs.header, "Are you sure you want to switch this parameter from timeline override?");
    EXPECT_EQ(f.dialogs.message,
              "Switching from timeline override will erase all the keys on the timeline for this parameter.");
    EXPECT_EQ(f.dialogs.icon, "popup_warning");
    ASSERT_EQ(f.dialogs.buttons.size(), 2u);
    EXPECT_EQ(f.dialogs.buttons[0], "Continue");
    EXPECT_EQ(f.dialogs.buttons[1], "Cancel");
    // Asking must not change anything yet: the override is switched by the callback and not by the
    // click that opened the dialog.
    EXPECT_EQ(graph::get_parameter_override(f.node, K_PAIR), O::Automation);
    f.dialogs.callback(f.dialogs.user_data, answer);
    // Continue goes on to Pin, the state a plain click reaches from Automation when there is no
    // question to ask.
    EXPECT_EQ(graph::get_parameter_override(f.node, K_PAIR), answer == 0 ? O::Pin : O::Automation);
    if (answer == 1) {
      // The lanes are read only after Cancel. After Continue the parameter is a pin and there is
      // no automation left to look up.
      EXPECT_EQ(f.node->parameter_automation.at(K_PAIR).lanes[0].keys.size(), 2u);
    }
  }
}

TEST(CyclerDialog, TheAnswerActsOnTheNodesThatAreThereWhenItComes) {
  // The question outlives the frame it was asked in: by the answer its node
  // may be gone, or stand again as another record under the same id (an
  // undo rebuilds the graph so).
  for (const bool restored : {false, true}) {
    SCOPED_TRACE(restored ? "restored" : "deleted");
    Row_Fixture f;
    graph::add_parameter_automation(f.node, K_PAIR);
    graph::add_automation_key(f.node, K_PAIR, 0, 1.0);
    graph::add_automation_key(f.node, K_PAIR, 0, 2.0);
    act(f, K_PAIR, CYCLER, Action::Click);
    ASSERT_TRUE(f.dialogs.show);
    // The id has to be taken before the node is removed, as it is the only link between the old
    // record and the one that replaces it.
    const uint64_t id = f.node->id;
    graph::remove_node(f.graph, f.node);
    // Clearing the pointer keeps the rest of the test from reaching the removed node through the
    // fixture.
    f.node = nullptr;
    graph::Node* again = nullptr;
    if (restored) {
      again = graph::new_node(&f.kit.registry, graph::type_of<Node_Kit>());
      // The id is set while the node is not yet in a graph, hence the null graph. It then enters
      // the graph already carrying the id the dialog was opened for.
      graph::set_node_id(nullptr, again, id);
      ASSERT_TRUE(graph::add_node_without_selecting(f.graph, again));
      graph::add_parameter_automation(again, K_PAIR);
    }
    f.dialogs.callback(f.dialogs.user_data, 0);  // "Continue"
    if (restored) {
      // The new record has a different address but the same id, so reaching Pin here shows that
      // the answer finds its node by id at the time it comes.
      EXPECT_EQ(graph::get_parameter_override(again, K_PAIR), O::Pin);
    }
    // The fixture's node was the only one in the graph. In the deleted case the answer must find
    // nothing to act on and leave the graph empty.
    EXPECT_EQ(f.graph->nodes.size(), restored ? 1u : 0u);
  }
}

TEST(CyclerDialog, OneKeyInEachLaneChangesAtOnce) {
  Row_Fixture f;
  graph::add_parameter_automation(f.node, K_RGBA);
  // Component -1 addresses all lanes at once. The parameter then has four keys in total but no
  // lane has two, so it is the count per lane that decides about the question, not the sum.
  graph::add_automation_key(f.node, K_RGBA, -1, 1.0);  // one key in each of four lanes
  act(f, K_RGBA, CYCLER, Action::Click);
  EXPECT_FALSE(f.dialogs.show);
  EXPECT_EQ(graph::get_parameter_override(f.node, K_RGBA), O::Pin);
}

// In a frame nested in the render step the change, which frees the
// automation the step may be reading, waits for the first frame after it.
TEST(CyclerDialog, AChangeDuringTheRenderStepIsMadeInTheFrameAfterIt) {
  Row_Fixture f;
  graph::add_parameter_automation(f.node, K_RGBA);
  graph::add_automation_key(f.node, K_RGBA, -1, 1.0);
  // The flag is set before the click, so the press and the release both happen in nested frames.
  f.h.ctx->nested_frame = true;
  act(f, K_RGBA, CYCLER, Action::Click);
  // A second nested frame shows that the change waits for the flag to clear and is not simply made
  // one frame later.
  f.row_frame(K_RGBA);
  EXPECT_EQ(graph::get_parameter_override(f.node, K_RGBA), O::Automation);
  f.h.ctx->nested_frame = false;
  f.row_frame(K_RGBA);
  EXPECT_EQ(graph::get_parameter_override(f.node, K_RGBA), O::Pin);
}

// With the option on, switching to automation also places keys. Both lanes of the pair must hold
// exactly one, at the current time of the parameter context, so neither component is left without
// a key.
TEST(CyclerDialog, AddKeyOnTimelineOverrideKeysEveryComponentAtTheTime) {
  Row_Fixture f;
  f.pctx.add_key_on_timeline_override = true;
  act(f, K_PAIR, CYCLER, Action::Click);
  ASSERT_EQ(graph::get_parameter_override(f.node, K_PAIR), O::Automation);
  const graph::Automation& a = f.node->parameter_automation.at(K_PAIR);
  for (int lane = 0; lane < 2; ++lane) {
    ASSERT_EQ(a.lanes[size_t(lane)].keys.size(), 1u);
    EXPECT_DOUBLE_EQ(a.lanes[size_t(lane)].keys[0]->position, f.pctx.time);
  }
}

TEST(Label, RightClickOpensTheMenu) {
  Row_Fixture f;
  act(f, K_AMOUNT, LABEL, Action::Right_Click);
  Window* menu = f.window("#context_menu", K_AMOUNT);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->open);
  // The entries are looked up in a frame drawn after the click, once the menu is known to be open.
  f.row_frame(K_AMOUNT);
  ASSERT_NE(f.h.text("Rename"), nullptr);
  ASSERT_NE(f.h.text("Copy"), nullptr);
  EXPECT_NE(f.h.text("Set Bounds"), nullptr);
}

// Two clicks in a row on the same spot make the double click. The text is then typed without
// another click into the box, so this also covers the box taking the focus by itself.
TEST(Label, DoubleClickRenamesIntoTheLabelOverride) {
  Row_Fixture f;
  // The box takes the keys at once.
  f.click_row(K_AMOUNT, LABEL);
  f.click_row(K_AMOUNT, LABEL);
  f.row_frame(K_AMOUNT);
  f.h.type("Fuel");
  f.row_frame(K_AMOUNT);
  f.h.tap(Key::Return);
  f.row_frame(K_AMOUNT);
  f.row_frame(K_AMOUNT);
  EXPECT_EQ(f.node->parameter_label_overrides.at(K_AMOUNT), "Fuel");
  EXPECT_NE(f.h.text("Fuel"), nullptr);
  // The rename state is kept outside the node. An id of 0 means that no row is being renamed, so
  // the finished rename must put it back.
  EXPECT_EQ(rename_state.id, 0u);
}

TEST(Label, AnEmptyRenameRemovesTheOverride) {
  Row_Fixture f;
  f.node->parameter_label_overrides[K_AMOUNT] = "";
  f.row_frame(K_AMOUNT);
  // The rename is started by writing the state directly instead of double clicking. The id must be
  // the hash of "#rename" in the scope of this very row, or the row would not take it for its own.
  rename_state.id = hash_label(f.row_scope(K_AMOUNT), "#rename");
  rename_state.focus = true;
  f.row_frame(K_AMOUNT);
  f.h.tap(Key::Return);
  f.row_frame(K_AMOUNT);
  f.row_frame(K_AMOUNT);
  // The entry itself has to go, not just its text, so that the label falls back to the parameter's
  // own name.
  EXPECT_FALSE(f.node->parameter_label_overrides.contains(K_AMOUNT));
  EXPECT_NE(f.h.text("amount"), nullptr);
}

// Each kind gets its own fixture so that no menu stays open from the one before. Copy is expected
// for all six kinds, which shows that the menu did open where Set Bounds is absent.
TEST(Label, SetBoundsIsOnlyOfferedForNumericKinds) {
  for (int64_t index : {K_AMOUNT, K_RGB, K_DIMS, K_FLAG, K_MODE, K_TEXT}) {
    Row_Fixture f;
    act(f, index, LABEL, Action::Right_Click);
    f.row_frame(index);
    const bool numeric = index == K_AMOUNT || index == K_RGB || index == K_DIMS;
    EXPECT_EQ(f.h.text("Set Bounds") != nullptr, numeric) << index;
    EXPECT_NE(f.h.text("Copy"), nullptr) << index;
  }
}

// The four flags before the last set up the row and the click; the last is the expected outcome.
// The name becomes the suffix of the test's name.
struct Reset_Case {
  const char* name;
  bool off_default;
  bool bounds_override;
  bool other_override;
  bool shift;
  bool enabled;
};

class ResetButton : public testing::TestWithParam<Reset_Case> {};

// The button's state is judged by what a click does. The default of the amount is 0.25, so 0.75 is
// the value a disabled button must leave standing.
TEST_P(ResetButton, EnabledOnlyWhenTheClickWouldChangeSomething) {
  const Reset_Case& c = GetParam();
  Row_Fixture f;
  if (c.off_default) f.node->amount = 0.75;
  if (c.bounds_override) f.node->bounds_overrides[K_AMOUNT] = {0, 2};
  if (c.other_override) graph::add_parameter_automation(f.node, K_AMOUNT);
  if (c.shift) f.h.key_down(Key::Left_Shift);
  f.click_row(K_AMOUNT, RESET);
  if (c.enabled) {
    EXPECT_EQ(f.node->amount, 0.25);
    // A plain click resets the value and keeps the bounds override; with Shift the override goes
    // as well. In OffDefaultBoundsNoShift the amount goes from 0.75 to 0.25 and {0, 2} stays.
    EXPECT_EQ(f.node->bounds_overrides.contains(K_AMOUNT), c.bounds_override && !c.shift);
  } else {
    EXPECT_EQ(f.node->amount, c.off_default ? 0.75 : 0.25);
    EXPECT_EQ(f.node->bounds_overrides.contains(K_AMOUNT), c.bounds_override);
  }
}

// A bounds override counts as something to reset only while Shift is held, which sets
// BoundsNoShift apart from BoundsShift. Another override on the parameter disables the button in
// either case, even when the value is off its default.
INSTANTIATE_TEST_SUITE_P(Cases, ResetButton,
                         testing::Values(Reset_Case{"AtDefault", false, false, false, false, false},
                                         Reset_Case{"OffDefault", true, false, false, false, true},
                                         Reset_Case{"UnderOverride", true, false, true, false, false},
                                         Reset_Case{"BoundsNoShift", false, true, false, false, false},
                                         Reset_Case{"BoundsShift", false, true, false, true, true},
                                         Reset_Case{"OffDefaultBoundsNoShift", true, true, false, false, true},
                                         Reset_Case{"ShiftUnderOverride", false, true, true, true, false}),
                         [](const auto& i) { return std::string(i.param.name); });

// The drawn value is random, so only its limits can be checked. They are those of the stored
// override, 2 to 3.
TEST(ResetButton, CtrlShiftRandomisesInsideTheBounds) {
  Row_Fixture f;
  f.node->bounds_overrides[K_WIDE] = {2, 3};
  f.h.key_down(Key::Left_Ctrl);
  f.h.key_down(Key::Left_Shift);
  f.click_row(K_WIDE, RESET);
  EXPECT_GE(f.node->wide, 2.0);
  EXPECT_LE(f.node->wide, 3.0);
}

TEST(FavouriteAndBounds, StarTogglesTheEntryAndTheBoundsButtonNeedsAnOverride) {
  Row_Fixture f;
  f.click_row(K_AMOUNT, STAR);
  EXPECT_TRUE(f.node->parameter_favorites.at(K_AMOUNT));
  f.click_row(K_AMOUNT, STAR);
  // The second click erases the entry and does not store false, so the map holds only the
  // parameters that are favourites.
  EXPECT_FALSE(f.node->parameter_favorites.contains(K_AMOUNT));

  f.click_row(K_AMOUNT, BOUNDS);
  Window* w = f.window("Set Parameter Bounds", K_AMOUNT);
  // Both outcomes mean that nothing opened: the window was never created, or it exists and is
  // closed.
  EXPECT_TRUE(w == nullptr || !w->open);
  f.node->bounds_overrides[K_AMOUNT] = {0, 2};
  f.click_row(K_AMOUNT, BOUNDS);
  w = f.window("Set Parameter Bounds", K_AMOUNT);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->open);
}

TEST(RandomisedCells, RangeMapsThroughTheExponentAndResetWorksPerComponent) {
  Row_Fixture f;
  graph::add_parameter_randomization(f.node, K_PAIR);
  f.node->pair = {4, 7};
  Widget_Result r;
  f.frame([&] {
    random_range_slider(f.h.ctx, f.node, K_PAIR, 1);
    param_reset_random_buttons(f.h.ctx, f.node, K_PAIR, 0);
  });
  // The full range {0, 1} shows the bounds; the drawn text names both ends.
  EXPECT_NE(f.h.text("0"), nullptr);
  EXPECT_NE(f.h.text("10"), nullptr);

  // The reset of component 0 restores it alone.
  f.area = {0, 0, 60, 22};
  f.h.move({45, 11});
  // Three frames make one click: the pointer rests on the button, then the press, then the
  // release, each seen by a frame of its own.
  for (int i = 0; i < 3; ++i) {
    if (i == 1) f.h.press();
    if (i == 2) f.h.release();
    f.frame([&] { r = r | param_reset_random_buttons(f.h.ctx, f.node, K_PAIR, 0); });
  }
  // Component 0 goes from 4 to its default 1, and the 7 of component 1 must survive.
  EXPECT_EQ(f.node->pair, (std::array<double, 2>{1, 7}));

}

// A stored override past a fixed bound (as a file may hold one): the range
// slider spans the part of it within the fixed bounds, shows that end, and a
// drag to the right stops it there.
TEST(RandomisedCells, TheRangeStopsAtAFixedBoundUnderAStoredOverride) {
  Row_Fixture f;
  f.area = {0, 0, 200, 22};
  f.kit.param(K_HUNDRED).bounds_mode = 1;  // [0, 100], fixed
  f.node->bounds_overrides[K_HUNDRED] = {0, 200};
  graph::add_parameter_randomization(f.node, K_HUNDRED);
  // The reference is to the stored range itself, so the checks below see what the slider writes.
  std::array<double, 2>& range = f.node->parameter_randomization[K_HUNDRED][0];
  range = {0.25, 1};  // 50 to 200 in the stored range
  const auto slider = [&] { f.frame([&] { random_range_slider(f.h.ctx, f.node, K_HUNDRED, 0); }); };
  slider();
  EXPECT_NE(f.h.text("100"), nullptr);
  EXPECT_EQ(f.h.text("200"), nullptr);
  EXPECT_EQ(range, (std::array<double, 2>{0.25, 1})) << "shown, not changed";

  f.h.move({100, 11});
  slider();
  f.h.press();
  slider();
  // The pointer moves on in steps to twice the width of the area, far enough to push the range
  // beyond its end if nothing stopped it.
  for (int x = 120; x <= 400; x += 20) {
    f.h.move({x, 11});
    slider();
  }
  f.h.release();
  slider();
  ASSERT_LT(range[1], 1.0) << "the upper end was dragged past the fixed bound";
  // The stored end stays normalised to the override's 0 to 200, not to the fixed bounds, so the
  // value 100 is reached at 0.5, down from 1.
  EXPECT_DOUBLE_EQ(graph::normalized_to_value(range[1], 0, 200, 1), 100);
}

TEST(RandomisedCells, RandomiseDrawsInsideTheComponentsRange) {
  Row_Fixture f;
  f.area = {0, 0, 60, 22};
  graph::add_parameter_randomization(f.node, K_PAIR);
  f.node->pair = {4, 7};
  // A range of no width leaves the random draw a single possible result: 0.5 of the bounds 0 to 10
  // is 5. This makes the test repeatable, and the 7 of the other component shows that only
  // component 0 is drawn.
  f.node->parameter_randomization[K_PAIR][0] = {0.5, 0.5};
  f.h.move({15, 11});
  for (int i = 0; i < 3; ++i) {
    if (i == 1) f.h.press();
    if (i == 2) f.h.release();
    f.frame([&] { param_reset_random_buttons(f.h.ctx, f.node, K_PAIR, 0); });
  }
  EXPECT_DOUBLE_EQ(f.node->pair[0], 5.0);
  EXPECT_EQ(f.node->pair[1], 7.0);
}

}  // namespace
