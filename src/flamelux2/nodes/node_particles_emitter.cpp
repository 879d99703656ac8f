/*
 * Builds the particle emitter's curves and tabs and decides which rows a tab shows for the current
 * settings. The entry point for parameters compares the tab name with the texts of the tab list
 * and hands Emission, Initial forces, Rendering and Injection to helpers. These append keys in
 * display order to one shared list, depending on fields of the node, on its colour pins and, for
 * Emission, on the shape linked to it. Curve rows are named by number, which has to fit the order
 * in which init adds the curves.
 */
#include "flamelux2/nodes/node_particles_emitter.h"

#include <cmath>

#include "flamelux2/nodes/node_scene.h"
#include "flamelux2/nodes/node_types.h"
#include "graph/automation.h"

namespace nodes {

// Pairs the enumerators in a written-out switch, so the two enums need not share ordinals. There
// is no default, which lets a compiler warn about an enumerator without a case; a value that
// matches none ends at Point.
flamelux_simulator::Particle_Emission_Type emission_of_primitive(flamelux_simulator::Primitive_Emit_Type type) {
  using E = flamelux_simulator::Particle_Emission_Type;
  using P = flamelux_simulator::Primitive_Emit_Type;
  switch (type) {
    case P::Sphere:
      return E::Sphere;
    case P::Box:
      return E::Box;
    case P::Rounded_Box:
      return E::Rounded_Box;
    case P::Capsule:
      return E::Capsule;
    case P::Torus:
      return E::Torus;
    case P::Cylinder:
      return E::Cylinder;
    case P::Rounded_Cylinder:
      return E::Rounded_Cylinder;
    case P::Tube:
      return E::Tube;
    case P::Cone:
      return E::Cone;
    case P::Rounded_Cone:
      return E::Rounded_Cone;
    case P::Ellipsoid:
      return E::Ellipsoid;
    case P::Hemisphere:
      return E::Hemisphere;
    case P::Spiral:
      return E::Spiral;
  }
  return E::Point;
}

namespace {

namespace sim = flamelux_simulator;
using E = sim::Particle_Emission_Type;

void add(std::vector<std::string>* result, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) result->emplace_back(k);
}

// NaN compares unequal to zero, so it needs its own test to count as no amount. 0 and NaN hide a
// fade curve, while -0.5 still shows it.
bool non_zero(f64 v) { return v != 0 && !std::isnan(v); }

// The hint of a colour that a gradient may drive: which node the pin needs.
void color_hint(std::vector<std::string>* r, const graph::Node* node, std::string_view label, bool uniform,
                std::string_view expose, std::string_view connect, std::string_view single) {
  // The checks follow the steps the user has to take: with a non-uniform type, a hidden pin gets
  // the expose hint, an exposed pin without a gradient gets the connect hint, and an exposed pin
  // with one gets none. A uniform type has a hint just for the reverse case, a gradient that is
  // still linked.
  const Color_Pin_State pin = color_pin_state(node, label);
  if (!uniform) {
    if (!pin.exposed)
      r->emplace_back(expose);
    else if (!pin.linked_to_gradient)
      r->emplace_back(connect);
  } else if (pin.linked_to_gradient) {
    r->emplace_back(single);
  }
}

// The rows that a time- or position-driven colour or temperature brings.
template <typename Type>
void driven_rows(std::vector<std::string>* r, Type type) {
  // A template because the colour and temperature types are separate enums that share these
  // enumerator names. A type that matches none of them adds no row.
  if (type == Type::Position_Based)
    add(r, {"particles_noise_frequency", "particles_noise_speed"});
  else if (type == Type::Cycle_With_Time || type == Type::Ping_Pong_With_Time)
    add(r, {"particles_cycle_duration"});
  else if (type == Type::Velocity_Based)
    add(r, {"particles_max_speed"});
}

void emission(Node_Particles_Emitter* n, std::vector<std::string>* r) {
  // The type comes from the linked shape, not from a field of the emitter, so the same settings
  // can list different rows after a relink. A box brings the surface and style rows, a Node_Import
  // brings neither, and a point keeps the style rows but loses the surface row.
  const E type = particles_emitter_emission_type(n);
  add(r, {"part_emitter_active", "seed", "part_emission_rate", "part_emitter_burst", "part_emission_burst_size"});
  if (type != E::Point && type != E::Spiral && type != E::From_Polygons) add(r, {"part_emission_surface"});
  add(r, {"part_emission_jitter"});
  if (type != E::From_Polygons) {
    add(r, {"part_emission_style"});
    if (n->part_emission_style == sim::Particle_Emission_Style::Clumped)
      add(r, {"part_style_clumped_count", "part_style_clumped_size"});
    else if (n->part_emission_style == sim::Particle_Emission_Style::Entangled)
      add(r, {"part_style_entangled_count"});
  }
  add(r, {"part_emission_cond"});
  if (n->part_emission_cond == sim::Particle_Emission_Condition::Velocity_Higher_Than ||
      n->part_emission_cond == sim::Particle_Emission_Condition::Velocity_Lower_Than)
    add(r, {"part_emission_velocity_ref"});
}

void initial_forces(const Node_Particles_Emitter* n, std::vector<std::string>* r) {
  add(r, {"part_initial_velocity_type"});
  // part_emit_limits appears under two cases. It is one field, so a value set for the cone type
  // carries over to the type that works from the position.
  switch (n->part_initial_velocity_type) {
    case sim::Particles_Initial_Velocity_Type::Velocity_None:
      break;
    case sim::Particles_Initial_Velocity_Type::Velocity_Range:
      add(r, {"part_min_speed", "part_max_speed", "part_extreme_speed"});
      break;
    case sim::Particles_Initial_Velocity_Type::Velocity_Cone:
      add(r, {"part_cone_inherited"});
      if (!n->part_cone_inherited) add(r, {"part_cone_direction"});
      add(r, {"part_cone_spread", "part_cone_filled", "part_emit_limits", "part_cone_rounding"});
      break;
    case sim::Particles_Initial_Velocity_Type::Velocity_From_Position:
      add(r, {"part_emit_limits", "pos_force_offset"});
      break;
  }
  add(r, {"part_speed_scale", "particles_velocity_transfer", "particles_force_rnd_coherent"});
}

void rendering(const Node_Particles_Emitter* n, std::vector<std::string>* r) {
  const bool emissive = n->part_type == sim::Particle_Type::Emissive;
  add(r, {"part_render", "part_type", "part_blend_type"});
  if (emissive)
    add(r, {"part_inject_light"});
  else
    add(r, {"part_inject_occlusion", "particles_occlusion"});
  add(r, {"particles_initial_color_type", "particles_initial_color"});
  if (emissive) add(r, {"particles_color_boost"});
  color_hint(r, n, "Initial color", n->particles_initial_color_type == sim::Particle_Initial_Color_Type::Uniform_Color,
             "#label Expose the initial color to use non uniform color",
             "#label Connect initial color to a gradient to use non uniform color",
             "#label Connect initial color to a single color node type (not a gradient)");
  driven_rows(r, n->particles_initial_color_type);
  add(r, {"particles_color_filter_type", "particles_modulation_color"});
  const sim::Particle_Color_Filter_Type filter = n->particles_color_filter_type;
  color_hint(r, n, "Modulation color", filter == sim::Particle_Color_Filter_Type::Uniform_Color_Modulation,
             "#label Expose the modulation color to use non uniform color",
             "#label Connect modulation color to a gradient to use non uniform color",
             "#label Connect modulation color to a single color node type (not a gradient)");
  switch (filter) {
    case sim::Particle_Color_Filter_Type::Uniform_Color_Modulation:
      break;
    case sim::Particle_Color_Filter_Type::Modulation_Over_Life:
      add(r, {"particles_filter_life_limits"});
      break;
    case sim::Particle_Color_Filter_Type::Modulation_Over_Size:
      add(r, {"particles_filter_size_limits"});
      break;
    case sim::Particle_Color_Filter_Type::Modulation_Over_Speed:
      add(r, {"particles_filter_speed_limits"});
      break;
  }
  // Tested against the uniform type instead of listed per case, so a further modulation type would
  // get the flip row without a change here.
  if (filter != sim::Particle_Color_Filter_Type::Uniform_Color_Modulation) add(r, {"particles_color_filter_flip"});
  if (n->part_blend_type != sim::Particle_Blend_Type::Additive) add(r, {"particles_alpha", "particles_alpha_att"});
  add(r, {"particles_color_att"});
}

void injection(const Node_Particles_Emitter* n, std::vector<std::string>* r) {
  add(r, {"part_injection", "part_inject_smoke"});
  // A fade curve follows its amount: at zero its row is left out, though the curve stays on the
  // node. The number in the key is the curve's place in the init order, so 3 is the smoke fade, 4
  // fuel, 5 flames and 6 velocity.
  if (non_zero(n->part_inject_smoke)) add(r, {"#curve_data3"});
  add(r, {"particles_initial_temperature_type"});
  // A uniform temperature needs one value and no ramp. The other types take an amount, the rows of
  // their driver and curve 1, the ramp. Curve 2, the fade over life, follows in both cases without
  // a test of the amount.
  if (n->particles_initial_temperature_type == sim::Particle_Initial_Temperature_Type::Uniform_Temperature) {
    add(r, {"part_uniform_temperature"});
  } else {
    add(r, {"part_inject_temperature"});
    driven_rows(r, n->particles_initial_temperature_type);
    add(r, {"#curve_data1"});
  }
  add(r, {"#curve_data2", "part_inject_fuel"});
  if (non_zero(n->part_inject_fuel)) add(r, {"#curve_data4"});
  add(r, {"part_inject_flames"});
  if (non_zero(n->part_inject_flames)) add(r, {"#curve_data5"});
  add(r, {"part_inject_velocity"});
  if (non_zero(n->part_inject_velocity)) add(r, {"#curve_data6"});
}

}  // namespace

