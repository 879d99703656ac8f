/*
 * Resolves a node type to its sized icon name; an unregistered type formats an empty base instead
 * of failing.
 */
#include "qui/ui_node_registry.h"

namespace qui {

std::string get_node_icon_name(const Ui_Node_Registry& registry, graph::Type_Id type, bool large) {
  const auto it = registry.node_entries.find(type);
  return graph::format_node_icon_name(it == registry.node_entries.end() ? std::string_view() : it->second.icon, large);
}

}  // namespace qui
