#include <gtest/gtest.h>

#include "graph/automation.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/random.h"
#include "param_nodes.h"

using namespace graph;

namespace {

using O = Parameter_Override;

struct Overrides : ::testing::Test {
  Kinds_Registry t;
  Graph_Context* ctx = new_context(&t.registry);
  Node_Kinds* n = add();

  ~Overrides() override {
    delete_context(ctx, true);
    temp_reset();
  }
  template <typename T = Node_Kinds>
  T* add() {
    T* k = new_node<T>(&t.registry);
    EXPECT_TRUE(add_node_without_selecting(ctx, k));
    return k;
  }
  std::vector<std::string> input_labels(Node* node) {
    std::vector<std::string> out;
    for (Input_Pin* p : node->inputs) out.push_back(p->info->label + "/" + std::to_string(p->info->param_idx));
    return out;
  }
};

}  // namespace

TEST_F(Overrides, CyclerOrder) {
  struct Row {
    O start;
    bool reverse;
    std::vector<O> steps;
  };
  const Row rows[] = {
      {O::None, false, {O::Automation, O::Pin, O::None}},
      {O::None, true, {O::Pin, O::Automation, O::None}},
      {O::Randomization, false, {O::None}},
      {O::Randomization, true, {O::Automation}},
  };
  for (const Row& r : rows) {
    remove_parameter_override(n, P_REAL);
    if (r.start == O::Randomization) add_parameter_randomization(n, P_REAL);
    for (O expected : r.steps) {
      cycle_parameter_override(n, P_REAL, r.reverse);
      EXPECT_EQ(get_parameter_override(n, P_REAL), expected) << int(r.start) << " " << r.reverse;
    }
  }
}

TEST_F(Overrides, ASelectionChangesTogether) {
  Node_Kinds* a = n;
  Node_Kinds* b = add();
  Node_Kinds* c = add();
  auto kinds = [&] {
    return std::vector<O>{get_parameter_override(a, P_REAL), get_parameter_override(b, P_REAL),
                          get_parameter_override(c, P_REAL)};
  };
  auto mixed = [&] {
    for (Node_Kinds* k : {a, b, c}) remove_parameter_override(k, P_REAL);
    add_parameter_automation(a, P_REAL);
    add_parameter_automation(b, P_REAL);
    add_parameter_pin(c, P_REAL);
  };
  mixed();
  set_parameter_override_kind({{a, b, c}, P_REAL, 0, 0, 0, false});
  EXPECT_EQ(kinds(), (std::vector<O>{O::None, O::None, O::None}));

  mixed();
  add_parameter_randomization(a, P_TRIPLE);
  a->parameter_randomization.at(P_TRIPLE)[1] = {0.25, 0.5};
  uint32_t shift = 1u << CYCLER_MODIFIER_SHIFT;
  set_parameter_override_kind({{a, b, c}, P_REAL, 0, shift, 0, false});
  EXPECT_EQ(kinds(), (std::vector<O>{O::Randomization, O::Randomization, O::Randomization}));
  // A Shift click on a randomised parameter resets its ranges to full.
  set_parameter_override_kind({{a}, P_TRIPLE, 0, shift, 0, false});
  for (auto range : a->parameter_randomization.at(P_TRIPLE)) EXPECT_EQ(range, (std::array<f64, 2>{0, 1}));

  // Same kind everywhere: each node cycles, the reverse flag going backwards.
  for (Node_Kinds* k : {a, b, c}) remove_parameter_override(k, P_REAL);
  set_parameter_override_kind({{a, b, c}, P_REAL, CYCLER_RESULT_REVERSE, 0, 0, false});
  EXPECT_EQ(kinds(), (std::vector<O>{O::Pin, O::Pin, O::Pin}));
}

