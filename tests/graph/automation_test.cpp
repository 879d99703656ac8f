/*
 * Runs parameter automation, curve presets and bounds overrides against a node of a test kind
 * inside a live graph context. Keys hold values normalised to the parameter's current bounds, so
 * the tests go back and forth between those fractions and the parameter's own units. Automation
 * must be added to a parameter before its lanes can be reached or keyed. Bounds changes rewrite
 * the key values, which is why the table-driven bounds tests reset overrides before each row.
 */
#include <gtest/gtest.h>

#include <optional>

#include "graph/automation.h"
#include "graph/bounds.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "param_nodes.h"

using namespace graph;

namespace {

// Member order matters: the context is made from the registry in t, and n's initializer calls
// add(), which already needs ctx.
struct Auto : ::testing::Test {
  Kinds_Registry t;
  Graph_Context* ctx = new_context(&t.registry);
  Node_Kinds* n = add();

  ~Auto() override {
    // The destructor body runs before the members are destroyed, so the context goes while the
    // registry it was given is still alive.
    delete_context(ctx, true);
    temp_reset();
  }
  Node_Kinds* add() {
    auto* k = new_node<Node_Kinds>(&t.registry);
    EXPECT_TRUE(add_node_without_selecting(ctx, k));
    return k;
  }
  // at() throws if the parameter has no automation yet, so add_parameter_automation has to come
  // first.
  Lane& lane(i64 index, size_t k) { return n->parameter_automation.at(index).lanes[k]; }
  // Keys written directly, with linear segments.
  void keys(i64 index, size_t k, std::initializer_list<std::array<f64, 2>> list) {
    for (auto [pos, value] : list) {
      curve::Key* key = curve::add_key_to_array(lane(index, k).keys, false, pos, value);
      key->tangents[1].mode = curve::Tangent_Mode::Linear;
    }
  }
  // Normalised values in array order, without positions.
  std::vector<f64> values(i64 index, size_t k) {
    std::vector<f64> out;
    for (curve::Key* key : lane(index, k).keys) out.push_back(key->value);
    return out;
  }
  // Applies the whole context's automation, then reads component 0 back normalised, so the result
  // has been through the parameter and its bounds.
  f64 at(f64 time, i64 index = P_REAL) {
    apply_automation_at_time(ctx, time);
    return get_component_as_normalized_f64(n, index, 0);
  }
};

}  // namespace

TEST_F(Auto, LanesAreAppliedAtTheTime) {
  add_parameter_automation(n, P_REAL);
  keys(P_REAL, 0, {{1, 0.2}, {2, 0.8}});
  // Halfway between the keys gives 0.2 + 0.5 * 0.6 = 0.5. Before the first key and after the last,
  // the nearest key's value holds.
  EXPECT_NEAR(at(1.5), 0.5, 1e-12);
  EXPECT_NEAR(at(0.5), 0.2, 1e-12);
  EXPECT_NEAR(at(3), 0.8, 1e-12);
  n->parameter_automation.at(P_REAL).disabled = true;
  // With bounds 0 to 10 an active lane would write 5 at time 1.5, so a surviving 7 shows that the
  // disabled lane wrote nothing.
  n->real = 7;
  apply_automation_at_time(ctx, 1.5);
  EXPECT_EQ(n->real, 7);
  // Overshooting curves are clamped when applied.
  n->parameter_automation.at(P_REAL).disabled = false;
  // Appends a third key to the two already there; its 1.7 reads back as 1.0.
  keys(P_REAL, 0, {{3, 1.7}});
  EXPECT_EQ(at(3), 1.0);
}

TEST_F(Auto, KeysCloserThanAHundredTwentiethMerge) {
  add_parameter_automation(n, P_REAL);
  n->real = 2;
  add_automation_key(n, P_REAL, 0, 1.0);
  EXPECT_TRUE(lane(P_REAL, 0).visible);
  n->real = 4;
  // 0.005 is less than 1/120 (about 0.0083), so the existing key takes the new value, 4 / 10 =
  // 0.4. It keeps its position near 1.0: had it moved to 1.005, the next key at 1.01 would be
  // close enough to merge as well.
  add_automation_key(n, P_REAL, 0, 1.005);
  EXPECT_EQ(values(P_REAL, 0), (std::vector<f64>{0.4}));
  add_automation_key(n, P_REAL, 0, 1.01);
  EXPECT_EQ(lane(P_REAL, 0).keys.size(), 2u);
  EXPECT_EQ(lane(P_REAL, 0).keys[1]->position, 1.01);
}

