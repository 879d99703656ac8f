// "Mod: Constant": a fixed signal, for synced parameters or as a base.
#include "graph/modulator_nodes.h"

namespace graph {

using namespace modulator_detail;

// Asks append_parameters_with_base to list "value" after the output preview entry, while the
// signal itself comes straight from the node's fields.
void node_constant_get_parameters(Node* node, std::string_view, std::vector<std::string>* result) {
  result->push_back("#modulator_output");
  append_parameters_with_base(node, "value", result);
}

// Ignores the time and keeps no state, so an edited value shows at the next evaluation. Percent
// becomes a fraction: the slider range of -100 to 100 gives -1 to 1, and 50 gives 0.5.
Signal node_constant_modulator_output(Node* node, f64) {
  const Node_Constant* n = node_as<Node_Constant>(node);
  return {n->value[0] / 100, n->value[1] / 100, n->value[2] / 100};
}

Node_Info* node_constant_info() {
  // One description, made on the first call, serves all nodes of this kind.
  static Node_Info* info = [] {
    auto* i = new Node_Info();
    i->label = "Mod: Constant";
    i->description =
        "Generates a signal of a constant value which can be sent to pin-exposed parameters of other nodes.\n\n"
        "Allows synced parameters between nodes or acts a 'base' when used on the same input as other modulator "
        "nodes";
    i->toggleable = true;
    i->vtable.get_parameters = node_constant_get_parameters;
    i->vtable.modulator_output = node_constant_modulator_output;
    i->parameters = {make_parameter_info("value", "Value", "%", -100, 100, 0, 1, std::array<f64, 3>{0, 0, 0},
                                         "Outputted modulation value")};
    i->outputs = {signal_output()};
    return i;
  }();
  return info;
}

}  // namespace graph
