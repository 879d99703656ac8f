#pragma once
// The Emitter: Volume node's panel, which follows the mode of the Simulation
// node it feeds.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

void node_emitter_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);

}  // namespace nodes
