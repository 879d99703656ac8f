#pragma once
// The Skybox node's panel: the keys of the chosen sky style.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// The tab name is ignored: the kind has no tabs.
void node_skybox_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);

}  // namespace nodes
