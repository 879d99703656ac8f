#pragma once
// Widgets. So far only the two that the platform layer's debug-variables
// window draws, in their plain form.
#include <string_view>

#include "qui/context.h"

namespace qui {

// The label in `Text` with a divider line along the bottom of its cell.
void label_with_divider(Context* ctx, std::string_view label, Widget_Opts opts = {});
// A number dragged horizontally (1/300 per pixel, 1/3000 with Shift alone)
// in steps of `step` (0: none), kept within [lo, hi] unless lo == hi.
// Returns the interaction flags, with `Change` when the value moved.
Widget_Result drag_number(Context* ctx, std::string_view label, double* value, double lo, double hi, double step,
                          Widget_Opts opts = {});

}  // namespace qui
