#pragma once
// Layout: widgets take the next cell of the current layout's row pattern, or
// a rect queued in advance.
#include <span>
#include <string_view>

#include "qui/context.h"

namespace qui {

enum class Cut_Side : uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3, Whole = 4 };
enum class Crop_Mode : uint8_t { Crop = 0, Fit = 1 };

// A fresh layout over rect moved by -scroll, with the default row.
void push_layout(Context* ctx, Rect rect, Vec2i scroll);
// Pops the top layout and grows the one below by what it used.
void pop_layout(Context* ctx);
// Pops the top layout without touching the one below (panels).
void drop_layout(Context* ctx);
Layout& current_layout(Context* ctx);
void end_tree_node(Context* ctx, bool open);
void layout_row(Context* ctx, std::span<const Unit> widths, std::span<const Unit> heights, bool new_row);
Rect layout_next(Context* ctx, bool track = true);
// Queues a rect for the next `layout_next` (last in, first out); dropped
// when 16 are queued already. Returns whether it was queued.
bool layout_queue_rect(Context* ctx, Rect rect);
void layout_row_fit_labels(Context* ctx, std::span<const std::string_view> labels, bool wrap, int32_t extra);
void layout_cut(Context* ctx, Cut_Side side, Unit size, Unit spacing);
// Split the next cell into n columns (rows), queued in order, and push the
// cell as clip rect (the caller pops it). n < 1 queues nothing.
void layout_split_columns(Context* ctx, int n);
void layout_split_rows(Context* ctx, int n);
// Columns of at least min_width; min_width <= 0 gives one full-width column
// and returns 1.
int32_t layout_adaptive_grid(Context* ctx, Unit min_width, Unit row_height);
bool layout_next_is_visible(Context* ctx, Unit margin_x, Unit margin_y);
Rect layout_peek_visible(Context* ctx);
Rect anchor_rect(Vec2i size, Rect rect, Anchor anchor, Vec2i offset);
Rect fit_rect_aspect(Rect rect, Crop_Mode mode, double aspect);

}  // namespace qui
