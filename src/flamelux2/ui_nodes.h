#pragma once
// The UI node registry: per node record type the icon base name (readers
// append "_small" or "_large") and the accent colour, the node-menu groups,
// and the procedure that picks an icon by a node's current settings. Filled
// once at start-up, read-only afterwards (main thread).
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "flamelux2/nodes/node_types.h"
#include "graph/type_info.h"
#include "qui/context.h"

namespace graph {
struct Node;
}

namespace flamelux2 {

struct Ui_Node {
  std::string icon;
  qui::Color_Id color = qui::Color_Id::Text;
};

struct Ui_Node_Registry;
using Variant_Icon_Proc = std::string_view (*)(const Ui_Node_Registry* registry, graph::Node* node);

struct Ui_Node_Registry {
  std::unordered_map<graph::Type_Id, Ui_Node> node_entries;
  std::span<const nodes::Node_Menu_Group> menu_groups;
  Variant_Icon_Proc get_variant_icon = nullptr;
};

extern Ui_Node_Registry ui_node_registry;

// The 44 entries (the 43 registered types and the unregistered bitmap shape),
// the menu groups and the variant-icon procedure.
void init_ui_node_registry();

// The icon of a primitive's shape, a blend's operation or a MIDI node's
// control kind; empty for every other node and for a value outside its
// enumeration (callers then use the type's own icon).
std::string_view get_node_variant_icon_name(const Ui_Node_Registry* registry, graph::Node* node);

}  // namespace flamelux2
