/*
 * Checks the signals of the Constant, Combine, Time Shift, Cycle and ADSR nodes, and the panel
 * entries of these and a few more kinds. Signals are read in two ways: output() calls a node's
 * vtable entry directly at a chosen time, while update() runs the graph and shows what arrives in
 * a target parameter. The envelope keeps state between updates, so its tests step node_adsr_update
 * by hand and count the steps, or ask adsr_step for a single state. Percent fields become
 * fractions in a signal: a Constant of 30 gives 0.3.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "graph/parameter.h"
#include "modulator_fixture.h"

using namespace graph;

namespace {

Signal output(Node* n, double t = 0) { return n->vtable->modulator_output(n, t); }

// ---------------------------------------------------------------- Constant, Combine, Time Shift, Cycle

TEST_F(Modulators, ConstantDrivesTheMiddleThenTheUpperBound) {
  auto* target = add<Node_Target>();
  // The parameter's default is already 5, so the level starts elsewhere to show that the link
  // wrote the 5.
  target->level = 1;
  auto* c = add<Node_Constant>();
  drive(c, target, LEVEL);
  update();
  EXPECT_DOUBLE_EQ(target->level, 5);
  // A signal of 0 stands for the middle of the range and 1 for its upper bound: 5 and 10 for a
  // range of 0 to 10.
  c->value = {100, 100, 100};
  update();
  EXPECT_DOUBLE_EQ(target->level, 10);
}

// One Combine setting and its result. A mix of 0 gives both inputs full weight, -100 leaves only A
// and 100 only B. At 50 the weight of A is halved: 0.4 * 0.5 + 0.3 = 0.5.
struct Combine_Row {
  const char* name;
  Combine_Mode mode;
  double mix;
  std::vector<double> a, b;  // percent of the Constants linked to each input
  double expected;
};

TEST_F(Modulators, CombineMixesAndCombinesItsInputs) {
  const Combine_Row rows[] = {
      {"unlinked add", Combine_Mode::Add, 0, {}, {}, 0},
      {"unlinked multiply", Combine_Mode::Multiply, 0, {}, {}, 0},
      {"multiply with only A", Combine_Mode::Multiply, 0, {30}, {}, 0},
      {"subtract, A only", Combine_Mode::Subtract, -100, {30}, {50}, 0.3},
      {"subtract, B only", Combine_Mode::Subtract, 100, {30}, {50}, -0.5},
      {"two on A summed first", Combine_Mode::Multiply, 0, {20, 30}, {200}, 1.0},
      {"equal mix adds", Combine_Mode::Add, 0, {20}, {30}, 0.5},
      {"half towards B", Combine_Mode::Add, 50, {40}, {30}, 0.5},
      {"unknown mode", Combine_Mode(7), 0, {20}, {30}, 0},
  };
  for (const Combine_Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new node for each row, because the links of an earlier row would add to the sums of the
    // next.
    auto* m = add<Node_Combine>();
    m->mode = r.mode;
    m->mix = r.mix;
    // Links to the same input are summed before the mode applies: (0.2 + 0.3) * 2.0 = 1.0 in the
    // row with two Constants on A. An input without links counts as 0, so multiplying by it gives
    // 0.
    for (double v : r.a) link(constant({v, v, v}), m, 0);
    for (double v : r.b) link(constant({v, v, v}), m, 1);
    Signal s = output(m);
    for (double x : s) EXPECT_NEAR(x, r.expected, 1e-12);
  }
}

TEST_F(Modulators, TimeShiftPlaysItsInputAtTheShiftedTime) {
  // At phase 0 the cycle gives 2 * t - 1 within its first period, so the result tells at which
  // time it was asked: 0.5 means 0.75.
  auto* cycle = add<Node_Cycle>();
  cycle->phase = {0, 0, 0};
  auto* shift = add<Node_Time_Shift>();
  link(cycle, shift, 0);
  struct Row {
    double offset, scale, t, expected;
  } rows[] = {
      {0, 100, 0.25, -0.5},    // passes through
      {0.75, 0, 5, 0.5},       // the input at `offset`, whatever the time
      {-0.25, 0, 3, -1.5},     // a negative time reaches the input
      {0.5, 200, 0.125, 0.5},  // 0.125 * 2 + 0.5 = 0.75
  };
  for (const Row& r : rows) {
    shift->offset = r.offset;
    shift->scale = r.scale;
    EXPECT_NEAR(output(shift, r.t)[0], r.expected, 1e-12) << r.offset << " " << r.scale;
  }
}

TEST_F(Modulators, CycleRampsByModeAndPhase) {
  auto* c = add<Node_Cycle>();
  struct Row {
    Cycle_Mode mode;
    double phase, t, expected;
  } rows[] = {
      {Cycle_Mode::Normal, 180, 0, 0},      {Cycle_Mode::Normal, 180, 0.5, -1},   {Cycle_Mode::Normal, 180, 0.75, -0.5},
      {Cycle_Mode::None, 0, 7.3, -1},       {Cycle_Mode::None, 90, 0, -0.5},      {Cycle_Mode::None, 360, 2, 1},
      {Cycle_Mode::Inverted, 0, 0.25, 0.5}, {Cycle_Mode::Normal, 0, -0.25, -1.5},  // below -1 for negative x
      {Cycle_Mode(9), 0, 0.25, -0.5},                                              // behaves as Normal
  };
  // The position is t plus phase / 360, wrapped to one period by Normal: 0.75 + 0.5 = 1.25 becomes
  // 0.25, which gives -0.5. None ignores the time and does not wrap, so a phase of 360 reaches 1.
  // Inverted runs downwards: 1 - 2 * 0.25 = 0.5.
  for (const auto& r : rows) {
    c->modes = {r.mode, r.mode, r.mode};
    c->phase = {r.phase, r.phase, r.phase};
    c->frequency = {1, 1, 1};
    EXPECT_NEAR(output(c, r.t)[1], r.expected, 1e-12) << int(r.mode) << " " << r.phase << " " << r.t;
  }
}

TEST_F(Modulators, SwitchedOffAndDisabledInputsContributeNothing) {
  auto* a = constant({40, 40, 40});
  auto* off = constant({50, 50, 50});
  auto* disabled = constant({60, 60, 60});
  off->on = false;
  disabled->disabled = true;
  auto* combine = add<Node_Combine>();
  auto* shift = add<Node_Time_Shift>();
  auto* math = add<Node_Math>();
  // The list needs one common element type, hence the casts. All three nodes go to the same input,
  // so a result of 0.4 means that only `a` was summed; the one switched off would add 0.5 and the
  // disabled one 0.6.
  for (Node* n : {static_cast<Node*>(a), static_cast<Node*>(off), static_cast<Node*>(disabled)}) {
    link(n, combine, 0);
    link(n, shift, 0);
    drive(n, math, 0);
  }
  EXPECT_NEAR(output(combine)[0], 0.4, 1e-12);
  EXPECT_NEAR(output(shift)[0], 0.4, 1e-12);
  EXPECT_NEAR(output(math)[0], 0.4, 1e-12);
}

// Counts the outputs of a Constant while keeping its behaviour.
int g_output_calls = 0;
Signal counting_output(Node* n, double t) {
  ++g_output_calls;
  return node_constant_modulator_output(n, t);
}

TEST_F(Modulators, EachModulatorOutputRunsOncePerUpdate) {
  Node_Info counting = *node_constant_info();
  // The entry is replaced in a copy of the info and before registration, so the fixture's own
  // Constant kind keeps its usual function.
  counting.vtable.modulator_output = counting_output;
  Registry local;
  registry_init(&local, nullptr);
  registry_add_node(&local, type_of<Node_Constant>(), &counting);
  Node_Info target_copy = target_info;
  registry_add_node(&local, type_of<Node_Target>(), &target_copy);
  local.compatible_types_modulator = {type_of<Node_Constant>()};
  // Constant is listed for colours too, because one of the links below drives the rgb parameter.
  local.compatible_types_color = {type_of<Node_Constant>()};
  Graph_Context* g = new_context(&local);
  auto* c = new_node<Node_Constant>(&local);
  auto* t1 = new_node<Node_Target>(&local);
  auto* t2 = new_node<Node_Target>(&local);
  for (Node* n : {static_cast<Node*>(c), static_cast<Node*>(t1), static_cast<Node*>(t2)})
    ASSERT_TRUE(add_node_without_selecting(g, n));
  // Three parameters on two targets read the same output, so an update that evaluated per link
  // would count 3 instead of 1.
  for (auto [node, index] : {std::pair<Node*, i64>{t1, LEVEL}, {t1, RGB}, {t2, LEVEL}})
    link_pin(&local, c->outputs[0], add_parameter_pin(node, index));
  g_output_calls = 0;
  update_graph_at_time(g, 0);
  EXPECT_EQ(g_output_calls, 1);
  update_graph_at_time(g, 1);
  EXPECT_EQ(g_output_calls, 2);
  delete_context(g, true);
  registry_fini(&local);
}

TEST_F(Modulators, PanelListsOfTheSimpleKinds) {
  std::vector<std::string> list;
  auto entries = [&](Node* n) {
    // The list is shared between calls, so the entries of the previous node have to go first.
    list.clear();
    n->vtable->get_parameters(n, "", &list);
    return list;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(entries(add<Node_Constant>()), (V{"#modulator_output", "#modulator_base value"}));
  EXPECT_EQ(entries(add<Node_Combine>()), (V{"#modulator_output", "mode", "mix"}));
  EXPECT_EQ(entries(add<Node_Time_Shift>()), (V{"#modulator_output", "offset", "scale"}));
  EXPECT_EQ(entries(add<Node_Cycle>()),
            (V{"#modulator_output", "modes.0", "modes.1", "modes.2", "frequency", "phase"}));
  EXPECT_EQ(entries(add<Node_Adsr>()),
            (V{"#modulator_output", "active", "#space", "base", "amount", "#space", "#envelope_preview", "attack",
               "decay", "sustain", "release", "#space", "slopes"}));
  auto* osc = add<Node_Oscillator>();
  EXPECT_EQ(entries(osc), (V{"#modulator_output", "waveforms.0", "waveforms.1", "waveforms.2", "#modulator_base base",
                             "frequency", "phase", "amount", "attenuation"}));
  // One component with a drawn waveform is enough to bring up its editor entry, here the third.
  // The entry comes right after "#modulator_output".
  osc->waveforms[2] = Waveform::Custom;
  EXPECT_EQ(entries(osc)[1], "#custom_waveform");
  EXPECT_EQ(entries(add<Node_Color>()), (V{"RGBA"}));
  EXPECT_EQ(entries(add<Node_Color_Selector>()), (V{"#gradient_preview", "position", "#color_preview"}));
  EXPECT_EQ(entries(add<Node_Color_Gradient>()), (V{"color_gradient.color_space", "#color_gradient"}));
}

TEST_F(Modulators, ANodeOfAnotherRecordIsABrokenInvariant) {
  auto* c = add<Node_Cycle>();
  // The statement runs in a child process, so the abort does not end this test. The second
  // argument is matched against what the child prints to stderr.
  EXPECT_DEATH(node_constant_modulator_output(c, 0), "Invalid type assertion");
}

// ---------------------------------------------------------------- ADSR

TEST_F(Modulators, AdsrAttackDecaySustainRelease) {
  auto* a = add<Node_Adsr>();
  EXPECT_EQ(a->state, Node_Adsr_State::None);
  a->active = true;
  node_adsr_update(a);  // the rising update
  EXPECT_EQ(a->value, 0);
  EXPECT_EQ(a->state, Node_Adsr_State::Attack);
  // Update k shows the level at (k - 1) / 60 seconds. With an attack of 0.15 the 9th gives 8/60 /
  // 0.15 = 0.89, and the 10th reaches the end of the phase.
  for (int k = 2; k <= 9; ++k) node_adsr_update(a);
  EXPECT_LT(a->value, 1);
  node_adsr_update(a);  // the 10th
  EXPECT_EQ(a->value, 1);
  EXPECT_EQ(a->state, Node_Adsr_State::Decay);
  node_adsr_update(a);  // decay at elapsed 0
  EXPECT_EQ(a->value, 1);
  // Thirty updates cover half a second, enough for the decay to end and the level to settle at the
  // sustain value.
  for (int k = 0; k < 30; ++k) node_adsr_update(a);
  EXPECT_EQ(a->state, Node_Adsr_State::Sustain);
  EXPECT_EQ(a->value, 0.5);
  a->active = false;
  // The first update after the fall starts the release at elapsed 0, so the level has not dropped
  // yet.
  node_adsr_update(a);
  EXPECT_EQ(a->state, Node_Adsr_State::Release);
  EXPECT_EQ(a->value, 0.5);
  for (int k = 0; k < 30; ++k) node_adsr_update(a);
  EXPECT_EQ(a->state, Node_Adsr_State::None);
  EXPECT_EQ(a->value, 0);
}

TEST_F(Modulators, AdsrReleasesFromTheReachedLevelAndRetriggersFromZero) {
  auto* a = add<Node_Adsr>();
  a->active = true;
  for (int k = 0; k < 5; ++k) node_adsr_update(a);  // level 3/60 / 0.15 before the 5th step's own time
  const double reached = a->value;
  EXPECT_NEAR(reached, (4.0 / 60) / 0.15, 1e-12);
  // Let go during the attack, the envelope must fall from the 0.44 it has reached and not from 1
  // or the sustain level.
  a->active = false;
  node_adsr_update(a);
  EXPECT_NEAR(a->release_value, reached, 1e-15);
  EXPECT_NEAR(a->value, reached, 1e-15);
  node_adsr_update(a);
  EXPECT_LT(a->value, reached);
  // Switched on again in the middle of a release, it starts a new attack at 0 and does not
  // continue from the current level.
  a->active = true;
  node_adsr_update(a);
  EXPECT_EQ(a->state, Node_Adsr_State::Attack);
  EXPECT_EQ(a->value, 0);
}

TEST_F(Modulators, AdsrStepShapes) {
  auto* a = add<Node_Adsr>();
  a->attack = 0.2;
  a->decay = 0.2;
  a->release = 0.2;
  a->sustain = 0;
  struct Row {
    Node_Adsr_State state;
    double slope, e, expected;
  } rows[] = {
      {Node_Adsr_State::Attack, 0, 0.05, 0.25},
      {Node_Adsr_State::Attack, 1, 0.1, 0.25},
      {Node_Adsr_State::Attack, -1, 0.1, std::sqrt(0.5)},
      {Node_Adsr_State::Decay, 1, 0.1, std::sqrt(0.5)},
      {Node_Adsr_State::Decay, -1, 0.1, 0.25},
      {Node_Adsr_State::Release, 0, 0.05, 0.75 * 0.8},
      {Node_Adsr_State::Sustain, 3, 9, 0},
      {Node_Adsr_State::None, 0, 0, 0},
  };
  // A slope bends the phase by a power. Halfway through the attack, slope 1 gives 0.5 squared and
  // slope -1 its square root; in the decay the two are swapped. The fourth argument is the level a
  // release starts from: a quarter of the way through, 0.75 * 0.8 = 0.6. Sustain ignores both time
  // and slope.
  for (const auto& r : rows) {
    a->slopes = {r.slope, r.slope, r.slope};
    Adsr_Step s = adsr_step(a, r.state, r.e, 0.8, 0.01);
    EXPECT_NEAR(s.level, r.expected, 1e-12) << int(r.state) << " slope " << r.slope;
  }
  a->sustain = 1;
  EXPECT_EQ(adsr_step(a, Node_Adsr_State::Decay, 0.1, 0, 0.01).level, 1);
  // The end of the phase has to be handled without dividing the elapsed time by its length, which
  // is 0 here.
  a->attack = 0;  // a phase of length 0 ends at its first step
  Adsr_Step s = adsr_step(a, Node_Adsr_State::Attack, 0, 0, 0.01);
  EXPECT_EQ(s.level, 1);
  EXPECT_EQ(s.state, Node_Adsr_State::Decay);
}

TEST_F(Modulators, AdsrOutputIsBasePlusTwiceTheLevelTimesAmount) {
  auto* a = add<Node_Adsr>();
  // The level is set directly and no update runs, so only the output formula is tested. With the
  // amount of a new node, level 1 adds 0.5 to each component's base.
  a->value = 1;
  a->base = {10, 0, -20};
  EXPECT_NEAR(output(a)[0], 0.1 + 0.5, 1e-12);
  EXPECT_NEAR(output(a)[1], 0.5, 1e-12);
  EXPECT_NEAR(output(a)[2], -0.2 + 0.5, 1e-12);
}

}  // namespace
