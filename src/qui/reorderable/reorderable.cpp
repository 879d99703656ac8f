/*
 * Tracks the dragging of items in a vertical list that is laid out again each frame. The state is
 * kept under the id scope that begin_reorderable pushes, so the three calls must come in order
 * within that scope. Slot, count and marker start afresh each frame, while the dragged index lasts
 * until the button is up. The closing call runs the item test once more on a very tall rectangle,
 * which supplies the slot after the last item.
 */
#include "qui/reorderable/reorderable.h"

#include "qui/draw.h"

namespace qui_reorderable {

namespace {

// The list's state in the id scope on top of the stack (the one
// `begin_reorderable` pushed); `last_id` is left alone.
Reorderable_Context* state(Context* ctx) {
  const uint64_t id = qui::hash_label(ctx->id_stack.empty() ? qui::ID_SEED : ctx->id_stack.back(),
                                      "#reorderable_context");
  auto [object, found] = qui::get_state_object_by_id<Reorderable_Context>(ctx, id);
  if (!found) object->dragged = -1;
  return object;
}

int32_t spacing_y(const Context* ctx) { return ctx->style.sizes[size_t(qui::Size_Id::Spacing_Y)]; }

}  // namespace

void begin_reorderable(Context* ctx, std::string_view label, Rect list) {
  qui::push_id_raw(ctx, label);
  Reorderable_Context* s = state(ctx);
  s->target = -1;
  s->count = 0;
  s->marker = {list.x, list.y, list.w, 0};
}

void reorderable_item(Context* ctx) {
  Reorderable_Context* s = state(ctx);
  const Rect r = ctx->last_rect;
  const int64_t i = s->count;
  if (ctx->io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left} && qui::is_mouse_over(ctx, r))
    s->dragged = i;
  // The first item whose middle lies below the pointer wins: with 20-pixel items at 0, 20 and 40,
  // a pointer at 25 gives slot 1.
  if (s->dragged >= 0 && s->target < 0 && ctx->io.mouse_pos[1] < r.y + r.h / 2) {
    s->target = i;
    const int32_t m = qui::resolve_unit(ctx, 2);
    s->marker.h = m;
    s->marker.y = r.y - m / 2 - spacing_y(ctx) / 2;
  }
  s->count += 1;
}

Reorder_Result end_reorderable(Context* ctx) {
  Rect& last = ctx->last_rect;
  last.y += spacing_y(ctx) + last.h;
  last.h = 1000000;
  reorderable_item(ctx);
  Reorderable_Context* s = state(ctx);
  // Dropping item 1 at slot 1 or 2 leaves the order as it was. With no drag both values are -1, so
  // no marker is drawn.
  if (s->target != s->dragged && s->target != s->dragged + 1)
    qui::draw_rect(ctx, s->marker, ctx->style.color(qui::Color_Id::Accent));
  qui::pop_id(ctx);

  Reorder_Result r;
  if (ctx->io.mouse_down.has(qui::Mouse_Button::Left)) return r;
  // A pointer far below even the closing item targets no slot: no move.
  if (s->dragged >= 0 && s->dragged < s->count - 1 && s->target >= 0 && s->target != s->dragged &&
      s->target != s->dragged + 1)
    r = {true, s->dragged, s->target};
  s->dragged = -1;
  return r;
}

}  // namespace qui_reorderable
