// The value widgets: the normalised mapping they share, the widget of every
// value kind, bounds modes, linked pins, image sizes and their presets,
// enumerations and autokey.
#include <gtest/gtest.h>

#include <cmath>

#include "graph/automation.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "kit_node.h"
#include "qui/layout.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace {

using namespace qui;
using namespace qui_graph_parameters;

// Value cells of a one-row frame: the widget starts after the cycler (22)
// and label (184) plus one spacing (8): cells 4, 126, 4, 126, ... 8 apart.
constexpr int32_t CELL2_X = 226, CELL4_RIGHT = 498, CELL3_X = 360;

// One row is read in both directions: v lies in [lo, hi], p is the power, and t is where v sits
// between 0 and 1. A power of 1 is linear. With a power of 2 zero keeps its linear place and each
// side is bent away from it. On [-10, 30] zero sits at 10/40 = 0.25; -2.5 is a quarter of the way
// from zero to -10, whose root is 0.5, so it lies halfway between 0.25 and 0, at 0.125.
struct Map_Case {
  double v, lo, hi, p, t;
};

// Three pairs of functions must agree on every row, since a value normalised by one pair may be
// turned back by another. The ends of the range have to land on 0 and 1.
TEST(Mapping, SlidersRangesAndTheClipboardShareOneMap) {
  const Map_Case cases[] = {
      {0.5, 0, 1, 1, 0.5}, {0.5, 0, 1, 2, 0.70710678118654752}, {0, -1, 1, 1, 0.5},
      {-2.5, -10, 30, 2, 0.125}, {0, -10, 30, 2, 0.25}, {30, -10, 30, 2, 1}, {-10, -10, 30, 2, 0},
  };
  for (const Map_Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.v << " on [" << c.lo << ", " << c.hi << "] p " << c.p);
    EXPECT_NEAR(power_norm(c.v, c.lo, c.hi, c.p), c.t, 1e-12);
    EXPECT_NEAR(graph::value_to_normalized(c.v, c.lo, c.hi, c.p), c.t, 1e-12);
    EXPECT_NEAR(random_range_from_value(c.v, c.lo, c.hi, c.p), c.t, 1e-12);
    EXPECT_NEAR(power_denorm(c.t, c.lo, c.hi, c.p), c.v, 1e-9);
    EXPECT_NEAR(graph::normalized_to_value(c.t, c.lo, c.hi, c.p), c.v, 1e-9);
    EXPECT_NEAR(random_range_to_value(c.t, c.lo, c.hi, c.p), c.v, 1e-9);
  }
}

// Both limits are inclusive and apply to the start of the text, not to its right edge.
struct Shown {
  std::string text;
  int32_t min_x, max_x;  // where its pen lies
};
// The name becomes the test's suffix and index selects the parameter whose row is drawn.
struct Kind_Case {
  const char* name;
  int64_t index;
  std::vector<Shown> shown;
};

class WidgetByKind : public testing::TestWithParam<Kind_Case> {};

