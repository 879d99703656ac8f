#pragma once
// Small display widgets drawn into one layout cell: a value graph with a
// dashed crosshair, a line graph of values, and a three-dot activity
// indicator.
#include <span>
#include <string_view>

#include "qui/context.h"

namespace qui {

// x from left to right, y from bottom to top, both in [-1, 1].
struct Graph_Point {
  double x = 0, y = 0;
};

// A polyline over a rounded background, clipped to the cell, with the
// crosshair at the marker.
void plot_graph(Context* ctx, std::span<const Graph_Point> points, double marker_x, double marker_y);
// The values spread evenly over x from -1 to 1, each its own y.
void line_graph_1d(Context* ctx, std::span<const double> values, double marker_x, double marker_y);
struct Section_Item {
  std::string_view label;
  std::string_view icon;  // none when equal to the label
};
using Section = std::span<const Section_Item>;
struct Section_List_Result {
  Widget_Result result;
  int64_t selected = 0;
};
// Button rows, one block per section, one selected item counted across all
// sections (kept under "#sections"); a press selects, with `Submit` and
// `Change`.
Section_List_Result section_list(Context* ctx, std::span<const Section> sections);
// Three dots, the lit one moving every 0.2 s, then the label.
void loading_dots(Context* ctx, std::string_view label);

}  // namespace qui
