#pragma once
// The force tree: the force nodes feeding the Simulation node or a volume
// emitter become `Force` records for the GPU force pass, with the shapes
// that mask each force appended as distance operations.
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/simulation_context.h"

namespace flamelux2 {

// The entry of `Force::params` that every kind leaves free and the set-up
// fills with the low 32 bits of the force node's id, as raw bits: the vector
// grid shows the field of the selected force by it.
inline constexpr size_t FORCE_NODE_ID_PARAM = 11;

// Bit n of a mode mask accepts forces of `Volume_Particle_Mode` n.
inline constexpr uint32_t FORCE_MODES_VOLUME = 0b011;     // Volume_And_Particles, Volume
inline constexpr uint32_t FORCE_MODES_PARTICLES = 0b101;  // Volume_And_Particles, Particles

// The force masks one frame's set-up has walked. A force node met again (a
// force of both modes, walked for the volume and then for the particles)
// reads the range its first walk appended, and a mask whose program equals
// one walked before in the same container (forces sharing one mask graph
// in one place) reads that range: each distinct mask costs the frame's
// allowance once, its operations and its distinct shapes, and the GPU,
// seeing one range, evaluates it once per point for all the forces that
// read it, wherever they stand in the list.
struct Force_Masks {
  struct Range {
    int32_t start = 0, count = 0;
    bool left_out = false;
  };
  std::unordered_map<uint64_t, Range> by_node;
  std::vector<Range> fresh;  // appended by the walk under way, in world units
  // What the masks of the walk under way were walked from: the far nodes of
  // a force's "Mask Shapes" links in order and the placement it hands them.
  // A force whose mask comes from the same reads the same range unwalked,
  // as it would after walking it: forces that share a mask cost its walk
  // once a frame.
  struct Source {
    std::vector<const graph::Node*> links;
    std::array<uint32_t, 14> placement{};
    bool operator==(const Source&) const = default;
  };
  std::vector<std::pair<Source, Range>> sources;
};

// Visits `node` (a Simulation node or volume emitter walks its "Forces"
// input in link order; a force node is a leaf) and appends one record per
// active force of an accepted mode to `forces`, in world units, in link
// order: the force pass sums their contributions in that order. When both
// `mask_ops` and `max_depth` are given, each force's mask shapes are
// appended to `mask_ops` and the deepest shape stack is kept in
// `max_depth`; a force whose mask is left out (past a limit) is left out
// itself. Disabled or switched-off nodes hide everything behind them.
void scan_force_node_tree(const flamelux_simulator::Simulation_Context& sim, const nodes::Node_Simulation& simulation,
                          graph::Node* node, std::vector<flamelux_simulator::Force>& forces,
                          std::vector<flamelux_simulator::Distance_Op>* mask_ops, int64_t* max_depth,
                          uint32_t mode_mask, Force_Masks* walked = nullptr);

}  // namespace flamelux2
