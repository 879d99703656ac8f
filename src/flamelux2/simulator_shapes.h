#pragma once
// The shape walk: a node's shape graph becomes a flat program of distance
// operations for the GPU's stack evaluator (primitives push a distance,
// modifiers change the top, blends pop two and push one), emitted in postfix
// order with the deepest subtree first so the program fits the smallest stack.
// A sub-shape that several consumers share with the same placement is built
// and evaluated once: its result is stored in a register and loaded at each
// later use, so a program grows with the graph, not with its paths.
// Placements travel down the tree as a `Shape_Transform`, current and previous
// frame together, so every operation also knows where its shape was.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/traversal.h"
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
// The same with depths that one walk keeps between its calls.
std::vector<std::pair<int32_t, int64_t>> get_depths_from_pin(const graph::Input_Pin* pin, nodes::Shape_Depths& depths);

// The packed word of a Shape: Noise operation: octaves in the top 8 bits, the
// hashed seed in the low 16.
uint32_t noise_seed_word(double seed, double octaves);

// The seeded sequence of the set-up. A draw from state s is
// |(s x 134775813 + 1) rem 2^32| / 2^32 (wrapping 64-bit product, remainder
// with the sign of the dividend) as a 32-bit real; the state then advances by
// 1 when 9 s > 1, plus trunc(value x s).
float lcg_value(int64_t s);
int64_t lcg_advance(int64_t s, float value);
// One draw, advancing `s`.
float lcg_next(int64_t& s);

// Operation `index` (0 to n - 1) of a Shape: Burst node at the simulation
// time, rate and voxel size of `sim`: a seeded element that appears at its
// moment of the burst, grows along the node's first curve and pushes the
// fluid outward while it grows; an element outside its moment has its
// distance turned positive everywhere. The first element pushes, the others
// fold into the top of the stack. The first call of a frame also keeps the
// node's trigger bookkeeping (a rising edge of `trigger` starts a burst; time
// going back forgets it).
flamelux_simulator::Distance_Op burst_element_distance_op(const flamelux_simulator::Simulation_Context& sim,
                                                          nodes::Node_Shape_Burst& node, int32_t index,
                                                          const Shape_Transform& transform);

// The model slot of an Import node's asset when that model is uploaded;
// -1 otherwise. Particle emitters emit from it as the shape walk does.
int32_t import_node_uploaded_model_slot(const flamelux_simulator::Simulation_Context& sim,
                                        const nodes::Node_Import& node);

// Particles the GPU list holds: the first 1024 over all Shape: Particles
// nodes in graph order.
inline constexpr int32_t SHAPE_PARTICLES_GPU_LIMIT = 1024;
// How many of a node's `count` particles are uploaded when its first one
// lands at `offset` of the GPU list.
int32_t shape_particles_uploaded_count(int32_t offset, size_t count);

// The most distance operations one owner's program holds (loads and stores
// of shared shapes included): the GPU runs them all at every point of every
// pass that reads the owner's shapes, and a pass is where a stop is looked
// at, so this bounds how long one pass can keep a stop waiting. An owner
// whose program would hold more yields nothing, and the log names it and the
// limit; so does an owner whose program needs a deeper stack than the GPU's
// deepest variant holds, with its shared shapes in registers or copied.
inline constexpr int32_t SHAPE_PROGRAM_OPERATIONS_MOST = 1024;
// The most distinct shapes (a node at one placement) one walk builds, those
// that yield nothing included; past it the owner yields nothing, as above.
inline constexpr int32_t SHAPE_WALK_INSTANCES_MOST = 4 * SHAPE_PROGRAM_OPERATIONS_MOST;

// What the force masks of one frame's set-up may hand to the GPU and build
// together: 32 masks' worth. Forces are the one kind of owner whose count
// has no bound of its own (volume emitters, colliders, particle emitters and
// the volume's mask are bounded by their counts and walk outside it, so no
// kind can starve another); a force whose mask is past what is left yields
// nothing and is left out, and the log names it, so a project of many
// forces masked by large shape graphs costs no more than that a frame. A
// mask that several forces read in one place (the same program) is charged
// once, its operations and its distinct shapes alike.
inline constexpr int64_t SHAPE_FRAME_OPERATIONS_MOST = 32 * int64_t(SHAPE_PROGRAM_OPERATIONS_MOST);
inline constexpr int64_t SHAPE_FRAME_INSTANCES_MOST = 32 * int64_t(SHAPE_WALK_INSTANCES_MOST);
// While one lives, the walks of its thread share its allowance (the set-up
// makes one per frame); without one, each walk has only its own limits.
class Shape_Frame_Allowance {
 public:
  Shape_Frame_Allowance();
  ~Shape_Frame_Allowance();
  Shape_Frame_Allowance(const Shape_Frame_Allowance&) = delete;
  Shape_Frame_Allowance& operator=(const Shape_Frame_Allowance&) = delete;
  int64_t operations_left = SHAPE_FRAME_OPERATIONS_MOST;
  int64_t instances_left = SHAPE_FRAME_INSTANCES_MOST;

 private:
  Shape_Frame_Allowance* outer_;
};
// While one lives, the walks of its thread are charged to no allowance:
// the owners of a bounded count walk this way.
class Shape_Walks_Outside_Allowance {
 public:
  Shape_Walks_Outside_Allowance();
  ~Shape_Walks_Outside_Allowance();
  Shape_Walks_Outside_Allowance(const Shape_Walks_Outside_Allowance&) = delete;
  Shape_Walks_Outside_Allowance& operator=(const Shape_Walks_Outside_Allowance&) = delete;

 private:
  Shape_Frame_Allowance* outer_;
};

struct Shape_Program {
  bool yields = false;     // exactly one distance left on the stack
  bool left_out = false;   // past a limit: nothing appended, and the owner named
  int64_t stack_need = 0;  // stack entries the appended program needs, registers included
};
// An owner's kind as the log and the console name it: its kind's label.
std::string_view owner_kind(const graph::Node& node);
// How the log and the console name an owner: its kind, id and label, if any.
std::string shape_owner_name(const graph::Node& node);
// A warning of what the set-up leaves out: in the log, and on standard
// error too while a command-line export is under way (its job's output).
void say_left_out_on_console(const std::string& text);
// Appends the program of the shape graph rooted at `node` to `ops`, as
// `distance_op_scan_node_tree`, and says how deep a stack it needs. The walk
// keeps to the owner's own limits; the operations it appended and the
// distinct shapes it built are then charged to the frame's allowance, if one
// lives, and the owner is left out (and named) when what is left holds less.
// `charged_before(before)`, when given, is asked first whether the program
// appended at `before` is one the allowance was charged for already (a mask
// another force read in the same place): such a program costs it nothing.
Shape_Program append_shape_program(const flamelux_simulator::Simulation_Context& sim, graph::Node* node,
                                   std::vector<flamelux_simulator::Distance_Op>& ops, graph::Node* parent,
                                   const Shape_Transform& transform,
                                   const std::function<bool(size_t before)>& charged_before = {});

// Appends the program of the shape graph rooted at `node` to `ops`; true when
// the appended operations leave exactly one distance on the stack. A call that
// yields false leaves `ops` as it found it. `parent` is the node whose input
// the walk came through (null at the top): Shape: Particles and Import nodes
// only yield shapes into the node they are linked to.
bool distance_op_scan_node_tree(const flamelux_simulator::Simulation_Context& sim, graph::Node* node,
                                std::vector<flamelux_simulator::Distance_Op>& ops, graph::Node* parent,
                                Shape_Transform transform);

}  // namespace flamelux2