TEST_F(Auto, EveryComponentGetsAKey) {
  add_parameter_automation(n, P_RGB);
  n->rgb = {0.1, 0.5, 0.9};
  // Component -1 keys every component the parameter has. The fourth lane exists but stays empty
  // and hidden, since the colour has three.
  add_automation_key(n, P_RGB, -1, 2);
  for (size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(lane(P_RGB, k).keys.size(), 1u);
    EXPECT_EQ(lane(P_RGB, k).keys[0]->position, 2);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_DOUBLE_EQ(lane(P_RGB, k).keys[0]->value, (std::array<f64, 3>{0.1, 0.5, 0.9}[k]));
  }
  EXPECT_TRUE(lane(P_RGB, 3).keys.empty());
  EXPECT_FALSE(lane(P_RGB, 3).visible);
  EXPECT_EQ(get_all_keys(n, P_RGB).size(), 3u);
  add_parameter_automation(n, P_REAL);
  add_automation_key(n, P_REAL, 0, 0);
  // Index -1 gathers keys across all parameters: three from the colour and one from the real. A
  // parameter without automation gives an empty list.
  EXPECT_EQ(get_all_keys(n, -1).size(), 4u);
  EXPECT_EQ(get_all_keys(n, P_PAIR).size(), 0u);
}

TEST_F(Auto, BooleansAndEnumerationsStep) {
  add_parameter_automation(n, P_FLAG);
  add_parameter_automation(n, P_TRI);
  n->flag = false;
  n->tri = Tri::First;
  add_automation_key(n, P_FLAG, 0, 0);
  add_automation_key(n, P_TRI, 0, 0);
  n->flag = true;
  n->tri = Tri::Random_Saw;
  add_automation_key(n, P_FLAG, 0, 1);
  add_automation_key(n, P_TRI, 0, 1);
  struct Row {
    f64 time;
    bool flag;
    Tri tri;
  };
  // No blending happens between keys: 0.99 still gives the first key's value, and the second takes
  // over exactly at 1 and holds afterwards.
  for (Row r : {Row{0.5, false, Tri::First}, Row{0.99, false, Tri::First}, Row{1, true, Tri::Random_Saw},
                Row{4, true, Tri::Random_Saw}}) {
    apply_automation_at_time(ctx, r.time);
    EXPECT_EQ(n->flag, r.flag) << r.time;
    EXPECT_EQ(n->tri, r.tri) << r.time;
  }
}

TEST_F(Auto, CurvePresets) {
  add_curve(n, "temperature_ramp", "Temperature ramp", Curve_Preset::Ramp_up);
  ASSERT_EQ(n->curve_datas.size(), 1u);
  struct Row {
    Curve_Preset preset;
    std::array<f64, 3> at;  // positions 0, 0.5, 1
  };
  const Row rows[] = {
      {Curve_Preset::All_on, {1, 1, 1}},          {Curve_Preset::All_off, {0, 0, 0}},
      {Curve_Preset::Ramp_up, {0, 0.5, 1}},       {Curve_Preset::Ramp_down, {1, 0.5, 0}},
      {Curve_Preset::Ramp_up_down, {0, 1, 0}},    {Curve_Preset::Ramp_down_up, {1, 0, 1}},
  };
  for (const Row& r : rows) {
    set_curve_preset(n, 0, r.preset);
    // Fetched after the preset is set, so the samples come from the keys it has just written.
    const curve::Key_Array& k = n->curve_datas[0].keys;
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(curve::evaluate_keys_array(k, curve::Key_Loop_Mode::None, 0.5 * f64(i), 0), r.at[i], 1e-12)
          << int(r.preset) << " at " << 0.5 * f64(i);
  }
  set_curve_preset(n, 0, Curve_Preset::Ramp_up_down);
  const curve::Key& middle = *n->curve_datas[0].keys[1];
  // Both handles drop from the peak, so the curve has a corner there. Handles forming one straight
  // tangent would have deltas of opposite sign.
  EXPECT_EQ(middle.handle_type, curve::Tangent_Handle_Type::Free);
  EXPECT_EQ(middle.tangents[0].delta_value, -0.5);
  EXPECT_EQ(middle.tangents[1].delta_value, -0.5);
  // Five keys replaced by the two of All_off.
  for (f64 p : {0.1, 0.2, 0.3}) curve::add_key_to_array(n->curve_datas[0].keys, false, p, 0.3);
  set_curve_preset(n, 0, Curve_Preset::All_off);
  ASSERT_EQ(n->curve_datas[0].keys.size(), 2u);
  EXPECT_EQ(n->curve_datas[0].keys[0]->value, 0);
  EXPECT_EQ(n->curve_datas[0].keys[1]->value, 0);
}

