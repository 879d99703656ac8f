/*
 * Appends the parameter keys for one tab of the vorticles force, following the node's current
 * choices. The spawn shape decides rows in both the Position and Size tabs, and the rotation type
 * decides those in Orientation. Rows common to the choices stand before or after the switches, so
 * a new enum value needs a case just for its own rows.
 */
#include "flamelux2/nodes/node_force_vorticles.h"

#include "flamelux2/nodes/force_rows.h"
#include "flamelux2/nodes/node_types.h"

namespace nodes {

void node_force_vorticles_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  const Node_Force_Vorticles* n = graph::node_as<Node_Force_Vorticles>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  using flamelux_simulator::Vorticles_Orientation_Type;
  using flamelux_simulator::Vorticles_Position_Type;
  // Read once here because two separate tabs depend on it.
  const Vorticles_Position_Type shape = n->vorticles_spawn_position_type;
  if (tab == "Main") {
    add({"vorticles_active", "mode", "vorticles_view", "vorticles_seed", "vorticles_count"});
  } else if (tab == "Transform") {
    append_transform_params(node, result);
  } else if (tab == "Position") {
    add({"vorticles_spawn_position_type"});
    switch (shape) {
      // Filling the volume has no dimensions of its own, so Position then shows just the type and
      // the two common rows below the switch.
      case Vorticles_Position_Type::FillVolume:
        break;
      case Vorticles_Position_Type::Box:
        add({"vorticles_box_size", "vorticles_surface"});
        break;
      case Vorticles_Position_Type::Sphere:
        add({"vorticles_sphere_radius", "vorticles_surface"});
        break;
      case Vorticles_Position_Type::Line:
        add({"vorticles_line_length"});
        break;
      case Vorticles_Position_Type::Spiral:
        add({"vorticles_spiral_radius", "vorticles_spiral_revolutions", "vorticles_spiral_height",
             "vorticles_spiral_pinching"});
        break;
    }
    add({"vorticles_randomize_position", "vorticles_advection"});
  } else if (tab == "Orientation") {
    add({"vorticles_damping", "vorticles_spawn_rotation_type"});
    switch (n->vorticles_spawn_rotation_type) {
      case Vorticles_Orientation_Type::Random:
        // Returns instead of breaking, so the three rotation axis and randomizing rows after the
        // switch are left out. Random therefore yields two keys, while Constant yields six: two
        // before the switch, its own one and three after.
        return;
      case Vorticles_Orientation_Type::Constant:
        add({"vorticles_orientation_const"});
        break;
      case Vorticles_Orientation_Type::ShapeAligned:
      case Vorticles_Orientation_Type::PointToCenter:
        add({"vorticles_spawn_rotation_axis"});
        break;
    }
    add({"vorticles_invert_rotation_axis", "vorticles_randomize_rotation_axis", "vorticles_randomize_orientation"});
  } else if (tab == "Life") {
    add({"vorticles_min_life", "vorticles_max_life"});
  } else if (tab == "Force") {
    add({"vorticles_ramp", "vorticles_min_velocity", "vorticles_max_velocity", "vorticles_min_push_velocity",
         "vorticles_max_push_velocity"});
  } else if (tab == "Size") {
    add({"vorticles_min_size", "vorticles_max_size"});
    // Spreading is offered just for the two shapes that run along a curve; a box, sphere or filled
    // volume lists the two size limits alone.
    if (shape == Vorticles_Position_Type::Line || shape == Vorticles_Position_Type::Spiral)
      add({"vorticles_size_spreading"});
  } else if (tab == "Visual") {
    append_gizmo_rows(result, n->visual_enable, n->visual_mode);
  }
}

}  // namespace nodes
