// The curve editor (the visible lanes as curves over one value band, with
// key markers, handles, a value scale and vertical zoom and pan) and the
// gestures over the whole lanes area: wheel zoom and scroll, panning, the
// playhead follow, dragging keys in time (moved or scaled) and the rubber
// band.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_nodes.h"
#include "qui/value_curve/value_curve.h"
#include "flamelux2/ui_timeline_keys.h"
#include "graph/automation.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/editor_widgets.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/onboarding/onboarding.h"
#include "qui/renderer/draw_list.h"
#include "qui/status_bar/status_bar.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

using qui::Color_Id;
using qui::Rect;
using qui::Size_Id;
using qui::Unit;
using qui::Widget_Opt;
using Mods = qui::Modifier_Keys;
using Mod = qui::Modifier_Key;
using Buttons = qui::Mouse_Buttons;
using Button = qui::Mouse_Button;

namespace {

qui::Color alpha_times(qui::Color c, double f) {
  c.a = uint8_t(double(c.a) * f);
  return c;
}

int32_t px(qui::Context* ctx, int32_t logical) { return qui::resolve_unit(ctx, Unit(logical)); }

int32_t to_px(double v) {
  if (!std::isfinite(v)) return 0;
  return int32_t(std::clamp(v, -1e9, 1e9));
}

// The wheel pivot: the mouse, or the press position while the scroll-wheel
// emulation runs with exactly the left and middle buttons down.
qui::Vec2i wheel_pivot(const qui::Context* ctx) {
  const qui::Io& io = ctx->io;
  if (io.use_scroll_wheel_emulation && io.mouse_down == Buttons{Button::Left, Button::Middle})
    return io.mouse_pressed_pos;
  return io.mouse_pos;
}

bool over_for_wheel(const qui::Context* ctx, Rect r) {
  const qui::Io& io = ctx->io;
  if (io.use_scroll_wheel_emulation && io.mouse_down == Buttons{Button::Left, Button::Middle})
    return qui::is_mouse_over_drag_origin(ctx, r);
  return qui::is_mouse_over(ctx, r);
}

qui::Color node_colour(qui::Context* ctx, const graph::Node* node) {
  const auto it = ui_node_registry.node_entries.find(node->info->type);
  return ctx->style.color(it != ui_node_registry.node_entries.end() ? it->second.color : Color_Id::Text);
}

bool is_stepping(const graph::Node* node, int64_t index) {
  const Key_Value_Class c = key_value_class(node, index);
  return c == Key_Value_Class::Bool || c == Key_Value_Class::Enumeration;
}

}  // namespace

// ---------------------------------------------------------------- numbers

double wheel_zoom_factor(double dy, double per) { return std::max(0.1, 1 + dy / per); }

double key_scale_factor(double d, double dx) {
  d = std::max(d, 60.0);
  return d / std::max(d - dx, 1.0);
}

Curve_Band curve_band(const Timeline_State* state, Rect body) {
  Curve_Band b;
  b.h = std::max(1, to_px(double(body.h) * state->zoom[1]));
  b.y0 = body.y - to_px(double(b.h) * state->pan[1]);
  return b;
}

bool key_shows_handle(std::span<curve::Key* const> keys, size_t i, int side) {
  if (i >= keys.size()) return false;
  if (side == 0) return i > 0 && keys[i - 1]->tangents[0].mode == curve::Tangent_Mode::Bezier;
  return i + 1 < keys.size() && keys[i]->tangents[0].mode == curve::Tangent_Mode::Bezier;
}

int curve_tick_count(double zoom_y) {
  if (!(zoom_y >= 1.25)) return 7;
  int p = 1;
  while (p <= zoom_y && p < 20) p *= 2;
  return 6 * std::min(p, 20) + 1;
}

// ---------------------------------------------------------------- the curve editor

