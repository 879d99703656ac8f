#include "flamelux2/ui_capture_preview.h"

#include "qui/icons.h"
#include "qui/layout.h"

namespace flamelux2 {

void empty_view_panel(qui::Context* ctx, std::string_view icon) {
  const qui::Rect body = qui::current_layout(ctx).body;
  const int32_t w = qui::resolve_unit(ctx, qui::Unit(490)), h = qui::resolve_unit(ctx, qui::Unit(130));
  qui::layout_queue_rect(ctx, {body.x + (body.w - w) / 2, body.y + (body.h - h) / 2, w, h});
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  const qui::Unit widths[] = {qui::Unit(162), qui::Unit(0)};
  const qui::Unit heights[] = {qui::Unit(0)};
  qui::layout_row(ctx, widths, heights, true);
  // An id no widget has: the icon shows its normal state.
  qui::draw_widget_icon(ctx, uint64_t(-1), qui::layout_next(ctx), icon, {});
  const qui::Rect text = qui::layout_next(ctx);
  qui::pop_layout(ctx);
  qui::layout_queue_rect(ctx, text);
}

}  // namespace flamelux2
