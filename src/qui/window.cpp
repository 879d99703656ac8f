/*
 * Runs the windows, popups, tooltips and scrolling panels of an immediate-mode GUI, keeping their
 * state in the context from one frame to the next. A window is a frame around one panel: beginning
 * it settles place, size and interaction, draws the chrome and opens the panel, and ending it
 * measures the content and pops what was pushed. Sizes, scroll ranges and the window under the
 * pointer therefore come from what an earlier pass measured or recorded. Popups and tooltips are
 * content-sized windows with extra placement rules. Each begin that returned true needs its
 * matching end, in nested order.
 */
#include "qui/window.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "qui/common.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"

namespace qui {

namespace qr = qui_renderer;
using R = Widget_Result_Flag;

namespace {

constexpr Rect WHOLE_SCREEN{0, 0, 100000, 100000};

int32_t size_of(const Context* ctx, Size_Id id) { return ctx->style.sizes[size_t(id)]; }

// Left and top edges are inside, right and bottom edges outside, so rects that touch never both
// claim a point: with x 0 and w 10, 9 is in and 10 is out. A rect with no width or height contains
// nothing.
bool point_in(Rect r, Vec2i p) { return r.x <= p[0] && p[0] < r.x + r.w && r.y <= p[1] && p[1] < r.y + r.h; }

void push_draw_clip(Context* ctx, Rect r) {
  qr::push_draw_clip_rect(&ctx->renderer, false, {float(r.x), float(r.y)}, {float(r.w), float(r.h)});
}
void pop_draw_clip(Context* ctx) { qr::pop_draw_clip_rect(&ctx->renderer); }

constexpr uint32_t SHADOW_TEXTURE = uint32_t(Texture_Id::Shadow);

// Eight quads of the shadow texture around `inner`, (1, 1) touching it.
void draw_window_shadow(Context* ctx, Rect in, int32_t s, Color tint) {
  const int32_t X = in.x, Y = in.y, W = in.w, H = in.h;
  struct Quad {
    Rect r;
    std::array<double, 2> uv0, uv1;
  };
  // The first four quads are the corners and the last four the sides. Mirrored uv pairs let one
  // corner image serve all four corners, while a side keeps one uv coordinate at 1 along its
  // length, so the same edge texels are stretched over W or H.
  const Quad quads[] = {
      {{X - s, Y - s, s, s}, {0, 0}, {1, 1}}, {{X + W, Y - s, s, s}, {1, 0}, {0, 1}},
      {{X - s, Y + H, s, s}, {0, 1}, {1, 0}}, {{X + W, Y + H, s, s}, {1, 1}, {0, 0}},
      {{X, Y - s, W, s}, {1, 0}, {1, 1}},     {{X, Y + H, W, s}, {1, 1}, {1, 0}},
      {{X - s, Y, s, H}, {0, 1}, {1, 1}},     {{X + W, Y, s, H}, {1, 1}, {0, 1}},
  };
  for (const Quad& q : quads) draw_texture(ctx, q.r, SHADOW_TEXTURE, tint, q.uv0, q.uv1);
}

}  // namespace

// ---------------------------------------------------------------- windows

Window* get_window_by_id(Context* ctx, uint64_t id, Widget_Opts opts) {
  auto it = ctx->window_state.find(id);
  if (it != ctx->window_state.end()) return it->second;
  // With Closed this is a pure lookup: an id that has no window yet gives null and creates
  // nothing. Without it the result is never null, because a missing window is built below, open
  // and in front.
  if (opts.has(Widget_Opt::Closed)) return nullptr;
  auto* w = static_cast<Window*>(arena_alloc(ctx, sizeof(Window), alignof(Window)));
  // The arena hands out raw bytes, so the object is constructed in place. The map keeps only the
  // pointer, which is why the same window state comes back for this id in later frames.
  new (w) Window();
  ctx->top_z_index += 1;
  w->z_index = ctx->top_z_index;
  w->open = true;
  ctx->window_state.emplace(id, w);
  return w;
}

Window* get_window(Context* ctx, std::string_view label, Widget_Opts opts) {
  return get_window_by_id(ctx, get_id(ctx, label), opts);
}

bool begin_window(Context* ctx, std::string_view label, Rect rect, Widget_Opts opts) {
  Io& io = ctx->io;
  Style& st = ctx->style;
  // 1.
  const uint64_t id = get_id(ctx, label);
  Window* w = get_window_by_id(ctx, id, opts);
  // Nothing has been pushed at this point, so a caller that gets false must not call end_window.
  if (!w || !w->open) return false;
  // 2, 3.
  w->popup = opts.has(Widget_Opt::Popup);
  // A window begun inside a dialog counts as a dialog too, since the innermost window on the stack
  // passes the flag on.
  w->dialog = opts.has(Widget_Opt::Dialog) || (!ctx->window_stack.empty() && ctx->window_stack.back()->dialog);
  // A window never begun starts a showing too (even in the very first frame).
  const bool new_showing = w->last_update_frame == 0 || ctx->current_frame - w->last_update_frame >= 2;
  // A gap of two frames or more means the window was away: last begun in frame 10, it goes on in
  // 11 but starts a new showing in 12. That restarts the fades timed from open_time, and a
  // content-sized window forgets its old size so that it is measured afresh.
  if (new_showing) {
    w->open_time = ctx->current_time;
    if (opts.has(Widget_Opt::Size_To_Content)) {
      w->rect.w = w->rect.h = 0;
      w->panel.content_size = {0, 0};
    }
  }
  w->last_update_frame = ctx->current_frame;
  // 4. A popup opened in this frame was placed at the new scale already.
  if (w->last_scale == 0) w->last_scale = st.scale;
  if (st.scale != w->last_scale && !(w->popup && w->open_time == ctx->current_time)) {
    // Position and size both follow a change of scale. Going from 1.0 to 1.5, a rect of 100, 40,
    // 200, 300 becomes 150, 60, 300, 450.
    const double f = st.scale / w->last_scale;
    w->rect = {int32_t(w->rect.x * f), int32_t(w->rect.y * f), int32_t(w->rect.w * f), int32_t(w->rect.h * f)};
  }
  w->last_scale = st.scale;
  // 5, 6.
  if (!opts.has(Widget_Opt::Size_To_Content) && w->rect.w + w->rect.h == 0) w->rect = rect;
  // A content-sized window has no width until its content was measured. Anchoring it earlier would
  // place an empty rect, so the request stays pending until the width is known.
  if (w->pending_position && (!opts.has(Widget_Opt::Size_To_Content) || w->rect.w != 0)) {
    const Rect placed = anchor_rect({w->rect.w, w->rect.h}, {0, 0, io.window_size[0], io.window_size[1]},
                                    w->pending_anchor, w->pending_offset);
    w->rect.x = placed.x, w->rect.y = placed.y;
    w->pending_position = false;
  }
  Rect& r = w->rect;
  // 7. Keep on screen (a window being dragged may leave it until released).
  const Rect b = ctx->window_bounds;
  if ((opts.has(Widget_Opt::No_Title) || io.mouse_down.empty()) && r.w < b.w && r.h < b.h) {
    // With bounds starting at 0 and 800 wide, a 200 wide window is held to x from 0 to 600. A
    // window as large as the bounds in either direction skips this, as there would be no room to
    // move it in.
    r.x = std::min(std::max(r.x, b.x), b.x + b.w - r.w);
    r.y = std::min(std::max(r.y, b.y), b.y + b.h - r.h);
  }
  // 8. Modal dimmer.
  if (opts.has(Widget_Opt::Modal)) {
    // The dimmer has to cover everything, so it is drawn under a clip of its own rather than the
    // one in force around this call.
    push_draw_clip(ctx, WHOLE_SCREEN);
    Color c = st.color(Color_Id::Modal_Background);
    // The dimmer fades in over 0.15 s: at 0.075 s it has half its alpha, and min holds it at full
    // from then on.
    c.a = uint8_t(double(c.a) * std::min(1.0, (ctx->current_time - w->open_time) / 0.15));
    ctx->window_stack.push_back(w);  // the dimmer sorts with the window
    draw_rect(ctx, {0, 0, 100000, 100000}, c);
    ctx->window_stack.pop_back();
    pop_draw_clip(ctx);
    ctx->modal_window_active = true;
    // A modal window takes the front again whenever another window has been raised above it. If it
    // is in front already, the counter is left alone.
    if (w->z_index != ctx->top_z_index) {
      ctx->top_z_index += 1;
      w->z_index = ctx->top_z_index;
    }
  }
  // 9.
  ctx->window_stack.push_back(w);
  // This clip serves only the title bar and grip interaction and is popped at step 12. The
  // window's lasting clip is pushed later, once dragging and resizing have settled r, so the
  // content is clipped to the rect it is drawn in.
  push_clip_rect(ctx, r, opts.has(Widget_Opt::Clip_To_Parent), {Widget_Opt::No_Round_Corners});
  // 10. Title bar drag.
  if (!opts.has(Widget_Opt::No_Title)) {
    // The close button is no part of the handle: a press there is the
    // button's, even one that comes with the pointer's arrival.
    const uint64_t title_id = hash_label(id, "#window-title");
    const int32_t th = size_of(ctx, Size_Id::Title_Height);
    const int32_t handle_w = opts.has(Widget_Opt::No_Close) ? r.w : r.w - th;
    update_widget_interaction(ctx, title_id, {r.x, r.y, handle_w, th}, {});
    // r refers to the stored rect, so the move is kept for later frames and everything drawn from
    // here on uses the new place. The keep-on-screen step has already run, so it sees this move in
    // the next frame at the earliest.
    if (!opts.has(Widget_Opt::No_Move) && ctx->active_id == title_id) {
      const Vec2i d = drag_delta(ctx);
      r.x += d[0];
      r.y += d[1];
    }
  }
  // 11. Resize grip.
  const int32_t g = resolve_unit(ctx, 16);
  // The grip is centred on the bottom right corner, half of it outside the window. For a 400 by
  // 300 window at 0, 0 and a g of 16 it is 392, 292, 16, 16.
  const Rect grip{r.x + r.w - g / 2, r.y + r.h - g / 2, g, g};
  if (opts.has(Widget_Opt::Resizable)) {
    const uint64_t grip_id = hash_label(id, "#window-resizer");
    // Half of the grip lies beyond the window's clip and could not be hit there, so its
    // interaction runs under a clip of the whole screen.
    push_clip_rect(ctx, WHOLE_SCREEN, false, {Widget_Opt::No_Round_Corners});
    const Widget_Result res = update_widget_interaction(ctx, grip_id, grip, {Widget_Opt::Priority});
    // The size at the moment of the press is the base for the whole drag. Each frame computes base
    // plus total pointer travel, so holding the minimum size loses nothing: the edge meets the
    // pointer again when it comes back.
    if (res.has(R::Active_In)) io.active_in_value = {double(r.w), double(r.h)};
    if (ctx->hover_id == grip_id || ctx->active_id == grip_id) io.mouse_cursor = Mouse_Cursor::Nwse_Resize;
    if (ctx->active_id == grip_id) {
      r.w = std::max(resolve_unit(ctx, 180),
                     int32_t(io.active_in_value[0] + io.mouse_pos[0] - io.mouse_pressed_pos[0]));
      r.h = std::max(resolve_unit(ctx, 120),
                     int32_t(io.active_in_value[1] + io.mouse_pos[1] - io.mouse_pressed_pos[1]));
    }
    pop_clip_rect(ctx);
  }
  // 12.
  pop_clip_rect(ctx);
  // 13. Shadow, growing in over the first 0.2 s.
  if (!opts.has(Widget_Opt::No_Frame) && !opts.has(Widget_Opt::No_Shadow) && r.w != 0 && r.h != 0) {
    // At 0.1 s a is 0.5 and f about 0.87, which gives a 34 unit shadow with alpha 78. It starts at
    // f 0.3, with 12 units and alpha 27, and ends at 40 and 90.
    const double a = std::clamp(5 * (ctx->current_time - w->open_time), 0.0, 1.0);
    const double f = 0.3 + 0.7 * std::pow(a, 0.3);
    const int32_t s = resolve_unit(ctx, int32_t(40 * f));
    const int32_t k = size_of(ctx, Size_Id::Corner_Radius2);
    push_draw_clip(ctx, WHOLE_SCREEN);
    // The shadow is fitted around a rect pulled in by the corner radius, so that it reaches under
    // the rounded corners instead of leaving gaps beside them.
    draw_window_shadow(ctx, {r.x + k, r.y + k, r.w - 2 * k, r.h - 2 * k}, s, {255, 255, 255, uint8_t(int(90 * f))});
    pop_draw_clip(ctx);
  }
  // 14. Tail.
  if (r.w > 0) {
    const int32_t one = resolve_unit(ctx, 1);
    std::optional<Vec2i> at;
    if (opts.has(Widget_Opt::Tail_Top))
      at = Vec2i{r.x + r.w / 2, r.y + one};
    else if (opts.has(Widget_Opt::Tail_Bottom))
      at = Vec2i{r.x + r.w / 2, r.y + r.h - one};
    else if (opts.has(Widget_Opt::Tail_Left))
      at = Vec2i{r.x + one, r.y + r.h / 2};
    else if (opts.has(Widget_Opt::Tail_Right))
      at = Vec2i{r.x + r.w - one, r.y + r.h / 2};
    if (at) {
      // The tail is centred on an edge of the window and sticks out of it, so it needs the wide
      // clip. If several tail flags are given, the first in the order top, bottom, left, right
      // decides.
      push_draw_clip(ctx, WHOLE_SCREEN);
      draw_icon(ctx, {(*at)[0], (*at)[1], 0, 0}, "keyframe_active", st.color(Color_Id::Background));
      pop_draw_clip(ctx);
    }
  }
  // 15. The window's own clip, until end_window.
  push_clip_rect(ctx, r, opts.has(Widget_Opt::Clip_To_Parent), opts);
  // 16. The window's place among those drawn, for the next frame's hover
  // window; its rect and z index are taken again in `end_window`.
  ctx->drawn_windows.push_back({w, r, opts.has(Widget_Opt::Resizable) ? g : 0, w->z_index,
                                opts.has(Widget_Opt::Modal), opts.has(Widget_Opt::Popup),
                                !opts.has(Widget_Opt::No_Title) && !opts.has(Widget_Opt::No_Close),
                                opts.has(Widget_Opt::No_Interact)});
  // 17.
  if (!opts.has(Widget_Opt::No_Frame)) draw_rect(ctx, r, st.color(Color_Id::Background));
  // 18-20. Title bar.
  push_size(ctx, Size_Id::Padding_X, Size_Id::Title_Padding_X);
  // content starts as the whole window and loses the title bar below. What is left becomes the
  // rect of the panel.
  Rect content = r;
  if (!opts.has(Widget_Opt::No_Title)) {
    const int32_t th = size_of(ctx, Size_Id::Title_Height);
    draw_rect(ctx, {r.x, r.y, r.w, th}, st.color(Color_Id::Background2));
    push_size(ctx, Size_Id::Padding_X, 12);
    draw_text_clipped(ctx, {r.x, r.y, r.w - th, th}, label, st.color(Color_Id::Text), Font_Id::Font, {});
    pop_size(ctx);
    const int32_t d = size_of(ctx, Size_Id::Divider);
    draw_rect(ctx, {r.x, r.y + th - d, r.w, d}, st.color(Color_Id::Divider));
    if (!opts.has(Widget_Opt::No_Close)) {
      const uint64_t close_id = hash_label(id, "#close");
      const Rect cr{r.x + r.w - th, r.y, th, th};
      // Closing takes effect on release. The window is still drawn to its end in this frame and
      // this call still returns true, so end_window is due as usual; the next begin_window returns
      // false.
      if (update_widget_interaction(ctx, close_id, cr, {Widget_Opt::Hand_Cursor}).has(R::Left_Released))
        w->open = false;
      draw_widget_icon(ctx, close_id, cr, "close", {});
    }
    content.y += th;
    content.h -= th;
  }
  pop_size(ctx);
  // 21. Popup closing: a press outside closes it and the popups it came from.
  bool closing = !w->open;
  const bool pressed = !io.mouse_pressed.empty();
  if (opts.has(Widget_Opt::Popup) && pressed) {
    // hover_window was chosen from the drawn windows, so a press on any other window counts as
    // outside. A modal popup is the hover window even for presses beyond its rect, hence the
    // second test against the rect itself.
    if (w != ctx->hover_window)
      closing = true;
    else if (opts.has(Widget_Opt::Modal) && !point_in(r, io.mouse_pressed_pos))
      closing = true;
  }
  // The stack holds this window and those it was begun inside, so closing a sub-menu closes the
  // popups that led to it, and an open one keeps them open.
  for (Window* sw : ctx->window_stack)
    if (sw->popup) sw->open = !closing;
  // A parent menu begun earlier in this frame saw the press outside itself and marked itself
  // closed. When the press was really in this nested window, the whole chain is opened again.
  if (w->open && pressed && w == ctx->hover_window)
    for (Window* sw : ctx->window_stack)
      if (sw->popup) sw->open = true;
  // 22.
  begin_panel_raw(ctx, &w->panel, id, content, opts | Widget_Opt::No_Frame);
  // 23. Content sizing, from the size measured in the previous frame.
  if (opts.has(Widget_Opt::Size_To_Content)) {
    const Panel& p = w->panel;
    if (p.content_size[0] != 0 || p.content_size[1] != 0) {
      const Rect body = current_layout(ctx).body;
      const Vec2i drawn{r.w, r.h};
      // Only the difference between content and body is applied, which preserves title bar and
      // padding. A window 200 wide with a body of 180 and content of 150 becomes 170.
      r.w += p.content_size[0] - body.w;
      // The height stops at that of the bounds. begin_panel_raw tests for that same height and
      // turns on scrolling for a content-sized window that reached it.
      r.h = std::min(ctx->window_bounds.h, r.h + p.content_size[1] - body.h);
      // The frame after the opening was clipped and drawn at the size before
      // this one: the window shows whole only in the next frame.
      if (w->begun_unsized && (r.w != drawn[0] || r.h != drawn[1])) ctx->window_not_drawn_whole = true;
    }
    const Unit widths[] = {Unit(125)};
    layout_row(ctx, widths, {}, true);
  }
  // Remembers that this frame began with no usable size. end_window then knows that content
  // measured only now was not shown whole.
  w->begun_unsized = opts.has(Widget_Opt::Size_To_Content) && (r.w == 0 || r.h == 0);
  return true;
}

void end_window(Context* ctx) {
  qts::ensure(!ctx->window_stack.empty(), "end_window without a window");
  Window* w = ctx->window_stack.back();
  // The panel goes first, since its clip lies on top of the window's. The pop_clip_rect after it
  // belongs to step 15 of begin_window.
  end_panel(ctx, {});
  ctx->window_stack.pop_back();
  pop_clip_rect(ctx);
  const Vec2i measured = w->panel.content_size;
  if (w->begun_unsized && (measured[0] != 0 || measured[1] != 0)) ctx->window_not_drawn_whole = true;
  // The window as it leaves the frame: a content-sized one has only now taken
  // the size of its content, a sub-menu was placed beside its row after it
  // began, and one raised while drawn drew its content in front. Its record
  // is the last one of it (windows begun inside it end before it).
  for (auto d = ctx->drawn_windows.rbegin(); d != ctx->drawn_windows.rend(); ++d) {
    if (d->window != w) continue;
    d->rect = w->rect;
    d->z_index = w->z_index;
    break;
  }
}

// Only finds the window and leaves closing it to the caller. The keys must be exactly Escape with
// no modifier held, and windows already closed in this frame are passed over.
Window* window_closed_by_escape(const Context* ctx) {
  const Io& io = ctx->io;
  // A widget holding the keys (a text box being edited) takes the Escape.
  if (io.key_pressed != Keys{Key::Escape} || !io.modifiers.empty() || ctx->active_id != 0) return nullptr;
  const Drawn_Window* front = nullptr;
  const Drawn_Window* front_popup = nullptr;
  for (const Drawn_Window& d : ctx->drawn_windows) {
    if (!d.window->open) continue;
    // A modal window (a question, a palette) answers Escape itself.
    if (d.modal) return nullptr;
    // Popups and closable windows are tracked separately because a popup wins even over a closable
    // window with a higher z index. Both are picked by z index, not by drawing order.
    if (d.popup && (!front_popup || front_popup->z_index < d.z_index)) front_popup = &d;
    if (d.closable && (!front || front->z_index < d.z_index)) front = &d;
  }
  // An open list or menu goes first, the innermost (front-most) of them: the
  // window it was opened in stays.
  if (front_popup) return front_popup->window;
  return front ? front->window : nullptr;
}

Window* window_under_pointer(const Context* ctx) {
  const Vec2i p = ctx->io.mouse_pos;
  const Drawn_Window* found = nullptr;
  for (const Drawn_Window& d : ctx->drawn_windows) {
    // A window closed since it was drawn (a chosen menu row, a press outside
    // a popup) is no longer there to be pointed at.
    if (!d.window->open || d.pointer_through) continue;
    const Rect& r = d.rect;
    // The same rect as the resize grip in begin_window, so the half outside the window still
    // counts as the window. Windows that cannot be resized recorded a grip of 0, which contains no
    // point.
    const Rect grip{r.x + r.w - d.grip / 2, r.y + r.h - d.grip / 2, d.grip, d.grip};
    if (!d.modal && !point_in(r, p) && !point_in(grip, p)) continue;
    // A modal window replaces whatever was found before it, and a later one replaces it only with
    // a higher z index or by being modal too. On equal z index the earlier record stays;
    // finish_drag_region relies on the same order.
    if (!found || d.modal || found->z_index < d.z_index) found = &d;
  }
  return found ? found->window : nullptr;
}

namespace {

Rect intersection(Rect a, Rect b) {
  const int32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  // Rects that do not overlap give a size of 0 instead of a negative one. 0 to 10 and 20 to 30
  // yield x 20 and w 0.
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

Window* current_window(const Context* ctx) { return ctx->window_stack.empty() ? nullptr : ctx->window_stack.back(); }

}  // namespace

// Starts collecting the area that drags the whole application window, cut to what is visible.
// Widgets recorded until end_drag_region become holes in it, and finish_drag_region publishes the
// result. A second call in the same frame discards the first region.
void begin_drag_region(Context* ctx, Rect rect) {
  if (!ctx->clip_stack.empty()) rect = intersection(rect, ctx->clip_stack.back());
  ctx->drawing_drag_region = {rect, {}};
  ctx->drag_region_window = current_window(ctx);
  ctx->drag_region_begun = true;
  ctx->drag_region_recording = true;
}

void end_drag_region(Context* ctx) { ctx->drag_region_recording = false; }

void record_drag_region_widget(Context* ctx, Rect rect) {
  // Widgets of a popup or other window begun inside the region are skipped. Such windows are cut
  // out whole in finish_drag_region instead.
  if (!ctx->drag_region_recording || current_window(ctx) != ctx->drag_region_window) return;
  if (!ctx->clip_stack.empty()) rect = intersection(rect, ctx->clip_stack.back());
  Drag_Region& region = ctx->drawing_drag_region;
  rect = intersection(rect, region.rect);
  // The rect is now cut to the region, so a widget that is clipped away or lies outside leaves no
  // hole.
  if (rect.w > 0 && rect.h > 0) region.holes.push_back(rect);
}

// Must run after the frame's windows have ended, because it compares their final rects and z
// indices. Exchanging the collected state with empty values means a frame that begins no region
// publishes an empty one, rather than keeping the last.
void finish_drag_region(Context* ctx) {
  Drag_Region region = std::exchange(ctx->drawing_drag_region, {});
  const Window* own = std::exchange(ctx->drag_region_window, nullptr);
  const bool begun = std::exchange(ctx->drag_region_begun, false);
  ctx->drag_region_recording = false;
  if (!begun) region = {};
  // The windows the next frame finds in front of the region's at a point
  // (as `window_under_pointer` picks them) cover it there; a modal one
  // covers it all.
  const Drawn_Window* own_record = nullptr;
  // A window can have more than one record in a frame; the last one stands for it. If the region
  // was begun outside any window, own_record stays null and each open window that takes the
  // pointer counts as in front.
  for (const Drawn_Window& d : ctx->drawn_windows)
    if (d.window == own) own_record = &d;
  for (const Drawn_Window& d : ctx->drawn_windows) {
    if (&d == own_record || d.window == own || !d.window->open || d.pointer_through) continue;
    if (d.modal) {
      region = {};
      break;
    }
    // On equal z index the earlier record is in front, matching the strict comparison in
    // window_under_pointer.
    const bool in_front = own_record == nullptr || own_record->z_index < d.z_index ||
                          (own_record->z_index == d.z_index && &d < own_record);
    if (!in_front) continue;
    region.holes.push_back(d.rect);
    if (d.grip > 0)
      region.holes.push_back({d.rect.x + d.rect.w - d.grip / 2, d.rect.y + d.rect.h - d.grip / 2, d.grip, d.grip});
  }
  ctx->drag_region = std::move(region);
}

// Reads the published region, not the one being collected, so it can be asked at any time between
// frames. A point is in when it lies in the region and in none of its holes.
bool in_drag_region(const Context* ctx, Vec2i point) {
  const Drag_Region& region = ctx->drag_region;
  if (!point_in(region.rect, point)) return false;
  return std::none_of(region.holes.begin(), region.holes.end(), [&](const Rect& r) { return point_in(r, point); });
}

// Creates the window if needed, raises it and puts it at the pointer with no size. Clearing the
// measured content makes the first frame take its size from the new content. begin_popup draws it
// under the same name.
void open_popup(Context* ctx, std::string_view name) {
  Window* w = get_window(ctx, name, {});
  ctx->top_z_index += 1;
  w->z_index = ctx->top_z_index;
  w->open = true;
  w->rect = {ctx->io.mouse_pos[0], ctx->io.mouse_pos[1], 0, 0};
  w->panel.content_size = {0, 0};
  // Under the press that opened it for the rest of this frame, so the popup
  // rule of `begin_window` does not close it at once.
  if (!ctx->io.mouse_pressed.empty()) ctx->hover_window = w;
}

bool begin_popup(Context* ctx, std::string_view name) {
  // Closed keeps begin_popup from creating a window, so it returns false until open_popup has been
  // called for the name.
  const bool open = begin_window(ctx, name, {0, 0, 0, 0},
                                 {Widget_Opt::No_Title, Widget_Opt::Size_To_Content, Widget_Opt::No_Content_Padding,
                                  Widget_Opt::Closed, Widget_Opt::Popup});
  if (open) {
    // Removes the gaps between menu rows. end_popup pops this size, so its open argument must be
    // the value begin_popup returned.
    push_size(ctx, Size_Id::Spacing_Y, 0);
    const Unit widths[] = {Unit(Size_Id::Width)};
    const Unit heights[] = {Unit(Size_Id::Menu_Item_Height)};
    layout_row(ctx, widths, heights, true);
  }
  return open;
}

void end_popup(Context* ctx, bool open) {
  if (!open) return;
  pop_size(ctx);
  end_window(ctx);
}

bool begin_attached_popup(Context* ctx, std::string_view name) {
  // Read before anything else, as the rect of the widget just laid out is what the popup hangs
  // from, and beginning the popup may replace it.
  const Rect r = ctx->last_rect;
  Window* w = get_window(ctx, name, {Widget_Opt::Closed});
  if (!w || !w->open) return false;
  const int32_t d = size_of(ctx, Size_Id::Divider);
  w->rect.x = r.x;
  w->rect.y = r.y + r.h + d;
  // Flips above the widget when there is no room below. With bounds of 600 from 0, a widget at y
  // 500 and 30 high, a 1 px divider and a 200 high popup, 531 + 200 passes 600 and y becomes 500 -
  // 200 - 1 = 299. max keeps the top edge on screen if it fits neither way.
  if (w->rect.y + w->rect.h > ctx->window_bounds.h) w->rect.y = std::max(r.y - w->rect.h - d, ctx->window_bounds.y);
  if (!begin_popup(ctx, name)) return false;
  const Unit widths[] = {Unit(-r.w)};
  layout_row(ctx, widths, {}, true);
  return true;
}

// ---------------------------------------------------------------- tooltips

namespace {

// Undoes the two fonts, two sizes and one colour pushed by begin_tooltip. The two lists must stay
// in step, as both the failing path there and end_tooltip rely on this.
void pop_tooltip_styles(Context* ctx) {
  pop_font(ctx);
  pop_font(ctx);
  pop_size(ctx);
  pop_size(ctx);
  pop_color(ctx);
}

}  // namespace

// Belongs to the widget handled just before, through last_id and last_rect. Unless forced, that
// widget must have been hovered in this frame and the previous one, for more than 0.45 s, and not
// be active.
bool begin_tooltip(Context* ctx, Rect rect, bool force, bool beside, std::string_view window, bool takes_input) {
  const uint64_t id = ctx->last_id;
  // Looked up with Closed so that widgets whose tooltip is not due do not create a window. It is
  // created further down, once there is something to show.
  Window* t = get_window(ctx, window, {Widget_Opt::Closed});
  const bool due = force || (id == ctx->hover_id && id == ctx->last_hover_id && id != ctx->active_id &&
                             ctx->current_time - ctx->hover_in_time > 0.45);
  if (!due) {
    if (t) t->open = false;
    return false;
  }
  if (!t) t = get_window(ctx, window, {});
  Widget_Opt tail;
  if (rect.w != 0) {
    // A height left to the content keeps the one the window measured: set
    // to none each frame, the window would be drawn at no height every time.
    t->rect = {rect.x, rect.y, rect.w, rect.h != 0 ? rect.h : t->rect.h};
    tail = beside ? Widget_Opt::Tail_Left : Widget_Opt::Tail_Bottom;
  } else {
    const Rect r = ctx->last_rect;
    const Rect b = ctx->window_bounds;
    const int32_t gap = size_of(ctx, Size_Id::Padding_Y) + resolve_unit(ctx, 2);
    if (beside) {
      // Placement uses the size the tooltip had at its last measurement. A widget at x 100 and 40
      // wide with a gap of 6 puts it at x 146; if it would pass the right bound it goes to the
      // left side, and the tail changes edge with it.
      t->rect.x = r.x + r.w + gap;
      t->rect.y = r.y + (r.h - t->rect.h) / 2;
      tail = Widget_Opt::Tail_Left;
      if (t->rect.x + t->rect.w > b.x + b.w) {
        t->rect.x = r.x - gap - t->rect.w;
        tail = Widget_Opt::Tail_Right;
      }
    } else {
      // Centred over the widget: for x 100 and width 80, a 120 wide tooltip starts at 100 + (80 -
      // 120) / 2 = 80. If it would rise above the upper bound it goes below the widget, with the
      // tail on top.
      t->rect.x = r.x + (r.w - t->rect.w) / 2;
      t->rect.y = r.y - t->rect.h - gap;
      tail = Widget_Opt::Tail_Bottom;
      if (t->rect.y < b.y) {
        t->rect.y = r.y + r.h + gap;
        tail = Widget_Opt::Tail_Top;
      }
    }
  }
  // A fixed z index instead of the next one from top_z_index, so showing a tooltip does not
  // advance the counter the other windows are ordered by.
  t->z_index = 16777215;
  t->open = true;
  Style& st = ctx->style;
  push_color(ctx, Color_Id::Background, st.color(Color_Id::Tooltip_Background));
  push_size(ctx, Size_Id::Content_Padding_X, Size_Id::Padding_X);
  push_size(ctx, Size_Id::Content_Padding_Y, Size_Id::Padding_Y);
  qr::Font* small_bold = st.font(Font_Id::Font_Small_Bold);
  // Both regular and bold text are mapped to the small bold font for the time of the tooltip, so
  // content drawn with either id comes out alike.
  push_font(ctx, Font_Id::Font, small_bold);
  push_font(ctx, Font_Id::Font_Bold, small_bold);
  // A tooltip only shows: a click or a wheel turn over it is for what lies
  // under it (a note under a field covers the row below).
  Widget_Opts opts{Widget_Opt::Size_To_Content, Widget_Opt::No_Title, tail};
  if (!takes_input) opts.add(Widget_Opt::No_Interact);
  if (!begin_window(ctx, window, {0, 0, 0, 0}, opts)) {
    // The styles were pushed before the window could refuse, so they are popped here to keep the
    // stacks balanced. The caller gets false and must not end the tooltip.
    pop_tooltip_styles(ctx);
    return false;
  }
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(16)};
  layout_row(ctx, widths, heights, true);
  return true;
}

void end_tooltip(Context* ctx, bool open) {
  if (!open) return;
  pop_tooltip_styles(ctx);
  end_window(ctx);
}

void tooltip(Context* ctx, std::string_view text, std::string_view icon, bool force, bool beside) {
  if (!begin_tooltip(ctx, {0, 0, 0, 0}, force, beside)) return;
  Style& st = ctx->style;
  if (!icon.empty()) {
    const Unit widths[] = {Unit(16), Unit(16)};
    layout_row(ctx, widths, {}, true);
    const Rect c = layout_next(ctx, true);
    draw_icon(ctx, c, icon, st.color(Color_Id::Text_Dim));
    // Some icons have a second layer, drawn over the first in the same cell. An empty name means
    // there is none.
    auto l2 = ctx->icons.layer2.find(icon);
    if (l2 != ctx->icons.layer2.end() && !l2->second.empty())
      draw_icon(ctx, c, l2->second, st.color(Color_Id::Text_Dim));
  } else {
    const Unit widths[] = {Unit(16)};
    layout_row(ctx, widths, {}, true);
  }
  const Rect c = layout_next(ctx, true);
  push_layout(ctx, c, {0, 0});
  push_size(ctx, Size_Id::Padding_X, 0);
  // The text wraps in a column of 200 units, or 400 once it is longer than 380 bytes, so that long
  // notes do not turn into tall strips.
  const Unit widths[] = {Unit(text.size() > 380 ? 400 : 200)};
  const Unit heights[] = {Unit(1)};
  layout_row(ctx, widths, heights, false);
  qr::Font* font = st.font(Font_Id::Font);
  // Text that would fit on one line narrower than 200 units gets a column fitted to it, which
  // keeps short tooltips from being padded out to the full width.
  if (font && qr::measure_text_width(font, text) < float(resolve_unit(ctx, 200))) {
    const std::string_view labels[] = {text};
    layout_row_fit_labels(ctx, labels, false, 0);
  }
  text_block(ctx, text, Font_Id::Font);
  const Io& io = ctx->io;
  // Ctrl+Shift+C copies the text of the tooltip on show. The modifiers must match exactly, and the
  // clipboard callback may be null.
  if (io.modifiers == Modifier_Keys{Modifier_Key::Ctrl, Modifier_Key::Shift} && io.key_pressed.has(Key::C) &&
      io.set_clipboard)
    io.set_clipboard(io.udata, text);
  pop_size(ctx);
  // Merged, not dropped: the text's column is wider than the 16 px cell it
  // starts in, and the window sizes itself to what its layout reached.
  pop_layout(ctx);
  end_tooltip(ctx, true);
}

// ---------------------------------------------------------------- panels

Panel* get_panel_by_id(Context* ctx, uint64_t id) {
  auto it = ctx->panel_state.find(id);
  if (it != ctx->panel_state.end()) return it->second;
  auto* p = static_cast<Panel*>(arena_alloc(ctx, sizeof(Panel), alignof(Panel)));
  new (p) Panel();
  ctx->panel_state.emplace(id, p);
  return p;
}

// Leaves an id, a panel, a layout and a clip on their stacks, which end_panel takes off again. Any
// sizes pushed here are popped before returning.
void begin_panel_raw(Context* ctx, Panel* panel, uint64_t id, Rect rect, Widget_Opts opts) {
  Io& io = ctx->io;
  Style& st = ctx->style;
  push_id_value(ctx, id);
  ctx->panel_stack.push_back(panel);
  const bool no_padding = opts.has(Widget_Opt::No_Content_Padding);
  if (no_padding) {
    // Zero padding is pushed only while the scroll range and the body are worked out. It is popped
    // before the content starts, so panels nested inside get their normal padding.
    push_size(ctx, Size_Id::Content_Padding_X, 0);
    push_size(ctx, Size_Id::Content_Padding_Y, 0);
  }
  const int32_t S = size_of(ctx, Size_Id::Scrollbar_Size);
  Rect visible = rect;
  const Window* top = ctx->window_stack.empty() ? nullptr : ctx->window_stack.back();
  // A content-sized panel grows instead of scrolling, unless a bar is asked for or its window has
  // reached the height of the bounds.
  const bool scrolls = !opts.has(Widget_Opt::Size_To_Content) || opts.has(Widget_Opt::Always_Scrollbar_Y) ||
                       (top && top->rect.h >= ctx->window_bounds.h);
  if (scrolls) {
    push_clip_rect(ctx, rect, true, {Widget_Opt::No_Round_Corners});
    const Vec2i content{panel->content_size[0] + 2 * size_of(ctx, Size_Id::Content_Padding_X),
                        panel->content_size[1] + 2 * size_of(ctx, Size_Id::Content_Padding_Y)};
    if (opts.has(Widget_Opt::Always_Scrollbar_Y) ||
        (content[1] > panel->last_body_size[1] && !opts.has(Widget_Opt::No_Scrollbar_Y))) {
      // Makes room for the bar, whose rects are placed just beyond the rect passed to
      // panel_scrollbars. The need is judged by last frame's content and body, so a bar appears a
      // frame after the content outgrew the panel. The width is kept at 1 or more.
      visible.w -= S;
      if (visible.w < 2) visible.w = 1;
    }
    if (opts.has(Widget_Opt::Always_Scrollbar_X) ||
        (content[0] > panel->last_body_size[0] && !opts.has(Widget_Opt::No_Scrollbar_X))) {
      visible.h -= S;
      if (visible.h < 2) visible.h = 1;
    }
    if (!opts.has(Widget_Opt::No_Scrollbar_Y)) panel_scrollbars(ctx, panel, visible, content, false, 1, opts);
    if (!opts.has(Widget_Opt::No_Scrollbar_X)) panel_scrollbars(ctx, panel, visible, content, true, 0, opts);
    // Stored after both bars took their room, so the next frame compares its content with the area
    // that was really visible.
    panel->last_body_size = {visible.w, visible.h};
    pop_clip_rect(ctx);
  }
  const int32_t px = size_of(ctx, Size_Id::Content_Padding_X), py = size_of(ctx, Size_Id::Content_Padding_Y);
  const Rect body{visible.x + px, visible.y + py, visible.w - 2 * px, visible.h - 2 * py};
  if (no_padding) {
    pop_size(ctx);
    pop_size(ctx);
  }
  push_layout(ctx, body, panel->scroll);
  // Content is clipped to the area without the bars, while the background below covers the full
  // rect.
  push_clip_rect(ctx, visible, true, opts);
  draw_widget_background(ctx, rect, st.color(Color_Id::Background), opts);
  if (io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left} && point_in(visible, io.mouse_pos))
    io.pressed_panel = panel;
  if (opts.has(Widget_Opt::Drag_To_Scroll)) {
    if (io.mouse_pressed == Mouse_Buttons{Mouse_Button::Middle} && point_in(rect, io.mouse_pos))
      ctx->drag_scroll_target = panel;
    if (ctx->drag_scroll_target == panel) {
      if (io.mouse_down == Mouse_Buttons{Mouse_Button::Middle}) {
        for (int a = 0; a < 2; a++) {
          // Moving scroll and its target together lets the content follow the pointer at once;
          // moving the target alone would send the drag through the smoothing in panel_scrollbars.
          panel->scroll[size_t(a)] -= io.mouse_delta[size_t(a)];
          panel->scroll_target[size_t(a)] -= io.mouse_delta[size_t(a)];
        }
      } else {
        ctx->drag_scroll_target = nullptr;
      }
    }
  }
  if (opts.has(Widget_Opt::Edge_Auto_Scroll) && io.pressed_panel == panel &&
      io.mouse_down == Mouse_Buttons{Mouse_Button::Left} && io.mouse_pressed.empty()) {
    const Vec2i p = io.mouse_pos;
    Vec2i d{0, 0};
    if (p[0] < visible.x)
      d[0] = p[0] - visible.x;
    else if (p[0] > visible.x + visible.w)
      d[0] = p[0] - (visible.x + visible.w);
    else if (p[1] < visible.y)
      d[1] = p[1] - visible.y;
    else if (p[1] > visible.y + visible.h)
      d[1] = p[1] - (visible.y + visible.h);
    for (size_t a = 0; a < 2; a++) {
      // The speed grows with the distance from the edge: 45 px below gives 4 px a frame, and less
      // than 10 px gives 0. The branches above choose one axis only, the horizontal one first.
      const int32_t step = d[a] / 10;
      panel->scroll[a] += step;
      panel->scroll_target[a] += step;
      // The content moved under a resting pointer, so the press position is shifted along with it
      // and the step is added to the delta. A selection drag thus still starts from the same piece
      // of content.
      io.mouse_pressed_pos[a] -= step;
      io.mouse_delta[a] += step;
    }
  }
  // Numbering of focus stops starts at 2 in each pass, which leaves 0 to mean no request and 1 to
  // mean the last stop in end_panel.
  panel->focus_counter = 2;
  if (panel->pending_focus != 0) {
    // While a focus move is pending, active_id is held by an id of all ones. Being nonzero, it
    // also makes window_closed_by_escape ignore Escape.
    ctx->active_id = ~uint64_t(0);
    ctx->updated_active = true;
  }
}

