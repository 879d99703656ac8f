#include "flamelux2/simulator_shapes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "flamelux2/nodes/traversal.h"
#include "flamelux2/simulator/quaternion.h"

namespace flamelux2 {

using namespace flamelux_simulator;
using namespace nodes;
using graph::Node;
using graph::type_of;

namespace {

template <typename T>
T* as_kind(Node* n) {
  return n->info != nullptr && n->info->type == type_of<T>() ? graph::node_as<T>(n) : nullptr;
}

template <typename... Ts>
bool is_one_of(const Node* n) {
  return n->info != nullptr && ((n->info->type == type_of<Ts>()) || ...);
}

std::array<float, 3> f32x3(const std::array<double, 3>& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

std::array<float, 3> add(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

// Rounds half away from zero, saturating at the ends of int32.
int32_t round_i32(double v) {
  const double r = std::round(v);
  if (!(r > double(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
  if (r >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(r);
}

float bits_as_f32(int32_t v) { return std::bit_cast<float>(v); }
float bits_as_f32(uint32_t v) { return std::bit_cast<float>(v); }

graph::Input_Pin* first_input(Node* node, std::string_view label) {
  for (graph::Input_Pin* in : node->inputs)
    if (in->info != nullptr && in->info->label == label) return in;
  return nullptr;
}

Node* far_node(const graph::Input_Pin* pin, size_t link) { return pin->inputs[link]->parent; }

// An operation placed at the current and previous parts of `t`, scales 1.
Distance_Op placed_op(int32_t code, const Shape_Transform& t) {
  Distance_Op op;
  op.type = code;
  op.rot = t.rot;
  op.pos = t.pos;
  op.previous_rot = t.previous_rot;
  op.previous_pos = t.previous_pos;
  op.scale = op.previous_scale = 1;
  return op;
}

// Blends, unions, modifiers and meshes sit at the origin.
Distance_Op unplaced_op(int32_t code) { return placed_op(code, Shape_Transform{}); }

// A node whose own flag switches its shapes off yields nothing.
bool gate_open(Node* node) {
  if (auto* n = as_kind<Node_Shape_Blend>(node)) return n->shape_active;
  if (auto* n = as_kind<Node_Shape_Burst>(node)) return n->shape_active;
  if (auto* n = as_kind<Node_Shape_Modifier>(node)) return n->shape_active;
  if (auto* n = as_kind<Node_Shape_Noise>(node)) return n->shape_active;
  if (auto* n = as_kind<Node_Shape_Primitive>(node)) return n->shape_active;
  if (auto* n = as_kind<Node_Shape_Transform>(node)) return n->shape_active;
  if (auto* n = as_kind<Node_Shape_Particles>(node)) return n->shape_active;
  if (auto* n = as_kind<Node_Collider>(node)) return n->collider_active;
  if (auto* n = as_kind<Node_Emitter>(node)) return n->active;
  if (auto* n = as_kind<Node_Particles_Emitter>(node)) return n->part_emitter_active || n->part_emitter_burst;
  return true;
}

// Joins the shapes of one input: every yielding child after the first is
// followed by a union, so the group always holds one stack entry.
void combine_results_with_union(bool ok, int& results, std::vector<Distance_Op>& ops) {
  if (!ok) return;
  if (++results == 2) {
    ops.push_back(unplaced_op(EMIT_TYPE_BLEND_UNION));
    results = 1;
  }
}

// Which pin a group reads its shapes from, and whether its own placement
// applies to them.
struct Group_Kind {
  std::string_view pin;
  bool own_transform;
};

std::optional<Group_Kind> group_kind(Node* node) {
  if (is_one_of<Node_Emitter, Node_Collider, Node_Shape_Transform>(node)) return Group_Kind{"Shapes", true};
  if (is_one_of<Node_Particles_Emitter>(node)) return Group_Kind{"Mask Shapes", true};
  if (is_one_of<Node_Volume>(node)) return Group_Kind{"Mask Shapes", false};
  // An untethered force leaves its mask where it is when the force moves.
  if (auto* f = as_kind<Node_Force_Line>(node)) return Group_Kind{"Mask Shapes", f->tether_shape};
  if (auto* f = as_kind<Node_Force_Point>(node)) return Group_Kind{"Mask Shapes", f->tether_shape};
  if (auto* f = as_kind<Node_Force_Toroidal>(node)) return Group_Kind{"Mask Shapes", f->tether_shape};
  if (auto* f = as_kind<Node_Force_Noise>(node)) return Group_Kind{"Mask Shapes", f->tether_shape};
  if (auto* f = as_kind<Node_Force_Vector_Field>(node)) return Group_Kind{"Mask Shapes", f->tether_shape};
  return std::nullopt;
}

bool walk_group(const Simulation_Context& sim, Node* node, const Group_Kind& kind, std::vector<Distance_Op>& ops,
                const Shape_Transform& t0) {
  graph::Input_Pin* pin = first_input(node, kind.pin);
  if (pin == nullptr || pin->inputs.empty()) return false;
  const Shape_Transform t = kind.own_transform ? get_node_transform_params(node, t0) : t0;
  int results = 0;
  for (const auto& [link, depth] : get_depths_from_pin(pin))
    combine_results_with_union(distance_op_scan_node_tree(sim, far_node(pin, size_t(link)), ops, node, t), results,
                               ops);
  return results == 1;
}

bool walk_blend(const Simulation_Context& sim, Node_Shape_Blend& node, std::vector<Distance_Op>& ops,
                const Shape_Transform& t0) {
  if (node.inputs.size() < 2 || node.inputs[0]->inputs.empty() || node.inputs[1]->inputs.empty()) return false;
  const size_t before = ops.size();
  const bool a = distance_op_scan_node_tree(sim, far_node(node.inputs[0], 0), ops, &node, t0);
  const bool b = distance_op_scan_node_tree(sim, far_node(node.inputs[1], 0), ops, &node, t0);
  if (!a || !b) {
    // The one operand that yielded would stay on the stack unaccounted for.
    ops.resize(before);
    return false;
  }
  Distance_Op op = unplaced_op(EMIT_TYPE_BLEND_UNION + int32_t(node.type));
  op.params[0] = float(node.type == Blend_Type::Add ? node.range : node.smoothness);
  op.params[2] = float(node.amplitude);
  op.params[3] = float(node.type == Blend_Type::Morph ? node.weight : node.bias);
  ops.push_back(op);
  return true;
}

bool walk_modifier(const Simulation_Context& sim, Node_Shape_Modifier& node, std::vector<Distance_Op>& ops,
                   const Shape_Transform& t0) {
  graph::Input_Pin* pin = first_input(&node, "Shape");
  if (pin == nullptr || pin->inputs.empty()) return false;
  if (!distance_op_scan_node_tree(sim, far_node(pin, 0), ops, &node, t0)) return false;
  Distance_Op op = unplaced_op(EMIT_TYPE_MODIFIER_ROUNDING + int32_t(node.type));
  op.params = {float(node.thickness), float(node.frequency), float(node.amplitude), float(node.offset)};
  ops.push_back(op);
  return true;
}

// Fast shapes leave no gaps between frames: a moved sphere is joined to its
// previous place by a cone (its radius changed) or a capsule.
int32_t sphere_motion_gap_mode(const Node_Shape_Primitive& node, const Distance_Op& op) {
  if (!node.sphere_trace) return 0;
  const std::array<float, 3> d = {op.pos[0] - op.previous_pos[0], op.pos[1] - op.previous_pos[1],
                                  op.pos[2] - op.previous_pos[2]};
  if (std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) < 1e-6f) return 0;
  return std::abs(node.sphere_radius - node.previous_radius) >= 1e-6 ? 1 : 2;
}

std::array<float, 7> primitive_params(const Node_Shape_Primitive& n, const Distance_Op& op) {
  using P = Primitive_Emit_Type;
  auto f = [](double v) { return float(v); };
  switch (n.type) {
    case P::Sphere:
      return {f(n.sphere_radius), bits_as_f32(sphere_motion_gap_mode(n, op)), f(n.previous_radius)};
    case P::Box:
      return {f(n.box_size[0]), f(n.box_size[1]), f(n.box_size[2])};
    case P::Rounded_Box:
      return {f(n.rounded_box_size[0]), f(n.rounded_box_size[1]), f(n.rounded_box_size[2]), f(n.rounded_box_bevel)};
    // The capsule's fields are named the other way round from their roles:
    // `capsule_radius` is the segment length and `capsule_length` the radius.
    case P::Capsule:
      return {f(n.capsule_radius), f(n.capsule_length)};
    case P::Torus:
      return {f(n.torus_outer_radius), f(n.torus_inner_radius)};
    case P::Cylinder:
      return {f(n.cylinder_radius), f(n.cylinder_height)};
    case P::Rounded_Cylinder:
      return {f(n.rounded_cylinder_radius), f(n.rounded_cylinder_height), 0, f(n.rounded_cylinder_bevel)};
    case P::Tube:
      return {f(n.tube_radius), f(n.tube_height), float((n.tube_cap_one ? 1 : 0) + (n.tube_cap_two ? 2 : 0)),
              f(n.tube_thickness)};
    case P::Cone:
      return {f(n.cone_radius_one), f(n.cone_radius_two), f(n.cone_height)};
    case P::Rounded_Cone:
      return {f(n.rounded_cone_radius_one), f(n.rounded_cone_radius_two), f(n.rounded_cone_height)};
    case P::Ellipsoid:
      return {f(n.ellipsoid_radius[0]), f(n.ellipsoid_radius[1]), f(n.ellipsoid_radius[2])};
    case P::Hemisphere:
      return {f(n.hemisphere_radius)};
    case P::Spiral:
      return {f(n.spiral_radius), f(n.spiral_revolutions), f(n.spiral_height), f(n.spiral_pinching * 0.01)};
  }
  return {};  // an unknown code keeps its operation with no operands
}

Distance_Op primitive_op(Node_Shape_Primitive& node, const Shape_Transform& t0) {
  Distance_Op op = placed_op(int32_t(node.type), get_node_transform_params(&node, t0));
  op.params = primitive_params(node, op);
  return op;
}

Distance_Op noise_op(const Node_Shape_Noise& node, const Shape_Transform& t0) {
  Distance_Op op = placed_op(EMIT_TYPE_NOISE, t0);
  // The GPU divides by the scale; 0 is in the parameter's range.
  op.scale = op.previous_scale = std::max(float(node.scale), 1e-6f);
  op.params = {bits_as_f32(noise_seed_word(node.seed.value, node.octaves.value)),
               float(node.lacunarity),
               float(node.gain),
               float(node.amplitude),
               float(node.bias),
               float(node.animation_speed)};
  return op;
}

bool walk_burst(Node_Shape_Burst& node, std::vector<Distance_Op>& ops, const Shape_Transform& t0) {
  const int32_t n = round_i32(node.element_count.value);
  for (int32_t i = 0; i < n; ++i) ops.push_back(burst_element_distance_op(node, i, t0));
  return n > 0;
}

// The first output (in pin order, then link order) that feeds `parent`.
std::optional<size_t> output_feeding(const Node& node, const Node* parent) {
  if (parent == nullptr) return std::nullopt;
  for (size_t i = 0; i < node.outputs.size(); ++i)
    for (const graph::Input_Pin* in : node.outputs[i]->outputs)
      if (in->parent == parent) return i;
  return std::nullopt;
}

bool walk_particles(Node_Shape_Particles& node, std::vector<Distance_Op>& ops, const Node* parent,
                    const Shape_Transform& t0) {
  const std::optional<size_t> pin = output_feeding(node, parent);
  if (!pin) return false;
  const int32_t code = *pin != 0       ? EMIT_TYPE_PARTICLES_IMPACT
                       : node.capsules ? EMIT_TYPE_PARTICLES_CAPSULE
                                       : EMIT_TYPE_PARTICLES;
  Distance_Op op = placed_op(code, get_node_transform_params(&node, t0));
  op.params = {30.0f, 0, 0, 0, 0, float(node.force_pc * 0.01), float(node.capsules_stretching * 0.01)};
  // First particle in the upper 16 bits, count in the lower; wraps as the GPU reads it.
  op.particles_info = int32_t(uint32_t(node.particle_offset) * 65536u + uint32_t(node.simulation_particles.size()));
  ops.push_back(op);
  return true;
}

// The model slot (0 to 3) of the node's imported asset; -1 when it has none.
// Imported assets do not record their slot yet, so no Import node has one
// and an Import node yields no shape.
int32_t imported_model_slot(const Node_Import&) { return -1; }

std::optional<int32_t> uploaded_model_slot(const Simulation_Context& sim, const Node_Import& node) {
  const int32_t slot = imported_model_slot(node);
  if (slot < 0 || size_t(slot) >= sim.models.size()) return std::nullopt;
  const Model* model = sim.models[size_t(slot)];
  if (model == nullptr || !model->uploaded) return std::nullopt;
  return slot;
}

constexpr size_t IMPORT_MASK_OUTPUTS = 5;  // "Geometry", then "Mask 1" to "Mask 4"

bool walk_import(const Simulation_Context& sim, Node_Import& node, std::vector<Distance_Op>& ops, const Node* parent) {
  int results = 0;
  for (size_t i = 0; i < std::min(node.outputs.size(), IMPORT_MASK_OUTPUTS); ++i) {
    const std::optional<int32_t> slot = uploaded_model_slot(sim, node);
    if (!slot) continue;
    for (const graph::Input_Pin* in : node.outputs[i]->outputs) {
      if (in->parent != parent) continue;
      Distance_Op op = unplaced_op(EMIT_TYPE_RT_VOXELIZED_MESH);
      op.params[0] = float(node.thickness_collision);
      op.params[2] = float(node.thickness_emission);
      op.params[3] = bits_as_f32(int32_t(i) - 1);  // -1: the whole model, else a mask channel
      op.params[4] = bits_as_f32(*slot);
      ops.push_back(op);
      combine_results_with_union(true, results, ops);
    }
  }
  return results == 1;
}

}  // namespace

Shape_Transform transform_from_euler_degrees(const Node_Transform& current, const Node_Transform& previous,
                                             const Shape_Transform& parent) {
  Shape_Transform t;
  t.pos = add(parent.pos, quat_rotate(parent.rot, f32x3(current.position)));
  t.rot = quat_mul(parent.rot, quat_from_euler_degrees(current.rotation));
  t.previous_pos = add(parent.previous_pos, quat_rotate(parent.previous_rot, f32x3(previous.position)));
  t.previous_rot = quat_mul(parent.previous_rot, quat_from_euler_degrees(previous.rotation));
  return t;
}

Shape_Transform get_node_transform_params(Node* node, const Shape_Transform& parent) {
  if (auto* n = as_kind<Node_Collider>(node))
    return transform_from_euler_degrees(n->transform, n->previous_transform, parent);
  if (auto* n = as_kind<Node_Emitter>(node))
    return transform_from_euler_degrees(n->transform, n->previous_transform, parent);
  if (auto* n = as_kind<Node_Shape_Primitive>(node))
    return transform_from_euler_degrees(n->transform, n->previous_transform, parent);
  if (auto* n = as_kind<Node_Particles_Emitter>(node))
    return transform_from_euler_degrees(n->transform, n->previous_transform, parent);
  if (auto* n = as_kind<Node_Shape_Transform>(node))
    return transform_from_euler_degrees(n->transform, n->previous_transform, parent);
  // These kinds keep no previous placement: they have no motion of their own.
  if (auto* n = as_kind<Node_Force_Line>(node)) return transform_from_euler_degrees(n->transform, n->transform, parent);
  if (auto* n = as_kind<Node_Force_Point>(node))
    return transform_from_euler_degrees(n->transform, n->transform, parent);
  if (auto* n = as_kind<Node_Force_Toroidal>(node))
    return transform_from_euler_degrees(n->transform, n->transform, parent);
  if (auto* n = as_kind<Node_Force_Noise>(node))
    return transform_from_euler_degrees(n->transform, n->transform, parent);
  if (auto* n = as_kind<Node_Force_Vector_Field>(node))
    return transform_from_euler_degrees(n->transform, n->transform, parent);
  if (auto* n = as_kind<Node_Shape_Particles>(node))
    return transform_from_euler_degrees(n->transform, n->transform, parent);
  return parent;
}

std::vector<std::pair<int32_t, int64_t>> get_depths_from_pin(const graph::Input_Pin* pin) {
  std::vector<std::pair<int32_t, int64_t>> pairs;
  for (size_t i = 0; i < pin->inputs.size(); ++i) {
    const int64_t depth = get_shape_node_stack_depth(far_node(pin, i));
    if (depth > 0) pairs.emplace_back(int32_t(i), depth);
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return pairs;
}

uint32_t noise_seed_word(double seed, double octaves) {
  const auto octave_bits = uint32_t(int64_t(std::llround(octaves)));
  const auto seed_bits = uint32_t(int64_t(std::llround(seed))) * 1622647863u;
  return (octave_bits << 24) | (seed_bits >> 16);
}

Distance_Op burst_element_distance_op(Node_Shape_Burst& node, int32_t index, const Shape_Transform& transform) {
  const Shape_Transform centre = transform_from_euler_degrees(node.transform, node.transform, transform);
  return placed_op(index == 0 ? EMIT_TYPE_BURST_SPHERE : EMIT_TYPE_MODIFIER_BURST_COMBINER_SPHERE, centre);
}

bool distance_op_scan_node_tree(const Simulation_Context& sim, Node* node, std::vector<Distance_Op>& ops, Node* parent,
                                Shape_Transform transform) {
  if (node == nullptr || node->disabled || !node->on || !gate_open(node)) return false;
  if (const std::optional<Group_Kind> group = group_kind(node)) return walk_group(sim, node, *group, ops, transform);
  if (auto* n = as_kind<Node_Shape_Blend>(node)) return walk_blend(sim, *n, ops, transform);
  if (auto* n = as_kind<Node_Shape_Modifier>(node)) return walk_modifier(sim, *n, ops, transform);
  if (auto* n = as_kind<Node_Shape_Primitive>(node)) {
    ops.push_back(primitive_op(*n, transform));
    return true;
  }
  if (auto* n = as_kind<Node_Shape_Noise>(node)) {
    ops.push_back(noise_op(*n, transform));
    return true;
  }
  if (auto* n = as_kind<Node_Shape_Burst>(node)) return walk_burst(*n, ops, transform);
  if (auto* n = as_kind<Node_Shape_Particles>(node)) return walk_particles(*n, ops, parent, transform);
  if (auto* n = as_kind<Node_Import>(node)) return walk_import(sim, *n, ops, parent);
  return false;
}

}  // namespace flamelux2
