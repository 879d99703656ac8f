/*
 * Turns integer rects, style colours and widget options into primitives in the renderer's draw
 * list. A drawing function first calls `open_window_command`, directly or through a helper, so
 * that what it adds lands at the depth of the window being built. Calls paint in order within a
 * window, so backgrounds must come before what lies on them. Functions that push a clip or a
 * colour pop it again before they return. The link curve skips the renderer's line helper and
 * writes its records and vertices itself.
 */
#include "qui/draw.h"

#include <algorithm>
#include <cmath>

namespace qui {

namespace qr = qui_renderer;
using qr::Vec2;

// Uses the z index of the innermost open window, or 0 outside any window. It must run before
// primitives are added, or they would join the command of whatever was drawn before.
void open_window_command(Context* ctx) {
  int32_t z = ctx->window_stack.empty() ? 0 : ctx->window_stack.back()->z_index;
  qr::add_draw_command_on_change(ctx->renderer.draw_list, z);
}

namespace {

Vec2 pos_of(Rect r) { return {float(r.x), float(r.y)}; }
Vec2 size_of(Rect r) { return {float(r.w), float(r.h)}; }

}  // namespace

// The first match wins, so the order matters: with both the right and the bottom option set, only
// the right corners are rounded. No_Round_Corners comes after the side options, but
// `corner_rounding` returns 0 for it in any case.
qr::Rounded_Corners corners_from_options(Widget_Opts opts) {
  using RC = qr::Rounded_Corner;
  if (opts.has(Widget_Opt::Round_Right_Corners_Only)) return {RC::Top_Right, RC::Bottom_Right};
  if (opts.has(Widget_Opt::Round_Left_Corners_Only)) return {RC::Top_Left, RC::Bottom_Left};
  if (opts.has(Widget_Opt::Round_Bottom_Corners_Only)) return {RC::Bottom_Right, RC::Bottom_Left};
  if (opts.has(Widget_Opt::Round_Top_Corners_Only)) return {RC::Top_Left, RC::Top_Right};
  if (opts.has(Widget_Opt::No_Round_Corners)) return {};
  return qr::ALL_CORNERS;
}

// Returns the radius as a fraction of half the shorter side, not in pixels: radius 6 on a 100 by
// 24 rect gives 6 / 24 * 2 = 0.5. At 1.0 the corners of a square meet in a circle.
float corner_rounding(const Context* ctx, Rect rect, Widget_Opts opts) {
  // An empty rect would divide by zero (NaN with a zero radius).
  if (rect.w <= 0 || rect.h <= 0 || opts.has(Widget_Opt::No_Round_Corners)) return 0;
  const Size_Id id = opts.has(Widget_Opt::Wide_Round_Corners) ? Size_Id::Corner_Radius2 : Size_Id::Corner_Radius;
  return float(ctx->style.sizes[size_t(id)]) / float(std::min(rect.w, rect.h)) * 2.0f;
}

void draw_widget_background(Context* ctx, Rect rect, Color color, Widget_Opts opts) {
  if (opts.has(Widget_Opt::No_Frame)) return;
  open_window_command(ctx);
  qr::add_rect_rounded(&ctx->renderer, color, corners_from_options(opts), pos_of(rect), size_of(rect),
                       corner_rounding(ctx, rect, opts));
}

void draw_rect(Context* ctx, Rect rect, Color color) {
  open_window_command(ctx);
  qr::add_rect(&ctx->renderer, color, pos_of(rect), size_of(rect));
}

void draw_line(Context* ctx, Vec2i p0, Vec2i p1, Color color) {
  open_window_command(ctx);
  // The width never drops below one pixel, even when the style scale is under 1.
  qr::add_line_aa(&ctx->renderer, color, {float(p0[0]), float(p0[1])}, {float(p1[0]), float(p1[1])},
                  float(std::max(1.0, ctx->style.scale)));
}

void draw_dashed_segment(Context* ctx, Vec2 p0, Vec2 p1, Color color, float thickness, float dash, float gap) {
  open_window_command(ctx);
  qr::add_dashed_line(&ctx->renderer, color, p0, p1, thickness, dash, gap);
}

void draw_dashed_line(Context* ctx, Rect r, Color color) {
  const float t = float(resolve_unit(ctx, 1)), dash = float(resolve_unit(ctx, 4));
  const float x = float(r.x), y = float(r.y), w = float(r.w), h = float(r.h);
  draw_dashed_segment(ctx, {x, y}, {x + w, y}, color, t, dash, t);
  draw_dashed_segment(ctx, {x, y + h}, {x + w, y + h}, color, t, dash, t);
  // The sides start and stop one thickness short of the corners, which the horizontal lines
  // already cover.
  draw_dashed_segment(ctx, {x, y + t}, {x, y + h - t}, color, t, dash, t);
  draw_dashed_segment(ctx, {x + w, y + t}, {x + w, y + h - t}, color, t, dash, t);
}

void draw_texture(Context* ctx, Rect rect, qr::Texture_Id texture, Color color, std::array<double, 2> uv0,
                  std::array<double, 2> uv1) {
  open_window_command(ctx);
  qr::add_rect_textured(&ctx->renderer, texture, color, pos_of(rect), size_of(rect),
                        {float(uv0[0]), float(uv0[1])}, {float(uv1[0]), float(uv1[1])});
}

void draw_rect_outline(Context* ctx, Rect r, Color color) {
  open_window_command(ctx);
  const float x = float(r.x), y = float(r.y), w = float(r.w), h = float(r.h);
  // The inner max keeps the upper bound from going below 0, as std::clamp needs ordered bounds. An
  // empty rect ends with t at 0 and draws nothing.
  const float t = std::clamp(float(ctx->style.scale), 0.0f, std::max(std::max(w, h), 0.0f));
  if (!(t > 0)) return;
  qr::Renderer* R = &ctx->renderer;
  // Each strip takes one corner and leaves the next to its neighbour, so a translucent colour is
  // not laid twice. For 10 by 6 with t 1, the top spans x 0 to 9, the right y 0 to 5, the bottom x
  // 1 to 10 and the left y 1 to 6.
  qr::add_rect(R, color, {x, y}, {w - t, t});
  qr::add_rect(R, color, {x + w - t, y}, {t, h - t});
  qr::add_rect(R, color, {x + t, y + h - t}, {w - t, t});
  qr::add_rect(R, color, {x, y + t}, {t, h - t});
}

void draw_rounded_rect(Context* ctx, Rect rect, Color color, Widget_Opts opts) {
  if (opts.has(Widget_Opt::No_Frame)) return;
  if (opts.has(Widget_Opt::No_Round_Corners)) {
    draw_rect_outline(ctx, rect, color);
    return;
  }
  open_window_command(ctx);
  qr::add_rect_rounded_outline(&ctx->renderer, color, corners_from_options(opts), pos_of(rect), size_of(rect),
                               corner_rounding(ctx, rect, opts), float(ctx->style.scale));
}

int32_t draw_text(Context* ctx, Vec2i pos, std::string_view text, Color color, Font_Id font) {
  open_window_command(ctx);
  // The advance is cut to whole pixels, so text continued from it starts on a whole pixel.
  return int32_t(qr::add_text(&ctx->renderer, ctx->style.font(font), text, color, {float(pos[0]), float(pos[1])}));
}

int32_t draw_text_highlighted(Context* ctx, Rect rect, std::string_view text, std::span<const Text_Range> ranges,
                              Widget_Opts opts) {
  push_color(ctx, Color_Id::Text,
             ctx->style.color(opts.has(Widget_Opt::No_Interact) ? Color_Id::Text_Dim : Color_Id::Text));
  const Vec2i start = align_text(ctx, rect, text, 0, Font_Id::Font, opts);
  qr::push_draw_clip_rect(&ctx->renderer, true, pos_of(rect), size_of(rect));
  const Color normal = ctx->style.color(Color_Id::Text);
  Vec2i pen = start;
  if (ranges.empty()) {
    pen[0] += draw_text(ctx, pen, text, normal, Font_Id::Font);
  } else {
    const Color highlight = ctx->style.color(Color_Id::Text_Highlight);
    size_t m = 0;
    // `m` is the end of the text drawn so far. Ranges must be ascending and disjoint, or
    // characters are drawn twice. With "open file" and the range 5 to 7, "open " is normal, "fi"
    // highlighted and "le" normal. Offsets past the text are clamped to its end.
    for (const Text_Range& r : ranges) {
      const size_t s = std::min(r.start, text.size()), e = std::clamp(r.end, s, text.size());
      if (m < s) pen[0] += draw_text(ctx, pen, text.substr(m, s - m), normal, Font_Id::Font);
      pen[0] += draw_text(ctx, pen, text.substr(s, e - s), highlight, Font_Id::Font_Bold);
      m = e;
    }
    if (m < text.size()) pen[0] += draw_text(ctx, pen, text.substr(m), normal, Font_Id::Font);
  }
  qr::pop_draw_clip_rect(&ctx->renderer);
  pop_color(ctx);
  return pen[0] - start[0];
}

void draw_widget_frame(Context* ctx, uint64_t id, Rect rect, Widget_Opts opts) {
  if (opts.has(Widget_Opt::No_Highlight)) return;
  open_window_command(ctx);
  qr::Renderer* R = &ctx->renderer;
  if (id == ctx->hover_id || id == ctx->active_id) draw_widget_background(ctx, rect, {255, 255, 255, 10}, opts);
  if (id == ctx->last_pressed_id) {
    // Full while the widget is active, then fades over a quarter second: 0.1 s after release t is
    // 0.6 and the alpha 6.
    const double t =
        id == ctx->active_id ? 1.0 : 1.0 - std::clamp((ctx->current_time - ctx->active_out_time) * 4.0, 0.0, 1.0);
    const Color color{255, 255, 255, uint8_t(t * 10)};
    push_clip_rect(ctx, rect, true, opts);
    double radius = std::max(rect.w, rect.h);
    // With a hand cursor the circle grows from the press point by three times the longer side per
    // second; otherwise it has its full size at once. The clip keeps it inside the widget.
    if (opts.has(Widget_Opt::Hand_Cursor)) radius *= (ctx->current_time - ctx->active_in_time) * 3;
    const float r = float(radius);
    const Vec2i press = ctx->io.mouse_pressed_pos;
    qr::add_rect_rounded(R, color, qr::ALL_CORNERS, {float(press[0]) - r, float(press[1]) - r}, {2 * r, 2 * r}, 1.0f);
    pop_clip_rect(ctx);
  }
}

void draw_texture_checkered(Context* ctx, Rect rect, qr::Texture* texture) {
  open_window_command(ctx);
  qr::Renderer* R = &ctx->renderer;
  const qr::Texture_Id id = R->backend->texture_reference(R->ctx, texture).id;  // 0 when the list is full
  push_clip_rect(ctx, {rect.x + 1, rect.y, rect.w - 2, rect.h}, true, {});
  // Drawn before the texture so that the board shows through its transparent parts. The squares
  // are a third of the rect's height.
  qr::add_checkerboard_rect(R, {0, 0, 0, 0}, {{204, 204, 204, 255}, {128, 128, 128, 255}}, pos_of(rect),
                            size_of(rect), float(rect.h) / 3.0f, {0, 0});
  pop_clip_rect(ctx);
  push_clip_rect(ctx, rect, true, {});
  qr::add_rect_textured(R, id, {255, 255, 255, 255}, pos_of(rect), size_of(rect), {0, 0}, {1, 1});
  pop_clip_rect(ctx);
}

std::array<Vec2i, 2> bezier_link_control_points(const Context* ctx, Vec2i p0, Vec2i p1) {
  const double s = ctx->style.scale;
  const double dy = double(p0[1] - p1[1]);
  // Level ends give g = 0 and a straight link; at scale 1 the bend reaches full strength from 100
  // pixels of height difference.
  const double fy = std::clamp(std::fabs(dy) * 0.01 / s, 0.0, 1.0);
  // Counts only when the end lies left of the start: at scale 1, 50 pixels back double the bend,
  // and 90 or more give 2.8 times.
  const double fx = std::clamp(double(p0[0] - p1[0]) * 0.02 / s, 0.0, 1.8);
  int32_t g = int32_t(double(resolve_unit(ctx, 30)) * (1 + fx) * fy);
  const double dx = double(p1[0] - p0[0]);
  const double d2 = dx * dx + dy * dy;
  // False when g is 0, so the division below never has a zero divisor.
  if (d2 < double(g) * double(g)) {
    // Short links bend less.
    const double h = std::sqrt(d2), u = h / double(g);
    g = int32_t((3 - 2 * u) * u * u * h + 0.5);
  }
  return {Vec2i{p0[0] + g, p0[1]}, Vec2i{p1[0] - g, p1[1]}};
}

void add_bezier_curve(Context* ctx, Vec2i p0, Vec2i p1, Color color, int32_t thickness) {
  if (color.a == 0) return;
  if (color.a < 255) {
    // Drawn opaque, darkened as over black, so overlapping segments show no seams.
    auto darken = [&](uint8_t c) { return uint8_t(std::clamp(std::round(c * color.a / 255.0), 0.0, 255.0)); };
    // For example, a channel of 200 at alpha 128 becomes 100.
    color = {darken(color.r), darken(color.g), darken(color.b), 255};
  }
  const auto [c0, c1] = bezier_link_control_points(ctx, p0, p1);
  open_window_command(ctx);
  qr::Draw_List* dl = ctx->renderer.draw_list;
  auto& path = dl->temp_path;
  path.clear();
  const Vec2 a{float(p0[0]), float(p0[1])}, b{float(c0[0]), float(c0[1])}, c{float(c1[0]), float(c1[1])},
      d{float(p1[0]), float(p1[1])};
  path.push_back(a);
  // The step of 1/32 is exact in a float, so the last t is exactly 1 and the curve ends on p1.
  for (int i = 1; i <= 32; i++) {
    const float t = float(i) * 0.03125f, u = 1 - t;
    const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    path.push_back({w0 * a.x + w1 * b.x + w2 * c.x + w3 * d.x, w0 * a.y + w1 * b.y + w2 * c.y + w3 * d.y});
  }
  if (path.size() < 2) return;
  const uint32_t segments = uint32_t(path.size() - 1);
  // Room for all records is checked before any vertices are reserved, so the curve is added whole
  // or not at all.
  if (!qr::primitive_fits(dl, segments * uint32_t(sizeof(qr::Prim_Line_AA)))) return;
  qr::Vertex* words = qr::reserve_vertex_words(dl, 6 * segments);
  if (!words) return;
  const float th = float(thickness * ctx->style.scale);
  const uint32_t clip = qr::current_clip_word(dl);
  for (uint32_t i = 0; i < segments; i++) {
    const qr::Prim_Line_AA rec{path[i].x, path[i].y, path[i + 1].x, path[i + 1].y, th, color, clip};
    qr::write_quad_vertices(words + 6 * i, qr::Prim_Kind::Line_AA,
                            qr::append_primitive_record(dl, &rec, sizeof(rec)));
  }
}

}  // namespace qui
