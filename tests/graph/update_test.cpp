#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "graph/changed.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/update.h"
#include "param_nodes.h"

using namespace graph;

namespace {

struct Update : ::testing::Test {
  Kinds_Registry t;
  Graph_Context* ctx = new_context(&t.registry);
  Node_Kinds* n = add();

  ~Update() override {
    delete_context(ctx, true);
    temp_reset();
  }
  template <typename T = Node_Kinds>
  T* add(Graph_Context* into = nullptr) {
    T* k = new_node<T>(&t.registry);
    EXPECT_TRUE(add_node_without_selecting(into ? into : ctx, k));
    return k;
  }
  Node_Mod* mod(std::array<f64, 3> output) {
    Node_Mod* m = add<Node_Mod>();
    m->output = output;
    return m;
  }
  // Links the modulator to the node's pin of `index`, adding the pin.
  void drive(Node_Mod* m, Node* node, i64 index) {
    if (!node->parameter_pins.count(index)) add_parameter_pin(node, index);
    link_pin(&t.registry, m->outputs[0], node->parameter_pins.at(index));
  }
};

}  // namespace

TEST_F(Update, ModulatorOutputsMapOntoTheBounds) {
  struct Row {
    std::vector<f64> outputs;  // one modulator each, on one pin
    f64 normalised;
  };
  const Row rows[] = {
      {{1}, 1.0}, {{0}, 0.5}, {{-1}, 0.0}, {{0.5, 0.5}, 1.0}, {{3}, 1.0}, {{-0.5, -2}, 0.0}, {{0.25, -0.75}, 0.25},
  };
  for (const Row& r : rows) {
    Node_Kinds* k = add();
    for (f64 o : r.outputs) drive(mod({o, o, o}), k, P_REAL);
    update_graph_at_time(ctx, 0);
    EXPECT_DOUBLE_EQ(get_component_as_normalized_f64(k, P_REAL, 0), r.normalised) << testing::PrintToString(r.outputs);
  }
}

// Bounds a file stored past the kind's fixed ones (0 to 10) keep what a
// modulation amount means under them; only the value past the fixed bound
// stops at it, on either side and with only the upper bound fixed.
TEST_F(Update, ModulationUnderStoredBoundsStopsAtFixedBounds) {
  const struct Row {
    i64 mode;  // 1 both fixed, 2 the upper one
    std::array<f64, 2> bounds;
    f64 output, value;
  } rows[] = {
      {1, {0, 20}, -0.5, 5},    {1, {0, 20}, 0, 10},    {1, {0, 20}, 0.5, 10},
      {1, {-10, 10}, -0.5, 0},  {1, {-10, 10}, 0.5, 5}, {1, {2, 8}, 0.5, 6.5},
      {2, {-10, 20}, -0.6, -4}, {2, {-10, 20}, 1, 10},  {0, {-10, 20}, 1, 20},  // both free
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.mode << " [" << r.bounds[0] << ", " << r.bounds[1] << "] " << r.output);
    t.kinds_info.parameters[P_REAL].bounds_mode = r.mode;
    Node_Kinds* k = add();
    k->bounds_overrides[P_REAL] = r.bounds;  // as a file leaves them
    drive(mod({r.output, r.output, r.output}), k, P_REAL);
    update_graph_at_time(ctx, 0);
    EXPECT_DOUBLE_EQ(k->real, r.value);
  }
  t.kinds_info.parameters[P_REAL].bounds_mode = 0;
}

TEST_F(Update, ComponentsAndTheFourthComponent) {
  Node_Mod* m = mod({-1, 0, 1});
  for (i64 i : {P_RGB, P_RGBA, P_RGBA_GRAD, P_PAIR, P_FLAG, P_TRI}) drive(m, n, i);
  n->rgba.a = 0.3;
  n->rgba_grad.a = 0.3;
  update_graph_at_time(ctx, 0);
  EXPECT_EQ(n->rgb.r, 0.0);
  EXPECT_EQ(n->rgb.g, 0.5);
  EXPECT_EQ(n->rgb.b, 1.0);
  EXPECT_EQ(n->rgba.a, 1.0);
  EXPECT_EQ(n->rgba_grad.a, 0.0);
  EXPECT_EQ(n->rgba_grad.b, 1.0);
  EXPECT_EQ(n->pair, (std::array<f64, 2>{0, 5}));
  EXPECT_FALSE(n->flag);              // x = -1 maps to 0
  EXPECT_EQ(n->tri, Tri::Random_Saw);  // 0 is the last member's band
}

