// "Mod: Cycle": rising or falling ramps over the whole output range.
#include "graph/modulator_nodes.h"

#include <cmath>

namespace graph {

using namespace modulator_detail;

void node_cycle_get_parameters(Node*, std::string_view, std::vector<std::string>* result) {
  result->insert(result->end(), {"#modulator_output", "modes.0", "modes.1", "modes.2", "frequency", "phase"});
}

// Each component is a function of the time alone, with no stored position, so the same `t` gives
// the same signal however often or in whatever order it is asked for.
Signal node_cycle_modulator_output(Node* node, f64 t) {
  const Node_Cycle* n = node_as<Node_Cycle>(node);
  Signal out;
  for (size_t i = 0; i < 3; ++i) {
    // Degrees become a fraction of one cycle: 180 is 0.5.
    const f64 p = n->phase[i] / 360;
    const f64 x = n->frequency[i] * t + p;
    const f64 f = x - std::trunc(x);  // keeps the sign of x
    switch (n->modes[i]) {
      // Without a cycle the phase alone sets a fixed level: 0 degrees gives -1, 180 gives 0 and
      // 360 gives 1.
      case Cycle_Mode::None:
        out[i] = 2 * p - 1;
        break;
      case Cycle_Mode::Inverted:
        // Falls from 1 towards -1 and jumps back up when `x` reaches a whole number; a quarter of
        // the way through it is 0.5.
        out[i] = 1 - 2 * f;
        break;
      default:
        // Climbs from -1 towards 1. With the default 1 Hz and 180 degrees it starts at 0, and at
        // `t` = 0.25 `x` is 0.75 and the output 0.5.
        out[i] = 2 * f - 1;
        break;
    }
  }
  return out;
}

Node_Info* node_cycle_info() {
  static Node_Info* info = [] {
    auto* i = new Node_Info();
    i->label = "Mod: Cycle";
    i->description =
        "Outputs a constantly linearly increasing (or decreasing) value for the full range of the output parameter. "
        "This node can be used to quickly set up automatic rotations.";
    i->toggleable = true;
    i->vtable.get_parameters = node_cycle_get_parameters;
    i->vtable.modulator_output = node_cycle_modulator_output;
    i->parameters = {
        make_parameter_info("modes.0", "Mode 1", "", 0, 0, 0, 1, Cycle_Mode::Normal,
                            "Mode for the first parameter output"),
        make_parameter_info("modes.1", "Mode 2", "", 0, 0, 0, 1, Cycle_Mode::Normal,
                            "Mode for the second parameter output"),
        make_parameter_info("modes.2", "Mode 3", "", 0, 0, 0, 1, Cycle_Mode::Normal,
                            "Mode for the third parameter output"),
        make_parameter_info("frequency", "Frequency", "Hz", 0.001, 10, 0, 2, std::array<f64, 3>{1, 1, 1},
                            "Frequency of the cycles"),
        make_parameter_info("phase", "Phase", "°", 0, 360, 0, 1, std::array<f64, 3>{180, 180, 180},
                            "Phase of the cycles"),
    };
    i->outputs = {signal_output()};
    return i;
  }();
  return info;
}

}  // namespace graph