// Draws one row and looks up each expected text. A missing text ends the case at once, because the
// position checks read through the pointer.
TEST_P(WidgetByKind, DrawsTheKindsWidgetInItsCells) {
  const Kind_Case& c = GetParam();
  Row_Fixture f;
  f.row_frame(c.index);
  for (const Shown& s : c.shown) {
    const ui_harness::Text_Record* t = f.h.text(s.text);
    ASSERT_NE(t, nullptr) << s.text;
    EXPECT_GE(t->pen.x, s.min_x) << s.text;
    EXPECT_LE(t->pen.x, s.max_x) << s.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WidgetByKind,
    testing::Values(
        Kind_Case{"Real", K_AMOUNT, {{"0.25", CELL2_X, CELL4_RIGHT}}},
        Kind_Case{"Integer", K_COUNT, {{"2", CELL2_X, CELL4_RIGHT}}},
        Kind_Case{"Pair", K_PAIR, {{"X", 200, CELL2_X}, {"1", CELL2_X, CELL3_X}, {"Y", CELL3_X - 20, 380},
                                   {"2", 372, CELL4_RIGHT}}},
        Kind_Case{"IntegerTriple", K_ITRIPLE, {{"1", CELL2_X, CELL3_X}, {"3", 506, 640}}},
        Kind_Case{"Text", K_TEXT, {{"hello", 214, 700}}},
        Kind_Case{"Enumeration", K_MODE, {{"Soft", CELL2_X, CELL4_RIGHT}}},
        Kind_Case{"Buttons", K_MODE_BUTTONS, {{"Soft", CELL2_X, 317}, {"Medium", 317, 408}, {"Hard", 408, CELL4_RIGHT}}},
        Kind_Case{"Unknown", K_BOOLS, {{"[3]bool not yet implemented...", CELL2_X, CELL4_RIGHT}}},
        Kind_Case{"Dimensions", K_DIMS, {{"W", 200, CELL2_X}, {"1920", CELL2_X, CELL3_X}, {"1080p", 506, 606}}}),
    [](const auto& i) { return std::string(i.param.name); });

// The last argument picks the component: the pair holds 1 and 2, so component 1 shows "2". Text
// has no numeric component to show, hence the placeholder.
TEST(WidgetByKind, CompactEditorShowsQuestionMarksForText) {
  Row_Fixture f;
  f.frame([&] { param_value_widget(f.h.ctx, f.node, K_TEXT, 0); });
  EXPECT_NE(f.h.text("???"), nullptr);
  f.frame([&] { param_value_widget(f.h.ctx, f.node, K_PAIR, 1); });
  EXPECT_NE(f.h.text("2"), nullptr);
}

// typed is put into the node before the frame, and kept is what the node must hold after it.
struct Bounds_Case {
  const char* name;
  int64_t mode;
  double typed;
  bool viewport_active;
  double kept;
};

class BoundsModes : public testing::TestWithParam<Bounds_Case> {};

// The parameter's fixed bounds are 0 and 100. Mode 0 lets both ends pass, 1 holds both, 2 holds
// only the upper and 3 only the lower. So -5 stays -5 in mode 2 but becomes 0 in mode 3. Drawing
// the row is enough to pull a value back; no input is needed.
TEST_P(BoundsModes, TheSliderPullsBackOnlyWhatTheModeForbids) {
  const Bounds_Case& c = GetParam();
  Row_Fixture f;
  f.kit.param(K_HUNDRED).bounds_mode = c.mode;
  f.node->hundred = c.typed;
  // Set in every case, so the table also shows that a viewport id by itself does not suspend the
  // bounds; it must be the active widget too.
  f.pctx.viewport_id = 0x77;
  f.frame([&] {
    // Set inside the frame and ahead of the row, so that the row already sees the viewport as
    // active when it handles the value.
    if (c.viewport_active) f.h.ctx->active_id = 0x77;
    param_row(f.h.ctx, &f.pctx, f.node, K_HUNDRED);
  });
  EXPECT_EQ(f.node->hundred, c.kept);
}

INSTANTIATE_TEST_SUITE_P(Table, BoundsModes,
                         testing::Values(Bounds_Case{"BothFree", 0, 150, false, 150},
                                         Bounds_Case{"Neither", 1, 150, false, 100},
                                         Bounds_Case{"NeitherBelow", 1, -5, false, 0},
                                         Bounds_Case{"LowerFreeAbove", 2, 150, false, 100},
                                         Bounds_Case{"LowerFreeBelow", 2, -5, false, -5},
                                         Bounds_Case{"UpperFreeAbove", 3, 150, false, 150},
                                         Bounds_Case{"UpperFreeBelow", 3, -5, false, 0},
                                         Bounds_Case{"ViewportDragging", 1, 150, true, 150}),
                         [](const auto& i) { return std::string(i.param.name); });

// A file may hold a bounds override past a fixed bound (its keys mean points
// of the stored range); the slider over it still stops at the fixed bound.
TEST(BoundsModes, AStoredOverridePastAFixedBoundStopsTheSliderThere) {
  struct Case {
    int64_t mode;
    std::array<double, 2> stored;
    double typed, kept;
  };
  // In mode 1 a stored upper end of 200 does not help 150, which goes back to 100. In mode 2 only
  // the upper end is fixed, so -50 stays within the stored -100 while 150 is still cut to 100. In
  // mode 0 the stored 200 counts and 150 stays.
  for (const Case& c : {Case{1, {0, 200}, 150, 100}, Case{1, {-100, 100}, -50, 0}, Case{2, {-100, 200}, 150, 100},
                        Case{2, {-100, 200}, -50, -50}, Case{0, {0, 200}, 150, 150}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", typed " << c.typed);
    Row_Fixture f;
    f.kit.param(K_HUNDRED).bounds_mode = c.mode;
    f.node->bounds_overrides[K_HUNDRED] = c.stored;
    f.node->hundred = c.typed;
    f.frame([&] { param_row(f.h.ctx, &f.pctx, f.node, K_HUNDRED); });
    EXPECT_EQ(f.node->hundred, c.kept);
  }
}

TEST(LinkedPin, DisablesTheValueYetItsRightClickOpensTheMenu) {
  Row_Fixture f;
  graph::Input_Pin* pin = graph::add_parameter_pin(f.node, K_AMOUNT);
  graph::Output_Pin source;
  // The pin alone leaves the widget usable; it is the link pushed into its inputs that turns
  // interaction off.
  EXPECT_FALSE(param_widget_options(f.h.ctx, &f.pctx, f.node, K_AMOUNT, {}).has(Widget_Opt::No_Interact));
  pin->inputs.push_back(&source);
  EXPECT_TRUE(param_widget_options(f.h.ctx, &f.pctx, f.node, K_AMOUNT, {}).has(Widget_Opt::No_Interact));

  f.click_row(K_AMOUNT, {300, 11});  // a left click edits nothing
  EXPECT_EQ(f.node->amount, 0.25);
  Window* menu = f.window("#context_menu", K_AMOUNT);
  // A window that was never made and one that exists but is closed both count as no menu.
  EXPECT_TRUE(menu == nullptr || !menu->open);
  f.click_row(K_AMOUNT, {300, 11}, Mouse_Button::Right);
  menu = f.window("#context_menu", K_AMOUNT);
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->open);
  // source is declared after the fixture and so is destroyed before it. Unlinking here keeps the
  // node's pin from holding a dangling pointer while the fixture is torn down.
  pin->inputs.clear();
}

