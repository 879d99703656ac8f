#pragma once
// The UI node registry: per node record type the icon base name (readers
// append "_small" or "_large") and the accent colour, the add-node menu's
// groups, and the procedure that picks an icon by a node's current settings.
// The application fills the one instance at start-up and hands it by
// pointer to the graph widget and the parameter panels, which only read it.
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "graph/registry.h"
#include "graph/type_info.h"
#include "qui/context.h"

namespace graph {
struct Node;
}

namespace qui {

struct Ui_Node {
  std::string icon;
  Color_Id color = Color_Id::Text;
};

struct Ui_Node_Registry;
using Variant_Icon_Proc = std::string_view (*)(const Ui_Node_Registry* registry, graph::Node* node);

struct Ui_Node_Registry {
  std::unordered_map<graph::Type_Id, Ui_Node> node_entries;
  std::span<const graph::Node_Menu_Group> menu_groups;
  Variant_Icon_Proc get_variant_icon = nullptr;
};

// "%s_large" or "%s_small" of the type's icon; a type without an entry gives
// an empty base ("_small").
std::string get_node_icon_name(const Ui_Node_Registry& registry, graph::Type_Id type, bool large);

}  // namespace qui
