/*
 * Turns the force nodes linked to a simulation or an emitter into `Force` records, and their mask
 * shapes into ranges of one shared list of `Distance_Op`. `scan_force_node_tree` goes from a
 * container through its "Forces" pin to each linked node, lets `force_of` build the record, then
 * finds or builds the mask. With a `Force_Masks` at hand, a mask is reused in three ways, tried in
 * this order: the same node, the same source, and an equal program.
 */
#include "flamelux2/simulator_forces.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

#include "flamelux2/nodes/traversal.h"
#include "flamelux2/simulator/quaternion.h"
#include "flamelux2/simulator_shapes.h"

namespace flamelux2 {

using namespace flamelux_simulator;
using namespace nodes;
using graph::Node;
using graph::node_if;
using graph::type_of;

namespace {

std::array<float, 3> f32x3(const std::array<double, 3>& v) { return {float(v[0]), float(v[1]), float(v[2])}; }

// The fields every kind shares; `rotated` is false for kinds without an
// orientation of their own.
template <typename N>
Force common_force(const N& n, bool rotated) {
  Force f;
  f.pos = f32x3(n.transform.position);
  // The fallback is the identity rotation, with the real part last.
  f.rot = rotated ? quat_from_euler_degrees(n.transform.rotation) : Quat{0, 0, 0, 1};
  f.should_display = n.show_mask ? 1u : 0u;
  f.weighting_params = {float(n.weighting_velocity * 0.01), float(n.weighting_temperature * 0.01),
                        float(n.weighting_smoke * 0.01), float(n.weighting_constant * 0.01)};
  // Keeps the bits of the id, not its value: id 1 becomes a tiny denormal float, so a reader must
  // reinterpret the bits instead of converting the number.
  f.params[FORCE_NODE_ID_PARAM] = std::bit_cast<float>(uint32_t(n.id));
  return f;
}

template <typename N>
void set_chaos(Force& f, const N& n, double voxel_size) {
  // Noise steps per voxel, so the pattern keeps its world size when the resolution changes: voxel
  // size 0.1 and scale 2 give 0.05. The lower bound keeps a zero scale from dividing by zero.
  f.chaos_params[0] = float(voxel_size / std::max(0.0001, n.chaos_scale));
  f.chaos_params[1] = float(n.chaos_speed);
  f.chaos_params[2] = float(n.chaos_intensity * 0.01);
  f.chaos_params[3] = float(n.chaos_seed);
}

// params[3..7]: inner value, outer value, 1 / exponent, width and inner
// bound of the falloff, the distances in voxels.
template <typename N>
void set_falloff(Force& f, const N& n, double voxel_size) {
  // Inner and outer value are both 1, so distance has no influence; the width is 1 too, not 0.
  if (n.falloff_type == Falloff_Type::None) {
    f.params[3] = 1, f.params[4] = 1, f.params[5] = 1, f.params[6] = 1, f.params[7] = 0;
    return;
  }
  // The share of the strength left at the far end: 80 percent gives 0.2, so the force goes from 1
  // to 0.2, or from 0.2 to 1 when inverted.
  const float k = float(1.0 - n.falloff_percent * 0.01);
  double exponent = 1;
  switch (n.falloff_type) {
    case Falloff_Type::Custom:
      exponent = n.falloff_exponent;
      break;
    case Falloff_Type::Cubic:
      exponent = 3;
      break;
    case Falloff_Type::Quadratic:
      exponent = 2;
      break;
    // Any other type keeps exponent 1, a linear falloff.
    default:
      break;
  }
  f.params[3] = n.falloff_inverse ? k : 1.0f;
  f.params[4] = n.falloff_inverse ? 1.0f : k;
  f.params[5] = float(1.0 / exponent);
  // World lengths become voxels: a distance of 2 with voxel size 0.05 is 40.
  f.params[6] = float(n.falloff_distance / voxel_size);
  f.params[7] = float(n.falloff_start / voxel_size);
}

template <typename N>
bool accepted(const N& n, uint32_t mode_mask) {
  // The bound comes before the shift, which would be undefined for a count of 32 or more. A mask
  // of 5 (binary 101) lets modes 0 and 2 through.
  const auto mode = uint32_t(n.mode);
  return n.force_active && mode < 8 && ((mode_mask >> mode) & 1u) != 0;
}

// The record of a force node, or nothing for any other kind.
std::optional<Force> force_of(Node* node, double vs, uint32_t mode_mask) {
  // Each branch sets a type number, 0 to 4, and that number decides how `params` is read: repel
  // strength is in slot 0 for a point but in slot 2 for a line. Where `set_falloff` is used it
  // owns slots 3 to 7, leaving 0 to 2 and 8 to the kind.
  if (auto* n = node_if<Node_Force_Point>(node)) {
    if (!accepted(*n, mode_mask)) return std::nullopt;
    Force f = common_force(*n, false);
    set_chaos(f, *n, vs);
    f.type = 0;
    f.scale = float(n->divergence_rate * 0.01);
    f.params[0] = float(n->repel_strength);
    set_falloff(f, *n, vs);
    return f;
  }
  if (auto* n = node_if<Node_Force_Line>(node)) {
    if (!accepted(*n, mode_mask)) return std::nullopt;
    Force f = common_force(*n, true);
    set_chaos(f, *n, vs);
    f.type = 1;
    f.scale = float(n->divergence_rate * 0.01);
    f.params[0] = float(n->push_strength);
    f.params[1] = float(n->twist_strength);
    f.params[2] = float(n->repel_strength);
    set_falloff(f, *n, vs);
    // -1 means no segment. A negative length is raised to 0 so that it cannot be taken for that
    // marker.
    f.params[8] = n->use_segment ? float(std::max(0.0, n->segment_length / vs)) : -1.0f;
    return f;
  }
  if (auto* n = node_if<Node_Force_Noise>(node)) {
    if (!accepted(*n, mode_mask)) return std::nullopt;
    // Noise has neither chaos nor falloff, and slots 3 to 7 carry its amplitude, bias and speed; a
    // call to `set_falloff` would overwrite them.
    Force f = common_force(*n, true);
    f.type = 2;
    f.scale = float(n->scale);
    f.params[0] = std::bit_cast<float>(noise_seed_word(n->seed.value, n->octaves.value));
    f.params[1] = float(n->lacunarity);
    f.params[2] = float(n->gain);
    f.params[3] = float(n->amplitude);
    for (size_t i = 0; i < 3; ++i) f.params[4 + i] = float(n->bias[i]);
    f.params[7] = float(n->animation_speed);
    f.params[8] = std::bit_cast<float>(uint32_t(n->id));
    f.curl_noise = n->curl_noise ? 1u : 0u;
    return f;
  }
  if (auto* n = node_if<Node_Force_Vector_Field>(node)) {
    if (!accepted(*n, mode_mask)) return std::nullopt;
    Force f = common_force(*n, true);
    set_chaos(f, *n, vs);
    f.type = 3;
    f.scale = float(n->scale / vs);
    f.params[0] = float(n->strength * 0.01);
    for (size_t i = 0; i < 3; ++i) f.params[1 + i] = float(n->size[i]);
    return f;
  }
  if (auto* n = node_if<Node_Force_Toroidal>(node)) {
    if (!accepted(*n, mode_mask)) return std::nullopt;
    Force f = common_force(*n, true);
    set_chaos(f, *n, vs);
    f.type = 4;
    f.scale = float(n->divergence_rate * 0.01);
    f.params[0] = float(n->twist_strength);
    f.params[1] = float(n->push_strength);
    f.params[2] = float(n->repel_strength);
    set_falloff(f, *n, vs);
    f.params[8] = float(n->radius / vs);
    return f;
  }
  return std::nullopt;
}

// The pin is found by its label text, so renaming the label would cut the container off from its
// forces.
graph::Input_Pin* forces_pin(Node* node) {
  for (graph::Input_Pin* in : node->inputs)
    if (in->info != nullptr && in->info->label == "Forces") return in;
  return nullptr;
}

// Where a force's mask is walked from, or nothing where the mask's program
// may depend on the force itself: a Shape: Particles or Import node linked
// straight to it yields its shapes only into the node it is linked to.
std::optional<Force_Masks::Source> mask_source(Node* force) {
  Force_Masks::Source source;
  graph::Input_Pin* pin = nullptr;
  for (graph::Input_Pin* in : force->inputs)
    if (in->info != nullptr && in->info->label == "Mask Shapes") pin = in;
  // Having no source only rules out the comparison by source; the caller still walks the mask in
  // full.
  if (pin == nullptr || pin->inputs.empty()) return std::nullopt;
  for (const graph::Output_Pin* link : pin->inputs) {
    if (node_if<Node_Shape_Particles>(link->parent) != nullptr || node_if<Node_Import>(link->parent) != nullptr)
      return std::nullopt;
    source.links.push_back(link->parent);
  }
  // The placement the walk hands the mask: the force's own when tethered.
  bool tethered = false;
  if (auto* n = node_if<Node_Force_Point>(force)) tethered = n->tether_shape;
  if (auto* n = node_if<Node_Force_Line>(force)) tethered = n->tether_shape;
  if (auto* n = node_if<Node_Force_Noise>(force)) tethered = n->tether_shape;
  if (auto* n = node_if<Node_Force_Vector_Field>(force)) tethered = n->tether_shape;
  if (auto* n = node_if<Node_Force_Toroidal>(force)) tethered = n->tether_shape;
  const Shape_Transform placed = tethered ? get_node_transform_params(force, Shape_Transform{}) : Shape_Transform{};
  // Sources are later compared as a whole, placement included, so two forces with the same links
  // but different tethered placements do not share a mask. The assertion keeps the byte copy from
  // overrunning or leaving a gap.
  static_assert(sizeof placed == sizeof source.placement);
  std::memcpy(source.placement.data(), &placed, sizeof placed);
  return source;
}

}  // namespace

void scan_force_node_tree(const Simulation_Context& sim, const Node_Simulation& simulation, Node* node,
                          std::vector<Force>& forces, std::vector<Distance_Op>* mask_ops, int64_t* max_depth,
                          uint32_t mode_mask, Force_Masks* walked) {
  // A container that is switched off ends the walk here, and its linked forces are not visited
  // through it.
  if (node == nullptr || node->disabled || !node->on) return;
  if (node_if<Node_Simulation>(node) != nullptr || node_if<Node_Emitter>(node) != nullptr) {
    // The ranges of this walk are still in world units until the caller
    // places them: only those compare with a new program.
    if (walked != nullptr) walked->fresh.clear(), walked->sources.clear();
    if (graph::Input_Pin* pin = forces_pin(node))
      for (graph::Output_Pin* link : pin->inputs)
        scan_force_node_tree(sim, simulation, link->parent, forces, mask_ops, max_depth, mode_mask, walked);
    return;
  }
  std::optional<Force> f = force_of(node, simulation.voxel_size, mode_mask);
  if (!f) return;
  // Without both outputs the force is recorded with no mask range set.
  if (mask_ops != nullptr && max_depth != nullptr) {
    if (walked != nullptr) {
      if (const auto at = walked->by_node.find(node->id); at != walked->by_node.end()) {
        // A force dropped once for its mask is dropped again on later visits, without another
        // walk.
        if (at->second.left_out) return;
        f->start_shapes = at->second.start;
        f->num_shapes = at->second.count;
        forces.push_back(*f);
        return;
      }
    }
    std::optional<Force_Masks::Source> source;
    if (walked != nullptr) source = mask_source(node);
    if (source) {
      const auto same = [&](const auto& s) { return s.first == *source; };
      if (const auto at = std::find_if(walked->sources.begin(), walked->sources.end(), same);
          at != walked->sources.end()) {
        // Also filed under this node's id, so its next visit stops at the first lookup.
        walked->by_node[node->id] = at->second;
        f->start_shapes = at->second.start;
        f->num_shapes = at->second.count;
        forces.push_back(*f);
        return;
      }
    }
    const size_t before = mask_ops->size();
    // A mask whose program equals one walked before in this container reads
    // that range, which the allowance was charged for.
    std::optional<int32_t> earlier;
    // Handed to `append_shape_program` to ask whether the operations from `at` to the end repeat
    // an earlier range. The count is compared first, so the byte comparison stays inside both
    // ranges.
    const auto charged_before = [&](size_t at) {
      if (walked == nullptr) return false;
      const auto count = int32_t(mask_ops->size() - at);
      for (const Force_Masks::Range& r : walked->fresh)
        if (r.count == count &&
            std::memcmp(mask_ops->data() + r.start, mask_ops->data() + at, size_t(count) * sizeof(Distance_Op)) == 0) {
          earlier = r.start;
          return true;
        }
      return false;
    };
    const Shape_Program program =
        append_shape_program(sim, node, *mask_ops, nullptr, Shape_Transform{}, charged_before);
    // A force whose mask is left out would act on the whole grid: it is
    // left out with its mask.
    Force_Masks::Range range{int32_t(before), int32_t(mask_ops->size() - before), program.left_out};
    if (earlier) {
      // Drops the duplicate just appended. If the range at 10 has 4 operations and the same 4 were
      // added at 30, the list shrinks back to 30 and the force reads 10 to 13.
      mask_ops->resize(before);
      range.start = *earlier;
    } else if (walked != nullptr && range.count > 0) {
      walked->fresh.push_back(range);
    }
    // Stored before the return below, so that the left-out state is remembered as well.
    if (walked != nullptr) walked->by_node[node->id] = range;
    if (program.left_out) return;
    // The source is moved from, which is fine only because nothing reads it afterwards. Empty
    // ranges are not kept for sharing.
    if (source && range.count > 0) walked->sources.emplace_back(std::move(*source), range);
    f->start_shapes = range.start;
    f->num_shapes = range.count;
    *max_depth = std::max<int64_t>(*max_depth, program.stack_need);
  }
  forces.push_back(*f);
}

}  // namespace flamelux2
