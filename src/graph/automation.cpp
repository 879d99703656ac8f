/*
 * Plays keyed automation back into node parameters, records parameter values as keys, and fills
 * curve parameters from presets. Automation keys hold normalized values from 0 to 1: recording
 * reads a component in that form and playback writes it back the same way, so both depend on the
 * parameter's bounds. An automated parameter has four lanes, one per component, and components
 * past the fourth are not automated.
 */
#include "graph/automation.h"

#include <algorithm>
#include <cmath>

#include "graph/bounds.h"
#include "graph/node.h"
#include "graph/parameter.h"

namespace graph {

// ---------------------------------------------------------------- automation

void apply_automation_at_time(Graph_Context* ctx, f64 t) {
  for (Node* node : ctx->nodes) {
    for (auto& [index, automation] : node->parameter_automation) {
      if (automation.disabled) continue;
      i64 count = std::min<i64>(get_parameter_component_count(node, index), 4);
      for (i64 k = 0; k < count; ++k) {
        const Lane& lane = automation.lanes[size_t(k)];
        // A lane without keys leaves its component as it is, so one component of a vector can be
        // animated while the others stay editable.
        if (lane.keys.empty()) continue;
        f64 v = curve::evaluate_keys_array(lane.keys, lane.loop_mode, t, 0);
        // The curve can overshoot its keys between them: a result of 1.2 is written as 1.0, the
        // upper bound.
        set_component_from_normalized_f64(node, index, k, std::clamp(v, 0.0, 1.0));
      }
    }
  }
}

namespace {

bool steps_between_keys(Type_Id kind) {
  Type_Id g = get_generic_type(kind);
  return g == type_of<bool>() || g == type_of<Parameter_Enum>();
}

}  // namespace

void add_automation_key(Node* node, i64 index, i64 component, f64 t, Allocator allocator) {
  // Must come before the value is normalized: playback clamps to 0 to 1, so a value outside the
  // bounds would come back as the nearest bound.
  expand_parameter_bounds_to_values(node);
  // Component -1 keys each component in its own lane, and each lane decides by itself whether to
  // merge or add.
  if (component == -1) {
    i64 count = std::min<i64>(get_parameter_component_count(node, index), 4);
    for (i64 c = 0; c < count; ++c) add_automation_key(node, index, c, t, allocator);
    return;
  }
  auto it = node->parameter_automation.find(index);
  qts::ensure(it != node->parameter_automation.end(), "add_automation_key on a parameter without automation");
  qts::ensure(component >= 0 && component < 4, "automation lane out of range");
  Lane& lane = it->second.lanes[size_t(component)];
  f64 v = get_component_as_normalized_f64(node, index, component);
  // A key within the merge distance of `t` takes the new value but keeps its own position. If
  // several are that close, the last in the lane is used.
  curve::Key* near = nullptr;
  for (curve::Key* k : lane.keys)
    if (std::fabs(k->position - t) <= AUTOMATION_KEY_MERGE_DISTANCE) near = k;
  if (near) {
    near->value = v;
    return;
  }
  curve::add_key_to_array(lane.keys, steps_between_keys(get_parameter_type(node, index)), t, v, allocator);
  // Only the first key reveals the lane; one hidden afterwards stays hidden as more keys are
  // added.
  if (lane.keys.size() == 1) lane.visible = true;
}

void update_automation_tangents(Graph_Context* ctx) {
  for (Node* node : ctx->nodes)
    for (auto& [index, automation] : node->parameter_automation)
      for (Lane& lane : automation.lanes) curve::calculate_auto_tangents(lane.keys);
}

void get_all(Node* node, i64 index, std::vector<curve::Key*>* result) {
  auto it = node->parameter_automation.find(index);
  if (it == node->parameter_automation.end()) return;
  for (const Lane& lane : it->second.lanes) result->insert(result->end(), lane.keys.begin(), lane.keys.end());
}

// Index -1 gathers the keys of all automated parameters. The pointers are the lanes' own keys, not
// copies, and come lane by lane, so the result as a whole is not sorted by time.
std::vector<curve::Key*> get_all_keys(Node* node, i64 index) {
  std::vector<curve::Key*> out;
  if (index != -1) {
    get_all(node, index, &out);
    return out;
  }
  for (const auto& entry : node->parameter_automation) get_all(node, entry.first, &out);
  return out;
}

// Empties the lanes only; the entry in the node's `parameter_automation` is left for the caller to
// remove.
void delete_automation(Automation* automation, Allocator allocator) {
  for (Lane& lane : automation->lanes) curve::delete_keys_array(lane.keys, allocator);
}

// ---------------------------------------------------------------- curve parameters

void add_curve(Node* node, std::string_view name, std::string_view label, Curve_Preset default_preset) {
  // The preset is only recorded here; `set_curve_preset` makes the keys.
  Curve_Data& c = node->curve_datas.emplace_back();
  c.name = std::string(name);
  c.label = std::string(label);
  c.default_preset = default_preset;
}

namespace {

struct Preset_Key {
  f64 position, value;
  bool free;
  f64 in_dt, in_dv, out_dt, out_dv;  // used when free; 0 time: keep the inserted handle
};

std::span<const Preset_Key> preset_keys(Curve_Preset preset) {
  static const Preset_Key all_on[] = {{0, 1, false, 0, 0, 0, 0}, {1, 1, false, 0, 0, 0, 0}};
  static const Preset_Key all_off[] = {{0, 0, false, 0, 0, 0, 0}, {1, 0, false, 0, 0, 0, 0}};
  static const Preset_Key ramp_up[] = {{0, 0, true, 0, 0, 0.25, 0.25}, {1, 1, true, -0.25, -0.25, 0, 0}};
  static const Preset_Key ramp_down[] = {{0, 1, true, 0, 0, 0.25, -0.25}, {1, 0, true, -0.25, 0.25, 0, 0}};
  // Handles are offsets from their key and lie on the straight line to the neighbour: from (0.5,
  // 1), the offset (-0.25, -0.5) reaches (0.25, 0.5), halfway to (0, 0).
  static const Preset_Key ramp_up_down[] = {{0, 0, true, 0, 0, 0.25, 0.5},
                                            {0.5, 1, true, -0.25, -0.5, 0.25, -0.5},
                                            {1, 0, true, -0.25, 0.5, 0, 0}};
  static const Preset_Key ramp_down_up[] = {{0, 1, true, 0, 0, 0.25, -0.5},
                                            {0.5, 0, true, -0.25, 0.5, 0.25, 0.5},
                                            {1, 1, true, -0.25, -0.5, 0, 0}};
  switch (preset) {
    case Curve_Preset::All_on:
      return all_on;
    case Curve_Preset::All_off:
      return all_off;
    case Curve_Preset::Ramp_up:
      return ramp_up;
    case Curve_Preset::Ramp_down:
      return ramp_down;
    case Curve_Preset::Ramp_up_down:
      return ramp_up_down;
    case Curve_Preset::Ramp_down_up:
      return ramp_down_up;
  }
  // Reached only by a value outside the enum; `set_curve_preset` then leaves the curve without
  // keys.
  return {};
}

}  // namespace

void set_curve_preset(Node* node, size_t curve_index, Curve_Preset preset, Allocator allocator) {
  qts::ensure(curve_index < node->curve_datas.size(), "curve index out of range");
  curve::Key_Array& keys = node->curve_datas[curve_index].keys;
  curve::clear_keys_array(keys, allocator);
  for (const Preset_Key& p : preset_keys(preset)) {
    curve::Key* k = curve::add_key_to_array(keys, false, p.position, p.value, allocator);
    if (!p.free) continue;
    k->handle_type = curve::Tangent_Handle_Type::Free;
    // Tangent 0 is the incoming handle and 1 the outgoing one. The outer sides of the end keys
    // have zero time and keep the handle they were inserted with.
    if (p.in_dt != 0) k->tangents[0].delta_time = p.in_dt, k->tangents[0].delta_value = p.in_dv;
    if (p.out_dt != 0) k->tangents[1].delta_time = p.out_dt, k->tangents[1].delta_value = p.out_dv;
  }
}

void deinit_curve_datas(Node* node, Allocator allocator) {
  for (Curve_Data& c : node->curve_datas) curve::delete_keys_array(c.keys, allocator);
  node->curve_datas.clear();
}

}  // namespace graph
