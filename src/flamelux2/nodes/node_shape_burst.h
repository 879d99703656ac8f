#pragma once
// The Shape: Burst node: its "Sphere scale" curve and its panel.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// Adds curve 0, "sphere_scale", which shapes the growth of every element.
void node_shape_burst_init(graph::Node* node);
// Nothing of its own to free: the curve goes with the node.
void node_shape_burst_delete(graph::Node* node);
void node_shape_burst_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);

}  // namespace nodes