// Sizes are rounded before they are compared, so 1919.6 by 1080.4 is still 1080p. The user's list
// comes after the built-in one and the last match names the size: 1920 by 1080 becomes "Mine".
TEST(ImageDimensions, PresetNamesRoundAndLaterMatchesWin) {
  const std::vector<Image_Dimension_Preset> user = {{"Square", 1000, 1000}, {"Mine", 1920, 1080}};
  EXPECT_EQ(image_dimensions_preset_name(1920, 1080, {}), "1080p");
  EXPECT_EQ(image_dimensions_preset_name(1919.6, 1080.4, {}), "1080p");
  EXPECT_EQ(image_dimensions_preset_name(1280, 720, {}), "720p");
  EXPECT_EQ(image_dimensions_preset_name(3840, 2160, {}), "4k");
  EXPECT_EQ(image_dimensions_preset_name(1000, 1000, {}), "Custom");
  EXPECT_EQ(image_dimensions_preset_name(1000, 1000, user), "Square");
  EXPECT_EQ(image_dimensions_preset_name(1920, 1080, user), "Mine");
}

// Walks through the whole naming: an unmatched size offers the add button, a click starts the
// naming, Return accepts the suggested name, and the frames after it store the preset.
TEST(ImageDimensions, NamingACustomSizeAppendsAPreset) {
  Row_Fixture f;
  f.node->dims = {graph::Integer{1000}, graph::Integer{1000}};
  f.row_frame(K_DIMS);
  auto shows = [&](std::string_view prefix) {
    for (const auto& t : f.h.texts)
      if (t.text.starts_with(prefix)) return true;
    return false;
  };
  EXPECT_TRUE(shows("Cus"));  // the 82 wide selector may shorten it
  // The custom selector is 82 wide; the add button takes the rest of the
  // 100 wide cell after one spacing.
  f.click_row(K_DIMS, {601, 11});
  // This state lives outside the fixture and outlasts it, so the test has to finish with naming
  // off for the tests that follow.
  EXPECT_TRUE(preset_naming_state.naming);
  f.row_frame(K_DIMS);
  f.h.tap(Key::Return);
  f.row_frame(K_DIMS);
  f.row_frame(K_DIMS);
  ASSERT_EQ(f.presets.size(), 1u);
  EXPECT_EQ(f.presets[0], (Image_Dimension_Preset{"Custom", 1000, 1000}));
  EXPECT_FALSE(preset_naming_state.naming);
  // Named after the new preset, the pair is no longer custom: no add button.
  f.row_frame(K_DIMS);
  EXPECT_NE(f.h.text("Custom"), nullptr);
  // The same point hit the add button before. The selector now spans the full 100, from 506 to
  // 606, and takes the click itself.
  f.click_row(K_DIMS, {601, 11});
  EXPECT_FALSE(preset_naming_state.naming);
}

