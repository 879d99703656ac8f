/*
 * Appends the parameter keys for one tab of the toroidal force to the caller's list. General ends
 * with falloff rows chosen by the node's falloff type, and Visual passes the gizmo settings on;
 * the other tabs read no field here. A tab name that matches no branch leaves the list unchanged.
 */
#include "flamelux2/nodes/node_force_toroidal.h"

#include "flamelux2/nodes/force_rows.h"
#include "flamelux2/nodes/node_types.h"

namespace nodes {

void node_force_toroidal_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  const Node_Force_Toroidal* n = graph::node_as<Node_Force_Toroidal>(node);
  if (tab == "General") {
    for (std::string_view k : {"force_active", "tether_shape", "show_mask", "mode", "push_strength", "twist_strength",
                               "repel_strength", "radius", "divergence_rate"})
      result->emplace_back(k);
    append_falloff_rows(result, n->falloff_type, nullptr);
  } else if (tab == "Transform") {
    append_transform_params(node, result);
  } else if (tab == "Chaos") {
    append_chaos_rows(result);
  } else if (tab == "Masking") {
    append_masking_rows(result);
  } else if (tab == "Visual") {
    append_gizmo_rows(result, n->visual_enable, n->visual_mode);
  }
}

}  // namespace nodes
