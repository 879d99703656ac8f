/*
 * Draws three widgets at once from the caller's values and the context's input and style. The
 * ruler walks units from the left edge rightwards and lets a recursive helper subdivide each gap.
 * The drag rectangle belongs to the caller; only the time of its last drag is kept here, as
 * context state under an id made from the rectangle's address. The search field steps out of the
 * current clip, runs a textbox, and puts the clip back.
 */
#include "qui/editor_widgets.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/textbox.h"

namespace qui {

namespace {

// Pixel positions far off screen are clamped rather than converted out of
// range.
int32_t px(double x) { return int32_t(std::clamp(std::trunc(x), -1e9, 1e9)); }

constexpr Widget_Opts LABEL_OPTS{Widget_Opt::Text_Align_Center, Widget_Opt::No_Ellipses};

// `f` must lie in 0..1, or the product may not fit the byte. The result is cut, not rounded: alpha
// 75 at 0.5 gives 37.
Color scaled_alpha(Color c, double f) {
  c.a = uint8_t(double(c.a) * f);
  return c;
}

}  // namespace

void time_ruler_ticks(Context* ctx, Rect cell, int32_t short_height, int32_t one, Color color, double x,
                      double spacing, double value, double step) {
  // Both tests end the recursion. With spacing 200, value 3 and step 0.5, it draws 3.50 in the
  // middle, then 3.25 and 3.75 in halves of 100 pixels, and stops at 50.
  if (spacing <= 80 || step < 0.005) return;
  const double m = x + spacing / 2;
  draw_rect(ctx, {px(m), cell.y + cell.h - short_height - one, one, short_height}, color);
  draw_text_clipped(ctx, {px(m) - 20 * one, cell.y, 40 * one, cell.h / 2}, fmt::format("{:.2f}", value + step),
                    ctx->style.color(Color_Id::Text_Dim), Font_Id::Font_Small, LABEL_OPTS);
  time_ruler_ticks(ctx, cell, short_height, one, color, x, spacing / 2, value, step / 2);
  time_ruler_ticks(ctx, cell, short_height, one, color, m, spacing / 2, value + step, step / 2);
}

void time_ruler(Context* ctx, const double* scroll, const double* zoom, Widget_Opts opts) {
  const Rect cell = next_widget(ctx, "#timeruler", opts).rect;
  const double s = *zoom * ctx->style.scale;
  // The unit index must stay an exact integer; beyond that the ruler has
  // nothing meaningful to show (and the tick loop would never end).
  if (!(s > 0) || !std::isfinite(s) || !std::isfinite(*scroll) || !(std::abs(*scroll / s) < 1e15)) return;
  const int32_t one = resolve_unit(ctx, 1), tall = resolve_unit(ctx, 7), short_height = resolve_unit(ctx, 2);
  const Color dim = ctx->style.color(Color_Id::Text_Dim);

  // Units per label, doubled until labels stand at least 50 pixels apart. At s = 3 the step goes
  // 5, 10, 20, so labels are 60 pixels apart.
  int64_t b = s > 40 ? 1 : 5;
  for (double c = 10; s < c; c /= 2) b *= 2;

  // fmod keeps the sign of the scroll. With s = 100, a scroll of 250 starts unit 2 at 50 pixels
  // left of the cell; -250 starts at unit -2, 50 pixels right, and the correction below moves that
  // to unit 0 at 250.
  double x = cell.x - std::fmod(*scroll, s);
  int64_t u = int64_t(std::trunc(*scroll / s));
  if (u < 0) {  // unit 0 lies right of the left edge
    x += double(-u) * s;
    u = 0;
  }
  const double x_first = x;
  const double right = double(cell.x) + cell.w;
  while (x < right) {
    // Below 0.8 pixels a unit only shows where a label stands: go there.
    if (s <= 0.8 && u % b != 0) {
      const int64_t skip = b - u % b;
      u += skip;
      x += double(skip) * s;
      continue;
    }
    const bool labelled = u % b == 0;
    // Up to 6 pixels per unit only every fifth unit gets a tick, and up to 0.8 only labelled ones.
    if ((s > 6 || u % 5 == 0) && (s > 0.8 || labelled)) {
      const int32_t h = labelled ? tall : (u % 5 != 0 || s < 5) ? short_height : tall;
      draw_rect(ctx, {px(x), cell.y + cell.h - one - h, one, h}, dim);
    }
    if (labelled)
      draw_text_clipped(ctx, {px(x) - 20 * one, cell.y, 40 * one, cell.h / 2}, fmt::format("{}", u),
                        ctx->style.color(Color_Id::Text), Font_Id::Font_Small, LABEL_OPTS);
    time_ruler_ticks(ctx, cell, short_height, one, dim, x, s, double(u), 0.5);
    u += 1;
    x += s;
  }
  // When unit 0 lies beyond the right edge there is no line to draw (its
  // width would be negative).
  const int32_t line_w = cell.x + cell.w - px(x_first);
  if (line_w > 0) draw_rect(ctx, {px(x_first), cell.y + cell.h - one, line_w, one}, dim);
}

void selection_box(Context* ctx, Rect* rect, bool* selecting) {
  // The rectangle's address is the identity, so it must stay the same between calls or the fade is
  // lost.
  const uint64_t id = get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(rect)));
  // Never dragged: no fade to draw, whatever the clock's origin.
  double t_end = get_state_as<double>(ctx, id, -std::numeric_limits<double>::infinity());
  const Io& io = ctx->io;
  const Mouse_Buttons left_only{Mouse_Button::Left};
  bool band = false;
  // The whole button set is compared, so pressing a second button ends the drag too.
  if (io.mouse_down != left_only) {
    *selecting = false;
  } else if (*selecting) {
    band = true;
  }
  if (!band && io.mouse_pressed == left_only && ctx->active_id == 0 && !io.modifiers.has(Modifier_Key::Shift) &&
      !io.modifiers.has(Modifier_Key::Alt) &&
      is_mouse_over(ctx, ctx->clip_stack.empty() ? ctx->window_bounds : ctx->clip_stack.back())) {
    *selecting = true;
    band = true;
  }
  if (band) {
    // Minimum and absolute difference keep the size from going negative, whichever way the drag
    // runs.
    const Vec2i p = io.mouse_pressed_pos, m = io.mouse_pos;
    *rect = {std::min(p[0], m[0]), std::min(p[1], m[1]), std::abs(m[0] - p[0]), std::abs(m[1] - p[1])};
    t_end = ctx->current_time;
  }
  // The factor is 1 during the drag and 0.5 a tenth of a second after it.
  const double f = 1 - std::min((ctx->current_time - t_end) * 5, 1.0);
  if (f > 0) {
    draw_dashed_line(ctx, *rect, scaled_alpha(ctx->style.color(Color_Id::Selection_Border), f));
    draw_rect(ctx, *rect, scaled_alpha(ctx->style.color(Color_Id::Selection_Background), f));
  }
  set_state(ctx, id, t_end);
}

void search_box(Context* ctx, std::string* text) {
  if (ctx->window_stack.empty()) return;
  // The title bar lies outside the window's body clip: draw over it.
  const bool clipped = !ctx->clip_stack.empty();
  // Copied before the pop, since the entry leaves the stack.
  const Rect kept = clipped ? ctx->clip_stack.back() : Rect{};
  if (clipped) pop_clip_rect(ctx);

  const Rect w = ctx->window_stack.back()->rect;
  const int32_t title = ctx->style.size(Size_Id::Title_Height);
  const int32_t width = resolve_unit(ctx, 170), height = resolve_unit(ctx, 20);
  // In a 600 wide window with a title height of 24 at scale 1, the field starts at x 406 and y 2.
  layout_queue_rect(ctx, {w.x + w.w - width - title, w.y + (title - height) / 2, width, height});
  const uint64_t id = get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(text)));
  const Rect cell = layout_next(ctx);
  textbox_raw(ctx, id, cell, text, "Search",
              {Widget_Opt::Priority, Widget_Opt::Update_On_Change, Widget_Opt::Search_Icon, Widget_Opt::Clear_Icon});

  if (clipped) push_clip_rect(ctx, kept, true, {Widget_Opt::No_Round_Corners});
}

}  // namespace qui
