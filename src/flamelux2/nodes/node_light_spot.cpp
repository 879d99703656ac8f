/*
 * Lists a spot light's panel rows and converts its aim when the definition switches between angles
 * and a target. The update finds a switch by comparing with light_dir_definition_prev. Reading
 * metadata sets that field to a marker, so the first update afterwards records the definition
 * without converting, and later switches convert as usual.
 */
#include "flamelux2/nodes/node_light_spot.h"

#include "flamelux2/nodes/light_angles.h"

namespace nodes {

void node_light_spot_get_parameters(graph::Node* node, std::string_view, std::vector<std::string>* result) {
  const Node_Light_Spot* n = graph::node_as<Node_Light_Spot>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  add({"active", "light_position", "light_dir_definition"});
  if (n->light_dir_definition == Spot_Light_Definition_Type::Positions)
    add({"light_target_position"});
  else
    add({"light_azimuth", "light_elevation"});
  add({"light_intensity", "light_color", "light_cone_angle", "light_penumbra_angle", "light_bulb_size"});
}

void node_light_spot_update(graph::Node* node) {
  Node_Light_Spot* n = graph::node_as<Node_Light_Spot>(node);
  // A node just read holds its stored definition with angles and target as
  // saved: converting would move the target to where stale angles point.
  if (n->light_dir_definition != n->light_dir_definition_prev &&
      n->light_dir_definition_prev != SPOT_LIGHT_DEFINITION_UNKNOWN) {
    if (n->light_dir_definition == Spot_Light_Definition_Type::Angles) {
      const auto [azimuth, elevation] = light_angles_of_direction(n->light_position, n->light_target_position);
      n->light_azimuth = azimuth;
      n->light_elevation = elevation;
    } else {
      // The light's position is an input here and stays as it is; the target alone moves.
      n->light_target_position =
          light_target_from_angles(n->light_position, n->light_target_position, n->light_azimuth, n->light_elevation);
    }
    n->active_part = 0;
  }
  // Runs outside the condition so that it also replaces the unknown marker. Left inside, a node
  // just read would keep the marker and its later switches would go unconverted.
  n->light_dir_definition_prev = n->light_dir_definition;
}

void node_light_spot_read_metadata(graph::Node* node, graph::Metadata_Handler*) {
  Node_Light_Spot* n = graph::node_as<Node_Light_Spot>(node);
  n->light_dir_definition_prev = SPOT_LIGHT_DEFINITION_UNKNOWN;
}

}  // namespace nodes
