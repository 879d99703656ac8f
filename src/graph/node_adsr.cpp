// "Mod: ADSR": an attack-decay-sustain-release envelope gated by `active`,
// advanced a fixed step per graph update.
#include "graph/modulator_nodes.h"

#include <cmath>

namespace graph {

using namespace modulator_detail;

namespace {
// A positive slope delays the change, a negative one brings it forward.
f64 rising_power(f64 s) { return s >= 0 ? s + 1 : 1 / (1 - s); }
// Mirrors rising_power with the reciprocal, because the decay and release bases fall from 1 to 0
// instead of climbing. Halfway through, slope 1 gives power 1/2 and 0.5^0.5 = 0.71, still high;
// slope -1 gives power 2 and 0.25, already low. Both functions give 1 at slope 0, a straight line,
// and stay positive for every finite slope.
f64 falling_power(f64 s) { return s > 0 ? 1 / (1 + s) : 1 - s; }
}  // namespace

// Computes one step without touching the node: the level belongs to the elapsed time `e` as passed
// in, and the returned time is the one for the next call. A finished phase returns its exact end
// level and restarts the time at 0, so any overshoot past the boundary is dropped.
Adsr_Step adsr_step(const Node_Adsr* n, Node_Adsr_State state, f64 e, f64 r, f64 dt) {
  const f64 next = e + dt;
  switch (state) {
    case Node_Adsr_State::Attack:
      // Tested before the division below, so an attack of 0 seconds goes straight to level 1
      // instead of computing 0 / 0. Decay and release rely on the same order.
      if (e >= n->attack) return {1, Node_Adsr_State::Decay, 0};
      return {std::pow(e / n->attack, rising_power(n->slopes[0])), state, next};
    case Node_Adsr_State::Decay:
      if (e >= n->decay) return {n->sustain, Node_Adsr_State::Sustain, 0};
      // Scales the falling curve into the span between 1 and sustain: with sustain 0.5 and slope
      // 0, halfway gives 0.5 + 0.5 * 0.5 = 0.75.
      return {n->sustain + std::pow(1 - e / n->decay, falling_power(n->slopes[1])) * (1 - n->sustain), state, next};
    case Node_Adsr_State::Sustain:
      // Sustain is read afresh on each step, so an edit shows while the gate is held.
      return {n->sustain, state, e};
    case Node_Adsr_State::Release:
      if (e >= n->release) return {0, Node_Adsr_State::None, 0};
      // Starts from `r`, the level at the moment the gate closed, so a release during the attack
      // does not jump up to 1 or to sustain first.
      return {r * std::pow(1 - e / n->release, falling_power(n->slopes[2])), state, next};
    default:
      return {0, state, e};
  }
}

void node_adsr_update(Node* node) {
  Node_Adsr* n = node_as<Node_Adsr>(node);
  if (n->prev_active && !n->active) {
    n->state = Node_Adsr_State::Release;
    // Must be saved before the step below overwrites `value`.
    n->release_value = n->value;
    n->elapsed = 0;
  } else if (!n->prev_active && n->active) {
    n->state = Node_Adsr_State::Attack;  // a retrigger restarts from 0
    n->value = 0;
    n->elapsed = 0;
  }
  // Stored only after both edge tests, which compare the gate with its state in the previous
  // update.
  n->prev_active = n->active;
  Adsr_Step s = adsr_step(n, n->state, n->elapsed, n->release_value, GRAPH_UPDATE_STEP);
  n->value = s.level;
  n->state = s.state;
  n->elapsed = s.elapsed;
}

void node_adsr_get_parameters(Node*, std::string_view, std::vector<std::string>* result) {
  result->insert(result->end(), {"#modulator_output", "active", "#space", "base", "amount", "#space",
                                 "#envelope_preview", "attack", "decay", "sustain", "release", "#space", "slopes"});
}

Signal node_adsr_modulator_output(Node* node, f64) {
  const Node_Adsr* n = node_as<Node_Adsr>(node);
  Signal out;
  // Percentages become fractions, and the envelope's 0 to 1 is doubled: base 0 and amount 25 peak
  // at 2 * 1 * 25 / 100 = 0.5.
  for (size_t i = 0; i < 3; ++i) out[i] = n->base[i] / 100 + 2 * n->value * n->amount[i] / 100;
  return out;
}

Node_Info* node_adsr_info() {
  static Node_Info* info = [] {
    auto* i = new Node_Info();
    i->label = "Mod: ADSR";
    i->description = "Outputs the result of an ADSR envelope";
    i->toggleable = true;
    i->vtable.update = node_adsr_update;
    i->vtable.get_parameters = node_adsr_get_parameters;
    i->vtable.modulator_output = node_adsr_modulator_output;
    i->parameters = {
        make_parameter_info(
            "active", "Active", "", 0, 0, 0, 1, false,
            "Triggers the envelope. When enabled the envelope is triggered and enters the 'attack' phase; when "
            "disabled the envelope enters the 'release' phase"),
        make_parameter_info("base", "Base", "%", -100, 100, 0, 1, std::array<f64, 3>{0, 0, 0},
                            "Center value for the parameter"),
        make_parameter_info("amount", "Amount", "%", -100, 100, 0, 1, std::array<f64, 3>{25, 25, 25},
                            "ADSR modifier amount for the value"),
        make_parameter_info("attack", "Attack", "s", 0, 4, 3, 2, 0.15, "Envelope's attack value"),
        make_parameter_info("decay", "Decay", "s", 0, 4, 3, 2, 0.2, "Envelope's decay value"),
        make_parameter_info("sustain", "Sustain", "", 0, 1, 1, 1, 0.5, "Envelope's sustain value"),
        make_parameter_info("release", "Release", "s", 0, 4, 3, 2, 0.2, "Envelope's release value"),
        make_parameter_info("slopes", "Slope", "", -5, 5, 0, 1, std::array<f64, 3>{0, 0, 0},
                            "Envelope's attack decay release slope"),
    };
    // Labels whichever parameter is last, so "slopes" has to stay at the end of the list.
    i->parameters.back().component_labels = {"A", "D", "R"};
    i->outputs = {signal_output()};
    return i;
  }();
  return info;
}

}  // namespace graph