void node_particles_emitter_init(graph::Node* node) {
  Node_Particles_Emitter* n = graph::node_as<Node_Particles_Emitter>(node);
  using graph::Curve_Preset;
  // Added in the order that the "#curve_data" keys count, starting from 0. A curve inserted before
  // the end would shift the later ones under the wrong rows, so a new one belongs after the last.
  graph::add_curve(n, "size_by_life_modulation", "Size by life modulation", Curve_Preset::All_on);
  graph::add_curve(n, "temperature_ramp", "Temperature ramp", Curve_Preset::Ramp_up);
  graph::add_curve(n, "temperature_fade_over_life", "Temperature fade over life", Curve_Preset::Ramp_down);
  graph::add_curve(n, "smoke_fade_over_life", "Smoke fade over life", Curve_Preset::Ramp_down);
  graph::add_curve(n, "fuel_fade_over_life", "Fuel fade over life", Curve_Preset::Ramp_down);
  graph::add_curve(n, "flames_fade_over_life", "Flames fade over life", Curve_Preset::Ramp_down);
  graph::add_curve(n, "velocity_fade_over_life", "Velocity fade over life", Curve_Preset::Ramp_down);
}

void node_particles_emitter_get_tabs(graph::Node* node, std::vector<std::string>* result) {
  (void)graph::node_as<Node_Particles_Emitter>(node);
  // These texts are compared literally in node_particles_emitter_get_parameters; a tab renamed
  // here alone would open without rows.
  add(result, {"Emission", "Transform", "Freeze", "Life", "Initial forces", "Active forces", "Collisions", "Shape",
               "Rendering", "Injection"});
}

