#pragma once
// Editors' shared widgets: the ruler of a horizontal time axis, the rubber
// band that selects by dragging over empty space, and the search field in a
// window's title bar.
#include <string>

#include "qui/context.h"

namespace qui {

// The ruler over the next cell: a tick per unit (frame), integer labels at a
// step that follows the zoom, and halved sub-ticks labelled with two
// decimals when units lie more than 80 pixels apart. `scroll` is the
// distance in pixels from unit 0 to the cell's left edge, `zoom` the
// unscaled pixels per unit; both are only read. A zoom <= 0 or a non-finite
// zoom or scroll draws nothing. `last_id` is the ruler's id afterwards (the
// caller scrubs while it is the active id). `opts` are the ruler widget's
// (`No_Interact` while something drawn over it takes the pointer).
void time_ruler(Context* ctx, const double* scroll, const double* zoom, Widget_Opts opts = {});

// The sub-ticks between x and x + spacing: one at the middle labelled
// value + step, then each half with half the step, until the spacing is 80
// pixels or less or the step below 0.005.
void time_ruler_ticks(Context* ctx, Rect cell, int32_t short_height, int32_t one, Color color, double x,
                      double spacing, double value, double step);

// The rubber band: a left drag that starts over the current clip with no
// widget active and neither Shift nor Alt held sets `*selecting` and keeps
// `*rect` as the band while the left button alone is held; after the
// release the band fades out over 0.2 s at its last rectangle.
void selection_box(Context* ctx, Rect* rect, bool* selecting);

// A search field at the right end of the current window's title bar, one
// title-bar square from the end, editing `*text` with every keystroke.
void search_box(Context* ctx, std::string* text);

}  // namespace qui
