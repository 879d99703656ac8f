#pragma once
// The Light: Spot node: its panel, the update that converts its direction
// when the user switches between angles and a target position, and the mark
// that keeps a node made by the project reader from converting stale values.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// `light_dir_definition_prev` of a spot light made by the project reader
// (load, undo, paste): the definition is not stored, so the next update only
// records it instead of converting.
inline constexpr Spot_Light_Definition_Type SPOT_LIGHT_DEFINITION_UNKNOWN = Spot_Light_Definition_Type(0xff);

// The tab name is ignored: the kind has no tabs.
void node_light_spot_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);
void node_light_spot_update(graph::Node* node);
// Reads no entry; marks the node as made by the reader.
void node_light_spot_read_metadata(graph::Node* node, graph::Metadata_Handler* handler);

}  // namespace nodes
