/*
 * Shows and edits a curve given as two parallel arrays, positions and values, through a table of
 * samples indexed 0 to 255. `value_curve` plots the table first, then lets the user add, drag,
 * flip and delete points directly in the caller's arrays. It hashes the result at the end and
 * resamples only when the hash has changed, so an edit reaches the plotted line on the next frame.
 * The arrays are never sorted, because points are identified by index; the resampling sorts a
 * copy.
 */
#include "qui/value_curve/value_curve.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "qts/hash.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_value_curve {

using namespace qui;
namespace qr = qui_renderer;

namespace {

constexpr Widget_Opts MENU_OPTS{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};

// 255 x p as a table index bound; far-out positions stay far out without
// overflowing the conversion.
int64_t index_floor(double p) { return int64_t(std::floor(std::clamp(255 * p, -1e6, 1e6))); }
// Floor and ceiling share out the samples around a point: p = 0.5 is 127.5, so the segment before
// it ends at 127 and the one after starts at 128.
int64_t index_ceil(double p) { return int64_t(std::ceil(std::clamp(255 * p, -1e6, 1e6))); }

// Blends from y1 at mu = 0 to y2 at mu = 1, except that Constant holds y1 throughout. The outer
// neighbours y0 and y3 matter only to Cubic.
double interpolate(graph::Curve_Interpolation mode, double y0, double y1, double y2, double y3, double mu) {
  switch (mode) {
    case graph::Curve_Interpolation::Constant: return y1;
    case graph::Curve_Interpolation::Linear: return y1 * (1 - mu) + y2 * mu;
    case graph::Curve_Interpolation::Cosine: {
      // Eases in and out: mu = 0.25 becomes about 0.146, while 0.5 stays 0.5.
      const double m = (1 - std::cos(std::numbers::pi * mu)) / 2;
      return y1 * (1 - m) + y2 * m;
    }
    case graph::Curve_Interpolation::Cubic: {
      // A Catmull-Rom cubic: it passes through y1 and y2 exactly but may overshoot them in
      // between.
      const double a0 = -0.5 * y0 + 1.5 * y1 - 1.5 * y2 + 0.5 * y3;
      const double a1 = y0 - 2.5 * y1 + 2 * y2 - 0.5 * y3;
      const double a2 = -0.5 * y0 + 0.5 * y2;
      return a0 * mu * mu * mu + a1 * mu * mu + a2 * mu + y1;
    }
  }
  return 0;
}

// Works on the raw bytes, each call continuing from the previous hash. A NaN therefore hashes the
// same every frame, where comparing values would report a change each time.
uint64_t hash_inputs(const std::vector<double>& positions, const std::vector<double>& values,
                     graph::Curve_Interpolation interpolation) {
  const auto mode = uint8_t(interpolation);
  uint64_t h = qts::fnv64a(&mode, 1);
  h = qts::fnv64a(positions.data(), positions.size() * sizeof(double), h);
  return qts::fnv64a(values.data(), values.size() * sizeof(double), h);
}

}  // namespace

// Either pointer may be null, which leaves that array out. Together they give the straight line
// from (0, 0) to (1, 1).
void reset_points(std::vector<double>* positions, std::vector<double>* values) {
  if (positions) *positions = {0, 1};
  if (values) *values = {0, 1};
}

