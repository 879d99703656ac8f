/*
 * Hands out screen rectangles to widgets from the stack of layouts in the Context. layout_row sets
 * a pattern of column widths and row heights, and layout_next walks it cell by cell, unless rects
 * wait in rect_buf, which it takes first. Cuts, splits and the visibility tests feed that queue,
 * so the next layout_next returns their rect. A layout has to be pushed before anything else is
 * called on it, and pop_layout folds the space a nested layout used into its parent. Position and
 * next_row are relative to the body, while max and returned rects are absolute.
 */
#include "qui/layout.h"

#include <algorithm>

#include "qui/renderer/font.h"

namespace qui {

namespace {

int32_t spacing_x(const Context* ctx) { return ctx->style.sizes[size_t(Size_Id::Spacing_X)]; }
int32_t spacing_y(const Context* ctx) { return ctx->style.sizes[size_t(Size_Id::Spacing_Y)]; }

// Resolves units into `out`; the last zero entry takes `room` minus the rest
// and the gaps between entries.
void resolve_pattern(Context* ctx, std::span<const Unit> units, Array16<int32_t>& out, int32_t room, int32_t gap) {
  out.clear();
  int32_t sum = 0;
  int last_zero = -1;
  for (const Unit& u : units) {
    if (out.full()) break;  // a pattern holds 16 entries; the rest is ignored
    const int32_t v = resolve_unit(ctx, u);
    if (v == 0) last_zero = int(out.size());
    out.push_back(v);
    sum += v;
  }
  // With room 300, gap 10 and entries 100, 0, 50 the zero entry becomes 300 - 150 - 2 * 10 = 130.
  // Earlier zero entries stay 0, and the result is negative when the other entries already exceed
  // the room.
  if (last_zero >= 0) out[size_t(last_zero)] = room - sum - (int32_t(out.size()) - 1) * gap;
}

}  // namespace

Layout& current_layout(Context* ctx) {
  qts::ensure(!ctx->layout_stack.empty(), "no layout pushed");
  return ctx->layout_stack.back();
}

void push_layout(Context* ctx, Rect rect, Vec2i scroll) {
  Layout l;
  l.body = {rect.x - scroll[0], rect.y - scroll[1], rect.w, rect.h};
  ctx->layout_stack.push_back(l);
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(Size_Id::Height)};
  // layout_row works on the top of the stack, so the new layout has to be pushed before this call.
  layout_row(ctx, widths, heights, true);
}

void drop_layout(Context* ctx) {
  qts::ensure(!ctx->layout_stack.empty(), "pop_layout without a push");
  ctx->layout_stack.pop_back();
}

void pop_layout(Context* ctx) {
  qts::ensure(ctx->layout_stack.size() >= 2, "pop_layout without a parent");
  const Layout c = ctx->layout_stack.back();
  ctx->layout_stack.pop_back();
  Layout& p = ctx->layout_stack.back();
  // next_row is relative to each body, so both are compared in absolute y. A parent at y 100 with
  // next_row 50 (150) and a child at y 120 with next_row 80 (200) give the parent 200 - 100 = 100.
  p.next_row = std::max(p.body.y + p.next_row, c.body.y + c.next_row) - p.body.y;
  p.max[0] = std::max(p.max[0], c.max[0]);
  p.max[1] = std::max(p.max[1], c.max[1]);
}

void end_tree_node(Context* ctx, bool open) {
  if (!open) return;
  pop_id(ctx);
  pop_layout(ctx);
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(Size_Id::Height)};
  // The parent still has the pattern it had before the node, so the default full-width row is set
  // again.
  layout_row(ctx, widths, heights, true);
}

// An empty span keeps the pattern and index already in force. Without new_row the widths share
// what is left to the right of the current position, which is why the position is set before they
// are resolved.
void layout_row(Context* ctx, std::span<const Unit> widths, std::span<const Unit> heights, bool new_row) {
  Layout& l = current_layout(ctx);
  if (new_row) l.position = {0, l.next_row};
  if (!widths.empty()) {
    l.col_idx = 0;
    resolve_pattern(ctx, widths, l.widths, l.body.w - l.position[0], spacing_x(ctx));
  }
  if (!heights.empty()) {
    l.row_idx = 0;
    resolve_pattern(ctx, heights, l.heights, l.body.h - l.next_row, spacing_y(ctx));
  }
}