TEST_F(Auto, NewNodesTakeTheirCurvesDefaultPresets) {
  t.kinds_info.vtable.init = [](Node* node) {
    add_curve(node, "smoke_fade_over_life", "Smoke fade over life", Curve_Preset::Ramp_down);
  };
  // The fixture's n was built before the init hook was set, so a second node is needed to see it
  // run.
  Node_Kinds* k = add();
  ASSERT_EQ(k->curve_datas.size(), 1u);
  EXPECT_EQ(k->curve_datas[0].label, "Smoke fade over life");
  ASSERT_EQ(k->curve_datas[0].keys.size(), 2u);
  EXPECT_EQ(k->curve_datas[0].keys[0]->value, 1);
  EXPECT_EQ(k->curve_datas[0].keys[1]->value, 0);
}

// ---------------------------------------------------------------- bounds

TEST_F(Auto, BoundsChangesKeepKeysInParameterUnits) {
  struct Row {
    f64 lo, hi;
    bool rescale;
    std::array<f64, 2> stored;
    std::vector<f64> keys;  // normalised against the stored bounds
    f64 value_after;        // the parameter held 7
  };
  // The keys start as 2 and 8 in bounds 0 to 10. Over 0 to 20 they become 2/20 and 8/20. Without
  // rescale, a requested top of 5 stops at 8 to keep the upper key: 2/8 and 8/8. With rescale the
  // top is 5, the upper key is cut to just under it and the parameter drops from 7 to 5.
  const Row rows[] = {
      {0, 20, false, {0, 20}, {0.1, 0.4}, 7},
      {0, 5, false, {0, 8}, {0.25, 1.0}, 7},
      {0, 5, true, {0, 5}, {0.4, (5 - 1e-7) / 5}, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.lo << " " << r.hi << " " << r.rescale);
    // Overrides go first so that 0.2 and 0.8 again mean 2 and 8; removing the automation drops the
    // previous row's keys, which keys() would otherwise add to.
    n->bounds_overrides.clear();
    remove_all_automation(n);
    add_parameter_automation(n, P_REAL);
    keys(P_REAL, 0, {{0, 0.2}, {1, 0.8}});
    n->real = 7;
    EXPECT_EQ(set_parameter_bounds_override(n, P_REAL, r.rescale, r.lo, r.hi), r.stored);
    EXPECT_EQ(n->bounds_overrides.at(P_REAL), r.stored);
    std::vector<f64> got = values(P_REAL, 0);
    ASSERT_EQ(got.size(), r.keys.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], r.keys[i], 1e-12);
    EXPECT_EQ(n->real, r.value_after);
  }
}

TEST_F(Auto, BoundsChangesKeepUnitsAlongTheExponentCurve) {
  t.kinds_info.parameters[P_REAL].exponent = 2;
  add_parameter_automation(n, P_REAL);
  keys(P_REAL, 0, {{0, value_to_normalized(2, 0, 10, 2)}, {1, value_to_normalized(8, 0, 10, 2)}});
  set_parameter_bounds_override(n, P_REAL, false, 0, 20);
  std::vector<f64> got = values(P_REAL, 0);
  // Checked by converting back to units with the new bounds and the same exponent. The last check
  // makes sure the stored number really changed.
  EXPECT_NEAR(normalized_to_value(got[0], 0, 20, 2), 2, 1e-12);
  EXPECT_NEAR(normalized_to_value(got[1], 0, 20, 2), 8, 1e-12);
  EXPECT_NE(got[0], value_to_normalized(2, 0, 10, 2));
}

TEST_F(Auto, ExpandingWidensBoundsAroundValues) {
  n->real = -3;
  // The components share one pair of bounds, so the lowest and highest of them set the two ends.
  n->triple = {-2, 0.5, 14};
  n->integer = Integer{20};
  n->tri = Tri::Random_Saw;  // member 2 lies beyond the descriptor's max of 1
  expand_parameter_bounds_to_values(n);
  EXPECT_EQ(n->bounds_overrides.at(P_REAL), (std::array<f64, 2>{-3, 10}));
  EXPECT_EQ(n->bounds_overrides.at(P_TRIPLE), (std::array<f64, 2>{-2, 14}));
  EXPECT_EQ(n->bounds_overrides.at(P_INTEGER), (std::array<f64, 2>{0, 20}));
  // Enumerations get no override, even with a value past the maximum.
  EXPECT_EQ(n->bounds_overrides.count(P_TRI), 0u);
  EXPECT_EQ(n->bounds_overrides.count(P_PAIR), 0u);  // inside its bounds
  EXPECT_EQ(n->real, -3);
  EXPECT_EQ(n->triple[2], 14);
}

