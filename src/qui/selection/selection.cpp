/*
 * Holds the parts of the selection logic that need no key type: hit tests, modifier checks and the
 * drag state machine, all worked out from the context's input for the current frame.
 */
#include "qui/selection/selection.h"

#include <algorithm>

namespace qui_selection {

size_t Entity_Hash::operator()(const graph::Entity_Ptr& e) const {
  return std::hash<const void*>{}(e.ptr) ^ (size_t(e.tag) * 0x9e3779b97f4a7c15ull);
}

bool rects_overlap(Rect a, Rect b) {
  // With a spanning x 0 to 10 and b starting at 10, 10 < 10 fails. An empty rectangle overlaps
  // nothing for the same reason.
  return std::max(a.x, b.x) < std::min(a.x + a.w, b.x + b.w) && std::max(a.y, b.y) < std::min(a.y + a.h, b.y + b.h);
}

qui::Modifier_Keys press_modifiers_now(const Context* ctx, qui::Modifier_Keys previous) {
  return ctx->io.mouse_pressed.has(qui::Mouse_Button::Left) ? ctx->io.modifiers : previous;
}

bool ctrl_only(const Context* ctx) { return ctx->io.modifiers == qui::Modifier_Keys{qui::Modifier_Key::Ctrl}; }

bool item_clicked(const Context* ctx) {
  const qui::Mouse_Buttons& pressed = ctx->io.mouse_pressed;
  return ctx->active_id == ctx->last_id &&
         (pressed.has(qui::Mouse_Button::Left) || pressed.has(qui::Mouse_Button::Right));
}

void update_drag_state(const Context* ctx, bool* changed, bool* dragging, bool* began) {
  const bool was_dragging = *dragging;
  if (*changed && !ctx->io.mouse_drag_protection) *dragging = true;
  // Runs after the start check, so a release in the same frame wins and `began` stays false.
  if (ctx->io.mouse_down != qui::Mouse_Buttons{qui::Mouse_Button::Left}) *changed = *dragging = false;
  *began = *dragging && !was_dragging;
}

qui::Vec2i drag_delta(const Context* ctx, bool began) {
  const qui::Io& io = ctx->io;
  if (!began) return io.mouse_delta;
  // Pressed at (100, 100) and now at (104, 103), the first frame moves by (4, 3).
  return {io.mouse_pos[0] - io.mouse_pressed_pos[0], io.mouse_pos[1] - io.mouse_pressed_pos[1]};
}

}  // namespace qui_selection