Rect layout_next(Context* ctx, bool track) {
  Layout& l = current_layout(ctx);
  Rect r;
  // A queued rect leaves the position and the pattern indices as they are.
  if (!l.rect_buf.empty()) {
    r = l.rect_buf.back();
    l.rect_buf.pop_back();
  } else {
    // The wrap waits until the next cell is asked for, so next_row by then covers the tracked
    // cells of the finished row. With no widths set, each cell starts a new row and is 0 wide.
    if (l.col_idx >= int(l.widths.size())) {
      l.position = {0, l.next_row};
      l.col_idx = 0;
    }
    const int32_t w = l.widths.empty() ? 0 : l.widths[size_t(l.col_idx)];
    const int32_t h = l.heights.empty() ? 0 : l.heights[size_t(l.row_idx)];
    r = {l.body.x + l.position[0], l.body.y + l.position[1], w, h};
    l.col_idx += 1;
    // The last column moves on to the next row height and cycles: with heights 20 and 40, the rows
    // are 20, 40, 20 high and so on.
    if (l.col_idx >= int(l.widths.size()) && !l.heights.empty())
      l.row_idx = (l.row_idx + 1) % int(l.heights.size());
    l.position[0] += w + spacing_x(ctx);
  }
  // An untracked cell still advances the column, but a row begun after it can start at the same y.
  if (track) {
    l.max[0] = std::max(l.max[0], r.x + r.w);
    l.max[1] = std::max(l.max[1], r.y + r.h);
    l.next_row = std::max(l.next_row, r.y + r.h + spacing_y(ctx) - l.body.y);
  }
  ctx->last_rect = r;
  return r;
}

bool layout_queue_rect(Context* ctx, Rect rect) { return current_layout(ctx).rect_buf.try_push_back(rect); }

void layout_row_fit_labels(Context* ctx, std::span<const std::string_view> labels, bool wrap, int32_t extra) {
  qui_renderer::Font* font = ctx->style.font(Font_Id::Font);
  float widest = 0;
  for (std::string_view s : labels) widest = std::max(widest, font ? float(qui_renderer::measure_text(s, font)) : 0.0f);
  const int32_t a = int32_t(widest) + extra + 2 * ctx->style.size(Size_Id::Padding_X);
  bool new_row = false;
  if (wrap) {
    const Layout& l = current_layout(ctx);
    const Rect lr = ctx->last_rect;
    // A cell that would just touch the right edge wraps too. With a = 100, spacing 10 and a last
    // rect ending at 280, a body ending at 390 starts a new row and one ending at 391 does not.
    new_row = a + lr.x + lr.w + spacing_x(ctx) >= l.body.x + l.body.w;
  }
  const Unit widths[] = {Unit(-a)};
  layout_row(ctx, widths, {}, new_row);
}

// Takes a strip off one side of the body and queues it. Cutting 100 with spacing 10 from the left
// of a body at x 0, 300 wide, queues x 0 to 100 and leaves x 110, width 190. Cell widths resolved
// earlier stay as they are until the next layout_row.
void layout_cut(Context* ctx, Cut_Side side, Unit size, Unit spacing) {
  Layout& l = current_layout(ctx);
  const int32_t s = resolve_unit(ctx, size), g = resolve_unit(ctx, spacing);
  Rect& b = l.body;
  Rect strip = b;
  switch (side) {
    case Cut_Side::Left:
      strip = {b.x, b.y, s, b.h};
      b.x += s + g, b.w -= s + g;
      break;
    case Cut_Side::Right:
      strip = {b.x + b.w - s, b.y, s, b.h};
      b.w -= s + g;
      break;
    case Cut_Side::Top:
      strip = {b.x, b.y, b.w, s};
      b.y += s + g, b.h -= s + g;
      break;
    case Cut_Side::Bottom:
      strip = {b.x, b.y + b.h - s, b.w, s};
      b.h -= s + g;
      break;
    case Cut_Side::Whole: break;
  }
  l.rect_buf.try_push_back(strip);
}

namespace {

void split(Context* ctx, int n, bool columns) {
  const Rect c = layout_next(ctx, true);
  if (n >= 1) {
    const int32_t gap = ctx->style.size(Size_Id::Divider);
    const int32_t extent = columns ? c.w : c.h;
    const int32_t size = (extent - gap * (n - 1)) / n, step = size + gap;
    // The queue is last in, first out, so the parts go in from last to first and come out in
    // reading order.
    for (int i = n - 1; i >= 0; i--) {
      Rect r;
      if (columns) {
        // The last column absorbs the rounding: 101 wide, gap 2 and n = 3 give 32, 32 and 101 - 2
        // * 34 = 33.
        const int32_t w = i == n - 1 ? c.w - (n - 1) * step : size;
        r = {c.x + i * step, c.y, w, c.h};
      } else {
        r = {c.x, c.y + i * step, c.w, size};
      }
      layout_queue_rect(ctx, r);
    }
  }
  push_clip_rect(ctx, c, true, {});
}

}  // namespace

