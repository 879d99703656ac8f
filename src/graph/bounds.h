#pragma once
// Bounds overrides of numeric parameters. Automation keys hold values
// normalised against the bounds in force when they were written, so bounds
// changes remap the keys to keep their values in parameter units.
#include <array>

#include "graph/type_info.h"

namespace graph {

struct Node;

// A bound the parameter's kind lets no value pass (`bounds_mode` 1: both,
// 2: the upper one, 3: the lower one) is also the furthest an override may
// reach: such a bound of (lo, hi) is brought into the descriptor's range,
// the others are left as given. An override narrows or moves the range a
// slider covers; it never lets a value past a fixed bound.
std::array<f64, 2> limit_bounds_to_kind(const Node* node, i64 index, f64 lo, f64 hi);
// The range a widget lets the value cover: the parameter's bounds, its
// override's included, within `limit_bounds_to_kind`. A file may hold an
// override past a fixed bound (its keys keep meaning points of that range),
// and a slider over it must still stop at the fixed bound.
std::array<f64, 2> get_parameter_reach(const Node* node, i64 index);
// The furthest a typed value of the parameter may go (its descriptor's
// `typed_min`, `typed_max`), whatever its bounds and their mode free.
std::array<f64, 2> get_parameter_typed_limit(const Node* node, i64 index);
// Stores (lo, hi) as the parameter's bounds, widened to take in its keys
// (after pulling them inside first when `rescale` is set), within what
// `limit_bounds_to_kind` allows; returns the pair stored.
std::array<f64, 2> set_parameter_bounds_override(Node* node, i64 index, bool rescale, f64 lo, f64 hi);
// Clamps the value's components to [lo, hi] and the keys to just inside it
// (1e-7), without storing the bounds.
void rescale_parameter_to_bounds(Node* node, i64 index, f64 lo, f64 hi);
// Widens the bounds of every numeric parameter that has a component outside
// them, as far as `limit_bounds_to_kind` allows; values never change.
void expand_parameter_bounds_to_values(Node* node);

}  // namespace graph