// A bound the parameter's kind lets no value pass ("real" is 0 to 10) is as
// far as an override reaches; a free bound goes where it is asked, and a
// range moved or narrowed inside the fixed ones is stored as asked. What a
// modulation at 100 % then writes is the stored top.
TEST_F(Auto, BoundsOverridesStopAtFixedBounds) {
  const struct Row {
    i64 mode;  // 0 both free, 1 both fixed, 2 the upper fixed, 3 the lower
    f64 lo, hi;
    std::array<f64, 2> stored;
  } rows[] = {
      {0, -5, 2e9, {-5, 2e9}}, {1, -5, 2e9, {0, 10}},  {1, 2, 5, {2, 5}},     {1, -5, 5, {0, 5}},
      {1, 20, 30, {10, 10}},   {2, -5, 2e9, {-5, 10}}, {3, -5, 2e9, {0, 2e9}}, {3, 4, 6, {4, 6}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " [" << r.lo << ", " << r.hi << "]");
    // The mode belongs to the kind's descriptor, so it is set before any call that limits bounds.
    t.kinds_info.parameters[P_REAL].bounds_mode = r.mode;
    n->bounds_overrides.clear();
    EXPECT_EQ(limit_bounds_to_kind(n, P_REAL, r.lo, r.hi), r.stored);
    EXPECT_EQ(set_parameter_bounds_override(n, P_REAL, false, r.lo, r.hi), r.stored);
    EXPECT_EQ(n->bounds_overrides.at(P_REAL), r.stored);
    // Normalised 1.0 must land on the stored top, including the collapsed range {10, 10}, where a
    // request of 20 to 30 lies wholly above the fixed maximum.
    set_component_from_normalized_f64(n, P_REAL, 0, 1.0);
    EXPECT_EQ(n->real, r.stored[1]);
    // With rescale the value is pulled inside what was stored.
    n->real = 1e300;
    set_parameter_bounds_override(n, P_REAL, true, r.lo, r.hi);
    EXPECT_EQ(n->real, r.stored[1]);
  }
}

// A value past a fixed bound (as a damaged file can leave one) widens
// nothing, however often the bounds are expanded, and the keys keep their
// numbers; past a free bound the bounds still widen to take the value in.
TEST_F(Auto, ExpandingStopsAtFixedBounds) {
  add_parameter_automation(n, P_REAL);
  keys(P_REAL, 0, {{0, 0.2}, {1, 0.8}});
  // Modes are numbered as in the previous test; nullopt means that no override may be stored.
  const struct Row {
    i64 mode;
    f64 value;
    std::optional<std::array<f64, 2>> stored;
  } rows[] = {
      {1, 2e9, std::nullopt},
      {1, -4, std::nullopt},
      {2, 2e9, std::nullopt},
      {2, -4, std::array<f64, 2>{-4, 10}},
      {3, 2e9, std::array<f64, 2>{0, 2e9}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << ", value " << r.value);
    t.kinds_info.parameters[P_REAL].bounds_mode = r.mode;
    n->bounds_overrides.clear();
    // Written through the existing keys, because calling keys() again would add more. Each row
    // thus starts from the same two numbers.
    lane(P_REAL, 0).keys[0]->value = 0.2;
    lane(P_REAL, 0).keys[1]->value = 0.8;
    n->real = r.value;
    expand_parameter_bounds_to_values(n);
    if (r.stored) {
      EXPECT_EQ(n->bounds_overrides.at(P_REAL), *r.stored);
      continue;
    }
    // A second pass catches bounds or keys that creep with each call; the keys are compared
    // exactly, so even a tiny renormalisation would show.
    expand_parameter_bounds_to_values(n);
    EXPECT_FALSE(n->bounds_overrides.contains(P_REAL));
    EXPECT_EQ(values(P_REAL, 0), (std::vector<f64>{0.2, 0.8}));
    EXPECT_EQ(n->real, r.value);
  }
}

TEST_F(Auto, KeyingWidensTheBoundsFirst) {
  add_parameter_automation(n, P_REAL);
  n->real = 15;
  // The bounds grow to 0 to 15 before the value is normalised, giving 15/15 = 1.0. Against the old
  // 0 to 10 it would have been 1.5, outside the normalised range.
  add_automation_key(n, P_REAL, 0, 0);
  EXPECT_EQ(n->bounds_overrides.at(P_REAL), (std::array<f64, 2>{0, 15}));
  EXPECT_EQ(values(P_REAL, 0), (std::vector<f64>{1.0}));
}
