// "Mod: Combine": adds, subtracts or multiplies two modulator inputs.
#include "graph/modulator_nodes.h"

#include <algorithm>

namespace graph {

using namespace modulator_detail;

void node_combine_get_parameters(Node*, std::string_view, std::vector<std::string>* result) {
  result->insert(result->end(), {"#modulator_output", "mode", "mix"});
}

// Evaluates both inputs at time `t`, weights each by the mix, then joins them component by
// component. Nothing is kept between calls.
Signal node_combine_modulator_output(Node* node, f64 t) {
  const Node_Combine* n = node_as<Node_Combine>(node);
  const f64 m = n->mix / 100;
  // A pin that does not exist is passed as null, so the list is never indexed past its end.
  Signal a = sum_linked_modulators(n->inputs.size() > 0 ? n->inputs[0] : nullptr, t);
  Signal b = sum_linked_modulators(n->inputs.size() > 1 ? n->inputs[1] : nullptr, t);
  // Each weight is capped at 1, so moving the mix fades one side and leaves the other at full
  // strength: mix 0 gives 1 and 1, mix 50 gives 0.5 and 1, mix -100 gives 1 and 0.
  const f64 wa = std::min(1.0, 1 - m), wb = std::min(1.0, 1 + m);
  Signal out{0, 0, 0};
  for (size_t i = 0; i < 3; ++i) {
    const f64 x = a[i] * wa, y = b[i] * wb;
    switch (n->mode) {
      case Combine_Mode::Add:
        out[i] = x + y;
        break;
      case Combine_Mode::Subtract:
        out[i] = x - y;
        break;
      case Combine_Mode::Multiply:
        // Both weights scale the product: at mix 50, inputs 0.8 and 0.5 give 0.4 * 0.5 = 0.2.
        out[i] = x * y;
        break;
      // A mode outside the three gives a zero signal.
      default:
        out[i] = 0;
        break;
    }
  }
  return out;
}

Node_Info* node_combine_info() {
  static Node_Info* info = [] {
    auto* i = new Node_Info();
    i->label = "Mod: Combine";
    i->description = "Combines the signal from two modulator nodes";
    i->toggleable = true;
    i->vtable.get_parameters = node_combine_get_parameters;
    i->vtable.modulator_output = node_combine_modulator_output;
    i->parameters = {
        make_parameter_info("mode", "Mode", "", 0, 0, 0, 1, Combine_Mode::Add,
                            "Means of which to combine the two modulators"),
        make_parameter_info(
            "mix", "Mix", "%", -100, 100, 0, 1, 0.0,
            "Mix of the two inputs: -100% is the first input only, 100% is the second input only; 0% is an equal "
            "mix of the two"),
    };
    // The order matters: the output function takes the first pin as A and the second as B.
    i->inputs = {modulator_input("Signal A", "First modulator input signal"),
                 modulator_input("Signal B", "Second modulator input signal")};
    i->outputs = {signal_output()};
    return i;
  }();
  return info;
}

}  // namespace graph