E particles_emitter_emission_type(graph::Node* node) {
  for (graph::Input_Pin* pin : node->inputs) {
    // The first pin labelled "Shape" decides, since the paths below it all return. Pins without
    // info are passed over before their label is read.
    if (pin->info == nullptr || pin->info->label != "Shape") continue;
    if (pin->inputs.empty()) return E::Point;
    graph::Node* shape = pin->inputs[0]->parent;
    // A shape that is switched off counts as no shape, even if it is a primitive or an import, so
    // this test has to come before the kind is looked at.
    if (shape == nullptr || !shape->on) return E::Point;
    if (const auto* primitive = graph::node_if<Node_Shape_Primitive>(shape))
      return emission_of_primitive(primitive->type);
    if (graph::node_if<Node_Import>(shape) != nullptr) return E::From_Polygons;
    return E::Point;
  }
  return E::Point;
}

void node_particles_emitter_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  Node_Particles_Emitter* n = graph::node_as<Node_Particles_Emitter>(node);
  std::vector<std::string>* r = result;
  // A name that matches no branch adds nothing, and the list keeps what the caller had put in it.
  if (tab == "Emission") {
    emission(n, r);
  } else if (tab == "Transform") {
    append_transform_params(node, r);
  } else if (tab == "Freeze") {
    add(r, {"part_emission_frozen", "part_pause_until_unfreeze", "part_unfreeze_min_simulation_force",
            "part_unfreeze_min_particles_force", "part_unfreeze_with_collision", "part_unfreeze_with_mask"});
  } else if (tab == "Life") {
    add(r, {"particles_lifetime_limits", "particles_time_rnd"});
  } else if (tab == "Initial forces") {
    initial_forces(n, r);
  } else if (tab == "Active forces") {
    add(r, {"particles_physics_limits", "particles_mass_limits", "part_tightness", "part_gravity_intensity",
            "part_velocity_damping"});
  } else if (tab == "Collisions") {
    add(r, {"particles_bounciness_limits", "particles_friction_limits", "part_bounce_randomization",
            "part_colliders_repulsion_distance", "part_colliders_repulsion_intensity", "part_bound_type",
            "part_ground_type"});
  } else if (tab == "Shape") {
    add(r, {"part_display_scale", "particles_size_limits", "#curve_data0", "particles_sharpness", "particles_roundness",
            "particles_render_type"});
    if (n->particles_render_type == sim::Particle_Render_Type::Velocity_Aligned ||
        n->particles_render_type == sim::Particle_Render_Type::Velocity_Aligned_Fixed_Size)
      add(r, {"particles_blur_type", "particles_velocity_scale", "particles_velocity_limit"});
  } else if (tab == "Rendering") {
    rendering(n, r);
  } else if (tab == "Injection") {
    injection(n, r);
  }
}

}  // namespace nodes
