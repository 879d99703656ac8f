/*
 * Finds what a user altered by hand: both graphs are evaluated first, each node is paired with one
 * of the reference, and the stored values are compared. Parameters driven by an override are
 * passed over, since their value is not the user's own. Marking favourites is a plain pass over
 * that list.
 */
#include "graph/changed.h"

#include <cmath>
#include <cstring>
#include <string>

#include "graph/names.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/update.h"

namespace graph {

namespace {

// An id match wins even when the types differ, so the caller checks the type again. Otherwise the
// first match in list order counts: a node at (100, 40) pairs with one at (105, 38), not (106,
// 40).
Node* find_counterpart(const Node* n, const Graph_Context* reference) {
  for (Node* c : reference->nodes)
    if (c->id == n->id) return c;
  Type_Id type = n->info->type;
  bool single = n->info->max_instances == 1;
  for (Node* c : reference->nodes) {
    if (c->info->type != type) continue;
    if (single) return c;
    if (std::fabs(c->pos[0] - n->pos[0]) <= 5 && std::fabs(c->pos[1] - n->pos[1]) <= 5) return c;
  }
  return nullptr;
}

// Texts by content, everything else by its stored bytes: no tolerance.
bool same_value(Type_Id kind, const void* a, const void* b) {
  // A missing type or value counts as different, so such a parameter is reported.
  if (!kind || !a || !b) return false;
  if (kind == type_of<std::string>()) return *static_cast<const std::string*>(a) == *static_cast<const std::string*>(b);
  // For floating-point values, 0.0 and -0.0 therefore differ.
  return std::memcmp(a, b, kind->size) == 0;
}

}  // namespace

std::vector<Changed_Parameter> get_all_changed_parameters(Graph_Context* graph, Graph_Context* reference) {
  update_graph_at_time(graph, 0);
  update_graph_at_time(reference, 0);
  std::vector<Changed_Parameter> out;
  for (Node* n : graph->nodes) {
    Node* c = find_counterpart(n, reference);
    const auto& names = n->info->parameter_name_map;
    if (c && c->info->type == n->info->type) {
      for (const std::string& tab : get_node_tabs(n)) {
        for (const std::string& entry : get_node_parameters(n, tab)) {
          auto it = names.find(entry);
          if (it == names.end()) continue;
          i64 p = it->second;
          if (get_parameter_override(n, p) != Parameter_Override::None) continue;
          if (!same_value(get_parameter_info(n->info, p)->type(), get_parameter_ptr(n, p), get_parameter_ptr(c, p)))
            out.push_back({n, p});
        }
      }
    } else {
      // Without a comparable counterpart every parameter is checked, including those on no tab.
      for (i64 p = 0; p < n->info->parameter_count; ++p) {
        if (get_parameter_override(n, p) != Parameter_Override::None) continue;
        const Parameter_Info* info = get_parameter_info(n->info, p);
        if (!same_value(info->type(), get_parameter_ptr(n, p), info->default_.data)) out.push_back({n, p});
      }
    }
  }
  return out;
}

void favorite_all_changed_parameters(Graph_Context* graph, Graph_Context* reference) {
  for (const Changed_Parameter& c : get_all_changed_parameters(graph, reference))
    c.node->parameter_favorites[c.index] = true;
}

}  // namespace graph