void ui_timeline_curve_editor(qui::Context* ctx, Timeline_State* state, Rect area) {
  qui::Style& st = ctx->style;
  qui::Io& io = ctx->io;
  const double scale = st.scale;
  const int32_t half_h = st.size(Size_Id::Height) / 2;
  const Rect body{area.x, area.y + half_h, area.w, std::max(0, area.h - 2 * half_h)};
  Curve_Band band = curve_band(state, body);

  // 1.
  qui::draw_rect(ctx, area, st.color(Color_Id::Background3));
  qui::push_clip_rect(ctx, area, true, {Widget_Opt::No_Round_Corners});
  qui_onboarding::add_rect_rect("timeline/keys_body", body, false);
  const qui::Color shade = alpha_times(st.color(Color_Id::Background4), 0.4);
  if (band.y0 > body.y) qui::draw_rect(ctx, {body.x, body.y, body.w, band.y0 - body.y}, shade);
  const int64_t band_bottom = int64_t(band.y0) + band.h;
  if (band_bottom < body.y + body.h)
    qui::draw_rect(ctx, {body.x, int32_t(std::max<int64_t>(band_bottom, body.y)), body.w,
                         int32_t(body.y + body.h - std::max<int64_t>(band_bottom, body.y))},
                   shade);

  // 2.
  const qui::Color grid = st.color(Color_Id::Grid_Line);
  const double spacing = 5 * state->zoom[0] * scale;
  if (spacing >= 1 && std::isfinite(spacing)) {
    for (double x = body.x - std::fmod(state->pan[0], spacing); x < body.x + body.w; x += spacing)
      qui::draw_rect(ctx, {to_px(x), ctx->window_bounds.y, px(ctx, 1), 100000}, grid);
  }
  for (int k = 0; k <= 6; ++k)
    qui::draw_rect(ctx, {body.x, band.y0 + int32_t(int64_t(k) * (band.h - 1) / 6), body.w, px(ctx, 1)}, grid);

  // 3.
  if (state->curve_lanes.empty() && qui::is_mouse_over(ctx, body)) {
    ctx->last_rect = body;
    qui::tooltip(ctx,
                 "Click the eye icon on the timeline's parameter list for the components you want to be visible on "
                 "the curve editor",
                 "info", false, false);
  }

  const auto x_of = [&](double t) { return double(body.x) + t * state->zoom[0] * scale - state->pan[0]; };
  const auto y_of = [&](double v) { return double(band.y0) + (1 - v) * band.h; };

  // 4.
  const int32_t step = std::max(1, px(ctx, 3));
  for (const Curve_Lane_Ref& ref : state->curve_lanes) {
    const qui::Color colour = node_colour(ctx, ref.node);
    curve::Key_Array& keys = ref.lane->keys;
    curve::Key temporary{};
    const bool keyless = keys.empty();
    if (keyless) {
      temporary.position = -100;
      temporary.value = graph::get_component_as_normalized_f64(ref.node, ref.parameter, ref.component);
      keys.push_back(&temporary);
    }
    const int64_t n = parameter_component_count(ref.node, ref.parameter);
    std::string label(graph::get_parameter_label(ref.node, ref.parameter));
    if (n == 2 || n == 3) {
      const auto names = graph::get_parameter_component_names(ref.node, ref.parameter);
      if (size_t(ref.component) < names.size()) label = fmt::format("{}: {}", label, names[size_t(ref.component)]);
    }
    Rect label_rect{to_px(x_of(keys[0]->position)) - half_h,
                    to_px(y_of(keys[0]->value)) - half_h + st.size(Size_Id::Height), px(ctx, 100),
                    st.size(Size_Id::Height)};
    const Rect clip = ctx->clip_stack.back();
    if (label_rect.y + label_rect.h > clip.y + clip.h) label_rect.y -= px(ctx, 44);
    qui::draw_text_clipped(ctx, label_rect, label, colour, qui::Font_Id::Font_Small, {});

    const double first = keys.front()->position, last = keys.back()->position;
    bool has_previous = false;
    qui_renderer::Vec2 previous{};
    const int32_t start = body.x - step - int32_t(int64_t(to_px(state->pan[0])) % step);
    for (int32_t x = start; x <= body.x + body.w; x += step) {
      const double t = (double(x - body.x) + state->pan[0]) / state->zoom[0] / scale;
      const double v = curve::evaluate_keys_array(keys, ref.lane->loop_mode, t, double(step) / state->zoom[0] / scale);
      const qui_renderer::Vec2 p{float(x), float(y_of(v))};
      if (!std::isfinite(p.y)) {
        has_previous = false;
        continue;
      }
      if (has_previous) {
        const qui::Color c = t < first || t > last ? qui::Color{90, 90, 90, 255} : colour;
        qui::open_window_command(ctx);
        qui_renderer::add_line_aa(&ctx->renderer, c, previous, p, float(scale));
      }
      previous = p;
      has_previous = true;
    }
    if (keyless) keys.pop_back();
  }

  // 5.
  const double t_m = std::max(0.0, (double(io.mouse_pos[0] - body.x) + state->pan[0]) / state->zoom[0] / scale);
  const double v_m = std::clamp(1 - double(io.mouse_pos[1] - band.y0) / band.h, 0.0, 1.0);

  // 6.
  const Curve_Lane_Ref* hovered = nullptr;
  double hovered_value = 0, best = std::abs(v_m + 1);
  const bool single = state->selection.selected.size() == 1;
  for (const Curve_Lane_Ref& ref : state->curve_lanes) {
    qui::push_color(ctx, Color_Id::Dynamic_Accent, node_colour(ctx, ref.node));
    const std::vector<curve::Key*> keys(ref.lane->keys.begin(), ref.lane->keys.end());
    for (size_t i = 0; i < keys.size(); ++i) {
      curve::Key* key = keys[i];
      const int32_t side = st.size(Size_Id::Height);
      const Rect marker{to_px(x_of(key->position)) - side / 2, to_px(y_of(key->value)) - side / 2, side, side};
      if (single && state->selection.selected.contains(key)) {
        for (const int side : {0, 1})
          if (key_shows_handle(keys, i, side))
            qui_value_curve::keyframe_marker(ctx, key, marker, side, state->zoom[0] / scale, band.h);
      }
      qui::layout_queue_rect(ctx, marker);
      ui_timeline_key_extra(ctx, state, ref.node, ref.parameter, ref.component, key,
                            {body.x, band.y0, body.w, band.h});
    }
    const double value = keys.empty() ? graph::get_component_as_normalized_f64(ref.node, ref.parameter, ref.component)
                                      : curve::evaluate_keys_array(keys, ref.lane->loop_mode, t_m, 0);
    const double d = std::abs(v_m - value);
    if (d < double(px(ctx, 24)) / band.h && d < best) {
      best = d;
      hovered = &ref;
      hovered_value = value;
    }
    qui::pop_color(ctx);
  }

  // 7.
  const bool over_body = qui::is_mouse_over(ctx, body);
  const bool shift_only = io.modifiers == Mods{Mod::Shift};
  if (hovered != nullptr) {
    qui::Color c = node_colour(ctx, hovered->node);
    if (c.a == 0) c = st.color(Color_Id::Dynamic_Accent);
    const int32_t side = st.size(Size_Id::Height);
    if (shift_only && io.mouse_down.empty() && over_body)
      qui::draw_icon(ctx, {to_px(x_of(t_m)) - side / 2, to_px(y_of(hovered_value)) - side / 2, side, side},
                     "keyframe_active", alpha_times(c, 0.3));
    if (io.mouse_pressed == Buttons{Button::Left} && (io.click_count == 2 || shift_only) && ctx->active_id == 0 &&
        over_body) {
      curve::add_key_to_array(hovered->lane->keys, is_stepping(hovered->node, hovered->parameter), t_m,
                              hovered_value);
      if (hovered->lane->keys.size() == 1) hovered->lane->visible = true;
    }
  }

  // 8. Dragging the selected keys in value.
  const Mods mods = io.modifiers;
  if (state->selection.dragging && !state->scaling_keys && (mods.empty() || mods == Mods{Mod::Ctrl, Mod::Shift})) {
    double dv = -double(qui_selection::drag_delta(ctx, state->selection)[1]) / band.h;
    for (const curve::Key* k : state->selection.selected) {
      if (k->value + dv < 0) dv = -k->value;
      if (k->value + dv > 1) dv = 1 - k->value;
    }
    for (curve::Key* k : state->selection.selected) k->value += dv;
  }

  // 9.
  if (current_project != nullptr) graph::update_automation_tangents(current_project->graph);

  // 10. The value scale of the one selected key's parameter.
  if (single) {
    const curve::Key* selected = *state->selection.selected.begin();
    graph::Node* owner = nullptr;
    int64_t owner_index = 0;
    if (current_project != nullptr)
      for (graph::Node* node : current_project->graph->nodes) {
        if (node == nullptr || owner != nullptr) continue;
        for (auto& [index, automation] : node->parameter_automation)
          for (const graph::Lane& lane : automation.lanes)
            if (owner == nullptr && std::find(lane.keys.begin(), lane.keys.end(), selected) != lane.keys.end())
              owner = node, owner_index = index;
      }
    if (owner != nullptr) {
      graph::g_value_axis_parameter = {owner, owner_index};
      const qui::Color dim = st.color(Color_Id::Text_Dim);
      const int32_t x = body.x + st.size(Size_Id::Padding_X);
      const int32_t one = px(ctx, 1);
      qui::draw_rect(ctx, {x, band.y0, one, band.h}, dim);
      const int n = curve_tick_count(state->zoom[1]);
      const double gap = double(band.h - one) / (n - 1);
      for (int i = 0; i < n; ++i) {
        const int32_t y = band.y0 + to_px(gap * i);
        qui::draw_rect(ctx, {x, y, px(ctx, 7), one}, dim);
        const double v = 1 - double(y - band.y0) / std::max(1, band.h - one);
        const int32_t lh = px(ctx, 12);
        qui::draw_text_clipped(ctx, {x + px(ctx, 7) + px(ctx, 3), y - lh / 2, 1000, lh},
                               graph::parameter_value_to_string(v), dim, qui::Font_Id::Font_Small,
                               {Widget_Opt::No_Ellipses});
      }
    }
  }

  // 11.
  if (state->panning) state->pan[1] -= double(io.mouse_delta[1]) / band.h;

  // 12.
  if (over_for_wheel(ctx, body)) {
    const int32_t dy = io.scroll_delta[1];
    if ((mods.empty() || mods == Mods{Mod::Ctrl, Mod::Shift}) && dy != 0) {
      const double old_zoom = state->zoom[1];
      const double new_zoom = std::clamp(old_zoom * wheel_zoom_factor(dy, 400), CURVE_ZOOM_MIN, CURVE_ZOOM_MAX);
      const int32_t pivot_y = wheel_pivot(ctx)[1];
      const double f = double(pivot_y - band.y0) / band.h;
      state->zoom[1] = new_zoom;
      // The pan that keeps f at the pivot over the new band's whole-pixel
      // height (the plain ratio drifts by the height's rounding).
      const Curve_Band zoomed = curve_band(state, body);
      state->pan[1] = f - double(pivot_y - body.y) / zoomed.h;
      band = curve_band(state, body);
    }
    ctx->scroll_target = nullptr;
  }

  // 13.
  qui::pop_clip_rect(ctx);
}

