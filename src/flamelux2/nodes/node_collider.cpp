/*
 * Chooses the panel keys of a collider for the tab asked for, appending them to the caller's list;
 * an unknown tab appends nothing.
 */
#include "flamelux2/nodes/node_collider.h"

#include "flamelux2/nodes/node_types.h"

namespace nodes {

void node_collider_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  const Node_Collider* n = graph::node_as<Node_Collider>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  if (tab == "General") {
    add({"collider_active", "mode"});
    // Appended after the collider's own keys, so the transform comes last on this tab.
    append_transform_params(node, result);
  } else if (tab == "Physics") {
    add({"do_collisions", "distance_repulse", "collider_friction", "collider_repulsion", "velocity_transfer"});
  } else if (tab == "Visuals") {
    add({"show_collider"});
    // The shadow option is offered just while the collider is hidden.
    if (!n->show_collider) add({"shadow_caster"});
    add({"collider_albedo", "collider_emit_light", "collider_emissive", "collider_emissive_intensity"});
  }
}

}  // namespace nodes
