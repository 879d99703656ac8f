// The value widgets of keys: the normalised mapping in parameter units,
// typed values, widened soft bounds, checkboxes and enumerations, the
// "Multi" list of differing keys and keying the live value.
#include <cmath>

#include "graph/bounds.h"
#include "keys_fixture.h"
#include "qui/widgets.h"

namespace {

using namespace flamelux2;
using F = qui::Widget_Result_Flag;

// Each test makes a parameter through the Keys_Test helpers, pins its bounds and often its
// exponent so the expected numbers are exact, then either calls the conversion functions directly
// or runs a key widget frame by frame with simulated mouse and keys. A key stores a normalised
// number, while the widget shows and accepts parameter units, so most checks compare
// keys[i]->value with what was typed. Bounds are set per node, but the exponent sits in the
// registry's descriptor and has to be put back after use.
class Values_Test : public Keys_Test {
 protected:
  // The widget in a fixed cell.
  static constexpr qui::Rect CELL{20, 20, 160, 20};
  // Runs one whole harness frame. The queued rectangle gives the first widget that ui lays out
  // exactly CELL, so the tests can aim the mouse from CELL's own numbers.
  void cell_frame(const std::function<void()>& ui) {
    h.frame([&] {
      qui::push_layout(h.ctx, {0, 0, W, H}, {0, 0});
      qui::push_layout(h.ctx, {0, 0, W, H}, {0, 0});
      qui::layout_queue_rect(h.ctx, CELL);
      ui();
      qui::pop_layout(h.ctx);
      qui::drop_layout(h.ctx);
    });
  }
  // Click the cell (a press released without a change opens typed entry),
  // type the text and press Return.
  void type_into(const std::function<void()>& ui, std::string_view text) {
    // The widget reads input only while it runs, so every step is followed by a frame. The first
    // frame comes before the press so that the widget has already been laid out under the mouse
    // when the button goes down.
    h.move({CELL.x + CELL.w / 2, CELL.y + CELL.h / 2});
    cell_frame(ui);
    h.press();
    cell_frame(ui);
    h.release();
    cell_frame(ui);
    cell_frame(ui);
    h.key_down(qui::Key::A);
    cell_frame(ui);
    h.key_up(qui::Key::A);
    h.type(text);
    cell_frame(ui);
    h.tap(qui::Key::Return);
    // The new value is read only after these frames, as Return is handled by the widget's next run
    // and not by the tap itself.
    cell_frame(ui);
    cell_frame(ui);
  }
  // Matches part of a drawn text, so a unit after the number does no harm; "25" would also be
  // found inside "125".
  bool drew(std::string_view text) const {
    for (const auto& t : h.texts)
      if (t.text.find(text) != std::string::npos) return true;
    return false;
  }
  // The descriptor's exponent for the test's length.
  struct Exponent {
    graph::Parameter_Info* info;
    double saved;
    ~Exponent() { info->exponent = saved; }
  };
  // The descriptor belongs to the registry, not to this one node, so the change must not outlive
  // the test. Keep the result in a named local: a discarded one would restore the old exponent at
  // once.
  Exponent set_exponent(graph::Node* node, int64_t index, double e) {
    graph::Parameter_Info* info = node->info->registry->get_parameter_info(node->info, index);
    Exponent kept{info, info->exponent};
    info->exponent = e;
    return kept;
  }
};

// Under bounds a file stored past the kind's fixed ones (0 to 10 here), a
// key shows the value it gives: the fixed bound where it passes it.
TEST_F(Values_Test, KeyValuesStopAtTheFixedBounds) {
  auto [node, index] = add_number(1);
  graph::Parameter_Info* info = node->info->registry->get_parameter_info(node->info, index);
  // These four fields are saved by hand because the test changes more than the exponent. The
  // checks in the loop are EXPECTs, which don't leave the test on failure, so the restoring lines
  // at the end are still reached.
  const double min = info->min, max = info->max, exponent = info->exponent;
  const int64_t mode = info->bounds_mode;
  info->min = 0;
  info->max = 10;
  info->exponent = 1;
  const struct Case {
    int64_t mode;  // 0 free, 1 both fixed, 2 the upper one
    std::array<double, 2> bounds;
    double n, value;
  } cases[] = {
      {1, {0, 20}, 0.25, 5},        {1, {0, 20}, 0.75, 10},   {1, {-10, 20}, 0.125, 0},
      {2, {-10, 20}, 0.125, -6.25}, {2, {-10, 20}, 0.75, 10}, {0, {-10, 20}, 0.75, 12.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " at " << c.n);
    info->bounds_mode = c.mode;
    node->bounds_overrides[index] = c.bounds;
    // The override is mapped first and the fixed bound applied afterwards. With -10 to 20, 0.125
    // gives -10 + 30 * 0.125 = -6.25: mode 1 raises it to 0, mode 2 leaves it. At 0.75 the result
    // is 12.5, cut to 10 in mode 2 and kept in mode 0.
    EXPECT_DOUBLE_EQ(key_value_to_number(node, index, c.n), c.value);
  }
  info->min = min;
  info->max = max;
  info->exponent = exponent;
  info->bounds_mode = mode;
}

TEST_F(Values_Test, KeyValuesMapThroughTheBoundsAndExponent) {
  auto [node, index] = add_number(1);
  struct Case {
    double lo, hi, exponent, n, value;
  };
  // Where the range spans zero, the exponent bends each side away from zero, not from the lower
  // bound. In -10 to 30 zero lies at 10/40 = 0.25; 0.125 is half way from there to the bottom, and
  // 0.5 squared times -10 is -2.5. Numbers outside 0..1 stop at the nearer bound.
  const Case cases[] = {{0, 100, 1, 0.25, 25},   {-10, 30, 2, 0.25, 0},     {-10, 30, 2, 0, -10},
                        {-10, 30, 2, 1, 30},     {-10, 30, 2, 0.125, -2.5}, {0, 100, 1, 1.5, 100},
                        {0, 100, 1, -0.5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " ^" << c.exponent << " at " << c.n);
    const Exponent e = set_exponent(node, index, c.exponent);
    node->bounds_overrides[index] = {c.lo, c.hi};
    EXPECT_EQ(key_value_to_number(node, index, c.n), c.value);
    // Only numbers within 0..1 can be mapped back: 1.5 gives 100, and 100 maps to 1.
    if (c.n >= 0 && c.n <= 1) {
      EXPECT_NEAR(key_number_to_value(node, index, c.value), c.n, 1e-12);
    }
  }
}

TEST_F(Values_Test, EnumerationsPutTheFirstMemberAtTheTop) {
  struct Case {
    double n;
    int64_t index;
  };
  // Four members split 0..1 into bands of a quarter, counted from the top: 0.76 is in the first
  // band, 0.74 in the second. Exactly 0 would count as a fifth band and is held to index 3.
  for (const Case c : {Case{1.0, 0}, Case{0.0, 3}, Case{0.375, 2}, Case{0.76, 0}, Case{0.74, 1}, Case{-1, 3}, Case{2, 0}})
    EXPECT_EQ(key_value_to_enum_index(c.n, 4), c.index) << c.n;
  // The way back gives the middle of the band, 1 - 2.5 / 4 = 0.375, so a small rounding error
  // can't move the key to a neighbouring member.
  EXPECT_EQ(enum_index_to_key_value(2, 4), 0.375);
  EXPECT_EQ(key_value_to_enum_index(std::nan(""), 4), 0);
}

TEST_F(Values_Test, TypedNumberIsStoredNormalisedAndTheParameterKeepsItsValue) {
  auto [node, index] = add_number(1);
  node->bounds_overrides[index] = {0, 100};
  const Exponent e = set_exponent(node, index, 1);
  const auto keys = keys_at(node, index, 0, {{1, 0.25}});
  // The live value is set to 75, unlike both the key's 25 and the typed 50, so a widget that wrote
  // to the parameter or left it changed would show up in the last check.
  graph::set_component_from_normalized_f64(node, index, 0, 0.75);
  const auto ui = [&] { ui_timeline_key_value_widget(h.ctx, node, index, 0, keys[0], {}); };
  cell_frame(ui);
  EXPECT_TRUE(drew("25"));
  type_into(ui, "50");
  EXPECT_DOUBLE_EQ(keys[0]->value, 0.5);
  EXPECT_DOUBLE_EQ(graph::get_component_as_normalized_f64(node, index, 0), 0.75);
}

TEST_F(Values_Test, AnUntouchedEditorKeepsTheKeysExactValue) {
  auto [node, index] = add_number(1);
  node->bounds_overrides[index] = {-10, 30};
  const Exponent e = set_exponent(node, index, 2.7);
  // A value with no short decimal form, under an exponent of 2.7: going to parameter units and
  // back could alter its last bits. Twenty frames let such drift add up, and the comparison is
  // exact.
  const double value = 0.3 + 1e-9;
  const auto keys = keys_at(node, index, 0, {{1, value}, {2, 1.5}});
  for (int i = 0; i < 20; ++i)
    cell_frame([&] { ui_timeline_key_value_widget(h.ctx, node, index, 0, keys[0], {}); });
  EXPECT_EQ(keys[0]->value, value);
  // A value outside 0..1 is shown clamped and written back clamped.
  cell_frame([&] { ui_timeline_key_value_widget(h.ctx, node, index, 0, keys[1], {}); });
  EXPECT_DOUBLE_EQ(keys[1]->value, 1.0);
}

TEST_F(Values_Test, ValuesPastASoftBoundWidenItAndOtherKeysKeepTheirRealValues) {
  struct Case {
    int64_t mode;
    double hi_after;
  };
  // In modes 0 and 3 the upper bound is soft, so typing 200 moves it from 100 to 200; in mode 1 it
  // is fixed and the typed number stops at 100. The edited key ends at 1.0 either way, being at
  // the top of the range.
  for (const Case c : {Case{0, 200}, Case{3, 200}, Case{1, 100}}) {
    SCOPED_TRACE(c.mode);
    double least = 0;  // the descriptor's lower bound, which a fixed one keeps the override within
    auto [node, index] = add_with([&](graph::Type_Id kind, const graph::Parameter_Info& p) {
      // Written for every descriptor examined, before the test on it, so it is right only when the
      // accepted parameter is the last one looked at.
      least = p.min;
      return graph::is_numeric_kind(kind) && graph::get_component_count_of_kind(kind) == 1 && p.bounds_mode == c.mode &&
             p.min >= 0 && p.min < p.max;
    });
    const Exponent e = set_exponent(node, index, 1);
    node->bounds_overrides[index] = {0, 100};
    const double lo_after = c.mode == 1 || c.mode == 3 ? least : 0;  // modes 1 and 3 fix the lower bound
    const auto keys = keys_at(node, index, 0, {{1, 0.2}, {2, 0.5}});
    const auto ui = [&] { ui_timeline_key_value_widget(h.ctx, node, index, 0, keys[0], {}); };
    cell_frame(ui);
    type_into(ui, "200");
    const auto [lo, hi] = graph::get_parameter_bounds(node, index);
    EXPECT_EQ(lo, lo_after);
    EXPECT_DOUBLE_EQ(hi, c.hi_after);
    EXPECT_DOUBLE_EQ(keys[0]->value, 1.0);
    // In mode 0 the range doubles, so this key must be rescaled from 0.5 to 0.25 to go on meaning
    // 50. Left at 0.5 it would jump to 100.
    EXPECT_NEAR(key_value_to_number(node, index, keys[1]->value), 50, 1e-9);  // the other key's real value
  }
}

TEST_F(Values_Test, BoolKeysShowTrueFromOneHalfAndStoreZeroOrOne) {
  auto [node, index] = add_bool();
  const auto keys = keys_at(node, index, 0, {{1, 0.5}});
  cell_frame([&] { ui_timeline_key_value_widget(h.ctx, node, index, 0, keys[0], {qui::Widget_Opt::No_Frame}); });
  EXPECT_TRUE(drew("true"));
  const auto ui = [&] { ui_timeline_key_value_widget(h.ctx, node, index, 0, keys[0], {}); };
  // Near the cell's left end, where the checkbox is, rather than at the centre as for number
  // fields.
  h.move({CELL.x + 8, CELL.y + CELL.h / 2});
  cell_frame(ui);
  h.click();
  cell_frame(ui);
  // The key started at 0.5, which counts as true, so one click turns it off and must store exactly
  // 0.
  EXPECT_EQ(keys[0]->value, 0.0);
}

TEST_F(Values_Test, EnumerationKeysShowTheirMemberName) {
  auto [node, index] = add_enum(4);
  const std::vector<std::string> names = graph::get_parameter_enum_strings(node, index);
  const auto keys = keys_at(node, index, 0, {{1, 0.0}});
  cell_frame([&] { ui_timeline_key_value_widget(h.ctx, node, index, 0, keys[0], {qui::Widget_Opt::No_Frame}); });
  EXPECT_NE(h.text(names[3]), nullptr);
  keys[0]->value = 1.0;
  cell_frame([&] { ui_timeline_key_value_widget(h.ctx, node, index, 0, keys[0], {qui::Widget_Opt::No_Frame}); });
  EXPECT_NE(h.text(names[0]), nullptr);
}

TEST_F(Values_Test, DifferingKeysOfferEachPrintedValueOnceAndSetAllToTheChosenOne) {
  auto [node, index] = add_number(1);
  node->bounds_overrides[index] = {0, 1000};
  const Exponent e = set_exponent(node, index, 0.5);
  // Under the square-root curve 0.5 and the next double show the same
  // number: listed once, the first key's exact value applied.
  const double above = std::nextafter(0.5, 1.0);
  // With exponent 0.5 the value is 1000 * sqrt(n), so 0.2, 0.5 and 0.8 show as about 447, 707 and
  // 894.
  const std::string alike = qui::format_number("%v", key_value_to_number(node, index, 0.5));
  // The test rests on this: if the two neighbouring doubles printed differently, the list would
  // rightly hold four entries.
  ASSERT_EQ(qui::format_number("%v", key_value_to_number(node, index, above)), alike);
  const std::string low = qui::format_number("%v", key_value_to_number(node, index, 0.2));
  const std::string high = qui::format_number("%v", key_value_to_number(node, index, 0.8));
  // The key holding above comes before the one holding 0.5, so above is the value the shared entry
  // must apply.
  const auto keys = keys_at(node, index, 0, {{1, 0.2}, {2, above}, {3, 0.5}, {4, 0.8}});
  for (curve::Key* k : keys) state()->selection.selected.insert(k);
  const auto ui = [&] { ui_timeline_multi_key_value_widget(h.ctx, state(), node, index, 0); };
  cell_frame(ui);
  ASSERT_NE(h.text("Multi"), nullptr);
  h.move({CELL.x + CELL.w / 2, CELL.y + CELL.h / 2});
  cell_frame(ui);
  h.click();
  for (int i = 0; i < 4; ++i) cell_frame(ui);
  ASSERT_NE(h.text("Sel All To..."), nullptr);
  std::vector<std::string> listed;
  for (const auto& t : h.texts)
    for (const std::string& v : {low, alike, high})
      if (t.text.rfind(v + " ", 0) == 0) listed.push_back(v);
  // Comparing whole vectors checks the order and that nothing is listed twice, as well as the
  // presence of each value.
  EXPECT_EQ(listed, (std::vector<std::string>{low, alike, high}));
  const auto entry = text_at(alike + " " + graph::get_parameter_info(node->info, index)->unit);
  ASSERT_TRUE(entry.has_value());
  h.move(*entry);
  for (int i = 0; i < 3; ++i) cell_frame(ui);
  h.click();
  cell_frame(ui);
  // Compared exactly, since a value parsed back from the printed text, or the plain 0.5, would
  // differ only in the last bits.
  for (const curve::Key* k : keys) EXPECT_EQ(k->value, above);
}

TEST_F(Values_Test, EqualKeysShareOneEditor) {
  auto [node, index] = add_number(1);
  node->bounds_overrides[index] = {0, 100};
  const Exponent e = set_exponent(node, index, 1);
  const auto keys = keys_at(node, index, 0, {{1, 0.3}, {2, 0.3}, {3, 0.9}});
  // The third key stays out of the selection. Its 0.9 must neither turn the widget into "Multi"
  // nor be overwritten by the edit.
  state()->selection.selected = {keys[0], keys[1]};
  const auto ui = [&] { ui_timeline_multi_key_value_widget(h.ctx, state(), node, index, 0); };
  cell_frame(ui);
  EXPECT_EQ(h.text("Multi"), nullptr);
  type_into(ui, "60");
  EXPECT_DOUBLE_EQ(keys[0]->value, 0.6);
  EXPECT_DOUBLE_EQ(keys[1]->value, 0.6);
  EXPECT_EQ(keys[2]->value, 0.9);
}

TEST_F(Values_Test, EditingTheLiveValueKeysThePlayheadOnlyWhileStopped) {
  auto [node, index] = add_number(3);
  node->bounds_overrides[index] = {0, 100};
  const Exponent e = set_exponent(node, index, 1);
  // Creates the automation with no keys, so the lanes exist for the lookup below and any key found
  // there came from the widget.
  keys_at(node, index, 0, {});
  project->time = 1.5;
  // Playing must come first: it has to leave the lane empty, and the stopped pass then adds the
  // single key. The other way round, the key from the stopped pass would still be there.
  for (const bool playing : {true, false}) {
    SCOPED_TRACE(playing);
    project->playing = playing;
    const auto ui = [&] { ui_timeline_multi_key_value_widget(h.ctx, state(), node, index, 1); };
    // The numbers differ so that the second entry is a real change even if the first one altered
    // the live value.
    type_into(ui, playing ? "20" : "40");
    const auto& lanes = node->parameter_automation.at(index).lanes;
    EXPECT_TRUE(lanes[0].keys.empty());
    EXPECT_TRUE(lanes[2].keys.empty());
    if (playing) {
      EXPECT_TRUE(lanes[1].keys.empty());
    } else {
      ASSERT_EQ(lanes[1].keys.size(), 1u);
      EXPECT_EQ(lanes[1].keys[0]->position, 1.5);
      // The typed 40 in 0..100, stored normalised in the lane of component 1 alone.
      EXPECT_DOUBLE_EQ(lanes[1].keys[0]->value, 0.4);
    }
  }
}

}  // namespace