void update_curve_values(Value_Curve_State* state, std::span<const double> positions, std::span<const double> values,
                         graph::Curve_Interpolation interpolation) {
  // Points come from project files: only pairs present in both arrays, and
  // only finite ones, shape the table.
  std::vector<std::pair<double, double>> pts;
  const size_t n_in = std::min(positions.size(), values.size());
  pts.reserve(n_in);
  for (size_t i = 0; i < n_in; ++i)
    if (std::isfinite(positions[i]) && std::isfinite(values[i])) pts.emplace_back(positions[i], values[i]);
  // With no usable point the table keeps its previous contents.
  if (pts.empty()) return;
  // Stable, so points at the same position keep the order they have in the arrays.
  std::stable_sort(pts.begin(), pts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  auto& table = state->table;
  // The table is in plot coordinates from -1 to 1: y = 0.5 is stored as 0. The index must already
  // be within 0 to 255.
  auto put = [&](int64_t j, double y) {
    const double t = double(j) / 255;
    table[size_t(j)] = {2 * t - 1, 2 * y - 1};
  };
  const size_t n = pts.size();
  // Points at 0.25 and 0.75 give 63 and 192: samples 0 to 63 hold the first value, 64 to 191 are
  // interpolated, and 192 to 255 hold the last value.
  const int64_t start = index_floor(pts.front().first);
  const int64_t end = index_ceil(pts.back().first);
  for (int64_t j = 0; j <= std::min<int64_t>(start, 255); ++j) put(j, pts.front().second);
  for (size_t k = 0; k + 1 < n; ++k) {
    const auto [p1, y1] = pts[k];
    const auto [p2, y2] = pts[k + 1];
    // At either end of the curve the missing neighbour is replaced by the segment's own end value.
    const double y0 = k > 0 ? pts[k - 1].second : y1;
    const double y3 = k + 2 < n ? pts[k + 2].second : y2;
    // The limits keep a segment off the held ends and inside the table, even when its points lie
    // outside 0 to 1.
    const int64_t lo = std::max<int64_t>({index_ceil(p1), start + 1, 0});
    const int64_t hi = std::min<int64_t>({index_floor(p2), end - 1, 255});
    for (int64_t j = lo; j <= hi; ++j) {
      // Two points at one position: the sample takes the segment's end.
      const double mu = p2 > p1 ? (double(j) / 255 - p1) / (p2 - p1) : 1.0;
      put(j, interpolate(interpolation, y0, y1, y2, y3, mu));
    }
  }
  if (end <= 255)
    for (int64_t j = std::max<int64_t>(end, 0); j <= 255; ++j) put(j, pts.back().second);
}

void value_axis_ruler(Context* ctx, Rect r, Ruler_Axis x_axis, Ruler_Axis y_axis) {
  const Color color = ctx->style.color(Color_Id::Dimmer);
  const int32_t t1 = resolve_unit(ctx, 1), t3 = resolve_unit(ctx, 3), t20 = resolve_unit(ctx, 20);
  push_size(ctx, Size_Id::Padding_X, 5);
  for (int off = 0; off <= 100; off += 10) {
    // One line thickness is taken off the height so that the lowest tick stays inside the plot.
    // Offset 0 is at the bottom.
    const int32_t y = r.y + int32_t((100 - off) * double(r.h - t1) / 100);
    const int32_t len = off % 50 == 0 ? 2 * t3 : t3;
    // Ticks at 0 and 100 would lie on the border and are left out; their labels are still drawn.
    if (off > 0 && off < 100) draw_rect(ctx, {r.x, y, len, t1}, color);
    // The wide right-aligned box ends at the plot's left edge, so labels of any usual length sit
    // just outside it.
    if (off % 50 == 0)
      draw_text_clipped(ctx, {r.x - 1000, y - t20 / 2, 1000, t20},
                        format_number(y_axis.format, y_axis.min + (y_axis.max - y_axis.min) * off / 100), color,
                        Font_Id::Font_Small, {Widget_Opt::Text_Align_Right, Widget_Opt::No_Ellipses});
  }
  // A tick every 2 percent; each one at a multiple of 10 is twice as long and labelled below the
  // plot.
  for (int i = 0; i <= 100; i += 2) {
    const int32_t x = r.x + int32_t(i * double(r.w - t1) / 100);
    const int32_t len = i % 10 == 0 ? 2 * t3 : t3;
    if (i > 0 && i < 100) draw_rect(ctx, {x, r.y + r.h - len, t1, len}, color);
    if (i % 10 == 0)
      draw_text_clipped(ctx, {x - 500, r.y + r.h, 1000, t20},
                        format_number(x_axis.format, x_axis.min + (x_axis.max - x_axis.min) * i / 100), color,
                        Font_Id::Font_Small, {Widget_Opt::Text_Align_Center, Widget_Opt::No_Ellipses});
  }
  pop_size(ctx);
}

void value_curve(Context* ctx, std::string_view label, std::vector<double>* positions, std::vector<double>* values,
                 graph::Curve_Interpolation interpolation) {
  {
    // Takes one layout cell, then queues a rectangle four times as tall at the same place for the
    // plot.
    const Rect cell = layout_next(ctx, true);
    layout_queue_rect(ctx, {cell.x, cell.y, cell.w, 4 * cell.h});
  }
  push_id_raw(ctx, label);
  if (positions->empty()) reset_points(positions, values);

  const uint64_t state_id = get_id(ctx, "##value_curve_ctx");
  const auto [state, found] = get_state_object_by_id<Value_Curve_State>(ctx, state_id);
  // On the first frame the table has to be filled before it is plotted below; later frames rely on
  // the hash check at the end.
  if (!found) {
    state->selected = 0;
    state->hash = hash_inputs(*positions, *values, interpolation);
    update_curve_values(state, *positions, *values, interpolation);
  }
  // The caller may have shortened the arrays since the last frame. -1 means that no point is
  // selected.
  if (state->selected >= int64_t(values->size())) state->selected = -1;

  plot_graph(ctx, state->table, 0, 0);
  const Rect r = ctx->last_rect;
  const Io& io = ctx->io;
  // A press elsewhere drops the selection, so a later Delete key does not remove a point here.
  if (!io.mouse_pressed.empty() && !is_mouse_over(ctx, r)) state->selected = -1;

  // Positions are read back by dividing by the plot's size: a collapsed plot
  // is drawn but not edited.
  const bool editable = r.w >= 1 && r.h >= 1;
  const int32_t s = ctx->style.size(Size_Id::Height);
  auto handle_id = [&](size_t i) { return get_id(ctx, "curve_handle" + std::to_string(i)); };

  const uint64_t box_id = get_id(ctx, "curve_box");
  const Widget_Result box = editable ? update_widget_interaction(ctx, box_id, r, {}) : Widget_Result{};
  // A press on the plot itself adds a point under the mouse. The arrays must be equally long, or
  // the two new entries would not share an index.
  if (editable && ctx->active_id == box_id && io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left} &&
      positions->size() == values->size()) {
    positions->push_back(double(io.mouse_pos[0] - r.x) / r.w);
    values->push_back(1 - double(io.mouse_pos[1] - r.y) / r.h);
    state->selected = int64_t(positions->size() - 1);
    // The same press drags the new point.
    const uint64_t id = handle_id(positions->size() - 1);
    ctx->active_id = id;
    ctx->hover_id = id;
    ctx->updated_active = true;
    ctx->updated_hover = true;
  }

  if (box.has(Widget_Result_Flag::Right_Released)) open_popup(ctx, "#curve_context_menu");
  if (begin_popup(ctx, "#curve_context_menu")) {
    if (menu_item(ctx, "Reset", {}, {}, MENU_OPTS).has(Widget_Result_Flag::Submit)) reset_points(positions, values);
    if (menu_item(ctx, "Flip Horizontally", {}, {}, MENU_OPTS).has(Widget_Result_Flag::Submit))
      for (double& p : *positions) p = 1 - p;
    if (menu_item(ctx, "Flip Vertically", {}, {}, MENU_OPTS).has(Widget_Result_Flag::Submit))
      for (double& v : *values) v = 1 - v;
    end_popup(ctx, true);
  }

  // Applied after the loop, which holds references into both arrays.
  int64_t delete_index = -1;
  const Rect grown{r.x - ctx->style.size(Size_Id::Spacing_X), r.y - ctx->style.size(Size_Id::Spacing_Y),
                   r.w + 2 * ctx->style.size(Size_Id::Spacing_X), r.h + 2 * ctx->style.size(Size_Id::Spacing_Y)};
  // Only indices present in both arrays are shown as points.
  const size_t points = std::min(positions->size(), values->size());
  for (size_t i = 0; i < points; ++i) {
    double& p = (*positions)[i];
    double& v = (*values)[i];
    auto px = [](double a) { return std::isfinite(a) ? int32_t(std::clamp(a, -1e8, 1e8)) : 0; };
    const Rect h{r.x + px(r.w * p) - s / 2, r.y + px(r.h * (1 - v)) - s / 2, s, s};
    if (editable) {
      const int32_t x0 = std::max(h.x, grown.x), y0 = std::max(h.y, grown.y);
      const int32_t x1 = std::min(h.x + h.w, grown.x + grown.w), y1 = std::min(h.y + h.h, grown.y + grown.h);
      // The clickable part is the handle cut to the slightly enlarged plot, so a point far outside
      // cannot be grabbed there; the size stops at 0.
      const Rect hit{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
      const uint64_t id = handle_id(i);
      const Widget_Result res = update_widget_interaction(ctx, id, hit, {});
      if (res.has(Widget_Result_Flag::Active_In)) state->selected = int64_t(i);
      if (ctx->active_id == id) {
        // Set from the mouse's absolute place, not its movement: 50 pixels into a plot 200 wide is
        // 0.25. Dragging beyond the edge stops at 0 or 1.
        p = std::clamp(double(io.mouse_pos[0] - r.x) / r.w, 0.0, 1.0);
        v = 1 - std::clamp(double(io.mouse_pos[1] - r.y) / r.h, 0.0, 1.0);
      }
      if (res.has(Widget_Result_Flag::Left_Released) && io.click_count == 2) delete_index = int64_t(i);
      if (state->selected == int64_t(i) && io.modifiers.empty() && io.key_pressed.has(Key::Delete))
        delete_index = int64_t(i);
    }
    draw_icon(ctx, h, "animation_curve_point",
              ctx->style.color(state->selected == int64_t(i) ? Color_Id::Accent : Color_Id::Text));
  }

  // The last remaining point cannot be deleted.
  if (delete_index >= 0 && points >= 2 && positions->size() == values->size()) {
    // The last point moves into the freed slot.
    (*positions)[size_t(delete_index)] = positions->back();
    (*values)[size_t(delete_index)] = values->back();
    positions->pop_back();
    values->pop_back();
    // The index now names a different point or none.
    state->selected = -1;
  }

  // Taken after all edits, so several changes in one frame cost a single rebuild.
  const uint64_t hash = hash_inputs(*positions, *values, interpolation);
  if (hash != state->hash) {
    state->hash = hash;
    update_curve_values(state, *positions, *values, interpolation);
  }

  // The handles and menu may have changed `last_rect`; the ruler and the caller need the plot's.
  ctx->last_rect = r;
  pop_id(ctx);
  value_axis_ruler(ctx, r, {0, 100, "%0.0f"}, {0, 100, "%0.0f"});

  // Leaves a gap of 8 units under the plot, then starts a row of standard height for the widgets
  // that follow.
  const Unit spacer[] = {Unit(8)};
  layout_row(ctx, {}, spacer, false);
  layout_next(ctx, true);
  const Unit height[] = {Unit(Size_Id::Height)};
  layout_row(ctx, {}, height, false);
}

}  // namespace qui_value_curve
