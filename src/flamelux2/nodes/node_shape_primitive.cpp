/*
 * Builds the list of parameter keys that a primitive shape's panel shows: the activity switch, the
 * primitive kind, the placement keys, then the sizes of the kind held in the record. The last part
 * is chosen from the record at each call, so a change of kind takes effect the next time the list
 * is asked for.
 */
#include "flamelux2/nodes/node_shape_primitive.h"

#include "flamelux2/nodes/node_types.h"

namespace nodes {

// Adds to the end of the list and keeps what is there, which lets the panel put its own keys
// first. The switch has no default: a kind added to the enumeration needs a case here, or its
// panel shows no sizes.
void append_primitive_size_keys(flamelux_simulator::Primitive_Emit_Type type, std::vector<std::string>* result) {
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  using P = flamelux_simulator::Primitive_Emit_Type;
  switch (type) {
    case P::Sphere:
      add({"sphere_radius", "sphere_trace"});
      break;
    case P::Box:
      add({"box_size"});
      break;
    case P::Rounded_Box:
      add({"rounded_box_size", "rounded_box_bevel"});
      break;
    // The capsule's keys are crossed with their labels: "capsule_radius" is
    // the length, shown first.
    case P::Capsule:
      add({"capsule_radius", "capsule_length"});
      break;
    case P::Torus:
      add({"torus_inner_radius", "torus_outer_radius"});
      break;
    case P::Cylinder:
      add({"cylinder_radius", "cylinder_height"});
      break;
    case P::Rounded_Cylinder:
      add({"rounded_cylinder_radius", "rounded_cylinder_height", "rounded_cylinder_bevel"});
      break;
    case P::Tube:
      add({"tube_radius", "tube_height", "tube_cap_one", "tube_cap_two", "tube_thickness"});
      break;
    case P::Cone:
      add({"cone_radius_one", "cone_radius_two", "cone_height"});
      break;
    case P::Rounded_Cone:
      add({"rounded_cone_radius_one", "rounded_cone_radius_two", "rounded_cone_height"});
      break;
    case P::Ellipsoid:
      add({"ellipsoid_radius"});
      break;
    case P::Hemisphere:
      add({"hemisphere_radius"});
      break;
    case P::Spiral:
      add({"spiral_radius", "spiral_revolutions", "spiral_height", "spiral_pinching"});
      break;
  }
}

void node_shape_primitive_get_parameters(graph::Node* node, std::string_view, std::vector<std::string>* result) {
  const Node_Shape_Primitive* n = graph::node_as<Node_Shape_Primitive>(node);
  result->emplace_back("shape_active");
  result->emplace_back("type");
  // Gives both position and rotation, since only the point force goes without rotation there.
  append_transform_params(node, result);
  append_primitive_size_keys(n->type, result);
}

}  // namespace nodes
