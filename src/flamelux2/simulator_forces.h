#pragma once
// The force tree: the force nodes feeding the Simulation node or a volume
// emitter become `Force` records for the GPU force pass, with the shapes
// that mask each force appended as distance operations.
#include <cstdint>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/simulation_context.h"

namespace flamelux2 {

// Bit n of a mode mask accepts forces of `Volume_Particle_Mode` n.
inline constexpr uint32_t FORCE_MODES_VOLUME = 0b011;     // Volume_And_Particles, Volume
inline constexpr uint32_t FORCE_MODES_PARTICLES = 0b101;  // Volume_And_Particles, Particles

// Visits `node` (a Simulation node or volume emitter walks its "Forces"
// input in link order; a force node is a leaf) and appends one record per
// active force of an accepted mode to `forces`, in world units. When both
// `mask_ops` and `max_depth` are given, each force's mask shapes are
// appended to `mask_ops` and the deepest shape stack is kept in
// `max_depth`. Disabled or switched-off nodes hide everything behind them.
void scan_force_node_tree(const flamelux_simulator::Simulation_Context& sim, const nodes::Node_Simulation& simulation,
                          graph::Node* node, std::vector<flamelux_simulator::Force>& forces,
                          std::vector<flamelux_simulator::Distance_Op>* mask_ops, int64_t* max_depth,
                          uint32_t mode_mask);

}  // namespace flamelux2