TEST_F(Update, EachModulatorRunsOncePerEvaluation) {
  Node_Mod* m = mod({1, 1, 1});
  Node_Kinds* other = add();
  drive(m, n, P_REAL);
  drive(m, n, P_TRIPLE);
  drive(m, other, P_REAL);
  update_graph_at_time(ctx, 0);
  EXPECT_EQ(m->calls, 1);
  update_graph_at_time(ctx, 1);
  EXPECT_EQ(m->calls, 2);
  EXPECT_EQ(other->real, 10);
}

TEST_F(Update, InactiveModulatorsLeaveTheLastValue) {
  Node_Mod* m = mod({1, 1, 1});
  drive(m, n, P_REAL);
  update_graph_at_time(ctx, 0);
  ASSERT_EQ(n->real, 10);
  m->output = {-1, -1, -1};
  for (auto switch_off : {+[](Node_Mod* x) { x->on = false; }, +[](Node_Mod* x) { x->disabled = true; }}) {
    m->on = true;
    m->disabled = false;
    switch_off(m);
    update_graph_at_time(ctx, 0);
    EXPECT_EQ(n->real, 10);
  }
  // A linked node without a modulator output contributes nothing either.
  m->on = true;
  m->disabled = false;
  t.registry.compatible_types_modulator.push_back(type_of<Node_Kinds>());
  remove_parameter_pin(n, P_REAL);
  add_parameter_pin(n, P_REAL);
  Node_Kinds* plain = add();
  link_pin(&t.registry, plain->outputs[0], n->parameter_pins.at(P_REAL));
  update_graph_at_time(ctx, 0);
  EXPECT_EQ(n->real, 10);
}

TEST_F(Update, ChainsEvaluateInnermostFirst) {
  Node_Mod* m1 = mod({1, 1, 1});
  Node_Mod* m2 = mod({-1, -1, -1});
  drive(m1, m2, 0);     // m2.base goes to 1
  drive(m2, n, P_REAL);  // m2 then outputs -1 + 1 = 0
  update_graph_at_time(ctx, 0);
  EXPECT_EQ(m2->base, 1);
  EXPECT_EQ(n->real, 5);

  auto sorted = [](std::vector<Modulated_Parameter> v) {
    std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return std::pair(a.node, a.index) < std::pair(b.node, b.index); });
    return v;
  };
  EXPECT_EQ(sorted(get_modulated_parameters(m1)),
            sorted({{m2, 0}, {n, P_REAL}}));
  EXPECT_EQ(get_modulated_parameters(m2), (std::vector<Modulated_Parameter>{{n, P_REAL}}));
}

TEST_F(Update, PinsOfHiddenParametersGoInTheSameCall) {
  Node_Mod* m = mod({1, 1, 1});
  drive(m, n, P_RGB);
  drive(m, n, P_REAL);  // listed as "#attention real ...": still shown
  n->hide_rgb = true;
  update_graph_at_time(ctx, 0);
  EXPECT_EQ(n->parameter_pins.count(P_RGB), 0u);
  EXPECT_EQ(n->parameter_pins.count(P_REAL), 1u);
  EXPECT_EQ(m->outputs[0]->outputs.size(), 1u);  // the hidden pin's link is cut
  EXPECT_EQ(n->inputs.size(), 3u);
  EXPECT_EQ(get_node_tabs(n), (std::vector<std::string>{""}));
}

