/*
 * Chooses the tabs and rows of the Shading panel and keeps the node's lighting blocks up to date.
 * The update derives `remap_parameters` from the master values in simple mode, copies them into
 * `adv_parameters` on the switch to advanced mode, and asks for the colour pins that gradient
 * colouring needs. The panel functions then read the same fields, and for the flames, smoke and
 * fuel rows also the mode of the simulation found through the Scene. The state of a colour pin
 * decides both whether its row is listed and which warning it carries.
 */
#include "flamelux2/nodes/node_shading.h"

#include <algorithm>

#include "flamelux2/nodes/node_scene.h"
#include "flamelux2/nodes/traversal.h"
#include "graph/overrides.h"

namespace nodes {

namespace {

using flamelux_simulator::Flames_Coloring_Type;
using flamelux_simulator::Simulation_Mode;
using flamelux_simulator::Smoke_Coloring_Type;

void add(std::vector<std::string>* result, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) result->emplace_back(k);
}

// The Simulation node upstream of the Scene this node feeds.
const Node_Simulation* connected_simulation(graph::Node* node) {
  // Goes in two steps, from this node to a Scene and from that Scene to a simulation among its
  // inputs. Either search may find nothing, and the result is then null.
  Node_Scene* scene = find_connected_node<Node_Scene>(node, 2);
  return scene ? find_input_node<Node_Simulation>(scene) : nullptr;
}

// False covers three cases alike: no Scene, a Scene without a simulation, and a simulation in
// another mode.
bool combustion_simulation(graph::Node* node) {
  const Node_Simulation* sim = connected_simulation(node);
  return sim != nullptr && sim->simulation_mode == Simulation_Mode::Combustion;
}

// The "flames_Ramp_color" row of a colouring source that has one.
void fire_color_row(Flames_Coloring_Type source, const Color_Pin_State& pin, std::vector<std::string>* r) {
  // Blackbody has no colour row, so a linked pin gets none from here; the flames tab shows a label
  // for that case instead.
  switch (source) {
    case Flames_Coloring_Type::Blackbody:
      break;
    case Flames_Coloring_Type::Color_Ramp:
      // The warning runs opposite to the gradient case below: here a linked gradient is what gets
      // reported, since this scheme does not use it. A pin that is absent or linked to another
      // kind of node gives the plain row.
      append_with_optional_warning(
          r, "flames_Ramp_color",
          pin.linked_to_gradient ? "Gradients are ignored when using color ramp coloring scheme" : "");
      break;
    case Flames_Coloring_Type::Exposed_Color_Gradient:
      // Tests exposure before the link, as an absent pin also reports no gradient. Exposed but
      // unlinked gives "Connect the fire color pin to a gradient node"; linked to a gradient gives
      // the plain row.
      append_with_optional_warning(r, "flames_Ramp_color",
                                   !pin.exposed              ? "Expose the fire color to use a color gradient"
                                   : !pin.linked_to_gradient ? "Connect the fire color pin to a gradient node"
                                                             : "");
      break;
  }
}

// The "color_single_smoke" row of a colouring source that has one.
void smoke_color_row(Smoke_Coloring_Type source, const Color_Pin_State& pin, std::vector<std::string>* r) {
  // Follows the same rules as the fire colour, with Color_Ramp as the source without a row. In a
  // combustion simulation that source lists its thin and dense colours and ramps in the smoke tab
  // instead.
  switch (source) {
    case Smoke_Coloring_Type::Color_Ramp:
      break;
    case Smoke_Coloring_Type::Single_Color:
      append_with_optional_warning(
          r, "color_single_smoke",
          pin.linked_to_gradient ? "Gradients are ignored when using single color coloring scheme" : "");
      break;
    case Smoke_Coloring_Type::Exposed_Color_Gradient:
      append_with_optional_warning(r, "color_single_smoke",
                                   !pin.exposed              ? "Expose the smoke color to use a color gradient"
                                   : !pin.linked_to_gradient ? "Connect the smoke color pin to a gradient node"
                                                             : "");
      break;
  }
}

// The pin is looked up by its label "Fire color", whereas the update adds it by the parameter name
// "flames_Ramp_color". The state is read before the simulation test because both paths need it.
void flames(Node_Shading* n, std::vector<std::string>* r) {
  const Color_Pin_State fire = color_pin_state(n, "Fire color");
  if (!combustion_simulation(n)) {
    // Without a combustion simulation the flames rows are hidden, but a linked
    // colour pin stays listed: the per-frame clean-up would otherwise drop the
    // pin and the user's gradient link with it, for good.
    if (fire.linked) fire_color_row(n->flames_coloring_source, fire, r);
    return;
  }
  add(r, {"element_flames_level"});
  // The scattering switch is listed only while the flames level is off, when it can still bring up
  // the colouring rows below.
  if (!n->element_flames_level) add(r, {"flames_scattering_contribution"});
  // Any one of the three is enough. With the level and scattering both off, a linked fire colour
  // still opens this block, so its row stays listed whenever the colouring source has one.
  if (n->element_flames_level || n->flames_scattering_contribution || fire.linked) {
    add(r, {"#temperature_histogram_for_flames", "flames_remap_range", "flames_remap_ramp", "flames_remap_clamp",
            "flames_masking_by_flames", "flames_masking_by_density", "flames_coloring_source"});
    switch (n->flames_coloring_source) {
      case Flames_Coloring_Type::Blackbody:
        // Tells the user why the linked colour has no effect, since blackbody adds no row for it.
        if (fire.linked) add(r, {"#label Fire color is ignored when using blackbody coloring scheme"});
        add(r, {"blackbody_scale"});
        break;
      case Flames_Coloring_Type::Color_Ramp:
        fire_color_row(n->flames_coloring_source, fire, r);
        add(r, {"flames_R_ramp", "flames_G_ramp", "flames_B_ramp", "#color_ramp_output_flames"});
        break;
      case Flames_Coloring_Type::Exposed_Color_Gradient:
        fire_color_row(n->flames_coloring_source, fire, r);
        break;
    }
  }
  // These rows stand outside the block above, so a combustion simulation lists them even when the
  // flames level, scattering and pin link are all off.
  add(r, {"flames_translucency_active"});
  if (n->flames_translucency_active) add(r, {"flames_translucency_level", "flames_translucency_width"});
  add(r, {"flames_density_min", "flames_density_scale", "flames_alpha"});
}

// Unlike the flames tab, the level switch is listed without a combustion simulation too. The rest
// depends on the level, the "Smoke color" pin and the simulation mode.
void smoke(Node_Shading* n, std::vector<std::string>* r) {
  add(r, {"element_smoke_level"});
  const Color_Pin_State pin = color_pin_state(n, "Smoke color");
  // Both must be off to stop here. A linked pin keeps the tab going with the level off, so that
  // its colour row can still be reached.
  if (!n->element_smoke_level && !pin.linked) return;
  if (combustion_simulation(n)) {
    add(r, {"smoke_remap_by_temp"});
    // Exactly one histogram and one range are shown: the temperature pair when the remap goes by
    // temperature, the smoke pair otherwise.
    if (n->smoke_remap_by_temp)
      add(r, {"#temperature_histogram_for_smoke", "smoke_remap_range_temp"});
    else
      add(r, {"#smoke_histogram", "smoke_remap_range"});
    add(r, {"smoke_remap_ramp", "smoke_coloring_source"});
    // Color_Ramp is split off because smoke_color_row adds nothing for it; the two remaining
    // sources use the single smoke colour.
    if (n->smoke_coloring_source == Smoke_Coloring_Type::Color_Ramp)
      add(r, {"color_thin_smoke", "color_dense_smoke", "smoke_R_ramp", "smoke_G_ramp", "smoke_B_ramp",
              "#color_ramp_output_smoke"});
    else
      smoke_color_row(n->smoke_coloring_source, pin, r);
  } else if (pin.linked) {
    // As for the fire colour: a linked pin outlives a moment without a
    // combustion simulation.
    smoke_color_row(n->smoke_coloring_source, pin, r);
  }
  // Reached with or without a combustion simulation once the level is on or the pin is linked.
  add(r, {"smoke_density_min", "smoke_density_clamp", "smoke_density_scale"});
}

}  // namespace

