#pragma once
// The Shading node: its panel, which follows the lighting mode, the mode of
// the simulation that feeds the scene and the colour pins, and the simple
// lighting mode that derives the advanced block from six master values.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

void node_shading_get_tabs(graph::Node* node, std::vector<std::string>* result);
void node_shading_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);
// Simple mode rebuilds `remap_parameters`; switching to advanced mode seeds
// `adv_parameters` once; colours set to take a gradient are exposed as pins.
void node_shading_update(graph::Node* node);

// The advanced block the master values give.
Node_Shading_adv_parameters shading_simple_mode_parameters(const Node_Shading& node);

}  // namespace nodes