void end_panel(Context* ctx, Widget_Opts opts) {
  qts::ensure(!ctx->panel_stack.empty(), "end_panel without a panel");
  Panel* panel = ctx->panel_stack.back();
  if (panel->pending_focus != 0) {
    // Wraps the focus round. If the counter has reached 5, the stops are 2 to 4: a request for 5
    // goes to 2, and a request for 1, which stands for stepping back from the first, goes to 4.
    if (panel->pending_focus >= panel->focus_counter)
      panel->pending_focus = 2;
    else if (panel->pending_focus == 1)
      panel->pending_focus = panel->focus_counter - 1;
  }
  const Layout& l = current_layout(ctx);
  // The extent reached by the layout, measured from the body's corner. The next begin uses it for
  // scroll ranges and for content-sized windows.
  panel->content_size = {l.max[0] - l.body.x, l.max[1] - l.body.y};
  if (!opts.has(Widget_Opt::No_Shadow) && panel->scroll[1] > 0 && !ctx->clip_stack.empty()) {
    const Rect clip = ctx->clip_stack.back();
    // A shadow at the top hints at content scrolled out above. It grows over the first 20 units:
    // at scale 1, a scroll of 10 gives a 0.5 and alpha 25.
    const double a = std::min(1.0, double(panel->scroll[1]) / 20.0 / ctx->style.scale);
    draw_texture(ctx, {clip.x, clip.y, clip.w, resolve_unit(ctx, 28)}, SHADOW_TEXTURE,
                 {255, 255, 255, uint8_t(int(a * 50))}, {1, 1}, {1, 0});
  }
  pop_clip_rect(ctx);
  // Dropped, not merged, so content taller than the panel does not stretch the layout around it. l
  // refers to this layout and must not be used after this.
  drop_layout(ctx);
  ctx->panel_stack.pop_back();
  pop_id(ctx);
}

