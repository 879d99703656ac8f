/*
 * Lists the rows of a blend node: the two common ones, then those the selected blend type uses.
 */
#include "flamelux2/nodes/node_shape_blend.h"

namespace nodes {

void node_shape_blend_get_parameters(graph::Node* node, std::string_view, std::vector<std::string>* result) {
  const Node_Shape_Blend* n = graph::node_as<Node_Shape_Blend>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  using B = flamelux_simulator::Blend_Type;
  add({"shape_active", "type"});
  // Union and Intersection need nothing beyond the common rows. Shared keys such as "bias" and
  // "smoothness" edit one parameter, so a value set under one type shows again under another.
  switch (n->type) {
    case B::Union:
    case B::Intersection:
      break;
    case B::Smooth_Union:
    case B::Smooth_Intersection:
      add({"smoothness"});
      break;
    case B::Subtraction:
      add({"bias"});
      break;
    case B::Smooth_Subtraction:
      add({"smoothness", "bias"});
      break;
    case B::Add:
      add({"range", "bias", "amplitude"});
      break;
    case B::Morph:
      add({"weight"});
      break;
  }
}

}  // namespace nodes
