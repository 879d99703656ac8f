#pragma once
// The program's one UI node registry (qui/ui_node_registry.h) and how it is
// filled: once at start-up, read-only afterwards (main thread).
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "flamelux2/nodes/node_types.h"
#include "graph/type_info.h"
#include "qui/ui_node_registry.h"

namespace graph {
struct Node;
}

namespace flamelux2 {

using qui::Ui_Node;
using qui::Ui_Node_Registry;

extern Ui_Node_Registry ui_node_registry;

// The 44 entries (the 43 registered types and the unregistered bitmap shape),
// the menu groups and the variant-icon procedure.
void init_ui_node_registry();

// The icon of a primitive's shape, a blend's operation or a MIDI node's
// control kind; empty for every other node and for a value outside its
// enumeration (callers then use the type's own icon).
std::string_view get_node_variant_icon_name(const Ui_Node_Registry* registry, graph::Node* node);

}  // namespace flamelux2