// Computes geometry only, from the current scroll. rect is the visible area already reduced by the
// bar, so the bar is laid out directly to its right or below it. range and content are raised to
// at least 1 before dividing.
Scrollbar_Rects get_scrollbar_rects(Context* ctx, const Panel* panel, int32_t range, Rect rect, Vec2i content,
                                    bool vertical, Widget_Opts opts) {
  const int32_t S = size_of(ctx, Size_Id::Scrollbar_Size), D = size_of(ctx, Size_Id::Divider);
  const int32_t t = S - D;
  const int a = vertical ? 1 : 0;
  const int32_t length = vertical ? rect.h : rect.w;  // along the bar
  const int32_t c = std::max(content[size_t(a)], 1);
  const int64_t scroll = panel->scroll[size_t(a)];
  const int32_t rng = std::max(range, 1);
  Scrollbar_Rects out;
  // Positions along the bar (p) and across it are mapped to a rect at the end.
  auto make = [&](int32_t p, int32_t len) {
    return vertical ? Rect{rect.x + rect.w + D, rect.y + p, t, len} : Rect{rect.x + p, rect.y + rect.h + D, len, t};
  };
  out.track = make(0, length);
  out.divider = vertical ? Rect{rect.x + rect.w, rect.y, D, rect.h + S} : Rect{rect.x, rect.y + rect.h, rect.w + S, D};
  if (opts.has(Widget_Opt::Alt_Scrollbars)) {
    // The thumb's share of the bar equals the visible share of the content, but at least 60: a
    // length of 300 gives 100 for content of 900, and 60 instead of 30 for 3000. The products are
    // formed in 64 bits so long content cannot overflow them.
    int32_t L = int32_t(int64_t(length) * length / c);
    if (L <= 60) L = 60;
    const int32_t start = int32_t(int64_t(length - L) * scroll / rng);
    const int32_t E = resolve_unit(ctx, 5);
    out.thumb = make(start + E, L - 2 * E);
  } else {
    out.arrow1 = make(0, t);
    out.arrow2 = make(length - t, t);
    const int32_t room = length - 2 * t;
    // With length 300, S 14 and t 12 the room between the arrows is 276. Content of 900 gives a
    // thumb of 276 * 300 / 900 = 92, and at scroll 300 of 600 it starts at 12 + 184 / 2 = 104. The
    // min lets the smallest thumb shrink below 60 on a short bar.
    const int32_t L = std::max(std::min(length - 2 * S, 60), int32_t(int64_t(room) * length / c));
    const int32_t start = t + int32_t(int64_t(room - L) * scroll / rng);
    out.thumb = make(start, L);
  }
  return out;
}

