/*
 * Chooses an emitter's panel keys from the tab, the emitter's own settings and the mode of the
 * connected simulation. The Emission tab goes through `emission`, which looks up the simulation,
 * decides which components apply and lets `component` add the keys for each one's emission type.
 * Keys are appended in display order to the caller's list, and an unknown tab appends nothing.
 */
#include "flamelux2/nodes/node_emitter.h"

#include "flamelux2/nodes/node_types.h"
#include "flamelux2/nodes/traversal.h"

namespace nodes {

namespace {

using flamelux_simulator::Component_Emission_Type;
using flamelux_simulator::Simulation_Mode;

void add(std::vector<std::string>* result, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) result->emplace_back(k);
}

// The keys of one emitted component for its emission type.
void component(Component_Emission_Type type, std::string_view rate, std::string_view max, std::string_view value,
               std::vector<std::string>* r) {
  // For fuel, Add_Clamped lists "simple_fuel_rate" and "fuel_max", while Replace lists just
  // "simple_fuel": a replaced value has no rate or limit.
  switch (type) {
    case Component_Emission_Type::No_Emission:
      break;
    case Component_Emission_Type::Add:
      add(r, {rate});
      break;
    case Component_Emission_Type::Add_Clamped:
      add(r, {rate, max});
      break;
    case Component_Emission_Type::Replace:
      add(r, {value});
      break;
  }
}

void emission(Node_Emitter* n, std::vector<std::string>* r) {
  // Unlinked, the emitter shows the keys of both simulation modes.
  const Node_Simulation* sim = find_connected_node<Node_Simulation>(n, 2);
  // A linked simulation in neither mode leaves both flags false, and only the smoke and smoothness
  // keys remain. In Colored_Smoke mode with smoke set to Add, the list is "smoke_emission_type",
  // "simple_smoke_rate", "smoke_primary_color", "emission_smoothness".
  const bool combustion = sim == nullptr || sim->simulation_mode == Simulation_Mode::Combustion;
  const bool colored = sim == nullptr || sim->simulation_mode == Simulation_Mode::Colored_Smoke;
  if (combustion) {
    add(r, {"fuel_emission_type"});
    component(n->fuel_emission_type, "simple_fuel_rate", "fuel_max", "simple_fuel", r);
  }
  add(r, {"smoke_emission_type"});
  component(n->smoke_emission_type, "simple_smoke_rate", "smoke_max", "simple_smoke", r);
  if (colored) add(r, {"smoke_primary_color"});
  if (combustion) {
    add(r, {"temperature_emission_type"});
    component(n->temperature_emission_type, "simple_temperature_rate", "temperature_max", "simple_temperature", r);
  }
  add(r, {"emission_smoothness"});
}

}  // namespace

void node_emitter_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  Node_Emitter* n = graph::node_as<Node_Emitter>(node);
  std::vector<std::string>* r = result;
  if (tab == "Activity") {
    add(r, {"active", "burst_duration", "burst_interval"});
  } else if (tab == "Transform") {
    append_transform_params(n, r);
  } else if (tab == "Emission") {
    emission(n, r);
  } else if (tab == "Pressure") {
    add(r, {"divergence_rate", "divergence_rnd_intensity", "divergence_rnd_scale", "divergence_rnd_seed",
            "divergence_rnd_speed"});
  } else if (tab == "Forces") {
    add(r, {"velocity_transfer"});
  } else if (tab == "Visuals") {
    add(r, {"show_emitter"});
    // A visible emitter does not list the shadow option.
    if (!n->show_emitter) add(r, {"shadow_caster"});
    add(r, {"emitter_albedo", "emitter_emit_light", "emitter_emissive", "emitter_emissive_intensity"});
  }
}

}  // namespace nodes
