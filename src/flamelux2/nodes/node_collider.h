#pragma once
// The Collider node's panel.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// The transform keys sit under "General"; the "Transform" tab lists nothing.
void node_collider_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);

}  // namespace nodes
