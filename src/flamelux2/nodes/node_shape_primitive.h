#pragma once
// The Shape: Primitive node's panel: the size keys of the chosen primitive.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// The tab name is ignored: the kind has no tabs.
void node_shape_primitive_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);
// The size keys of a primitive kind (none for a value outside the enumeration).
void append_primitive_size_keys(flamelux_simulator::Primitive_Emit_Type type, std::vector<std::string>* result);

}  // namespace nodes
