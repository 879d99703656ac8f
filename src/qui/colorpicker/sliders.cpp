/*
 * Draws and runs the sliders that edit one channel of an RGBA or HSV colour, along with the
 * markers that show the current value. Each slider takes three layout cells in turn: label, number
 * field and gradient bar. The field and the bar both write to one local `v`, scaled for display,
 * and the bar wins while it is active. The result is then clamped back into the caller's colour,
 * and the marker is drawn from that stored value, so it shows this frame's edit.
 */
#include <algorithm>
#include <cmath>

#include "qui/colorpicker/colorpicker.h"
#include "qui/colorpicker/primitives.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/widgets.h"

namespace qui_colorpicker {

using namespace qui;
namespace qr = qui_renderer;

namespace {

constexpr qr::Checkerboard_Colors CHECKER{{204, 204, 204, 255}, {128, 128, 128, 255}};

// The zero padding applies to this one draw and has to be popped before the next cell. The text
// goes through `draw_text_clipped`, so a "##" suffix in the label is not shown.
void label_cell(Context* ctx, std::string_view label) {
  const Rect cell = layout_next(ctx, true);
  push_size(ctx, Size_Id::Padding_X, 0);
  draw_text_clipped(ctx, cell, label, ctx->style.color(Color_Id::Text_Dim), Font_Id::Font, {Widget_Opt::No_Ellipses});
  pop_size(ctx);
}

// The bar's fraction under the mouse, 0..1.
double bar_fraction(const Context* ctx, Rect bar) {
  if (bar.w <= 0) return 0;
  return std::clamp(double(ctx->io.mouse_pos[0] - bar.x) / bar.w, 0.0, 1.0);
}

// Follows the corner order of the quad functions: top-left, bottom-left, bottom-right, top-right.
// Colours listed as left, left, right, right therefore make a horizontal gradient.
std::array<qr::Vec2, 4> bar_corners(Rect b) {
  const float x0 = float(b.x), y0 = float(b.y), x1 = float(b.x + b.w), y1 = float(b.y + b.h);
  return {qr::Vec2{x0, y0}, qr::Vec2{x0, y1}, qr::Vec2{x1, y1}, qr::Vec2{x1, y0}};
}

}  // namespace

// Truncates rather than rounds: 0.5 gives 127, and 255 is reached only from 1 upwards. The range
// tests come first because converting an out-of-range double to uint8_t is undefined.
uint8_t color_byte(double c) {
  if (!(c > 0)) return 0;  // NaN too
  if (c >= 1) return 255;
  return uint8_t(c * 255);
}

qr::Color color_bytes(double r, double g, double b, double a) {
  return {color_byte(r), color_byte(g), color_byte(b), color_byte(a)};
}

// Layers three circles, so their order matters: the fill, a white ring, then a translucent dark
// rim. With radius 10 they span 0 to 10, 8 to 9 and 9 to 10. For small radii the bounds can cross,
// so min and max put them back in order, and a circle whose outer radius is not above 0 is
// skipped.
void draw_color_marker(Context* ctx, qr::Color color, std::array<double, 2> center, double radius) {
  qr::Renderer* R = &ctx->renderer;
  const qr::Vec2 c{float(center[0]), float(center[1])};
  auto circle = [&](double inner, double outer, qr::Color col) {
    if (!(outer > 0)) return;
    prims::add_circle(R, c, float(inner), float(outer), col);
  };
  open_window_command(ctx);
  circle(std::min(0.0, radius), std::max(0.0, radius), color);
  const double a = std::max(radius - 2, 0.0), b = radius - 1;
  circle(std::min(a, b), std::max(a, b), {255, 255, 255, 255});
  const double d = std::max(radius - 1, 0.0);
  circle(std::min(d, radius), std::max(d, radius), {50, 50, 50, 155});
}

void draw_slider_marker(Context* ctx, Rect bar, double t) {
  double th = std::round(ctx->style.scale);
  // Rounding a scale below 0.5 gives 0, which would make the marker vanish, so the thickness is
  // kept at one pixel or more.
  if (std::fabs(th) < 1) th = th < 0 ? -1 : 1;
  const float thickness = float(th);
  // Centres the stem on the value: bar.x 100, bar.w 200, t 0.25 and thickness 2 give 149, so the
  // stem covers 149 to 151.
  const float x0 = float(bar.x + t * bar.w) - thickness / 2;
  const Color text = ctx->style.color(Color_Id::Text);
  open_window_command(ctx);
  qr::Renderer* R = &ctx->renderer;
  qr::add_rect(R, text, {x0, float(bar.y)}, {thickness, float(bar.h)});
  // The two caps lie just above and just below the bar, outside its rect. That is why the sliders
  // pop the bar's clip before they draw the marker.
  qr::add_rect(R, text, {x0 - thickness, float(bar.y) - thickness}, {3 * thickness, thickness});
  qr::add_rect(R, text, {x0 - thickness, float(bar.y + bar.h)}, {3 * thickness, thickness});
}

void rgba_slider(Context* ctx, std::string_view label, Rgba* color, int index) {
  index = std::clamp(index, 0, 3);
  Rgba& c = *color;
  push_id_raw(ctx, label);
  double v = c[size_t(index)] * 255;
  label_cell(ctx, label);
  drag_number_format(ctx, label, &v, {}, 0, 255, "%.0f", {});

  const Rect bar = layout_next(ctx, true);
  push_clip_rect(ctx, bar, true, {Widget_Opt::No_Round_Corners});
  open_window_command(ctx);
  if (index == 3)
    qr::add_checkerboard_rect(&ctx->renderer, {0, 0, 0, 0}, CHECKER, {float(bar.x), float(bar.y)},
                              {float(bar.w - 3), float(bar.h)}, float(bar.h) / 3.0f, {0, 0});
  // The edited channel runs from 0 to 1 while the others keep their values, and alpha is forced
  // opaque unless it is the one edited. For index 0 and a colour of 0.2, 0.5, 1, 0.5 the ends are
  // 0, 127, 255, 255 and 255, 127, 255, 255.
  Rgba c0 = c, c1 = c;
  c0[size_t(index)] = 0;
  c1[size_t(index)] = 1;
  if (index != 3) c0[3] = c1[3] = 1;
  const qr::Color b0 = color_bytes(c0[0], c0[1], c0[2], c0[3]), b1 = color_bytes(c1[0], c1[1], c1[2], c1[3]);
  prims::add_vertex_quad(&ctx->renderer, bar_corners(bar), {b0, b0, b1, b1});
  pop_clip_rect(ctx);

  const uint64_t bar_id = get_id(ctx, "rgba_slider");
  update_widget_interaction(ctx, bar_id, bar, {});
  // Overrides whatever the number field left in `v`, in the same 0 to 255 scale, so the line that
  // stores the channel serves both inputs.
  if (ctx->active_id == bar_id) v = bar_fraction(ctx, bar) * 255;
  // NaN stays out of the colour: it would survive every clamp.
  c[size_t(index)] = std::isnan(v) ? 0 : std::clamp(v, 0.0, 255.0) / 255;
  draw_slider_marker(ctx, bar, c[size_t(index)]);
  pop_id(ctx);
}

Widget_Result hsv_slider(Context* ctx, std::string_view label, Hsv* hsv, int index) {
  index = std::clamp(index, 0, 2);
  Hsv& h = *hsv;
  push_id_raw(ctx, label);
  label_cell(ctx, label);
  // Hue is shown in degrees and the other two in percent, while all three are stored as fractions:
  // a stored 0.5 reads as 180 or as 50.
  const double scale = index == 0 ? 360 : 100;
  double v = h[size_t(index)] * scale;
  Widget_Result result = index == 0 ? drag_number_format(ctx, "hsv_text", &v, "°", 0, 359.99, "%.0f", {})
                                    : drag_number_format(ctx, "hsv_text", &v, "%", 0.001, 100, "%.0f", {});

  const Rect bar = layout_next(ctx, true);
  push_clip_rect(ctx, bar, true, {Widget_Opt::No_Round_Corners});
  open_window_command(ctx);
  std::array<float, 4> left{float(h[0]), float(h[1]), float(h[2]), 1}, right = left;
  left[size_t(index)] = 0;
  right[size_t(index)] = 1;
  prims::add_hsv_quad(&ctx->renderer, bar_corners(bar), {left, left, right, right});
  pop_clip_rect(ctx);

  const uint64_t bar_id = get_id(ctx, "hsv_slider");
  result = result | update_widget_interaction(ctx, bar_id, bar, {});
  if (ctx->active_id == bar_id) {
    // Change is reported on every frame the bar is active, even if the mouse has not moved.
    v = bar_fraction(ctx, bar) * scale;
    result.add(Widget_Result_Flag::Change);
  }
  // The floor of 0.001 keeps a stored component from reaching 0, even at the bar's left end. A
  // colour with zero saturation or value has no hue of its own in RGB, so the hue could not be
  // recovered from it.
  h[size_t(index)] = std::isnan(v) ? 0.001 : std::clamp(v / scale, 0.001, 1.0);
  draw_slider_marker(ctx, bar, h[size_t(index)]);
  pop_id(ctx);
  return result;
}

}  // namespace qui_colorpicker
