/*
 * Lists the panel keys of the transform shape: the activity switch, then position and rotation.
 */
#include "flamelux2/nodes/node_shape_transform.h"

#include "flamelux2/nodes/node_types.h"

namespace nodes {

void node_shape_transform_get_parameters(graph::Node* node, std::string_view, std::vector<std::string>* result) {
  (void)graph::node_as<Node_Shape_Transform>(node);  // the kind check
  result->emplace_back("shape_active");
  append_transform_params(node, result);
}

}  // namespace nodes
