#pragma once
// The Emitter: Particles node: its seven curves, its ten tabs and the keys
// each shows, which follow the shape linked to its "Shape" pin.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// Curves 0 to 6: size by life, temperature ramp, then the fade over life of
// temperature, smoke, fuel, flames and velocity.
void node_particles_emitter_init(graph::Node* node);
void node_particles_emitter_get_tabs(graph::Node* node, std::vector<std::string>* result);
void node_particles_emitter_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);

// What the emitter emits from: the shape at the far end of the first link of
// its "Shape" pin (Point without one, or when that node is switched off).
flamelux_simulator::Particle_Emission_Type particles_emitter_emission_type(graph::Node* node);
// The particle emission that fills the volume of a primitive shape.
flamelux_simulator::Particle_Emission_Type emission_of_primitive(flamelux_simulator::Primitive_Emit_Type type);

}  // namespace nodes
