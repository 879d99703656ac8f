/*
 * Chooses the panel rows of a directional light and, when its definition changes, converts the
 * direction into the form that the panel now shows. Both functions branch on light_dir_definition,
 * so the rows on view are the fields the last switch filled in. The update finds a switch by
 * comparing that field with light_dir_definition_prev.
 */
#include "flamelux2/nodes/node_light_directional.h"

#include "flamelux2/nodes/light_angles.h"

namespace nodes {

void node_light_directional_get_parameters(graph::Node* node, std::string_view, std::vector<std::string>* result) {
  const Node_Light_Directional* n = graph::node_as<Node_Light_Directional>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  add({"active", "light_dir_definition"});
  if (n->light_dir_definition == Dir_Light_Definition_Type::Positions)
    add({"light_source_position", "light_target_position"});
  else
    add({"light_azimuth", "light_elevation"});
  add({"light_intensity", "light_color", "light_inherit_sun"});
}

void node_light_directional_update(graph::Node* node) {
  Node_Light_Directional* n = graph::node_as<Node_Light_Directional>(node);
  if (n->light_dir_definition != n->light_dir_definition_prev) {
    // A switch keeps the direction (and, towards positions, the distance).
    if (n->light_dir_definition == Dir_Light_Definition_Type::Angles) {
      const auto [azimuth, elevation] = light_angles_of_direction(n->light_source_position, n->light_target_position);
      n->light_azimuth = azimuth;
      n->light_elevation = elevation;
    } else {
      n->light_target_position = light_target_from_angles(n->light_source_position, n->light_target_position,
                                                          n->light_azimuth, n->light_elevation);
    }
    n->active_part = 0;
  }
  // Recorded after the comparison; without this the next update would convert again and overwrite
  // an azimuth the user had just edited.
  n->light_dir_definition_prev = n->light_dir_definition;
}

}  // namespace nodes