void layout_split_columns(Context* ctx, int n) { split(ctx, n, true); }
void layout_split_rows(Context* ctx, int n) { split(ctx, n, false); }

int32_t layout_adaptive_grid(Context* ctx, Unit min_width, Unit row_height) {
  const int32_t W = current_layout(ctx).body.w;
  const int32_t min = resolve_unit(ctx, min_width);
  const int32_t n = min > 0 ? W / min : 1;
  Unit widths[16];
  size_t count = 0;
  if (n > 1) {
    const int32_t sx = spacing_x(ctx);
    const int32_t w = (W - (n - 1) * sx) / n;
    // At most 15 sized columns plus the zero one fill the 16 entries a pattern holds; the returned
    // n is not capped.
    for (int32_t i = 0; i < std::min(n - 1, 15); i++) widths[count++] = Unit(-w);
  }
  widths[count++] = Unit(0);
  const Unit heights[] = {row_height};
  layout_row(ctx, std::span<const Unit>(widths, count), heights, true);
  return n;
}

bool layout_next_is_visible(Context* ctx, Unit margin_x, Unit margin_y) {
  const Rect c = layout_next(ctx, true);
  const int32_t mx = resolve_unit(ctx, margin_x), my = resolve_unit(ctx, margin_y);
  if (!ctx->clip_stack.empty()) {
    const Rect k = ctx->clip_stack.back();
    const Rect g{k.x - mx, k.y - my, k.w + 2 * mx, k.h + 2 * my};
    const bool overlap_x = std::max(c.x, g.x) < std::min(c.x + c.w, g.x + g.w);
    const bool overlap_y = std::max(c.y, g.y) < std::min(c.y + c.h, g.y + g.h);
    // The cell stays consumed, so a skipped item still takes up its space.
    if (!overlap_x || !overlap_y) return false;
  }
  // Queued again so that the widget's own layout_next gets this same cell.
  layout_queue_rect(ctx, c);
  return true;
}

Rect layout_peek_visible(Context* ctx) {
  const Rect c = layout_next(ctx, true);
  layout_queue_rect(ctx, c);
  const Rect k = ctx->clip_stack.empty() ? Rect{0, 0, 100000, 100000} : ctx->clip_stack.back();
  const int32_t x0 = std::max(0, k.x), x1 = std::min(100000, k.x + k.w);
  const int32_t y0 = std::max(c.y, k.y), y1 = std::min(c.y + c.h, k.y + k.h);
  // The x span comes from the clip rect alone; only the y span is cut to the cell. Without overlap
  // the size is clamped to 0.
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

Rect anchor_rect(Vec2i size, Rect rect, Anchor anchor, Vec2i offset) {
  // A size larger than rect makes the halves negative, so the result overhangs on both sides.
  const int32_t cx = rect.x + (rect.w - size[0]) / 2, cy = rect.y + (rect.h - size[1]) / 2;
  const int32_t right = rect.x + rect.w - size[0], bottom = rect.y + rect.h - size[1];
  Vec2i p{};
  switch (anchor) {
    case Anchor::Center: p = {cx, cy}; break;
    case Anchor::Top: p = {cx, rect.y}; break;
    case Anchor::Left: p = {rect.x, cy}; break;
    case Anchor::Bottom: p = {cx, bottom}; break;
    case Anchor::Right: p = {right, cy}; break;
    case Anchor::Top_Left: p = {rect.x, rect.y}; break;
    case Anchor::Top_Right: p = {right, rect.y}; break;
    case Anchor::Bottom_Left: p = {rect.x, bottom}; break;
    case Anchor::Bottom_Right: p = {right, bottom}; break;
  }
  return {p[0] + offset[0], p[1] + offset[1], size[0], size[1]};
}

Rect fit_rect_aspect(Rect rect, Crop_Mode mode, double aspect) {
  // aspect is width over height and must not be 0. For a 400 by 300 rect and aspect 2, h2 is 200:
  // Fit gives 400 by 200 inside the rect, Crop gives 600 by 300 covering it, both centred.
  const int32_t h2 = int32_t(double(rect.w) / aspect);
  const bool narrow = h2 < rect.h;
  const bool full_width = mode == Crop_Mode::Fit ? narrow : !narrow;
  int32_t w, h;
  if (full_width)
    w = rect.w, h = h2;
  else
    w = int32_t(double(rect.h) * aspect), h = rect.h;
  return {rect.x + (rect.w - w) / 2, rect.y + (rect.h - h) / 2, w, h};
}

}  // namespace qui
