#pragma once
// The Shape: Blend node's panel.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// The tab name is ignored: the kind has no tabs.
void node_shape_blend_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);

}  // namespace nodes
