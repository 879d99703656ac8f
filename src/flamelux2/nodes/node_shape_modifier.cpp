/*
 * Lists the rows of a modifier node: the common pair, then the parameters of the selected modifier
 * type.
 */
#include "flamelux2/nodes/node_shape_modifier.h"

namespace nodes {

void node_shape_modifier_get_parameters(graph::Node* node, std::string_view, std::vector<std::string>* result) {
  const Node_Shape_Modifier* n = graph::node_as<Node_Shape_Modifier>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  using M = flamelux_simulator::Modifier_Type;
  add({"shape_active", "type"});
  // Each type has its own keys, with none shared; a new type needs a case here for its rows to
  // appear.
  switch (n->type) {
    case M::Rounding:
      add({"thickness"});
      break;
    case M::Golf_Ball:
      add({"frequency", "amplitude"});
      break;
    case M::Invert:
      add({"offset"});
      break;
  }
}

}  // namespace nodes
