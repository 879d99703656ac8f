#pragma once
// Drawing helpers of the toolkit: integer widget rects, style values and
// widget options turned into draw-list primitives, in the current window's
// z layer.
#include <span>
#include <string_view>

#include "qui/context.h"

namespace qui {

struct Text_Range {
  size_t start = 0, end = 0;  // byte offsets
};

// Starts a draw command at the current window's z index when the last one
// had another: everything a helper draws sorts with its window. Call it
// before drawing through the renderer directly.
void open_window_command(Context* ctx);

// The one corner rule of boxed widgets, frames, outlines and clips. Corners
// by the options, first match: right, left, bottom or top only, none with
// `No_Round_Corners`, else all four.
qui_renderer::Rounded_Corners corners_from_options(Widget_Opts opts);
// The primitive's rounding for a widget rect: radius / min(w, h) * 2, the
// radius 0 with `No_Round_Corners`, `Corner_Radius2` with
// `Wide_Round_Corners`, else `Corner_Radius`; 0 for an empty rect.
float corner_rounding(const Context* ctx, Rect rect, Widget_Opts opts);
// A boxed widget's background: one rounded rect by the corner rule above;
// nothing with `No_Frame`.
void draw_widget_background(Context* ctx, Rect rect, Color color, Widget_Opts opts);

void draw_rect(Context* ctx, Rect rect, Color color);
void draw_line(Context* ctx, Vec2i p0, Vec2i p1, Color color);
void draw_dashed_line(Context* ctx, Rect rect, Color color);
// One dashed line from p0 to p1 (pixels as reals).
void draw_dashed_segment(Context* ctx, qui_renderer::Vec2 p0, qui_renderer::Vec2 p1, Color color, float thickness,
                         float dash, float gap);
void draw_texture(Context* ctx, Rect rect, qui_renderer::Texture_Id texture, Color color,
                  std::array<double, 2> uv0, std::array<double, 2> uv1);
void draw_rect_outline(Context* ctx, Rect rect, Color color);
void draw_rounded_rect(Context* ctx, Rect rect, Color color, Widget_Opts opts);
int32_t draw_text(Context* ctx, Vec2i pos, std::string_view text, Color color, Font_Id font);
int32_t draw_text_highlighted(Context* ctx, Rect rect, std::string_view text, std::span<const Text_Range> ranges,
                              Widget_Opts opts);
void draw_widget_frame(Context* ctx, uint64_t id, Rect rect, Widget_Opts opts);
void draw_texture_checkered(Context* ctx, Rect rect, qui_renderer::Texture* texture);
void add_bezier_curve(Context* ctx, Vec2i p0, Vec2i p1, Color color, int32_t thickness);
std::array<Vec2i, 2> bezier_link_control_points(const Context* ctx, Vec2i p0, Vec2i p1);

}  // namespace qui
