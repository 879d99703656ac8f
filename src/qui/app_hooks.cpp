/*
 * Holds the application's hook record and the pending reveal request, and carries out the tour
 * steps on them. Each step selects a render node first, and two of them then store a request
 * naming one of its parameters.
 */
#include "qui/app_hooks.h"

#include "graph/node.h"
#include "qui/shortcuts.h"

namespace qui {

App_Hooks app_hooks;
Parameter_Reveal_Request parameter_reveal_request;

namespace {

// Returns null when a hook, the graph, the node type or an enabled node is absent. A returned node
// has a non-null info, and app_hooks.ui is set, which reveal_parameter relies on.
graph::Node* select_render_node() {
  graph::Graph_Context* g = app_hooks.graph_context ? app_hooks.graph_context() : nullptr;
  if (app_hooks.ui == nullptr || g == nullptr || g->registry == nullptr) return nullptr;
  const graph::Type_Id render = graph::registry_find_type(g->registry, RENDER_NODE_TYPE_NAME);
  if (render == nullptr) return nullptr;
  for (graph::Node* node : g->nodes) {
    if (node->disabled || node->info == nullptr || node->info->type != render) continue;
    graph::set_active_node(g, node);  // raised only when it is not already on top
    perform_shortcut(app_hooks.ui, "center-graph-on-selection");
    return node;
  }
  return nullptr;
}

void reveal_parameter(const graph::Node* node, const std::string& name) {
  const auto& map = node->info->parameter_name_map;
  const auto it = map.find(name);
  if (it == map.end()) return;  // a render type without the parameter: nothing to point at
  // Replaces any earlier request still pending and empties its tab.
  parameter_reveal_request = {true, it->second, app_hooks.ui->current_time, {}};
}

}  // namespace

void tutorial_select_render_node(void*) { select_render_node(); }

void tutorial_select_render_node_first_frame(void*) {
  if (const graph::Node* node = select_render_node()) reveal_parameter(node, "first_frame");
}

void tutorial_select_render_node_flipbook_size(void*) {
  if (const graph::Node* node = select_render_node()) reveal_parameter(node, "sizes.flipbook_col_row");
}

}  // namespace qui
