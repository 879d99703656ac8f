// "Mod: Time Shift": plays its input at a shifted and scaled time.
#include "graph/modulator_nodes.h"

namespace graph {

using namespace modulator_detail;

// The list is fixed and doesn't depend on the node's state.
void node_time_shift_get_parameters(Node*, std::string_view, std::vector<std::string>* result) {
  result->insert(result->end(), {"#modulator_output", "offset", "scale"});
}

// Works by asking the input for its value at another time, so no past samples are stored.
Signal node_time_shift_modulator_output(Node* node, f64 t) {
  const Node_Time_Shift* n = node_as<Node_Time_Shift>(node);
  // The scale applies to t alone, and the offset is added afterwards in unscaled seconds. At t =
  // 2, a scale of 50 and an offset of 1 read the input at 2. A positive offset reads ahead, so the
  // signal appears earlier; a scale of 0 freezes it at the offset.
  const f64 shifted = t * n->scale / 100 + n->offset;
  // A node without inputs passes a null pin.
  return sum_linked_modulators(n->inputs.empty() ? nullptr : n->inputs[0], shifted);
}

Node_Info* node_time_shift_info() {
  // Built once, on the first call, and shared by all later ones.
  static Node_Info* info = [] {
    auto* i = new Node_Info();
    i->label = "Mod: Time Shift";
    i->description =
        "Shifts the signal of a modulator backwards or forwards in time. Useful for creating shapes that follow each "
        "others exact paths, but with a delay.";
    i->toggleable = true;
    i->vtable.get_parameters = node_time_shift_get_parameters;
    i->vtable.modulator_output = node_time_shift_modulator_output;
    i->parameters = {
        make_parameter_info(
            "offset", "Temporal offset", "s", -2, 2, 0, 3, 0.0,
            "The amount of time in seconds that the input signal is offset by. This allows you to shift time "
            "forwards or backwards."),
        make_parameter_info("scale", "Temporal scale", "%", 0, 300, 3, 2, 100.0, "The speed at which time moves."),
    };
    i->inputs = {modulator_input("Signal", "Modulator input signal.")};
    i->outputs = {signal_output("Signal to send to exposed parameter(s).")};
    return i;
  }();
  return info;
}

}  // namespace graph
