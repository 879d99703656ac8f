#include "flamelux2/nodes/node_shape_noise.h"

namespace nodes {

void node_shape_noise_get_parameters(graph::Node* node, std::string_view, std::vector<std::string>* result) {
  // Every parameter in index order, then the preview of the noise.
  const Node_Shape_Noise* n = graph::node_as<Node_Shape_Noise>(node);
  for (graph::i64 i = 0; i < n->info->parameter_count; ++i)
    result->push_back(graph::get_parameter_info(n->info, i)->name);
  result->emplace_back("#noise_preview");
}

}  // namespace nodes
