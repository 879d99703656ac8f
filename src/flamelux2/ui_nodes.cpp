#include "flamelux2/ui_nodes.h"

#include "flamelux2/nodes/node_records.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"

namespace flamelux2 {

Ui_Node_Registry ui_node_registry;

namespace {

using qui::Color_Id;
namespace sim = flamelux_simulator;

template <typename T>
bool is(const graph::Node* node) {
  return node->variant.id == graph::pointer_type_of(graph::type_of<T>());
}

std::string_view primitive_icon(sim::Primitive_Emit_Type type) {
  using enum sim::Primitive_Emit_Type;
  switch (type) {
    case Sphere: return "sphere_node";
    case Box:
    case Rounded_Box: return "cube_node";
    case Capsule: return "capsule_node";
    case Torus: return "torus_node";
    case Cylinder:
    case Rounded_Cylinder: return "cylinder_node";
    case Tube: return "tube_node";
    case Cone:
    case Rounded_Cone: return "cone_node";
    case Ellipsoid: return "ellipsoid_node";
    case Hemisphere: return "hemisphere_node";
    case Spiral: return "spiral_node";
  }
  return {};
}

std::string_view blend_icon(sim::Blend_Type type) {
  using enum sim::Blend_Type;
  switch (type) {
    case Union:
    case Smooth_Union: return "union_node";
    case Subtraction:
    case Smooth_Subtraction: return "subtract_node";
    case Intersection:
    case Smooth_Intersection: return "intersect_node";
    case Add: return "blend_add_node";
    case Morph: return "blend_morph_node";
  }
  return {};
}

std::string_view midi_icon(graph::Midi_Control_Type type) {
  switch (type) {
    case graph::Midi_Control_Type::Note_Trigger: return "midi_keyboard_node";
    case graph::Midi_Control_Type::Control_Change: return "midi_knob_node";
  }
  return {};
}

}  // namespace

std::string_view get_node_variant_icon_name(const Ui_Node_Registry*, graph::Node* node) {
  if (node == nullptr) return {};
  if (is<nodes::Node_Shape_Primitive>(node)) return primitive_icon(static_cast<nodes::Node_Shape_Primitive*>(node)->type);
  if (is<nodes::Node_Shape_Blend>(node)) return blend_icon(static_cast<nodes::Node_Shape_Blend*>(node)->type);
  if (is<graph::Node_Midi>(node)) return midi_icon(static_cast<graph::Node_Midi*>(node)->control_type);
  return {};
}

void init_ui_node_registry() {
  using graph::type_of;
  struct Row {
    graph::Type_Id type;
    std::string_view icon;
    Color_Id color;
  };
  // Insertion order; "camera_node" serves both camera types.
  const Row rows[] = {
      {type_of<nodes::Node_Camera>(), "camera_node", Color_Id::Node_Camera},
      {type_of<graph::Node_Color>(), "color_node", Color_Id::Node_Gradient},
      {type_of<graph::Node_Color_Gradient>(), "color_gradient_node", Color_Id::Node_Gradient},
      {type_of<graph::Node_Color_Selector>(), "color_selector_node", Color_Id::Node_Gradient},
      {type_of<nodes::Node_Light_Point>(), "light_point_node", Color_Id::Node_Light1},
      {type_of<nodes::Node_Light_Directional>(), "light_directional_node", Color_Id::Node_Light1},
      {type_of<nodes::Node_Light_Ambient>(), "light_ambient_node", Color_Id::Node_Light1},
      {type_of<nodes::Node_Light_Spot>(), "light_spot_node", Color_Id::Node_Light1},
      {type_of<nodes::Node_Shading>(), "shading_node", Color_Id::Node_Light1},
      {type_of<nodes::Node_Skybox>(), "sky_node", Color_Id::Node_Sky},
      {type_of<nodes::Node_Ground>(), "ground_node", Color_Id::Node_Ground},
      {type_of<nodes::Node_Shape_Primitive>(), "primitive_node", Color_Id::Node_Primitive1},
      {type_of<nodes::Node_Shape_Burst>(), "burst_node", Color_Id::Node_Primitive1},
      {type_of<nodes::Node_Shape_Noise>(), "noise_node", Color_Id::Node_Primitive1},
      {type_of<nodes::Node_Shape_Bitmap>(), "shape_node", Color_Id::Node_Primitive2},
      {type_of<nodes::Node_Shape_Blend>(), "blend_node", Color_Id::Node_Primitive2},
      {type_of<nodes::Node_Shape_Particles>(), "particle_node", Color_Id::Node_Primitive2},
      {type_of<nodes::Node_Shape_Modifier>(), "modifier_node", Color_Id::Node_Primitive1},
      {type_of<nodes::Node_Shape_Transform>(), "transform_node", Color_Id::Node_Primitive1},
      {type_of<nodes::Node_Simulation>(), "simulation_node", Color_Id::Node_Simulation},
      {type_of<nodes::Node_Volume>(), "volume_node", Color_Id::Node_Primitive2},
      {type_of<nodes::Node_Scene>(), "scene_node", Color_Id::Node_Render},
      {type_of<nodes::Node_Emitter>(), "emitter_node", Color_Id::Node_Emitter},
      {type_of<nodes::Node_Particles_Emitter>(), "particles_emitter_node", Color_Id::Node_Particles_Emitter},
      {type_of<nodes::Node_Collider>(), "collider_node", Color_Id::Node_Collider_Red},
      {type_of<nodes::Node_Force_Point>(), "point_node", Color_Id::Node_Forces},
      {type_of<nodes::Node_Force_Vorticles>(), "vorticles_node", Color_Id::Node_Forces},
      {type_of<nodes::Node_Force_Line>(), "line_node", Color_Id::Node_Forces},
      {type_of<nodes::Node_Force_Toroidal>(), "toroidal_node", Color_Id::Node_Forces},
      {type_of<nodes::Node_Force_Vector_Field>(), "vector_field_node", Color_Id::Node_Forces},
      {type_of<nodes::Node_Force_Noise>(), "force_noise_node", Color_Id::Node_Forces},
      {type_of<graph::Node_Oscillator>(), "oscillator_node", Color_Id::Node_Primitive2},
      {type_of<graph::Node_Midi>(), "midi_keyboard_node", Color_Id::Node_Primitive3},
      {type_of<graph::Node_Adsr>(), "adsr_node", Color_Id::Node_Primitive3},
      {type_of<graph::Node_Cycle>(), "cycle_node", Color_Id::Node_Primitive2},
      {type_of<graph::Node_Constant>(), "constant_node", Color_Id::Node_Primitive2},
      {type_of<graph::Node_Combine>(), "combine_node", Color_Id::Node_Primitive2},
      {type_of<graph::Node_Math>(), "math_node", Color_Id::Node_Primitive2},
      {type_of<graph::Node_Time_Shift>(), "time_shift_node", Color_Id::Node_Primitive2},
      {type_of<nodes::Node_Import>(), "import_node", Color_Id::Node_Import},
      {type_of<nodes::Node_Render>(), "render_node", Color_Id::Node_Export},
      {type_of<nodes::Node_Export_VDB>(), "export_vdb_node", Color_Id::Node_Export},
      {type_of<nodes::Node_Export_Particles>(), "export_particles_node", Color_Id::Node_Export},
      {type_of<nodes::Node_Camera_Utility_Look_At>(), "camera_node", Color_Id::Node_Camera},
  };
  std::unordered_map<graph::Type_Id, Ui_Node> entries;
  entries.reserve(2 * std::size(rows));
  for (const Row& r : rows) entries.emplace(r.type, Ui_Node{std::string(r.icon), r.color});
  ui_node_registry.node_entries = std::move(entries);
  ui_node_registry.menu_groups = nodes::node_menu_groups();
  ui_node_registry.get_variant_icon = get_node_variant_icon_name;
}

}  // namespace flamelux2