TEST_F(Overrides, EnteringAutomationCanKeyTheCurrentValues) {
  n->rgb = {0.1, 0.5, 0.9};
  set_parameter_override_kind({{n}, P_RGB, 0, 0, 3.0, true});
  ASSERT_EQ(get_parameter_override(n, P_RGB), O::Automation);
  const Automation& a = n->parameter_automation.at(P_RGB);
  for (size_t k = 0; k < 3; ++k) {
    ASSERT_EQ(a.lanes[k].keys.size(), 1u);
    EXPECT_EQ(a.lanes[k].keys[0]->position, 3.0);
    EXPECT_DOUBLE_EQ(a.lanes[k].keys[0]->value, (std::array<f64, 3>{0.1, 0.5, 0.9})[k]);
  }
  // Leaving automation for a pin adds no key.
  set_parameter_override_kind({{n}, P_RGB, 0, 0, 4.0, true});
  EXPECT_EQ(get_parameter_override(n, P_RGB), O::Pin);
}

TEST_F(Overrides, ParameterPinsFollowTheOwnInputsByIndex) {
  add_parameter_pin(n, 7);
  add_parameter_pin(n, 2);
  EXPECT_EQ(input_labels(n), (std::vector<std::string>{"In A/0", "In B/0", "Pair/3", "Triple/8"}));
  remove_parameter_pin(n, 2);
  EXPECT_EQ(input_labels(n), (std::vector<std::string>{"In A/0", "In B/0", "Triple/8"}));
}

TEST_F(Overrides, PinDescriptorsByKind) {
  struct Row {
    i64 index;
    bool singleton;
    std::vector<Type_Id> compatible;
  };
  const Row rows[] = {
      {P_RGBA_GRAD, true, t.registry.compatible_types_color_gradient},
      {P_RGB_GRAD, true, t.registry.compatible_types_color_gradient},
      {P_RGBA, false, t.registry.compatible_types_color},
      {P_REAL, false, t.registry.compatible_types_modulator},
      {P_TRI, false, t.registry.compatible_types_modulator},
      {P_TEXT, false, {}},
  };
  for (const Row& r : rows) {
    Input_Pin* pin = add_parameter_pin(n, r.index);
    const Parameter_Info* p = get_parameter_info(n->info, r.index);
    SCOPED_TRACE(p->name);
    EXPECT_EQ(pin->info->label, p->label);
    EXPECT_EQ(pin->info->description, "Parameter override");
    EXPECT_EQ(pin->info->singleton, r.singleton);
    EXPECT_TRUE(pin->info->unique);
    EXPECT_EQ(pin->info->compatible_types, r.compatible);
    EXPECT_EQ(pin->info->param_idx, r.index + 1);
  }
  // The gradient pin takes one link, from gradient-compatible types only.
  Input_Pin* gradient = n->parameter_pins.at(P_RGBA_GRAD);
  Node_Mod* m1 = add<Node_Mod>();
  Node_Mod* m2 = add<Node_Mod>();
  link_pin(&t.registry, m1->outputs[0], gradient);
  EXPECT_EQ(can_link_pins(&t.registry, m2->outputs[0], gradient, false).reason, "Input can only have one connection");
  t.registry.compatible_types_color_gradient = {type_of<Node_Kinds>()};
  remove_parameter_pin(n, P_RGBA_GRAD);
  gradient = add_parameter_pin(n, P_RGBA_GRAD);
  EXPECT_EQ(can_link_pins(&t.registry, m2->outputs[0], gradient, false).reason,
            "Node is not compatible with input pin");
}