// "AO (adv)" appears only in advanced mode, between "Scattering" and "Emissive masking". The names
// must match the strings tested in node_shading_get_parameters exactly, or a tab stays empty.
void node_shading_get_tabs(graph::Node* node, std::vector<std::string>* result) {
  const Node_Shading* n = graph::node_as<Node_Shading>(node);
  add(result, {"Lighting", "Scattering"});
  if (n->adv_mode) add(result, {"AO (adv)"});
  add(result, {"Emissive masking", "Flames", "Smoke", "Fuel", "Rendering"});
}

void node_shading_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  Node_Shading* n = graph::node_as<Node_Shading>(node);
  std::vector<std::string>* r = result;
  // The searches for the connected simulation run only for the three tabs
  // that depend on it.
  if (tab == "Lighting") {
    // Both modes list "adv_mode", so the user can switch either way. The advanced form is written
    // as an attention row because going back and forth overwrites edits: the next switch to
    // advanced copies the simple values again.
    if (n->adv_mode)
      add(r, {"#attention adv_mode Unchecking \"Advanced parameters\" will reset your changes",
              "adv_parameters.shadowing_intensity", "adv_parameters.shapes_shadowing_intensity",
              "adv_parameters.max_shadow_density", "adv_parameters.extinction_color"});
    else
      add(r, {"adv_mode", "master_shadowing_sharpness", "master_lighting_anisotropy", "master_ao",
              "master_extinction_color", "master_shadowing_intensity", "master_smoke_thickness"});
  } else if (tab == "Scattering") {
    if (n->adv_mode)
      add(r, {"adv_parameters.mopf_attenuation", "adv_parameters.mopf_contribution",
              "adv_parameters.mopf_phase_attenuation", "adv_parameters.mopf_phase_excentricity",
              "adv_parameters.mopf_octaves", "adv_parameters.shadowing_scattering", "adv_parameters.shadow_softness",
              "direct_scattering_contribution", "flames_scattering_contribution_intensity",
              "particles_scattering_contribution", "adv_parameters.scattering_intensity",
              "adv_parameters.scattering_intensity_shapes", "adv_parameters.scattering_intensity_ground",
              "adv_parameters.scattering_radius", "scattering_occlusion", "adv_parameters.scattering_attenuation",
              "adv_parameters.scattering_tinting", "adv_parameters.powder_intensity"});
    else
      add(r, {"direct_scattering_contribution", "flames_scattering_contribution_intensity",
              "particles_scattering_contribution", "scattering_occlusion"});
  } else if (tab == "AO (adv)") {
    add(r, {"adv_parameters.ao_active", "adv_parameters.ao_intensity", "adv_parameters.ao_intensity_dl",
            "adv_parameters.ao_max_attenuation_dl", "adv_parameters.ao_intensity_em",
            "adv_parameters.ao_max_attenuation_em", "adv_parameters.ao_extinction", "adv_parameters.ao_radius"});
  } else if (tab == "Emissive masking") {
    add(r, {"masking_active", "masking_reference", "masking_width", "masking_ramp", "masking_intensity",
            "masking_low_freq", "masking_med_freq", "masking_hi_freq"});
  } else if (tab == "Flames") {
    flames(n, r);
  } else if (tab == "Smoke") {
    smoke(n, r);
  } else if (tab == "Fuel") {
    add(r, {"element_fuel_level"});
    // The level is tested first, so the search through the graph is skipped while fuel is off.
    if (n->element_fuel_level && combustion_simulation(n))
      add(r, {"#fuel_histogram", "color_fuel", "fuel_density_min", "fuel_density_scale"});
  } else if (tab == "Rendering") {
    add(r, {"raymarch_sharpening", "raymarch_sharpening_intensityS", "raymarch_sharpening_intensityF",
            "raymarch_sharpening_intensityT"});
  }
}

