#pragma once
// The Light: Directional node: its panel and the update that converts its
// direction when the user switches between angles and two positions.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// The tab name is ignored: the kind has no tabs.
void node_light_directional_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);
void node_light_directional_update(graph::Node* node);

}  // namespace nodes
