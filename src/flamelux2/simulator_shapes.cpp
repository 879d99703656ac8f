#include "flamelux2/simulator_shapes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <unistd.h>

#include <fmt/format.h>

#include "flamelux2/commandline_export.h"
#include "flamelux2/nodes/parameter_tables.h"
#include "flamelux2/nodes/traversal.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/quaternion.h"
#include "flamelux2/simulator/shader_programs.h"
#include "flamelux2/startup.h"
#include "qts/runtime.h"

namespace flamelux2 {

using namespace flamelux_simulator;
using namespace nodes;
using graph::Node;
using graph::node_if;
using graph::type_of;

namespace {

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
  if (auto* n = node_if<Node_Shape_Blend>(node)) return n->shape_active;
  if (auto* n = node_if<Node_Shape_Burst>(node)) return n->shape_active;
  if (auto* n = node_if<Node_Shape_Modifier>(node)) return n->shape_active;
  if (auto* n = node_if<Node_Shape_Noise>(node)) return n->shape_active;
  if (auto* n = node_if<Node_Shape_Primitive>(node)) return n->shape_active;
  if (auto* n = node_if<Node_Shape_Transform>(node)) return n->shape_active;
  if (auto* n = node_if<Node_Shape_Particles>(node)) return n->shape_active;
  if (auto* n = node_if<Node_Collider>(node)) return n->collider_active;
  if (auto* n = node_if<Node_Emitter>(node)) return n->active;
  if (auto* n = node_if<Node_Particles_Emitter>(node)) return n->part_emitter_active || n->part_emitter_burst;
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
  if (auto* f = node_if<Node_Force_Line>(node)) return Group_Kind{"Mask Shapes", f->tether_shape};
  if (auto* f = node_if<Node_Force_Point>(node)) return Group_Kind{"Mask Shapes", f->tether_shape};
  if (auto* f = node_if<Node_Force_Toroidal>(node)) return Group_Kind{"Mask Shapes", f->tether_shape};
  if (auto* f = node_if<Node_Force_Noise>(node)) return Group_Kind{"Mask Shapes", f->tether_shape};
  if (auto* f = node_if<Node_Force_Vector_Field>(node)) return Group_Kind{"Mask Shapes", f->tether_shape};
  return std::nullopt;
}

Distance_Op blend_op(const Node_Shape_Blend& node) {
  Distance_Op op = unplaced_op(EMIT_TYPE_BLEND_UNION + int32_t(node.type));
  op.params[0] = float(node.type == Blend_Type::Add ? node.range : node.smoothness);
  op.params[2] = float(node.amplitude);
  op.params[3] = float(node.type == Blend_Type::Morph ? node.weight : node.bias);
  return op;
}

Distance_Op modifier_op(const Node_Shape_Modifier& node) {
  Distance_Op op = unplaced_op(EMIT_TYPE_MODIFIER_ROUNDING + int32_t(node.type));
  op.params = {float(node.thickness), float(node.frequency), float(node.amplitude), float(node.offset)};
  return op;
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
      // The GPU loops once per turn at every cell it evaluates.
      return {
          f(n.spiral_radius),
          f(nodes::shader_loop_extent(n, "spiral_revolutions", n.spiral_revolutions, nodes::SPIRAL_REVOLUTIONS_MOST)),
          f(n.spiral_height), f(n.spiral_pinching * 0.01)};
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

// A burst of more elements than a whole program may hold appends nothing:
// the caller refuses the program by its size.
bool walk_burst(const Simulation_Context& sim, Node_Shape_Burst& node, std::vector<Distance_Op>& ops,
                const Shape_Transform& t0) {
  const int32_t n = round_i32(node.element_count.value);
  if (n > SHAPE_PROGRAM_OPERATIONS_MOST) {
    ops.resize(size_t(SHAPE_PROGRAM_OPERATIONS_MOST) + 1);
    return true;
  }
  for (int32_t i = 0; i < n; ++i) ops.push_back(burst_element_distance_op(sim, node, i, t0));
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
  op.particles_info =
      int32_t(uint32_t(node.particle_offset) * 65536u +
              uint32_t(shape_particles_uploaded_count(node.particle_offset, node.simulation_particles.size())));
  ops.push_back(op);
  return true;
}

// The model slot (0 to 3) of the node's imported asset; -1 when it has none.
int32_t imported_model_slot(const Node_Import& node) {
  if (node.asset == nullptr || node.asset->model_index < 0 || node.asset->model_index > 3) return -1;
  return int32_t(node.asset->model_index);
}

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
  if (auto* n = node_if<Node_Collider>(node))
    return transform_from_euler_degrees(n->transform, n->previous_transform, parent);
  if (auto* n = node_if<Node_Emitter>(node))
    return transform_from_euler_degrees(n->transform, n->previous_transform, parent);
  if (auto* n = node_if<Node_Shape_Primitive>(node))
    return transform_from_euler_degrees(n->transform, n->previous_transform, parent);
  if (auto* n = node_if<Node_Particles_Emitter>(node))
    return transform_from_euler_degrees(n->transform, n->previous_transform, parent);
  if (auto* n = node_if<Node_Shape_Transform>(node))
    return transform_from_euler_degrees(n->transform, n->previous_transform, parent);
  // These kinds keep no previous placement: they have no motion of their own.
  if (auto* n = node_if<Node_Force_Line>(node)) return transform_from_euler_degrees(n->transform, n->transform, parent);
  if (auto* n = node_if<Node_Force_Point>(node))
    return transform_from_euler_degrees(n->transform, n->transform, parent);
  if (auto* n = node_if<Node_Force_Toroidal>(node))
    return transform_from_euler_degrees(n->transform, n->transform, parent);
  if (auto* n = node_if<Node_Force_Noise>(node))
    return transform_from_euler_degrees(n->transform, n->transform, parent);
  if (auto* n = node_if<Node_Force_Vector_Field>(node))
    return transform_from_euler_degrees(n->transform, n->transform, parent);
  if (auto* n = node_if<Node_Shape_Particles>(node))
    return transform_from_euler_degrees(n->transform, n->transform, parent);
  return parent;
}

std::vector<std::pair<int32_t, int64_t>> get_depths_from_pin(const graph::Input_Pin* pin) {
  nodes::Shape_Depths depths;
  return get_depths_from_pin(pin, depths);
}

std::vector<std::pair<int32_t, int64_t>> get_depths_from_pin(const graph::Input_Pin* pin, nodes::Shape_Depths& depths) {
  std::vector<std::pair<int32_t, int64_t>> pairs;
  for (size_t i = 0; i < pin->inputs.size(); ++i) {
    const int64_t depth = depths.of(far_node(pin, i));
    if (depth > 0) pairs.emplace_back(int32_t(i), depth);
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return pairs;
}

uint32_t noise_seed_word(double seed, double octaves) {
  // Eight bits hold the count; the noise loops run that many times.
  const auto octave_bits = uint32_t(int64_t(std::llround(nodes::noise_octaves_in_range(octaves))));
  const auto seed_bits = uint32_t(int64_t(std::llround(seed))) * 1622647863u;
  return (octave_bits << 24) | (seed_bits >> 16);
}

// ---------------------------------------------------------------- the seeded sequence

float lcg_value(int64_t s) {
  const auto m = int64_t(uint64_t(s) * 134775813u + 1u);
  const int64_t r = m % 4294967296LL;  // the sign of m
  return float(double(r < 0 ? -r : r) / 4294967296.0);
}

int64_t lcg_advance(int64_t s, float value) {
  const bool up = int64_t(uint64_t(s) * 9u) > 1;
  const double product = std::trunc(double(value) * double(s));
  // A draw rounded up to 1 at the ends of the range must not overflow.
  constexpr double LIMIT = 9223372036854775807.0;
  const int64_t step = product >= LIMIT    ? std::numeric_limits<int64_t>::max()
                       : product <= -LIMIT ? std::numeric_limits<int64_t>::min()
                                           : int64_t(product);
  return int64_t(uint64_t(s) + (up ? 1u : 0u) + uint64_t(step));
}

float lcg_next(int64_t& s) {
  const float u = lcg_value(s);
  s = lcg_advance(s, u);
  return u;
}

// ---------------------------------------------------------------- burst elements

namespace {

int64_t saturating_i64(double v) {
  constexpr double LIMIT = 9223372036854775807.0;
  if (std::isnan(v)) return 0;
  if (v >= LIMIT) return std::numeric_limits<int64_t>::max();
  if (v <= -LIMIT) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

float length3(const std::array<float, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

float nan_as_zero(float v) { return std::isnan(v) ? 0.0f : v; }

// The node's first curve at a progress in [0, 1]; a node without curves
// reads 0.
float first_curve_at(const Node& node, float progress) {
  if (node.curve_datas.empty()) return 0.0f;
  const float p = std::clamp(nan_as_zero(progress), 0.0f, 1.0f);
  return node.curve_datas[0].values[size_t(std::clamp(int32_t(p * 255.0f), 0, 255))];
}

// An element's size factor or start time by one of the shared orders
// (Evenly_distributed 0 ... Z_Axis_Downward 9, Simultaneous 10); 1 for any
// other value.
float burst_order_value(int32_t order, float u, float random, const std::array<float, 3>& p,
                        const std::array<float, 3>& extent, float half_max_extent) {
  const auto along = [&](size_t axis) { return (0.5f * extent[axis] + p[axis]) / extent[axis]; };
  switch (order) {
    case 0:
      return u;
    case 1:
      return random;
    case 2:
      return length3(p) / half_max_extent;
    case 3:
      return 1.0f - length3(p) / half_max_extent;
    case 4:
      return along(0);
    case 5:
      return 1.0f - along(0);
    case 6:
      return along(1);
    case 7:
      return 1.0f - along(1);
    case 8:
      return along(2);
    case 9:
      return 1.0f - along(2);
    case 10:
      return 0.0f;
    default:
      return 1.0f;
  }
}

}  // namespace

Distance_Op burst_element_distance_op(const Simulation_Context& sim, Node_Shape_Burst& node, int32_t index,
                                      const Shape_Transform& transform) {
  const int32_t n = round_i32(node.element_count.value);
  const double time = sim.simulation_time;

  // Trigger bookkeeping: going back in time forgets the trigger; a rising
  // edge remembers its moment (plus 10000, so 0 means never triggered).
  if (node.previous_time > time) {
    node.previous_trigger = false;
    node.last_trigger_time = 0;
  }
  node.previous_time = time;
  if (!node.previous_trigger && node.trigger) node.last_trigger_time = time + 10000;
  node.previous_trigger = node.trigger;

  // The burst clock in burst durations. Durations and cycles of 0 are in the
  // parameters' ranges; they count as 1e-6 so the clock stays finite.
  const auto at_least_tiny = [](double v) { return v >= 1e-6 ? v : 1e-6; };
  const double duration = at_least_tiny(node.complete_burst_duration);
  const double step = 1.0 / double(sim.timestep);
  const bool repeated = node.burst_emission_type == Burst_Emission_Type::Repeated_Bursts;
  int64_t cycle = 0;
  double t0 = 0, t1 = 0;
  if (repeated) {
    const double cycle_length = at_least_tiny(node.complete_burst_duration + node.complete_burst_interval);
    cycle = saturating_i64(std::floor(time / cycle_length));
    t0 = std::fmod(time, cycle_length) / duration;
    t1 = t0 + step;  // in seconds, unlike a single burst
  } else {
    const double start = node.last_trigger_time - 10000;
    t0 = (time - start) / duration;
    t1 = (step + time - start) / duration;
  }

  // The element's draws: seeded by cycle, index, seed and trigger moment,
  // each drawn 123 states apart.
  const auto index_term = int64_t(int32_t(uint32_t(index) * 1234u));
  int64_t state =
      int64_t(uint64_t(cycle) * 5000u + uint64_t(index_term) + uint64_t(saturating_i64(node.seed.value)) * 91273u +
              uint64_t(saturating_i64((node.last_trigger_time - 10000) * 60)));
  std::array<float, 18> r{};
  for (size_t m = 0; m < r.size(); ++m) {
    r[m] = lcg_value(int64_t(uint64_t(state) + 123u * uint64_t(m)));
    state = lcg_advance(state, r[m]);
  }

  const float u = n > 0 ? float(index) / float(n) : 0.0f;
  const graph::Min_Max_Float& expansion = node.sphere_expansion_duration;
  const float expansion_time = float(expansion.min) + float(expansion.max - expansion.min) * r[4];
  const std::array<float, 3> d = {2.0f * (r[6] - 0.5f), 2.0f * (r[7] - 0.5f), 2.0f * (r[8] - 0.5f)};
  const float dl = length3(d);
  const std::array<float, 3> dn =
      dl > 0 ? std::array<float, 3>{d[0] / dl, d[1] / dl, d[2] / dl} : std::array<float, 3>{};

  // Local position in the distribution volume.
  const std::array<float, 3> extent = {float(node.extend_x_axis), float(node.extend_y_axis), float(node.extend_z_axis)};
  std::array<float, 3> p{};
  const auto distribution = int32_t(node.distribution_shape);
  if (distribution == 4 || distribution == 5) {
    const float k = std::pow(u, distribution == 4 ? r[3] : 0.5f);
    for (size_t a = 0; a < 3; ++a) p[a] = extent[a] * 0.5f * dn[a] * k;
  } else {
    for (size_t a = 0; a < 3; ++a) p[a] = extent[a] * 0.5f * d[a];
    if (distribution >= 1 && distribution <= 3) {
      const auto a = size_t(distribution - 1);
      p[a] = extent[a] * (u - 0.5f);
    }
  }

  // Size factor and start time; a degenerate volume (extent 0) gives NaN,
  // which counts as 0.
  const float half_max = float(std::max({node.extend_x_axis, node.extend_y_axis, node.extend_z_axis}) * 0.5);
  const auto size_order = int32_t(node.radius_distribution);
  const float s = std::clamp(
      nan_as_zero(size_order <= 9 ? burst_order_value(size_order, u, r[3], p, extent, half_max) : 1.0f), 0.0f, 1.0f);
  const float t = std::clamp(nan_as_zero(burst_order_value(int32_t(node.trigger_order), u, r[4], p, extent, half_max)),
                             0.0f, 0.9999f);

  // The element's window [t, e] in burst units and its growth now and one
  // step later.
  const float e = expansion_time / float(duration) + t;
  const float x0 = float(t0), x1 = float(t1);
  float g0 = -100, g1 = -100, size_multiplier = -100;
  if (!(t > x0 || x0 > e)) {
    const graph::Min_Max_Float& range = node.sphere_expansion_range;
    const auto growth = [&](float x) {
      const float progress = repeated ? std::fmod(x - t + 1.0f, 1.0f) / (e - t) : (x - t) / (e - t);
      return float((range.min + (range.max - range.min) * double(first_curve_at(node, progress))) * 0.01);
    };
    g0 = growth(x0);
    g1 = growth(x1);
    size_multiplier = 1;
  }

  const graph::Min_Max_Float& radius = node.sphere_initial_radius;
  const float R = float(radius.min) + float(radius.max - radius.min) * s;
  Distance_Op op;
  op.params[0] = R * g0;
  op.params[1] = node.shape_relative_thickness_on ? float(node.shape_relative_thickness * 0.01) * op.params[0]
                                                  : float(node.shape_thickness) * size_multiplier;
  op.params[2] = node.shape_relative_width_on ? float(node.shape_relative_width * 0.01) * op.params[0]
                                              : float(node.shape_width) * size_multiplier;
  op.params[4] = (R * g1 - op.params[0]) * float(node.velocity_injection) * sim.voxel_size;

  // Placement: the node's turn, then the element's own turn.
  const Quat qn = quat_from_euler_degrees(node.transform.rotation);
  constexpr double TO_RADIANS = std::numbers::pi / 180.0;
  std::array<double, 3> angles{};
  for (size_t k = 0; k < 3; ++k)
    angles[k] = node.shape_rotation[k] * TO_RADIANS +
                double(float(2.0 * (double(r[15 + k]) - 0.5) * TO_RADIANS)) * node.rotation_randomness[k];
  op.rot = op.previous_rot = quat_mul(quat_mul(transform.rot, qn), quat_from_euler_radians(angles));
  op.pos = op.previous_pos =
      add(transform.pos, quat_rotate(transform.rot, add(f32x3(node.transform.position), quat_rotate(qn, p))));
  op.scale = op.previous_scale = 1;
  const auto shape = int32_t(node.burst_shape_type);
  op.type = shape <= 4 ? (index == 0 ? EMIT_TYPE_BURST_SPHERE : EMIT_TYPE_MODIFIER_BURST_COMBINER_SPHERE) + shape : 0;
  return op;
}

int32_t import_node_uploaded_model_slot(const Simulation_Context& sim, const Node_Import& node) {
  return uploaded_model_slot(sim, node).value_or(-1);
}

int32_t shape_particles_uploaded_count(int32_t offset, size_t count) {
  const int64_t room = std::max<int64_t>(0, int64_t(SHAPE_PARTICLES_GPU_LIMIT) - int64_t(offset));
  return int32_t(std::min<int64_t>(room, int64_t(std::min<size_t>(count, size_t(SHAPE_PARTICLES_GPU_LIMIT)))));
}

namespace {

// One walk of a shape graph, without recursion. A node reached again with
// the same placement (and, for the kinds that read it, through the same
// parent) is the same shape: it is built once, and where several consumers
// use it, it is evaluated once per point: its result is stored in a
// register (a stack slot counted from the top of the stack) and loaded at
// each later use. The program thus grows with the graph's nodes and links,
// not with the number of paths through it.
class Shape_Walk {
 public:
  Shape_Walk(const Simulation_Context& sim, int64_t operations_most, int64_t instances_most)
      : sim_(sim), operations_most_(operations_most), instances_most_(instances_most) {}
  size_t instances_built() const { return instances_.size(); }

  // Too_Deep: the program fits the operations' limit but not the deepest
  // stack the GPU holds, with registers or without; Copies_Too_Large: it
  // does not fit that stack with registers, and with its shared shapes
  // evaluated again at each use it passes the operations' limit.
  enum class Outcome { Yields, Nothing, Too_Large, Too_Deep, Copies_Too_Large };
  Outcome run(Node* root, Node* parent, const Shape_Transform& t, std::vector<Distance_Op>& ops, int64_t* stack_need);

 private:
  struct Key {
    Node* node = nullptr;
    const Node* parent = nullptr;  // only for the kinds that read it
    std::array<uint32_t, 14> t{};  // the placement's bits
    bool operator==(const Key&) const = default;
  };
  struct Key_Hash {
    size_t operator()(const Key& k) const {
      uint64_t h = std::hash<const void*>{}(k.node) * 0x9E3779B97F4A7C15ull ^ std::hash<const void*>{}(k.parent);
      for (uint32_t w : k.t) h = (h ^ w) * 0x100000001B3ull;
      return size_t(h);
    }
  };
  enum class Kind : uint8_t { Leaf, Group, Blend, Modifier };
  // A literal operation, or (child >= 0) the program of another instance.
  struct Item {
    int32_t child = -1;
    Distance_Op op{};
  };
  struct Instance {
    Node* node = nullptr;
    const Node* parent = nullptr;
    Shape_Transform t;
    Kind kind = Kind::Leaf;
    bool open = false, done = false, ok = false;
    Distance_Op own{};  // a blend's or modifier's operation
    std::vector<int32_t> children;
    std::vector<Item> items;
  };

  int32_t instance(Node* node, const Node* parent, const Shape_Transform& t);
  void expand(int32_t id);
  void compose(int32_t id);
  // The program of `root` with each shared shape evaluated once and kept in
  // a register, or (`registers` false) evaluated again at each use; false,
  // `ops` as it was, past the operations' limit.
  bool emit_program(int32_t root, bool registers, std::vector<Distance_Op>& ops, int64_t* stack_need);

  const Simulation_Context& sim_;
  const int64_t operations_most_, instances_most_;
  nodes::Shape_Depths depths_;
  std::unordered_map<Key, int32_t, Key_Hash> index_;
  std::vector<Instance> instances_;
  std::vector<Distance_Op> scratch_;
  bool too_large_ = false;
};

int32_t Shape_Walk::instance(Node* node, const Node* parent, const Shape_Transform& t) {
  Key key;
  key.node = node;
  if (is_one_of<Node_Shape_Particles, Node_Import>(node)) key.parent = parent;
  std::memcpy(key.t.data(), &t, sizeof t);
  const auto [it, added] = index_.try_emplace(key, int32_t(instances_.size()));
  if (!added) return it->second;
  if (int64_t(instances_.size()) >= instances_most_) too_large_ = true;
  Instance& in = instances_.emplace_back();
  in.node = node;
  in.parent = parent;
  in.t = t;
  return it->second;
}

// Finds the shapes an instance is made of, or builds a leaf's operations.
void Shape_Walk::expand(int32_t id) {
  Node* node = instances_[size_t(id)].node;
  const Node* parent = instances_[size_t(id)].parent;
  const Shape_Transform t0 = instances_[size_t(id)].t;
  std::vector<int32_t> children;
  Kind kind = Kind::Leaf;
  Distance_Op own{};
  bool ok = false;
  scratch_.clear();
  if (node == nullptr || node->disabled || !node->on || !gate_open(node)) {
    // yields nothing
  } else if (const std::optional<Group_Kind> group = group_kind(node)) {
    kind = Kind::Group;
    graph::Input_Pin* pin = first_input(node, group->pin);
    if (pin != nullptr && !pin->inputs.empty()) {
      const Shape_Transform t = group->own_transform ? get_node_transform_params(node, t0) : t0;
      for (const auto& [link, depth] : get_depths_from_pin(pin, depths_))
        children.push_back(instance(far_node(pin, size_t(link)), node, t));
    }
  } else if (auto* b = node_if<Node_Shape_Blend>(node)) {
    kind = Kind::Blend;
    if (b->inputs.size() >= 2 && !b->inputs[0]->inputs.empty() && !b->inputs[1]->inputs.empty()) {
      children.push_back(instance(far_node(b->inputs[0], 0), node, t0));
      children.push_back(instance(far_node(b->inputs[1], 0), node, t0));
      own = blend_op(*b);
    }
  } else if (auto* m = node_if<Node_Shape_Modifier>(node)) {
    kind = Kind::Modifier;
    if (graph::Input_Pin* pin = first_input(node, "Shape"); pin != nullptr && !pin->inputs.empty()) {
      children.push_back(instance(far_node(pin, 0), node, t0));
      own = modifier_op(*m);
    }
  } else if (auto* n = node_if<Node_Shape_Primitive>(node)) {
    scratch_.push_back(primitive_op(*n, t0));
    ok = true;
  } else if (auto* n = node_if<Node_Shape_Noise>(node)) {
    scratch_.push_back(noise_op(*n, t0));
    ok = true;
  } else if (auto* n = node_if<Node_Shape_Burst>(node)) {
    ok = walk_burst(sim_, *n, scratch_, t0);
  } else if (auto* n = node_if<Node_Shape_Particles>(node)) {
    ok = walk_particles(*n, scratch_, parent, t0);
  } else if (auto* n = node_if<Node_Import>(node)) {
    ok = walk_import(sim_, *n, scratch_, parent);
  }
  if (int64_t(scratch_.size()) > operations_most_) too_large_ = true;
  Instance& in = instances_[size_t(id)];
  in.kind = kind;
  in.own = own;
  in.children = std::move(children);
  if (kind == Kind::Leaf) {
    in.ok = ok && !too_large_;
    if (in.ok)
      for (const Distance_Op& op : scratch_) in.items.push_back({-1, op});
    in.done = true;
  }
}

// Joins the children's results once they are known. A child still open
// here closes a cycle and yields nothing.
void Shape_Walk::compose(int32_t id) {
  Instance& in = instances_[size_t(id)];
  const auto yields = [&](int32_t c) { return instances_[size_t(c)].done && instances_[size_t(c)].ok; };
  switch (in.kind) {
    case Kind::Leaf:
      break;
    case Kind::Group: {
      // Every yielding child after the first is followed by a union, so the
      // group always holds one stack entry.
      int results = 0;
      for (int32_t c : in.children) {
        if (!yields(c)) continue;
        in.items.push_back({c, {}});
        if (++results == 2) {
          in.items.push_back({-1, unplaced_op(EMIT_TYPE_BLEND_UNION)});
          results = 1;
        }
      }
      in.ok = results == 1;
      break;
    }
    case Kind::Blend:
      // Both operands or nothing: one alone would stay on the stack
      // unaccounted for.
      in.ok = in.children.size() == 2 && yields(in.children[0]) && yields(in.children[1]);
      if (in.ok) in.items = {{in.children[0], {}}, {in.children[1], {}}, {-1, in.own}};
      break;
    case Kind::Modifier:
      in.ok = in.children.size() == 1 && yields(in.children[0]);
      if (in.ok) in.items = {{in.children[0], {}}, {-1, in.own}};
      break;
  }
  in.done = true;
}

bool Shape_Walk::emit_program(int32_t root, bool registers, std::vector<Distance_Op>& ops, int64_t* stack_need) {
  // How often each instance is used, and the size of the program.
  std::vector<int32_t> uses(instances_.size(), 0);
  std::vector<int32_t> pending{root};
  uses[size_t(root)] = 1;
  int64_t size = 0;
  while (!pending.empty()) {
    const int32_t i = pending.back();
    pending.pop_back();
    for (const Item& item : instances_[size_t(i)].items) {
      if (item.child < 0)
        ++size;
      else if (uses[size_t(item.child)]++ == 0)
        pending.push_back(item.child);
    }
  }
  // A shape of one operation is repeated at each use, which costs no more
  // than a load and takes no register; any other shape used u > 1 times
  // adds a store and u - 1 loads. Without registers every use repeats the
  // shape's whole program, and the size is counted while it is emitted.
  const auto repeated = [&](int32_t i) {
    const std::vector<Item>& items = instances_[size_t(i)].items;
    return items.size() == 1 && items[0].child < 0;
  };
  for (size_t i = 0; i < uses.size(); ++i)
    if (uses[i] > 1) size += repeated(int32_t(i)) ? uses[i] - 1 : uses[i];
  if (registers && size > operations_most_) return false;
  const size_t before = ops.size();

  // Postfix order; with registers each instance's operations appear once.
  // The GPU keeps register r in stack slot capacity - 1 - r, so a program
  // needs the stack's height plus the registers up to the highest live one.
  std::vector<int32_t> left = uses;
  std::vector<int32_t> reg(instances_.size(), -1);
  std::vector<char> reg_live;
  int64_t height = 0, need = 0;
  bool over = false;
  const auto live_top = [&] {
    size_t n = reg_live.size();
    while (n > 0 && reg_live[n - 1] == 0) --n;
    return int64_t(n);
  };
  const auto emit = [&](const Distance_Op& op) {
    if (int64_t(ops.size() - before) >= operations_most_) {
      over = true;
      return;
    }
    ops.push_back(op);
    if (op.type < EMIT_TYPE_LAST || op.type == EMIT_TYPE_STACK_LOAD)
      ++height;
    else if (op.type >= EMIT_TYPE_MODIFIER_LAST && op.type < EMIT_TYPE_BLEND_LAST)
      --height;
    need = std::max(need, height + live_top());
  };
  const auto register_op = [](int32_t code, int32_t r) {
    Distance_Op op = unplaced_op(code);
    op.params[0] = bits_as_f32(r);
    return op;
  };
  struct Frame {
    int32_t id;
    size_t next;
  };
  std::vector<Frame> stack;
  const auto begin = [&](int32_t i) {
    if (repeated(i)) {
      emit(instances_[size_t(i)].items[0].op);
      return;
    }
    if (reg[size_t(i)] >= 0) {
      const int32_t r = reg[size_t(i)];
      // The load reads its register with the stack as it stands; at the
      // register's last use the value it pushes may land in that very slot,
      // so from then on the register takes no room of its own.
      need = std::max(need, height + live_top());
      Distance_Op load = register_op(EMIT_TYPE_STACK_LOAD, r);
      if (--left[size_t(i)] == 0) {
        reg_live[size_t(r)] = 0;
        load.params[1] = bits_as_f32(1);  // the GPU frees the register
      }
      emit(load);
      return;
    }
    stack.push_back({i, 0});
  };
  begin(root);
  while (!stack.empty() && !over) {
    Frame& f = stack.back();
    const std::vector<Item>& items = instances_[size_t(f.id)].items;
    if (f.next < items.size()) {
      const Item& item = items[f.next++];
      if (item.child < 0)
        emit(item.op);
      else
        begin(item.child);
      continue;
    }
    const int32_t i = f.id;
    stack.pop_back();
    if (registers && --left[size_t(i)] > 0) {
      const auto free = std::find(reg_live.begin(), reg_live.end(), 0);
      const auto r = int32_t(free - reg_live.begin());
      if (free == reg_live.end())
        reg_live.push_back(1);
      else
        *free = 1;
      reg[size_t(i)] = r;
      emit(register_op(EMIT_TYPE_STACK_STORE, r));
    }
  }
  if (over) {
    ops.resize(before);
    return false;
  }
  *stack_need = need;
  return true;
}

Shape_Walk::Outcome Shape_Walk::run(Node* root, Node* parent, const Shape_Transform& t, std::vector<Distance_Op>& ops,
                                    int64_t* stack_need) {
  const int32_t top = instance(root, parent, t);
  struct Visit {
    int32_t id;
    bool children_done;
  };
  std::vector<Visit> stack{{top, false}};
  while (!stack.empty() && !too_large_) {
    const Visit v = stack.back();
    stack.pop_back();
    Instance& in = instances_[size_t(v.id)];
    if (in.done) continue;
    if (v.children_done) {
      compose(v.id);
      continue;
    }
    if (in.open) continue;
    in.open = true;
    expand(v.id);
    const Instance& expanded = instances_[size_t(v.id)];
    if (expanded.done) continue;
    stack.push_back({v.id, true});
    for (auto c = expanded.children.rbegin(); c != expanded.children.rend(); ++c) stack.push_back({*c, false});
  }
  if (too_large_) return Outcome::Too_Large;
  if (!instances_[size_t(top)].ok) return Outcome::Nothing;
  const size_t before = ops.size();
  if (!emit_program(top, true, ops, stack_need)) return Outcome::Too_Large;
  if (*stack_need <= MAX_STACK_DEPTH) return Outcome::Yields;
  // Shared values that do not fit the registers beside the stack are
  // evaluated again at each use instead, when that program fits.
  const int64_t with_registers = *stack_need;
  ops.resize(before);
  const bool copies_fit = emit_program(top, false, ops, stack_need);
  if (copies_fit && *stack_need <= MAX_STACK_DEPTH) return Outcome::Yields;
  ops.resize(before);
  *stack_need = with_registers;
  return copies_fit ? Outcome::Too_Deep : Outcome::Copies_Too_Large;
}

// Each refused owner (by its graph and node id) is named once, until its
// refusal ends.
struct Refused_Owner {
  uint64_t graph = 0, node = 0;
  bool operator==(const Refused_Owner&) const = default;
};
struct Refused_Owner_Hash {
  size_t operator()(const Refused_Owner& o) const { return size_t(o.graph * 0x9E3779B97F4A7C15ull ^ o.node); }
};
std::unordered_set<Refused_Owner, Refused_Owner_Hash> g_refused_owners;

thread_local Shape_Frame_Allowance* g_allowance = nullptr;

}  // namespace

void say_left_out_on_console(const std::string& text) {
  if (commandline_export_under_way())
    report_console_line(STDERR_FILENO, Log_Level::WARNING, text);
  else
    qlog::warn("{}", text);
}

std::string_view owner_kind(const Node& node) {
  return node.info != nullptr ? std::string_view(node.info->label) : std::string_view("node");
}

std::string shape_owner_name(const Node& node) {
  const std::string kind(owner_kind(node));
  if (node.label.empty() || node.label == kind) return fmt::format("the {} node {}", kind, node.id);
  return fmt::format("the {} node {} \"{}\"", kind, node.id, node.label);
}

Shape_Frame_Allowance::Shape_Frame_Allowance() : outer_(g_allowance) { g_allowance = this; }
Shape_Frame_Allowance::~Shape_Frame_Allowance() { g_allowance = outer_; }

Shape_Walks_Outside_Allowance::Shape_Walks_Outside_Allowance() : outer_(g_allowance) { g_allowance = nullptr; }
Shape_Walks_Outside_Allowance::~Shape_Walks_Outside_Allowance() { g_allowance = outer_; }

namespace {

Refused_Owner refused_owner(const Node* node) {
  return {current_project != nullptr ? current_project->graph_generation : 0, node != nullptr ? node->id : 0};
}

// Names a refused owner, once until its refusal ends; `why` follows "are
// left out: ".
void name_refused(const Node* node, const std::string& why) {
  if (node == nullptr) return;
  note_node_left_out_of_job(owner_kind(*node), node->id);
  if (g_refused_owners.size() > 4096) g_refused_owners.clear();
  if (!g_refused_owners.insert(refused_owner(node)).second) return;
  const std::string file = current_project != nullptr && !current_project->file_path.empty()
                               ? current_project->file_path
                               : std::string("the unsaved project");
  say_left_out_on_console(fmt::format("{}: the shapes of {} are left out: {}", file, shape_owner_name(*node), why));
}

// Takes `operations` and `instances` out of the frame's allowance, if one
// lives; false, with nothing taken and `owner` named, when what is left
// holds less.
bool charge_shape_allowance(const Node* owner, int64_t operations, int64_t instances) {
  Shape_Frame_Allowance* allowance = g_allowance;
  if (allowance == nullptr) return true;
  if (operations > allowance->operations_left || instances > allowance->instances_left) {
    name_refused(owner, fmt::format("with the shapes of the frame's other owners they would hold more than {} "
                                    "distance operations or {} distinct shapes together",
                                    SHAPE_FRAME_OPERATIONS_MOST, SHAPE_FRAME_INSTANCES_MOST));
    return false;
  }
  allowance->operations_left -= operations;
  allowance->instances_left -= instances;
  return true;
}

}  // namespace

Shape_Program append_shape_program(const Simulation_Context& sim, Node* node, std::vector<Distance_Op>& ops,
                                   Node* parent, const Shape_Transform& transform,
                                   const std::function<bool(size_t before)>& charged_before) {
  const size_t before = ops.size();
  // The walk keeps to the owner's own limits; what it built is charged to
  // the frame's allowance after, whole or not at all.
  Shape_Walk walk(sim, SHAPE_PROGRAM_OPERATIONS_MOST, SHAPE_WALK_INSTANCES_MOST);
  Shape_Program result;
  const Shape_Walk::Outcome outcome = walk.run(node, parent, transform, ops, &result.stack_need);
  std::string why;
  switch (outcome) {
    case Shape_Walk::Outcome::Too_Deep:
      why = fmt::format("their program needs a stack of {} entries, more than the {} the GPU holds", result.stack_need,
                        MAX_STACK_DEPTH);
      break;
    case Shape_Walk::Outcome::Copies_Too_Large:
      why = fmt::format(
          "with each use of a shared shape evaluated again their program would hold more than {} "
          "distance operations, and with the shared shapes kept once it needs a stack of {} entries, "
          "more than the {} the GPU holds",
          SHAPE_PROGRAM_OPERATIONS_MOST, result.stack_need, MAX_STACK_DEPTH);
      break;
    case Shape_Walk::Outcome::Too_Large:
      why = fmt::format(
          "their program would hold more than {} distance operations or {} distinct shapes (a shape "
          "shared by several consumers counts once)",
          SHAPE_PROGRAM_OPERATIONS_MOST, SHAPE_WALK_INSTANCES_MOST);
      break;
    default:
      break;
  }
  if (!why.empty()) {
    name_refused(node, why);
    result.stack_need = 0;
    result.left_out = true;
    return result;
  }
  if (!(charged_before && charged_before(before)) &&
      !charge_shape_allowance(node, int64_t(ops.size() - before), int64_t(walk.instances_built()))) {
    ops.resize(before);
    result.stack_need = 0;
    result.left_out = true;
    return result;
  }
  if (!g_refused_owners.empty()) g_refused_owners.erase(refused_owner(node));
  result.yields = outcome == Shape_Walk::Outcome::Yields;
  if (!result.yields) result.stack_need = 0;
  return result;
}

bool distance_op_scan_node_tree(const Simulation_Context& sim, Node* node, std::vector<Distance_Op>& ops, Node* parent,
                                Shape_Transform transform) {
  return append_shape_program(sim, node, ops, parent, transform).yields;
}

}  // namespace flamelux2
