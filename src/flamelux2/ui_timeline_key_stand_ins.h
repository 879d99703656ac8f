#pragma once
// Stand-ins for the key handle and the key properties menu until the curve
// editors of the parameter panels provide them: the handle is drawn at its
// offset and dragged, the menu shows its three items, and every call is
// recorded for tests.
#include <span>
#include <vector>

#include "curve/curve.h"
#include "qui/context.h"

namespace qui_value_curve {

// The tangent handle of `side` (0 in, 1 out) at the marker's centre plus
// (delta_time * x_scale, -delta_value * y_scale), joined to the marker.
void keyframe_marker(qui::Context* ctx, curve::Key* key, qui::Rect marker, int side, double x_scale, double y_scale);

// "Interpolation Mode", "Handle Type" and "Reset Handle" over `selected`.
void curve_key_properties_menu(qui::Context* ctx, curve::Key* key, std::span<curve::Key* const> selected,
                               double handle_length);

struct Key_Stand_In_Calls {
  struct Marker {
    curve::Key* key;
    qui::Rect marker;
    int side;
    double x_scale, y_scale;
  };
  struct Menu {
    curve::Key* key;
    std::vector<curve::Key*> selected;
    double handle_length;
  };
  std::vector<Marker> markers;
  std::vector<Menu> menus;
};
// What the stand-ins were called with since the last clear (the most
// recent calls only).
extern Key_Stand_In_Calls key_stand_in_calls;

}  // namespace qui_value_curve