// ---------------------------------------------------------------- gestures

void timeline_key_gestures(qui::Context* ctx, Timeline_State* state, Rect area) {
  qui::Style& st = ctx->style;
  qui::Io& io = ctx->io;
  const double scale = st.scale;
  const Mods mods = io.modifiers;
  Project* project = current_project;

  // 1.
  if (over_for_wheel(ctx, area)) {
    state->pan[0] -= double(io.scroll_delta[0]);
    const int32_t dy = io.scroll_delta[1];
    if ((mods == Mods{Mod::Ctrl} || (mods.empty() && state->curve_editor)) && dy != 0) {
      const double old_zoom = state->zoom[0];
      const double new_zoom = old_zoom * wheel_zoom_factor(dy, 300);
      const double d = double(wheel_pivot(ctx)[0] - area.x);
      state->pan[0] = (new_zoom / old_zoom) * (state->pan[0] + d) - d;
      state->zoom[0] = new_zoom;
      ctx->scroll_target = nullptr;
    }
  }
  // 2.
  if (qui::is_mouse_over(ctx, area)) {
    if (io.mouse_pressed.has(Button::Middle)) state->panning = true;
    auto hint = [&](std::string_view gesture, std::string_view action) {
      for (const qui_status_bar::Item& item : status_bar_items)
        if (item.gesture == gesture && item.action == action) return;
      qui_status_bar::add_item(&status_bar_items, gesture, action);
    };
    if (ctx->hover_id != 0) {
      hint("Shift+Click", "Move Horizontally");
      hint("Ctrl+Shift+Click", "Move Vertically");
      hint("Shift+Alt+Click", "Scale Horizontally");
    } else {
      hint("Shift+Click", "Create New Key");
      hint("Ctrl+Click", "Select Multiple");
    }
    hint("Ctrl+MouseWheel", "Zoom Horizontally");
    hint("MiddleClick", "Pan");
    if (state->curve_editor) hint("Ctrl+Shift+MouseWheel", "Zoom Vertically");
  }
  // 3.
  if (state->panning) {
    state->pan[0] -= double(io.mouse_delta[0]);
    if (io.mouse_down != Buttons{Button::Middle}) state->panning = false;
  }
  // 4.
  if (follow_playhead && project != nullptr && project->playing)
    state->pan[0] = project->time * state->zoom[0] * scale - double(area.w / 2);
  // 5.
  state->pan[0] = std::max(state->pan[0], -double(st.size(Size_Id::Padding_X)));
  state->zoom[0] = std::max(state->zoom[0], 1.0);
  // 6.
  auto& selection = state->selection;
  if (selection.dragging && mods != Mods{Mod::Ctrl, Mod::Shift}) {
    const double mouse_dx = double(qui_selection::drag_delta(ctx, selection)[0]);
    if (selection.press_modifiers == Mods{Mod::Shift, Mod::Alt}) state->scaling_keys = true;
    if (state->scaling_keys) {
      io.mouse_cursor = qui::Mouse_Cursor::Horizontal_Resize;
      const curve::Key* pivot = nullptr;
      for (const curve::Key* k : selection.selected)
        if (pivot == nullptr || k->position < pivot->position) pivot = k;
      if (pivot != nullptr) {
        const double p0 = pivot->position;
        const double d = double(io.mouse_pos[0] - area.x) - std::trunc(p0 * state->zoom[0] * scale - state->pan[0]);
        const double factor = key_scale_factor(d, mouse_dx);
        for (curve::Key* k : selection.selected) k->position = (k->position - p0) * factor + p0;
      }
    } else {
      double dt = mouse_dx / scale / state->zoom[0];
      for (const curve::Key* k : selection.selected)
        if (k->position + dt < 0) dt = -k->position;
      for (curve::Key* k : selection.selected) k->position += dt;
    }
  }
  if (!selection.dragging) state->scaling_keys = false;
  // 8.
  qui::push_clip_rect(ctx, area, true, {Widget_Opt::No_Round_Corners});
  qui::selection_box(ctx, &selection.box, &selection.box_active);
  qui::pop_clip_rect(ctx);
  // 9.
  qui_selection::purge_untouched_items(&selection);
  // 10.
  qui_selection::update_drag_state(ctx, &selection);
}

}  // namespace flamelux2
