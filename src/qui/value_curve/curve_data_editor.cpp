/*
 * Edits an array of curve keys in place, drawn in a unit square where position runs to the right
 * and value runs up. Each frame handles the curve menu and new keys first, then draws the line,
 * then walks the keys for hit tests, tangent handles and key menus. Only after that walk are drags
 * and deletions applied, the array sorted and the automatic tangents recomputed, so the next frame
 * starts from ordered keys. The selection, which holds key pointers, lives in a state object kept
 * between frames, so a key has to leave it before the key is freed.
 */
#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>
#include <vector>

#include "qui/draw.h"
#include "qui/editor_widgets.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/value_curve/value_curve.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_value_curve {

using namespace qui;
namespace qr = qui_renderer;
using curve::Key;
using curve::Tangent;
using curve::Tangent_Handle_Type;
using curve::Tangent_Mode;

namespace {

constexpr Widget_Opts MENU_OPTS{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};

// Strict comparisons: rectangles that only share an edge do not overlap, as with one ending at x =
// 10 and the next starting there.
bool overlaps(Rect a, Rect b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Half-open: the left and top edges are inside, the right and bottom edges are not.
bool point_in(Rect r, Vec2i p) { return r.x <= p[0] && p[0] < r.x + r.w && r.y <= p[1] && p[1] < r.y + r.h; }

// Half away from zero, at least 1.
float round_scale(double v) { return float(std::max(1.0, std::round(v))); }

Vec2i centre(Rect r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

// The state is built by placement new in storage it does not own, so it is ended by a destructor
// call and not by `delete`.
void finalize_editor_state(Context*, void* data) { static_cast<Curve_Editor_State*>(data)->~Curve_Editor_State(); }

// The id is taken under the current id stack, so this must run after the editor has pushed its
// label; otherwise editors with different labels would not be kept apart.
Curve_Editor_State* editor_state(Context* ctx) {
  const uint64_t id = get_id(ctx, "#object");
  const State_Object so =
      get_state_object_raw(ctx, id, sizeof(Curve_Editor_State), alignof(Curve_Editor_State), finalize_editor_state);
  auto* state = static_cast<Curve_Editor_State*>(so.object);
  // The storage starts out raw: construct it once, and on later frames keep what it holds.
  if (!so.found) new (state) Curve_Editor_State{};
  return state;
}

// The members in array order, so menu actions and deletions do not depend on
// the set's hashing.
std::vector<Key*> members_in_order(const Curve_Editor_State& state, const curve::Key_Array& keys) {
  std::vector<Key*> out;
  for (Key* k : keys)
    if (state.selection.selected.contains(k)) out.push_back(k);
  return out;
}

// A key at 0.2 moves to 0.8, and its outgoing handle of +0.1 becomes the incoming one at -0.1.
// Ascending keys end up descending; the sort at the end of the editor's frame restores the order.
void flip_horizontally(curve::Key_Array& keys) {
  for (Key* k : keys) {
    k->position = 1 - k->position;
    // The handles are mirrored with the key, so the curve's shape mirrors too.
    std::swap(k->tangents[0], k->tangents[1]);
    k->tangents[0].delta_time = -k->tangents[0].delta_time;
    k->tangents[1].delta_time = -k->tangents[1].delta_time;
  }
}

// Times do not change, so the key order holds and each handle stays on its own side; only the
// slopes change sign.
void flip_vertically(curve::Key_Array& keys) {
  for (Key* k : keys) {
    k->value = 1 - k->value;
    k->tangents[0].delta_value = -k->tangents[0].delta_value;
    k->tangents[1].delta_value = -k->tangents[1].delta_value;
  }
}

// The value the curve line shows at t; `step` is the distance from the
// previous sample, so the line meets each key's value exactly.
double curve_value_at(const curve::Key_Array& keys, double t, double step) {
  // Needs at least one key, in ascending order. Outside the keys the nearest end value is held.
  if (keys.size() == 1 || t < keys.front()->position) return keys.front()->value;
  if (t > keys.back()->position) return keys.back()->value;
  for (size_t d = 1; d < keys.size(); ++d) {
    const double p = keys[d]->position;
    if (!(p >= t)) continue;
    // With a key at 0.5 and a step of 0.01, t = 0.495 already returns the key's own value, so a
    // peak between two samples is not cut off.
    if (t + step >= p) return keys[d]->value;
    const double p0 = keys[d - 1]->position;
    // Here p lies beyond t and p0 does not, so the divisor is positive. Keys at 0 and 0.5 with t =
    // 0.25 give a fraction of 0.5.
    return curve::get_interpolated_key_value(keys, d - 1, (t - p0) / (p - p0));
  }
  return keys.back()->value;
}

void draw_curve(Context* ctx, Rect r, const curve::Key_Array& keys, Color color) {
  if (keys.empty()) return;
  const Color dim = ctx->style.color(Color_Id::Dimmer);
  const float thickness = float(ctx->style.scale);
  // At least one pixel, or the sampling loop below would never advance at a tiny scale.
  const int32_t step = std::max(1, resolve_unit(ctx, 3));
  push_clip_rect(ctx, r, true, {Widget_Opt::No_Round_Corners});
  open_window_command(ctx);
  qr::Vec2 prev{};
  double t_prev = 0;
  for (int32_t px = r.x; px <= r.x + r.w; px += step) {
    // Divides by the width, which the editor has checked to be at least 1 before calling.
    const double t = double(px - r.x) / r.w;
    const double v = curve_value_at(keys, t, t - t_prev);
    const qr::Vec2 p{float(px), float(r.y + (1 - v) * r.h)};
    if (px != r.x) {
      // The held stretches before the first key and after the last one are drawn dimmer than the
      // curve proper.
      const bool outside = t < keys.front()->position || t > keys.back()->position;
      qr::add_line_aa(&ctx->renderer, outside ? dim : color, prev, p, thickness);
    }
    prev = p;
    t_prev = t;
  }
  pop_clip_rect(ctx);
}

void remove_key(curve::Key_Array& keys, Curve_Editor_State* state, Key* key) {
  // One key always remains: deleting a selection of all three keys removes two and keeps the
  // third.
  if (keys.size() <= 1) return;
  // Only the pointer is compared here, so a key that has already left the array is skipped without
  // being read.
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) return;
  // Out of the selection before it is freed: no freed key is read again, and
  // a new key at the same address does not start out selected.
  qui_selection::deselect(&state->selection, key);
  state->selection.touched.erase(key);
  state->selection.initial.erase(key);
  curve::remove_key_from_array(keys, key, true);
}

}  // namespace

// ---------------------------------------------------------------- key menu

void curve_key_properties_menu(Context* ctx, Key* key, std::span<Key* const> keys, double handle_length) {
  // Without a list the menu edits just `key`. The span points at this local array, so it must not
  // outlive the call.
  Key* const alone[] = {key};
  const std::span<Key* const> list = keys.empty() ? std::span<Key* const>(alone) : keys;

  if (submenu_item(ctx, "Interpolation Mode")) {
    // The index is cast to `Tangent_Mode`, so the names must stay in the enum's order.
    static constexpr std::string_view names[] = {"Bézier", "Smooth", "Linear", "Constant"};
    for (size_t m = 0; m < std::size(names); ++m) {
      // The tick shows the state of `key` alone, while a choice is written to the whole list and
      // to both of each key's tangents.
      const bool current = key->tangents[0].mode == Tangent_Mode(m);
      if (menu_item(ctx, names[m], {}, current ? "check_button" : "blank", MENU_OPTS).has(Widget_Result_Flag::Submit))
        for (Key* k : list) k->tangents[0].mode = k->tangents[1].mode = Tangent_Mode(m);
    }
    end_popup(ctx, true);
  }

  if (submenu_item(ctx, "Handle Type")) {
    // These follow the order of `Tangent_Handle_Type` in the same way.
    static constexpr std::string_view names[] = {"Aligned", "Free", "Auto Clamped", "Auto Vectored"};
    for (size_t t = 0; t < std::size(names); ++t) {
      const auto type = Tangent_Handle_Type(t);
      if (!menu_item(ctx, names[t], {}, key->handle_type == type ? "check_button" : "blank", MENU_OPTS)
               .has(Widget_Result_Flag::Submit))
        continue;
      for (Key* k : list) {
        if (type == Tangent_Handle_Type::Aligned) {
          if (k->handle_type == Tangent_Handle_Type::Aligned) continue;
          // The two handles meet halfway, opposite each other.
          Tangent& in = k->tangents[0];
          Tangent& out = k->tangents[1];
          // Both averages are taken before either handle is written. In (-0.2, 0) and out (0.1,
          // 0.3) become (-0.15, -0.15) and (0.15, 0.15).
          const double et = (in.delta_time - out.delta_time) / 2, ev = (in.delta_value - out.delta_value) / 2;
          in.delta_time = et, in.delta_value = ev;
          out.delta_time = -et, out.delta_value = -ev;
        }
        k->handle_type = type;
      }
    }
    end_popup(ctx, true);
  }

  if (menu_item(ctx, "Reset Handle", {}, {}, MENU_OPTS).has(Widget_Result_Flag::Submit)) {
    // Both handles become level, `handle_length` to each side of the key, and the mode returns to
    // Bezier as well.
    for (Key* k : list) {
      k->handle_type = Tangent_Handle_Type::Auto_Clamped;
      k->tangents[0] = {Tangent_Mode::Bezier, -handle_length, 0};
      k->tangents[1] = {Tangent_Mode::Bezier, handle_length, 0};
    }
  }
}

// ---------------------------------------------------------------- tangent handle

void keyframe_marker(Context* ctx, Key* key, Rect marker, int side, double scale_x, double scale_y) {
  // The handle is skipped when its key's marker is outside the visible area, even if the handle
  // itself would reach into it.
  const Rect clip = ctx->clip_stack.empty() ? Rect{0, 0, ctx->io.window_size[0], ctx->io.window_size[1]}
                                            : ctx->clip_stack.back();
  if (!overlaps(marker, clip)) return;
  side = side == 0 ? 0 : 1;
  Tangent& t = key->tangents[side];
  Tangent& o = key->tangents[1 - side];

  // Handles may reach above and below the editor they belong to.
  push_clip_rect(ctx, {clip.x, 0, clip.w, ctx->io.window_size[1]}, false, {Widget_Opt::No_Round_Corners});
  // The tangent's address serves as the id, which tells the two sides of a key apart and does not
  // depend on the key's place in the array.
  const uint64_t id = get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&t)));
  auto handle_rect = [&] {
    const double dx = t.delta_time * scale_x, dy = -scale_y * t.delta_value;
    // Clamping keeps the conversion to int defined for huge offsets; a non-finite one puts the
    // handle on the marker itself.
    auto px = [](double v) { return std::isfinite(v) ? int32_t(std::clamp(v, -1e8, 1e8)) : 0; };
    return Rect{marker.x + px(dx), marker.y + px(dy), marker.w, marker.h};
  };
  Rect h = handle_rect();
  update_widget_interaction(ctx, id, h, {Widget_Opt::Priority});

  // A zero or non-finite scale has no pixel-to-offset conversion: no drag.
  const bool scalable = std::isfinite(scale_x) && std::isfinite(scale_y) && scale_x != 0 && scale_y != 0;
  if (ctx->active_id == id && scalable) {
    // Pixels are turned back into curve units: in an editor 200 wide, 10 pixels are 0.05 of time.
    // Value is subtracted because screen y grows downwards.
    t.delta_time += ctx->io.mouse_delta[0] / scale_x;
    t.delta_value -= ctx->io.mouse_delta[1] / scale_y;
    // The incoming handle cannot cross to the right of its key, nor the outgoing one to the left.
    t.delta_time = side == 0 ? std::min(t.delta_time, 0.0) : std::max(t.delta_time, 0.0);
    // Dragging ends automatic placement. Auto_Clamped becomes Aligned and falls through to mirror
    // the opposite handle; Auto_Vectored becomes Free and leaves it alone.
    switch (key->handle_type) {
      case Tangent_Handle_Type::Auto_Clamped: key->handle_type = Tangent_Handle_Type::Aligned; [[fallthrough]];
      case Tangent_Handle_Type::Aligned:
        o.delta_time = -t.delta_time;
        o.delta_value = -t.delta_value;
        break;
      case Tangent_Handle_Type::Auto_Vectored: key->handle_type = Tangent_Handle_Type::Free; break;
      case Tangent_Handle_Type::Free: break;
    }
    // Recomputed so that the icon and line follow the mouse within the same frame.
    h = handle_rect();
  }

  const Color text = ctx->style.color(Color_Id::Text);
  draw_icon(ctx, h, "pin", text);
  if (ctx->active_id == id || ctx->hover_id == id) draw_icon(ctx, h, "circle", text);
  draw_line(ctx, centre(marker), centre(h), text);
  pop_clip_rect(ctx);
}

