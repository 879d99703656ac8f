#pragma once
// The shape walk: a node's shape tree becomes a flat program of distance
// operations for the GPU's stack evaluator (primitives push a distance,
// modifiers change the top, blends pop two and push one), emitted in postfix
// order with the deepest subtree first so the program fits the smallest stack.
// Placements travel down the tree as a `Shape_Transform`, current and previous
// frame together, so every operation also knows where its shape was.
#include <cstdint>
#include <utility>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulator/simulation_context.h"

namespace flamelux2 {

// The accumulated placement of the group a node sits in. Node transforms carry
// no scale, so neither does this.
struct Shape_Transform {
  std::array<float, 3> pos{};
  flamelux_simulator::Quat rot{0, 0, 0, 1};
  std::array<float, 3> previous_pos{};
  flamelux_simulator::Quat previous_rot{0, 0, 0, 1};
};
static_assert(sizeof(Shape_Transform) == 56);

// `parent` extended by a node's own placement, current and previous.
Shape_Transform transform_from_euler_degrees(const nodes::Node_Transform& current,
                                             const nodes::Node_Transform& previous, const Shape_Transform& parent);
// The transform a node hands its children (or uses for its own operation);
// kinds without a placement of their own pass `parent` through.
Shape_Transform get_node_transform_params(graph::Node* node, const Shape_Transform& parent);

// (link index, stack depth) of each link of `pin` whose far node yields a
// shape, deepest first; links of equal depth keep their link order.
std::vector<std::pair<int32_t, int64_t>> get_depths_from_pin(const graph::Input_Pin* pin);

// The packed word of a Shape: Noise operation: octaves in the top 8 bits, the
// hashed seed in the low 16.
uint32_t noise_seed_word(double seed, double octaves);

// Operation `index` of a Shape: Burst node. Until burst elements are laid out
// every element sits at the node's centre with size 0 (so it emits nothing);
// the first pushes, the others fold into the top of the stack.
flamelux_simulator::Distance_Op burst_element_distance_op(nodes::Node_Shape_Burst& node, int32_t index,
                                                          const Shape_Transform& transform);

// Appends the program of the shape tree rooted at `node` to `ops`; true when
// the appended operations leave exactly one distance on the stack. A call that
// yields false leaves `ops` as it found it. `parent` is the node whose input
// the walk came through (null at the top): Shape: Particles and Import nodes
// only yield shapes into the node they are linked to.
bool distance_op_scan_node_tree(const flamelux_simulator::Simulation_Context& sim, graph::Node* node,
                                std::vector<flamelux_simulator::Distance_Op>& ops, graph::Node* parent,
                                Shape_Transform transform);

}  // namespace flamelux2
