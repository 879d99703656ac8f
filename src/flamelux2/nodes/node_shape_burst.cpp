/*
 * Sets up the burst node's growth curve and lists its rows tab by tab. The curve added at
 * initialisation is the one that the "#curve_data0" row of the "Shapes" tab refers to, so its
 * position matters. The rest of the panel follows the emission type, the element shape and the two
 * relative-size switches.
 */
#include "flamelux2/nodes/node_shape_burst.h"

#include "flamelux2/nodes/node_types.h"
#include "graph/automation.h"

namespace nodes {

void node_shape_burst_init(graph::Node* node) {
  Node_Shape_Burst* n = graph::node_as<Node_Shape_Burst>(node);
  // Must stay the first curve added, since the panel refers to it by index 0.
  graph::add_curve(n, "sphere_scale", "Sphere scale", graph::Curve_Preset::Ramp_up);
}

void node_shape_burst_delete(graph::Node* node) { (void)graph::node_as<Node_Shape_Burst>(node); }

void node_shape_burst_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  const Node_Shape_Burst* n = graph::node_as<Node_Shape_Burst>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  using S = flamelux_simulator::Burst_Shape_Type;
  // A single burst shows "trigger"; any other emission type shows "complete_burst_interval"
  // instead, further down.
  const bool single = n->burst_emission_type == flamelux_simulator::Burst_Emission_Type::Single_Burst;
  if (tab == "Main") {
    add({"shape_active", "element_count", "seed", "burst_emission_type"});
    if (single) add({"trigger"});
    add({"complete_burst_duration"});
    if (!single) add({"complete_burst_interval"});
    add({"sphere_expansion_duration"});
  } else if (tab == "Transform") {
    append_transform_params(node, result);
  } else if (tab == "Positions") {
    add({"distribution_shape", "extend_x_axis", "extend_y_axis", "extend_z_axis"});
  } else if (tab == "Shapes") {
    const S type = n->burst_shape_type;
    add({"trigger_order", "sphere_initial_radius", "radius_distribution", "sphere_expansion_range", "#curve_data0",
         "burst_shape_type"});
    // Ring is in this group and the next, so it gets both thickness and width. Cylinder and Spike
    // get thickness only, Hollow_Sphere width only, and Sphere neither.
    if (type == S::Cylinder || type == S::Ring || type == S::Spike) {
      add({"shape_relative_thickness_on"});
      // The switch picks one of two separate parameters, so the relative and the absolute value
      // are both kept.
      add({n->shape_relative_thickness_on ? "shape_relative_thickness" : "shape_thickness"});
    }
    if (type == S::Ring || type == S::Hollow_Sphere) {
      add({"shape_relative_width_on"});
      add({n->shape_relative_width_on ? "shape_relative_width" : "shape_width"});
    }
    add({"velocity_injection"});
    // Rotation rows are left out for the two sphere types, which look the same from every
    // direction.
    if (type != S::Sphere && type != S::Hollow_Sphere) add({"shape_rotation", "rotation_randomness"});
  }
}

}  // namespace nodes
