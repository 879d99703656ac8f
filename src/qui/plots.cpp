/*
 * Draws value graphs, a sectioned button list and an activity line through the context passed in.
 * A graph or the dots take one layout cell and draw straight into it; line_graph_1d only turns its
 * values into points and leaves the drawing to plot_graph. Nothing is kept between calls except
 * the list's selected index, which section_list reads from the context's state at the start and
 * writes back at the end.
 */
#include "qui/plots.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/widgets.h"

namespace qui {

namespace qr = qui_renderer;

void plot_graph(Context* ctx, std::span<const Graph_Point> points, double marker_x, double marker_y) {
  const Rect c = layout_next(ctx, true);
  Style& st = ctx->style;
  open_window_command(ctx);
  // An empty cell is skipped because the radius is divided by the shorter side: a radius of 4 in a
  // 200 by 80 cell gives 2 * 4 / 80 = 0.1.
  if (c.w > 0 && c.h > 0)
    qr::add_rect_rounded(&ctx->renderer, st.color(Color_Id::Background4), qr::ALL_CORNERS,
                         {float(c.x), float(c.y)}, {float(c.w), float(c.h)},
                         2.0f * float(st.size(Size_Id::Corner_Radius)) / float(std::min(c.w, c.h)));
  push_clip_rect(ctx, c, true, {Widget_Opt::No_Round_Corners});

  const float t = float(std::round(st.scale));
  const float dash = float(std::round(3 * st.scale));
  const Color dim = st.color(Color_Id::Dimmer);
  // Screen y grows downwards, so the marker is flipped: in a cell 100 high, marker_y 0.5 lands 100
  // * 0.5 * 0.5 = 25 pixels below the top.
  const float hy = float(c.y + int32_t(c.h * (1 - marker_y) * 0.5));
  const float vx = float(c.x + int32_t((marker_x + 1) * 0.5 * c.w));
  open_window_command(ctx);
  qr::add_dashed_line(&ctx->renderer, dim, {float(c.x + 1), hy}, {float(c.x + c.w), hy}, t, dash, dash);
  qr::add_dashed_line(&ctx->renderer, dim, {vx, float(c.y)}, {vx, float(c.y + c.h)}, t, dash, dash);

  const Color text = st.color(Color_Id::Text);
  // Puts (0, 0) at the centre of the cell. Points outside -1..1 are not clamped; the clip rect
  // pushed above cuts their lines.
  auto map = [&](Graph_Point p) -> qr::Vec2 {
    return {float(c.x + c.w / 2.0 + p.x * c.w / 2.0), float(c.y + c.h / 2.0 - p.y * c.h / 2.0)};
  };
  // Starting at 1 lets an empty or one-point span draw no line without computing size() - 1, which
  // would wrap at zero.
  for (size_t i = 1; i < points.size(); i++)
    qr::add_line_aa(&ctx->renderer, text, map(points[i - 1]), map(points[i]), float(st.scale));
  pop_clip_rect(ctx);
}

// Five values land at x = -1, -0.5, 0, 0.5 and 1. With fewer than two, the background and the
// crosshair are still drawn.
void line_graph_1d(Context* ctx, std::span<const double> values, double marker_x, double marker_y) {
  std::vector<Graph_Point> points(values.size());
  // With one value there is no spacing to divide by, and nothing to join.
  if (values.size() >= 2)
    for (size_t i = 0; i < values.size(); i++)
      points[i] = {double(i) / double(values.size() - 1) * 2 - 1, values[i]};
  plot_graph(ctx, values.size() >= 2 ? std::span<const Graph_Point>(points) : std::span<const Graph_Point>(),
             marker_x, marker_y);
}

Section_List_Result section_list(Context* ctx, std::span<const Section> sections) {
  push_id_raw(ctx, "#sections");
  const uint64_t id = ctx->id_stack.back();
  int64_t selected = get_state_as<int64_t>(ctx, id, 0);
  Widget_Result flags;
  const int32_t item_h = ctx->style.size(Size_Id::Divider) + ctx->style.size(Size_Id::Menu_Item_Height);
  // Not reset per section: after a section of 3 items, the next section's first item is number 3.
  int64_t j = 0;
  for (const Section& section : sections) {
    const Unit widths[] = {Unit(0)};
    // Negative: already window pixels, not scaled again.
    const Unit heights[] = {Unit(-int32_t(section.size()) * item_h)};
    layout_row(ctx, widths, heights, true);
    layout_split_rows(ctx, int(section.size()));
    for (const Section_Item& item : section) {
      push_color(ctx, Color_Id::Widget, ctx->style.color(j == selected ? Color_Id::Widget_Selected : Color_Id::Widget));
      const std::string_view icon = item.icon == item.label ? std::string_view{} : item.icon;
      const Widget_Result r = button(ctx, item.label, icon, {Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor});
      pop_color(ctx);
      if (r.has(Widget_Result_Flag::Active_In)) {
        // Pressing the item that is already selected reports `Change` too. The item's colour was
        // pushed before the press was known, so a new selection is coloured from the next call on.
        selected = j;
        flags.add(Widget_Result_Flag::Submit);
        flags.add(Widget_Result_Flag::Change);
      }
      j++;
    }
    pop_clip_rect(ctx);
  }
  set_state(ctx, id, Basic{selected});
  pop_id(ctx);
  return {flags, selected};
}

void loading_dots(Context* ctx, std::string_view label) {
  const Rect c = layout_next(ctx, true);
  const int32_t d = resolve_unit(ctx, 10);
  // At current_time 0.5, t is 2.5, so k is 2 and lit is 0.5: the third dot has faded halfway from
  // the text colour to the dim one.
  const double t = ctx->current_time * 5;
  const int64_t k = int64_t(std::trunc(t)) % 3;
  const double lit = 1 - (t - std::trunc(t));
  const Color text = ctx->style.color(Color_Id::Text), dim = ctx->style.color(Color_Id::Dimmer);
  for (int64_t i = 0; i < 3; i++) {
    const double w = i == k ? lit : 0.0;
    auto mix = [&](uint8_t a, uint8_t b) { return uint8_t(a * w + b * (1 - w)); };
    const Color color{mix(text.r, dim.r), mix(text.g, dim.g), mix(text.b, dim.b), mix(text.a, dim.a)};
    draw_icon(ctx, {c.x + int32_t(i) * d, c.y, d, c.h}, "animation_curve_point", color);
  }
  draw_text_clipped(ctx, {c.x + 3 * d, c.y, c.w - 3 * d, c.h}, label, text, Font_Id::Font, {});
}

}  // namespace qui