// ---------------------------------------------------------------- the editor

void curve_data_editor(Context* ctx, std::string_view label, curve::Key_Array* keys_ptr, Color color) {
  push_id_raw(ctx, label);
  const Rect r = layout_next(ctx, true);
  Curve_Editor_State* state = editor_state(ctx);
  auto& sel = state->selection;
  curve::Key_Array& keys = *keys_ptr;
  const Io& io = ctx->io;

  // Positions are read back by dividing by the size: a collapsed editor
  // draws and edits nothing.
  if (r.w < 1 || r.h < 1) {
    ctx->last_rect = r;
    pop_id(ctx);
    return;
  }

  // The curve menu.
  if (ctx->active_id == 0 && state->pressed_inside && io.mouse_released == Mouse_Buttons{Mouse_Button::Right} &&
      point_in(r, io.mouse_pressed_pos))
    open_popup(ctx, "#context_menu");
  if (begin_popup(ctx, "#context_menu")) {
    if (menu_item(ctx, "Flip Horizontally", {}, {}, MENU_OPTS).has(Widget_Result_Flag::Submit))
      flip_horizontally(keys);
    if (menu_item(ctx, "Flip Vertically", {}, {}, MENU_OPTS).has(Widget_Result_Flag::Submit)) flip_vertically(keys);
    end_popup(ctx, true);
  }

  // Changes only on a press, so it remembers where the last one landed. The curve menu above and
  // the keyboard commands below use it to tell whether this editor is the one being worked in.
  if (!io.mouse_pressed.empty()) state->pressed_inside = is_mouse_over(ctx, r);

  // A double click or Shift+click on empty space adds a key.
  if (is_mouse_over(ctx, r) && io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left} &&
      (io.click_count == 2 || io.modifiers == Modifier_Keys{Modifier_Key::Shift}) && ctx->hover_id == 0)
    curve::add_key_to_array(keys, false, double(io.mouse_pos[0] - r.x) / r.w,
                            1 - double(io.mouse_pos[1] - r.y) / r.h);

  draw_widget_background(ctx, r, ctx->style.color(Color_Id::Background4), {});
  {
    const double s = ctx->style.scale;
    const float th = round_scale(s), dash = round_scale(3 * s);
    const Color dim = ctx->style.color(Color_Id::Dimmer);
    const float mid_y = float(r.y + r.h / 2), mid_x = float(r.x + r.w / 2);
    draw_dashed_segment(ctx, {float(r.x + 1), mid_y}, {float(r.x + r.w), mid_y}, dim, th, dash, dash);
    draw_dashed_segment(ctx, {mid_x, float(r.y)}, {mid_x, float(r.y + r.h)}, dim, th, dash, dash);
  }
  draw_curve(ctx, r, keys, color);

  qui_selection::begin_items(ctx, &sel);
  // Deletions are only collected during the walk, which indexes `keys` and still uses the current
  // key after its menu closes.
  std::vector<Key*> to_delete;
  const int32_t s = resolve_unit(ctx, 16);
  const Color accent = ctx->style.color(Color_Id::Accent);
  for (size_t i = 0; i < keys.size(); ++i) {
    Key* key = keys[i];
    // Ids come from the key's address, not its index, so a key dragged past its neighbour stays
    // the active one after the array is sorted.
    push_id_value(ctx, get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(key))));
    // Centres the marker on the point: width 200, position 0.25 and size 16 put its left edge at
    // 50 - 8 = 42.
    const Rect m{r.x + int32_t(r.w * key->position) - s / 2, r.y + int32_t(r.h * (1 - key->value)) - s / 2, s, s};
    const Widget_Result res = update_widget_interaction(ctx, get_id(ctx, "#key"), m, {});
    ctx->last_rect = m;
    qui_selection::update_item(ctx, &sel, key);
    // Tangent handles appear only while exactly one key is selected. A segment takes its mode from
    // the key at its left, so the incoming handle depends on the previous key and the outgoing one
    // on this key; the first and last keys lack the outer handle.
    if (sel.selected.size() == 1 && sel.selected.contains(key)) {
      if (i > 0 && keys[i - 1]->tangents[0].mode == Tangent_Mode::Bezier)
        keyframe_marker(ctx, key, m, 0, r.w, r.h);
      if (i + 1 < keys.size() && key->tangents[0].mode == Tangent_Mode::Bezier)
        keyframe_marker(ctx, key, m, 1, r.w, r.h);
    }
    draw_icon(ctx, m, "animation_curve_point", color);
    if (sel.selected.contains(key)) {
      draw_widget_background(ctx, m, {accent.r, accent.g, accent.b, uint8_t(accent.a * 0.2)}, {});
      draw_rounded_rect(ctx, m, accent, {});
    }
    if (res.has(Widget_Result_Flag::Right_Released)) open_popup(ctx, "#key_context_menu");
    if (begin_popup(ctx, "#key_context_menu")) {
      const std::vector<Key*> members = members_in_order(*state, keys);
      curve_key_properties_menu(ctx, key, members, 0.1);
      if (menu_item(ctx, "Delete", {}, {}, MENU_OPTS).has(Widget_Result_Flag::Submit)) to_delete = members;
      end_popup(ctx, true);
    }
    pop_id(ctx);
  }

  // The selection moves as one and stays inside the unit square.
  if (sel.dragging) {
    const qui::Vec2i step = qui_selection::drag_delta(ctx, sel);
    double dx = double(step[0]) / r.w, dy = -double(step[1]) / r.h;
    // The first pass finds one step that suits every selected key, the second applies it, so their
    // spacing is kept. Keys at 0.4 and 0.9 dragged by 0.3 both move 0.1, to 0.5 and 1.
    for (Key* k : keys) {
      if (!sel.selected.contains(k)) continue;
      if (k->position + dx < 0) dx = -k->position;
      if (k->position + dx > 1) dx = 1 - k->position;
      if (k->value + dy < 0) dy = -k->value;
      if (k->value + dy > 1) dy = 1 - k->value;
    }
    for (Key* k : keys)
      if (sel.selected.contains(k)) k->position += dx, k->value += dy;
  }

  push_clip_rect(ctx, r, true, {Widget_Opt::No_Round_Corners});
  selection_box(ctx, &sel.box, &sel.box_active);
  pop_clip_rect(ctx);
  qui_selection::purge_untouched_items(&sel);
  qui_selection::update_drag_state(ctx, &sel);

  if (state->pressed_inside) {
    // The modifiers must match exactly: Ctrl+Shift+A does not select everything.
    if (io.modifiers == Modifier_Keys{Modifier_Key::Ctrl} && io.key_pressed.has(qui::Key::A)) {
      for (Key* k : keys) qui_selection::select(&sel, k);
    } else if (io.key_pressed.has(qui::Key::Delete) && io.modifiers.empty()) {
      to_delete = members_in_order(*state, keys);
    }
  }
  for (Key* k : to_delete) remove_key(keys, state, k);

  // The markers have overwritten `last_rect`; the caller gets the whole editor back.
  ctx->last_rect = r;
  // Drags, new keys and flips may have broken the ascending order that the curve lookup needs. A
  // stable sort keeps keys at one position from trading places between frames.
  if (keys.size() >= 2)
    std::stable_sort(keys.begin(), keys.end(), [](const Key* a, const Key* b) { return a->position < b->position; });
  // Comes last so that it works on the final order and positions.
  curve::calculate_auto_tangents(keys);
  pop_id(ctx);
}

}  // namespace qui_value_curve
