#pragma once
// Curve editors of the parameter panels.
//
// `value_curve` shapes a curve given as loose points (two parallel arrays of
// positions and values in 0..1) drawn from a 256-sample table;
// `curve_data_editor` edits the keys of a curve parameter (tangents, handle
// types, selection); `value_axis_ruler` draws ticks and labels along a
// plot's left and bottom edges. `curve_key_properties_menu` and
// `keyframe_marker` are shared with the timeline's curve editor.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "curve/curve.h"
#include "graph/curve_types.h"
#include "qui/context.h"
#include "qui/plots.h"
#include "qui/selection/selection.h"

namespace qui_value_curve {

// ---- value curve

inline constexpr size_t CURVE_SAMPLES = 256;

struct Value_Curve_State {
  int64_t selected;  // index into the arrays, -1 for none
  std::array<qui::Graph_Point, CURVE_SAMPLES> table;  // x and y both in -1..1
  uint64_t hash;  // FNV-1a 64 of the inputs the table was built from
};

// One axis of the value ruler.
struct Ruler_Axis {
  double min = 0;
  double max = 0;
  std::string_view format;  // for one real
};

// Draws and edits the curve in the next layout cell (four rows tall), with a
// ruler around it; edits both arrays in place.
void value_curve(qui::Context* ctx, std::string_view label, std::vector<double>* positions,
                 std::vector<double>* values, graph::Curve_Interpolation interpolation);
// Rebuilds the table from the points. Only the first min(|positions|,
// |values|) points are used; points with a non-finite position or value
// are left out. With no usable point the table is left as it is.
void update_curve_values(Value_Curve_State* state, std::span<const double> positions, std::span<const double> values,
                         graph::Curve_Interpolation interpolation);
// Both arrays become the ramp (0, 0)-(1, 1); a null values array is skipped.
void reset_points(std::vector<double>* positions, std::vector<double>* values);
// Ticks and labels along the left and bottom edges of `rect`.
void value_axis_ruler(qui::Context* ctx, qui::Rect rect, Ruler_Axis x_axis, Ruler_Axis y_axis);

// ---- curve data editor

struct Curve_Editor_State {
  qui_selection::Selection<curve::Key*> selection;
  bool pressed_inside;  // the last press of any button was over the editor
};

// Draws and edits the keys of a curve over the unit square in the next
// layout cell; the array is sorted by position with current automatic
// tangents after every call. The last key is never deleted.
void curve_data_editor(qui::Context* ctx, std::string_view label, curve::Key_Array* keys, qui::Color color);
// The key menu's body: interpolation mode, handle type and "Reset Handle"
// (handles of `handle_length` on either side), applied to every key of
// `keys`, or to `key` alone when the list is empty.
void curve_key_properties_menu(qui::Context* ctx, curve::Key* key, std::span<curve::Key* const> keys,
                               double handle_length);
// Draws and drags one tangent handle (side 0 in, 1 out) of the key whose
// marker is `marker`; scale_x and scale_y turn tangent offsets into pixels.
void keyframe_marker(qui::Context* ctx, curve::Key* key, qui::Rect marker, int side, double scale_x,
                     double scale_y);

}  // namespace qui_value_curve