TEST_F(Overrides, DrawsInsideTheRanges) {
  seed_default_random(11);
  add_parameter_randomization(n, P_REAL);
  add_parameter_randomization(n, P_FLAG);
  n->parameter_randomization.at(P_REAL)[0] = {0.25, 0.25};
  int trues = 0;
  for (int i = 0; i < 2000; ++i) {
    randomize_parameter_in_range(n, P_REAL, -1);
    randomize_parameter_in_range(n, P_FLAG, 0);
    ASSERT_DOUBLE_EQ(get_component_as_normalized_f64(n, P_REAL, 0), 0.25);
    trues += n->flag;
  }
  EXPECT_NEAR(trues, 1000, 120);
  add_parameter_randomization(n, P_TRIPLE);
  n->parameter_randomization.at(P_TRIPLE)[1] = {0.5, 0.6};
  for (int i = 0; i < 200; ++i) {
    randomize_parameter_in_range(n, P_TRIPLE, -1);
    ASSERT_GE(n->triple[1], 5);
    ASSERT_LT(n->triple[1], 6);
  }
  // Without a randomisation the parameter stays as it is.
  n->pair = {3, 4};
  randomize_parameter_in_range(n, P_PAIR, -1);
  EXPECT_EQ(n->pair, (std::array<f64, 2>{3, 4}));
}

TEST_F(Overrides, PinByName) {
  add_parameter_automation(n, P_PAIR);
  add_parameter_pin_by_name(n, "pair");
  EXPECT_EQ(get_parameter_override(n, P_PAIR), O::Pin);
  Input_Pin* pin = n->parameter_pins.at(P_PAIR);
  size_t inputs = n->inputs.size();
  add_parameter_pin_by_name(n, "pair");
  EXPECT_EQ(n->parameter_pins.at(P_PAIR), pin);
  EXPECT_EQ(n->inputs.size(), inputs);
}

TEST_F(Overrides, RemovingAllAutomation) {
  add_parameter_automation(n, P_REAL);
  add_parameter_automation(n, P_RGB);
  add_automation_key(n, P_RGB, -1, 1);
  add_parameter_pin(n, P_PAIR);
  remove_all_automation(n);
  EXPECT_TRUE(n->parameter_automation.empty());
  EXPECT_EQ(get_parameter_override(n, P_PAIR), O::Pin);
}

TEST_F(Overrides, DetachedAutomationStaysWhereItWasUntilDeleted) {
  add_parameter_automation(n, P_RGB);
  add_automation_key(n, P_RGB, -1, 1);
  const Lane* lane = &n->parameter_automation.at(P_RGB).lanes[2];
  const curve::Key* key = lane->keys.at(0);
  Detached_Automation* d = detach_parameter_automation(n, P_RGB);
  ASSERT_NE(d, nullptr);
  // Gone from the node: the parameter is free for another override.
  EXPECT_TRUE(n->parameter_automation.empty());
  EXPECT_EQ(get_parameter_override(n, P_RGB), O::None);
  add_parameter_pin(n, P_RGB);
  // What pointed into it still reads the same lane and key.
  ASSERT_EQ(lane->keys.size(), 1u);
  EXPECT_EQ(lane->keys[0], key);
  EXPECT_EQ(key->position, 1);
  delete_detached_automation(d);  // the keys go with it (LeakSanitizer)
  EXPECT_EQ(detach_parameter_automation(n, P_REAL), nullptr);
  delete_detached_automation(nullptr);
}

TEST_F(Overrides, MisuseIsFatalWithItsMessage) {
  add_parameter_automation(n, P_REAL);
  add_parameter_pin(n, P_PAIR);
  EXPECT_DEATH(add_parameter_pin(n, P_REAL), "Tried to add parameter pin to parameter with existing override \\('real'\\)");
  EXPECT_DEATH(remove_parameter_pin(n, P_TRIPLE), "Pin does not exist for parameter 'triple' on 'Kinds' node");
  EXPECT_DEATH(add_parameter_automation(n, P_PAIR),
               "Tried to add parameter automation to parameter with existing override \\('pair'\\)");
  EXPECT_DEATH(remove_parameter_automation(n, P_TRIPLE), "Tried to remove automation mapping that doesn't exist");
  EXPECT_DEATH(add_parameter_randomization(n, P_REAL),
               "Tried to add parameter randomization to parameter with existing override \\('real'\\)");
  EXPECT_DEATH(remove_parameter_randomization(n, P_REAL), "Tried to remove randomization mapping that doesn't exist");
}
