#include "qui/value_curve/value_curve.h"

#include <cstdio>
#include <string>

#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"

namespace qui_value_curve {

using namespace qui;

namespace {

std::string axis_label(const Ruler_Axis& axis, double t) {
  char buf[64];
  const std::string format(axis.format);
  std::snprintf(buf, sizeof buf, format.c_str(), axis.min + (axis.max - axis.min) * t);
  return buf;
}

}  // namespace

void value_axis_ruler(Context* ctx, Rect rect, Ruler_Axis x_axis, Ruler_Axis y_axis) {
  const Color dim = ctx->style.color(Color_Id::Dimmer);
  const int32_t tick = resolve_unit(ctx, 3);
  for (int i = 0; i <= 4; ++i) {
    const double t = i / 4.0;
    const int32_t x = rect.x + int32_t(t * rect.w);
    const int32_t y = rect.y + rect.h - int32_t(t * rect.h);
    draw_rect(ctx, {x, rect.y + rect.h, 1, tick}, dim);
    draw_rect(ctx, {rect.x - tick, y, tick, 1}, dim);
    draw_text(ctx, {x, rect.y + rect.h + tick}, axis_label(x_axis, t), dim, Font_Id::Font_Small);
    draw_text(ctx, {rect.x + tick, y}, axis_label(y_axis, t), dim, Font_Id::Font_Small);
  }
}

void curve_data_editor(Context* ctx, std::string_view label, curve::Key_Array* keys, Color color) {
  push_id_raw(ctx, label);
  const Rect r = layout_next(ctx, true);
  draw_widget_background(ctx, r, ctx->style.color(Color_Id::Background4), {});
  auto point = [&](const curve::Key* k) {
    return Vec2i{r.x + int32_t(k->position * r.w), r.y + int32_t((1 - k->value) * r.h)};
  };
  for (size_t i = 0; i < keys->size(); ++i) {
    const Vec2i p = point((*keys)[i]);
    if (i > 0) draw_line(ctx, point((*keys)[i - 1]), p, color);
    const int32_t s = resolve_unit(ctx, 3);
    draw_rect(ctx, {p[0] - s, p[1] - s, 2 * s, 2 * s}, color);
  }
  pop_id(ctx);
}

}  // namespace qui_value_curve
