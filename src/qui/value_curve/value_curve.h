#pragma once
// Curve editors of the parameter panels: the curve-data editor of a node's
// named curve and the value ruler drawn along a plot's edges.
//
// For now the editor draws the curve's keys and the ruler its ticks; the
// interactive editor replaces both in place.
#include <string_view>

#include "curve/curve.h"
#include "qui/context.h"

namespace qui_value_curve {

// One axis of the value ruler.
struct Ruler_Axis {
  double min = 0;
  double max = 0;
  std::string_view format;  // for one real
};

// Ticks and labels along the left and bottom edges of `rect`.
void value_axis_ruler(qui::Context* ctx, qui::Rect rect, Ruler_Axis x_axis, Ruler_Axis y_axis);
// The curve of `keys` (positions and values in [0, 1]) in the next layout
// cell, in `color`.
void curve_data_editor(qui::Context* ctx, std::string_view label, curve::Key_Array* keys, qui::Color color);

}  // namespace qui_value_curve