void panel_scrollbars(Context* ctx, Panel* panel, Rect rect, Vec2i content, bool horizontal, int axis,
                      Widget_Opts opts) {
  Io& io = ctx->io;
  Style& st = ctx->style;
  const size_t a = size_t(axis);
  const bool vertical = !horizontal;
  push_id_raw(ctx, vertical ? "#vertical_scroll" : "#horizontal_scroll");
  push_size(ctx, Size_Id::Corner_Radius, 2);
  const int32_t S = size_of(ctx, Size_Id::Scrollbar_Size);
  const int32_t visible = vertical ? rect.h : rect.w;
  const int32_t range = content[a] - visible;
  if (range < 1 || visible < 2 * S) {
    // Content that fits, or a bar too short for its two ends, scrolls back to the start. Otherwise
    // a panel whose content shrank would stay scrolled past it with no bar to bring it back.
    panel->scroll[a] = panel->scroll_target[a] = 0;
    pop_size(ctx);
    pop_id(ctx);
    return;
  }
  Scrollbar_Rects sr = get_scrollbar_rects(ctx, panel, range, rect, content, vertical, opts);
  const uint64_t thumb_id = get_id_of_value(ctx, 1);
  const uint64_t arrow1_id = get_id_of_value(ctx, 2), arrow2_id = get_id_of_value(ctx, 3);
  const Widget_Result thumb = update_widget_interaction(ctx, thumb_id, sr.thumb, {});
  if (thumb.has(R::Active_In)) io.active_in_value = {double(panel->scroll_target[a]), double(panel->scroll_target[a])};
  if (thumb.has(R::Active)) {
    // Converts pointer travel to content travel. With 300 px between the ends and content of 900
    // the ratio is 1/3, so 10 px of drag scrolls 30. The sum starts from the target stored at the
    // press, so rounding does not build up.
    const double ratio = double(visible - 2 * S) / double(content[a]);
    panel->scroll_target[a] =
        int32_t(io.active_in_value[a] + double(io.mouse_pos[a] - io.mouse_pressed_pos[a]) / ratio);
  }
  const bool arrows = !opts.has(Widget_Opt::Alt_Scrollbars);
  if (arrows) {
    // Reacts on the press, not the release, and moves only the target, so the smoothing below
    // carries the content there.
    if (update_widget_interaction(ctx, arrow1_id, sr.arrow1, {Widget_Opt::Hand_Cursor}).has(R::Active_In))
      panel->scroll_target[a] -= resolve_unit(ctx, 60);
    if (update_widget_interaction(ctx, arrow2_id, sr.arrow2, {Widget_Opt::Hand_Cursor}).has(R::Active_In))
      panel->scroll_target[a] += resolve_unit(ctx, 60);
  }
  // Smoothing: 30 % of the remaining distance each 1/60 s the last frame
  // took (once for a quicker one), the last pixel at once. So a slow frame
  // shows the whole of the wheel turns and drags that came during it, and
  // the content stays where it was drawn for the clicks that follow.
  panel->scroll_target[a] = std::clamp(panel->scroll_target[a], 0, range);
  panel->scroll[a] = std::clamp(panel->scroll[a], 0, range);
  const int steps = int(std::clamp(std::lround(ctx->frame_seconds * 60), 1l, 60l));
  for (int i = 0; i < steps && panel->scroll[a] != panel->scroll_target[a]; ++i) {
    // From 0 towards 100 the steps give 30, 51, 65. Truncation would stall short of the end, at 98
    // for instance, where the next value is 98 again; a step of at most 1 therefore jumps to the
    // target.
    const int32_t next = int32_t(0.3 * panel->scroll_target[a] + 0.7 * panel->scroll[a]);
    panel->scroll[a] = std::abs(next - panel->scroll[a]) <= 1 ? panel->scroll_target[a] : next;
  }
  // Computed again because the first rects served the hit tests at the old scroll. Drawing with
  // them would leave the thumb a frame behind the content.
  sr = get_scrollbar_rects(ctx, panel, range, rect, content, vertical, opts);
  draw_rect(ctx, sr.divider, st.color(Color_Id::Divider));
  const int32_t inset = resolve_unit(ctx, 4);
  Rect th = sr.thumb;
  if (vertical)
    th.x += inset, th.w -= 2 * inset;
  else
    th.y += inset, th.h -= 2 * inset;
  // The thumb is given straight to the renderer, so the draw list is told the window's z index
  // first, or 0 outside any window.
  qr::add_draw_command_on_change(ctx->renderer.draw_list,
                                 ctx->window_stack.empty() ? 0 : ctx->window_stack.back()->z_index);
  qr::add_rect_rounded(&ctx->renderer, st.color(Color_Id::Widget), qr::ALL_CORNERS, {float(th.x), float(th.y)},
                       {float(th.w), float(th.h)}, corner_rounding(ctx, th, {}));
  draw_widget_frame(ctx, thumb_id, th, {});
  if (arrows) {
    auto tint = [&](uint64_t aid) { return st.color(ctx->hover_id == aid ? Color_Id::Text : Color_Id::Text_Dim); };
    draw_icon(ctx, sr.arrow1, vertical ? "scroll_up" : "scroll_left", tint(arrow1_id));
    draw_icon(ctx, sr.arrow2, vertical ? "scroll_down" : "scroll_right", tint(arrow2_id));
  }
  if (vertical && is_mouse_over(ctx, rect)) {
    const int32_t dy = io.scroll_delta[1];
    // A panel already at its end in the direction of the wheel does not claim it, which leaves the
    // claim of an enclosing panel, made earlier, in place. Where both can scroll, the inner one
    // runs later and wins.
    const bool takes = dy > 0 ? panel->scroll[1] != 0 : dy < 0 ? panel->scroll[1] != range : true;
    if (takes) ctx->scroll_target = panel;
  }
  pop_size(ctx);
  pop_id(ctx);
}

}  // namespace qui