TEST(ImageDimensions, DeletingTheMiddlePresetKeepsTheOthersInOrder) {
  Row_Fixture f;
  f.presets = {{"A", 10, 10}, {"B", 20, 20}, {"C", 30, 30}};
  f.click_row(K_DIMS, {540, 11});  // opens the list under the 100 wide selector
  f.row_frame(K_DIMS);
  ASSERT_NE(f.h.text("B"), nullptr);
  // The row's place is read from the drawn text, as built-in presets share the list. The pen's y
  // is the baseline, so 4 above it falls inside the row.
  const float b_y = f.h.text("B")->pen.y;
  // The delete button is the last 26 of the row.
  f.click_row(K_DIMS, {506 + 100 - 13, int32_t(b_y) - 4});
  ASSERT_EQ(f.presets.size(), 2u);
  EXPECT_EQ(f.presets[0].name, "A");
  EXPECT_EQ(f.presets[1].name, "C");
  Window* list = f.window("#resolution_preset_dropdown", K_DIMS);
  ASSERT_NE(list, nullptr);
  // Deleting also closes the list; its window can still be found by id afterwards.
  EXPECT_FALSE(list->open);
}

// Covers one built-in and one user preset. "B" has unequal sides, so a swapped width and height
// would be noticed.
TEST(ImageDimensions, ChoosingPresetsSetsTheSize) {
  struct Case {
    const char* item;
    double w, h;
  };
  for (const Case& c : {Case{"720p", 1280, 720}, Case{"B", 20, 30}}) {
    Row_Fixture f;
    f.presets = {{"A", 10, 10}, {"B", 20, 30}};
    f.click_row(K_DIMS, {540, 11});
    f.row_frame(K_DIMS);
    ASSERT_NE(f.h.text(c.item), nullptr) << c.item;
    // x = 520 hits the name and stays clear of the delete button, which begins at 606 - 26 = 580.
    f.click_row(K_DIMS, {520, int32_t(f.h.text(c.item)->pen.y) - 4});
    EXPECT_EQ(f.node->dims.w.value, c.w) << c.item;
    EXPECT_EQ(f.node->dims.h.value, c.h) << c.item;
    Window* list = f.window("#resolution_preset_dropdown", K_DIMS);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->open) << c.item;
  }
}

TEST(Enumerations, ButtonsHighlightTheCurrentMemberAndSelectOnClick) {
  Row_Fixture f;
  f.row_frame(K_MODE_BUTTONS);
  // The three buttons share 226 to 498, about 90.7 each, so the middle one starts near 317 and the
  // last near 408. A click at 450 therefore picks Hard.
  bool selected_middle = false;
  for (const auto& r : f.h.with_color(f.h.ctx->style.color(Color_Id::Widget_Selected)))
    selected_middle |= r.rect.x >= 317 && r.rect.x < 408;
  EXPECT_TRUE(selected_middle);
  f.click_row(K_MODE_BUTTONS, {450, 11});
  EXPECT_EQ(f.node->mode_buttons, Kit_Mode::Hard);
}

TEST(Enumerations, DropDownChoosesTheSecondRow) {
  Row_Fixture f;
  f.click_row(K_MODE, {300, 11});
  // The first click only opens the list; this frame draws it, so that the row's text can be
  // located.
  f.row_frame(K_MODE);
  ASSERT_NE(f.h.text("Medium"), nullptr);
  const float y = f.h.text("Medium")->pen.y;
  f.click_row(K_MODE, {300, int32_t(y) - 4});
  EXPECT_EQ(f.node->mode, Kit_Mode::Medium);
}

// keys is how many keys the first lane must hold after a single edit.
struct Autokey_Case {
  const char* name;
  bool autokey;
  bool disabled;
  size_t keys;
};

class Autokey : public testing::TestWithParam<Autokey_Case> {};

// The edit reaches the value in all three cases. A key is added only if autokey is on and the
// automation is not disabled, and it is placed at the context's current time.
TEST_P(Autokey, AnEditKeysTheAutomationAtTheTime) {
  const Autokey_Case& c = GetParam();
  Row_Fixture f;
  f.pctx.autokey = c.autokey;
  graph::add_parameter_automation(f.node, K_MODE_BUTTONS);
  f.node->parameter_automation.at(K_MODE_BUTTONS).disabled = c.disabled;
  f.click_row(K_MODE_BUTTONS, {450, 11});
  EXPECT_EQ(f.node->mode_buttons, Kit_Mode::Hard);
  const auto& keys = f.node->parameter_automation.at(K_MODE_BUTTONS).lanes[0].keys;
  // Stops the test on a wrong count, before the first key is read below.
  ASSERT_EQ(keys.size(), c.keys);
  if (c.keys == 1) {
    EXPECT_DOUBLE_EQ(keys[0]->position, f.pctx.time);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Autokey,
                         testing::Values(Autokey_Case{"On", true, false, 1}, Autokey_Case{"Off", false, false, 0},
                                         Autokey_Case{"AutomationDisabled", true, true, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
