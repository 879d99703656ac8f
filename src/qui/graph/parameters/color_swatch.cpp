/*
 * Draws the current colour as a filled widget cell and returns the click flags for that cell. Both
 * public buttons pass their array's data pointer to one shared routine, which reads the colour and
 * never writes it. The alpha flag must match the array length, because it decides whether a fourth
 * component is read.
 */
#include "qui/graph/parameters/color_swatch.h"

#include <algorithm>
#include <cmath>

#include "qui/draw.h"

namespace qui_graph_parameters {

using namespace qui;

namespace {

// Clamping comes first so the result fits a byte: 1.7 gives 255, and 0.5 gives 127.5, which rounds
// to 128.
uint8_t channel(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

Widget_Result swatch(Context* ctx, std::string_view id, const double* c, bool alpha, Widget_Opts opts) {
  auto [wid, cell, flags] = next_widget(ctx, id, opts);
  if (flags.has(Widget_Result_Flag::Left_Released)) flags.add(Widget_Result_Flag::Submit);
  if (alpha) {
    // Two halves of a checkerboard behind the colour show its transparency.
    const Color light{204, 204, 204, 255}, dark{102, 102, 102, 255};
    draw_rect(ctx, {cell.x, cell.y, cell.w / 2, cell.h}, light);
    // The right half takes the remainder, so an odd width leaves no gap: 21 splits into 10 and 11.
    draw_rect(ctx, {cell.x + cell.w / 2, cell.y, cell.w - cell.w / 2, cell.h}, dark);
  }
  draw_rect(ctx, cell, Color{channel(c[0]), channel(c[1]), channel(c[2]), alpha ? channel(c[3]) : uint8_t(255)});
  draw_widget_frame(ctx, wid, cell, opts);
  return flags;
}

}  // namespace

Widget_Result color_picker_button(Context* ctx, std::string_view id, std::array<double, 3>* color,
                                  std::vector<ini::Color>*) {
  return swatch(ctx, id, color->data(), false, {});
}

Widget_Result color_picker_button_alpha(Context* ctx, std::string_view id, std::array<double, 4>* color,
                                        std::vector<ini::Color>*, Widget_Opts opts) {
  return swatch(ctx, id, color->data(), true, opts);
}

}  // namespace qui_graph_parameters
