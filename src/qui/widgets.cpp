#include "qui/widgets.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"

namespace qui {

void label_with_divider(Context* ctx, std::string_view label, Widget_Opts opts) {
  const Rect r = layout_next(ctx, true);
  draw_text_clipped(ctx, r, label, ctx->style.color(Color_Id::Text), Font_Id::Font, opts);
  const int32_t d = ctx->style.size(Size_Id::Divider);
  draw_rect(ctx, {r.x, r.y + r.h - d, r.w, d}, ctx->style.color(Color_Id::Divider));
}

Widget_Result drag_number(Context* ctx, std::string_view label, double* value, double lo, double hi, double step,
                          Widget_Opts opts) {
  auto [id, rect, result] = next_widget(ctx, label, opts);
  Io& io = ctx->io;
  if (result.has(Widget_Result_Flag::Active_In)) io.active_in_value = {*value, *value};
  if (id == ctx->active_id && io.mouse_down.has(Mouse_Button::Left)) {
    const double per_pixel = io.modifiers == Modifier_Keys{Modifier_Key::Shift} ? 1.0 / 3000 : 1.0 / 300;
    double v = io.active_in_value[0] + double(io.mouse_pos[0] - io.mouse_pressed_pos[0]) * per_pixel;
    if (step > 0) v = std::round(v / step) * step;
    if (lo != hi) v = std::clamp(v, std::min(lo, hi), std::max(lo, hi));
    if (v != *value) {
      *value = v;
      result.add(Widget_Result_Flag::Change);
    }
    io.mouse_cursor = Mouse_Cursor::Horizontal_Resize;
  }
  const Color back = ctx->style.color(Color_Id::Widget);
  draw_rect(ctx, rect, back);
  draw_widget_frame(ctx, id, rect, opts);
  draw_text_clipped(ctx, rect, fmt::format("{:g}", *value), ctx->style.color(Color_Id::Text), Font_Id::Font,
                    opts | Widget_Opt::Text_Align_Center);
  return result;
}

}  // namespace qui
