#include "graph/bounds.h"

#include <algorithm>

#include "graph/node.h"
#include "graph/parameter.h"

namespace graph {

namespace {

inline constexpr f64 KEY_MARGIN = 1e-7;

// Applies `fn` to every key of the parameter's four lanes.
template <typename Fn>
void for_each_key(Node* node, i64 index, Fn&& fn) {
  auto it = node->parameter_automation.find(index);
  if (it == node->parameter_automation.end()) return;
  for (Lane& lane : it->second.lanes)
    for (curve::Key* k : lane.keys) fn(*k);
}

f64 clamp_lower_first(f64 v, f64 lo, f64 hi) {
  v = std::max(v, lo);
  return std::min(v, hi);
}

}  // namespace

std::array<f64, 2> limit_bounds_to_kind(const Node* node, i64 index, f64 lo, f64 hi) {
  const Parameter_Info* p = get_parameter_info(node->info, index);
  if (!(p->min < p->max)) return {lo, hi};
  const bool fixed_lo = p->bounds_mode == 1 || p->bounds_mode == 3;
  const bool fixed_hi = p->bounds_mode == 1 || p->bounds_mode == 2;
  if (fixed_lo) lo = std::clamp(lo, p->min, p->max);
  if (fixed_hi) hi = std::clamp(hi, p->min, p->max);
  return {lo, hi};
}

std::array<f64, 2> get_parameter_reach(const Node* node, i64 index) {
  const std::array<f64, 2> bounds = get_parameter_bounds(node, index);
  return limit_bounds_to_kind(node, index, bounds[0], bounds[1]);
}

std::array<f64, 2> get_parameter_typed_limit(const Node* node, i64 index) {
  const Parameter_Info* p = get_parameter_info(node->info, index);
  return {p->typed_min, p->typed_max};
}

void rescale_parameter_to_bounds(Node* node, i64 index, f64 lo, f64 hi) {
  i64 count = get_parameter_component_count(node, index);
  f64* values = static_cast<f64*>(get_parameter_ptr(node, index));
  for (i64 c = 0; c < count; ++c) values[c] = clamp_lower_first(values[c], lo, hi);
  // Named copies rather than a structured binding: lambdas may not capture
  // those under clang 14, which builds the fuzz targets.
  const std::array<f64, 2> old = get_parameter_bounds(node, index);
  const f64 old_lo = old[0], old_hi = old[1];
  f64 e = get_parameter_exponent(node, index);
  for_each_key(node, index, [&](curve::Key& k) {
    f64 v = normalized_to_value(k.value, old_lo, old_hi, e);
    v = clamp_lower_first(v, lo + KEY_MARGIN, hi - KEY_MARGIN);
    k.value = value_to_normalized(v, old_lo, old_hi, e);
  });
}

std::array<f64, 2> set_parameter_bounds_override(Node* node, i64 index, bool rescale, f64 lo, f64 hi) {
  const std::array<f64, 2> allowed = limit_bounds_to_kind(node, index, lo, hi);
  lo = allowed[0], hi = allowed[1];
  if (rescale) rescale_parameter_to_bounds(node, index, lo, hi);
  if (node->parameter_automation.count(index)) {
    const std::array<f64, 2> old = get_parameter_bounds(node, index);
    const f64 old_lo = old[0], old_hi = old[1];
    f64 e = get_parameter_exponent(node, index);
    for_each_key(node, index, [&](curve::Key& k) {
      k.value = normalized_to_value(k.value, old_lo, old_hi, e);
      lo = std::min(lo, k.value);
      hi = std::max(hi, k.value);
    });
    // Keys lie within the bounds they were written against; those bounds
    // may have come from before a fixed bound was enforced.
    const std::array<f64, 2> widened = limit_bounds_to_kind(node, index, lo, hi);
    lo = widened[0], hi = widened[1];
    node->bounds_overrides[index] = {lo, hi};
    for_each_key(node, index, [&](curve::Key& k) { k.value = value_to_normalized(k.value, lo, hi, e); });
  } else {
    node->bounds_overrides[index] = {lo, hi};
  }
  return {lo, hi};
}

void expand_parameter_bounds_to_values(Node* node) {
  for (i64 i = 0; i < node->info->parameter_count; ++i) {
    if (!is_numeric_kind(get_parameter_type(node, i))) continue;
    const f64* values = static_cast<const f64*>(get_parameter_ptr(node, i));
    i64 count = get_parameter_component_count(node, i);
    f64 e = values[0], d = values[0];
    for (i64 c = 1; c < count; ++c) e = std::min(e, values[c]), d = std::max(d, values[c]);
    // A value past a fixed bound widens nothing: the bounds could not take
    // it in, and storing them again every call would remap the keys each time.
    const std::array<f64, 2> reach = limit_bounds_to_kind(node, i, e, d);
    e = reach[0], d = reach[1];
    auto [lo, hi] = get_parameter_bounds(node, i);
    if (e < lo) {
      auto stored = set_parameter_bounds_override(node, i, false, e, hi);
      lo = stored[0], hi = stored[1];
    }
    if (d > hi) set_parameter_bounds_override(node, i, false, lo, d);
  }
}

}  // namespace graph