// Computes a fresh block from the master values and leaves the node untouched; the caller decides
// where to store it. The masters are scaled by 0.01, so 100 becomes 1, except for the colour and
// the shadowing intensity, which are passed on as they are. The plain constants are the part of
// the block that no master value moves.
Node_Shading_adv_parameters shading_simple_mode_parameters(const Node_Shading& n) {
  // Sharpness is inverted into a softness factor and held at 0 or above, so values over 100 cannot
  // make the softness or radius negative. Sharpness 60 gives s = 0.4, hence shadowing_scattering
  // 1, shadow_softness 80 and scattering_radius 4.2.
  const f64 s = std::max(0.0, 1 - n.master_shadowing_sharpness * 0.01);
  const f64 t = n.master_smoke_thickness * 0.01;
  const f64 a = n.master_lighting_anisotropy * 0.01;
  const f64 o = n.master_ao * 0.01;
  const graph::Color_Rgb E = n.master_extinction_color;
  Node_Shading_adv_parameters p{};
  p.shadowing_intensity = n.master_shadowing_intensity;
  p.shapes_shadowing_intensity = 100;
  p.shadowing_scattering = 2.5 * s;
  p.shadow_softness = 200 * s;
  // The added 0.01 keeps the density above zero at thickness 0; thickness 100 gives 0.51.
  p.max_shadow_density = 0.5 * t + 0.01;
  // One master colour feeds three fields: this one, the scattering tint and the AO extinction.
  p.extinction_color = E;
  p.mopf_attenuation = 95;
  p.mopf_contribution = 85;
  p.mopf_phase_attenuation = 10;
  p.mopf_octaves = {15};
  p.mopf_phase_excentricity = 100 * a;
  p.scattering_intensity = 150;
  p.scattering_intensity_shapes = 100;
  p.scattering_intensity_ground = 25;
  p.scattering_attenuation = 0;
  p.scattering_tinting = E;
  p.powder_intensity = 0;
  p.scattering_radius = 8 * s + 1;
  // AO is switched off at master value 0, not merely given zero intensity.
  p.ao_active = o > 0;
  p.ao_intensity = 100 * o;
  p.ao_intensity_dl = 100;
  p.ao_intensity_em = 100;
  // The square makes the limit rise slowly at first: master_ao 0 gives 35, 50 gives 60 * 0.25 + 35
  // = 50, and 100 gives 95. Both limits use the same formula.
  p.ao_max_attenuation_em = 60 * o * o + 35;
  p.ao_max_attenuation_dl = 60 * o * o + 35;
  p.ao_radius = 1;
  p.ao_extinction = E;
  return p;
}

// Compares the current mode with the one stored by the previous update to notice a switch. In
// advanced mode `remap_parameters` is not rebuilt and keeps the last simple result, which is what
// the seeding copies.
void node_shading_update(graph::Node* node) {
  Node_Shading* n = graph::node_as<Node_Shading>(node);
  // Three outcomes: simple mode rebuilds the derived block, the first update in advanced mode
  // copies it, and later advanced updates write neither block, so the user's edits last.
  if (!n->adv_mode)
    n->remap_parameters = shading_simple_mode_parameters(*n);
  else if (!n->previous_mode)
    n->adv_parameters = n->remap_parameters;
  // Must follow the test above. Stored earlier, it would equal the current mode and the copy would
  // not happen.
  n->previous_mode = n->adv_mode;
  // Runs on every update while the source is a gradient, not just when it changes. Choosing
  // another source removes no pin here.
  if (n->flames_coloring_source == Flames_Coloring_Type::Exposed_Color_Gradient)
    graph::add_parameter_pin_by_name(n, "flames_Ramp_color");
  if (n->smoke_coloring_source == Smoke_Coloring_Type::Exposed_Color_Gradient)
    graph::add_parameter_pin_by_name(n, "color_single_smoke");
}

}  // namespace nodes