// One modulator feeds the pins of many nodes (past the length a list is
// searched at), every other one hidden: the hidden pins go with their links
// in the one call, and the modulator's list keeps the shown pins in the
// order removing each hidden pin in turn leaves them.
TEST_F(Update, HiddenPinsOfManyNodesLeaveOneOutputsListInOrder) {
  Node_Mod* m = mod({1, 1, 1});
  std::vector<Node_Kinds*> driven{n};
  for (int k = 0; k < 40; ++k) driven.push_back(add());
  for (Node_Kinds* d : driven) drive(m, d, P_RGB);
  std::vector<Input_Pin*> expected = m->outputs[0]->outputs;
  for (size_t k = 0; k < driven.size(); k += 2) {
    driven[k]->hide_rgb = true;
    // As one unlink at a time takes it out: the last entry fills its place.
    Input_Pin* pin = driven[k]->parameter_pins.at(P_RGB);
    *std::find(expected.begin(), expected.end(), pin) = expected.back();
    expected.pop_back();
  }
  update_graph_at_time(ctx, 0);
  EXPECT_EQ(m->outputs[0]->outputs, expected);
  for (size_t k = 0; k < driven.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(driven[k]->parameter_pins.count(P_RGB), k % 2 == 0 ? 0u : 1u);
    if (k % 2 == 1) {
      EXPECT_EQ(driven[k]->parameter_pins.at(P_RGB)->inputs, std::vector<Output_Pin*>{m->outputs[0]});
    }
  }
}

// ---------------------------------------------------------------- changed parameters

namespace {

struct Changed : Update {
  Graph_Context* ref = new_context(&t.registry);
  ~Changed() override { delete_context(ref, true); }
  std::vector<i64> changed_of(Node* node) {
    std::vector<i64> out;
    for (const Changed_Parameter& c : get_all_changed_parameters(ctx, ref))
      if (c.node == node) out.push_back(c.index);
    return out;
  }
};

}  // namespace

TEST_F(Changed, WithoutCounterpartAgainstTheDefaults) {
  n->real = 3;
  n->text = "changed";
  n->pair = {1, 2};  // as the default
  n->rgb.g = 0.9;
  add_parameter_pin(n, P_RGB);
  n->triple[0] = 9;
  add_parameter_automation(n, P_TRIPLE);
  n->quad[0] = 9;
  add_parameter_randomization(n, P_QUAD);
  EXPECT_EQ(changed_of(n), (std::vector<i64>{P_REAL, P_TEXT}));
}

TEST_F(Changed, CounterpartsByIdTypeAndPlace) {
  Node_Kinds* c = add<Node_Kinds>(ref);
  set_node_id(ref, c, n->id);
  c->pos = {100, 100};
  c->pair = {4, 4};
  n->pair = {4, std::nextafter(4.0, 5.0)};  // one unit in the last place
  EXPECT_EQ(changed_of(n), (std::vector<i64>{P_PAIR}));
  n->pair = {4, 4};
  EXPECT_EQ(changed_of(n), std::vector<i64>{});
  // "#attention real ..." is a directive, not a parameter name: never compared.
  n->real = 3;
  EXPECT_EQ(changed_of(n), std::vector<i64>{});

  // No id in common: the same type within 5 units, else the defaults.
  n->real = 0;
  set_node_id(ref, c, n->id + 1);
  n->pos = {105, 95};
  EXPECT_EQ(changed_of(n), std::vector<i64>{});
  n->pos = {106, 100};
  EXPECT_EQ(changed_of(n), (std::vector<i64>{P_PAIR}));
  n->pos = {100, 94};
  EXPECT_EQ(changed_of(n), (std::vector<i64>{P_PAIR}));

  // A single-instance type is paired wherever it lies.
  Node_Single* s = add<Node_Single>();
  Node_Single* rs = add<Node_Single>(ref);
  s->pos = {1000, 1000};
  s->value = rs->value = 3;  // the default is 1
  EXPECT_EQ(changed_of(s), std::vector<i64>{});
  rs->value = 2;
  EXPECT_EQ(changed_of(s), (std::vector<i64>{0}));
}

TEST_F(Changed, FavouritesTwiceAreTheSame) {
  n->real = 3;
  n->flag = true;
  favorite_all_changed_parameters(ctx, ref);
  std::map<i64, bool> once = n->parameter_favorites;
  favorite_all_changed_parameters(ctx, ref);
  EXPECT_EQ(n->parameter_favorites, once);
  EXPECT_EQ(once, (std::map<i64, bool>{{P_REAL, true}, {P_FLAG, true}}));
}
