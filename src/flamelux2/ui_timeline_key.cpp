// One timeline key's marker with its selection, playhead jump, tooltip and
// key menu; and one lane row: label, loop mode, value cell, visibility and
// the key strip.
#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_timeline_keys.h"
#include "graph/automation.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "graph/registry.h"
#include "graph/update.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/onboarding/onboarding.h"
#include "qui/renderer/draw_list.h"
#include "qui/shortcuts.h"
#include "qui/value_curve/value_curve.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

using qui::Color_Id;
using qui::Rect;
using qui::Size_Id;
using qui::Unit;
using qui::Widget_Opt;
using qui::Widget_Opts;
using F = qui::Widget_Result_Flag;

namespace {

// Scales only the alpha and truncates the product, so 255 at 0.3 gives 76. The factor must stay
// within 0 to 1: a product above 255 doesn't fit uint8_t, and that conversion is undefined.
qui::Color alpha_times(qui::Color c, double f) {
  c.a = uint8_t(double(c.a) * f);
  return c;
}

int32_t px(qui::Context* ctx, int32_t logical) { return qui::resolve_unit(ctx, Unit(logical)); }

// The innermost clip rectangle, or the whole window when nothing is pushed, so callers always have
// a rectangle to measure against.
Rect current_clip(const qui::Context* ctx) {
  return ctx->clip_stack.empty() ? ctx->window_bounds : ctx->clip_stack.back();
}

const Widget_Opts MENU_OPTS{Widget_Opt::Hand_Cursor, Widget_Opt::No_Round_Corners};

// Lane rows pass an all-zero rectangle for "no curve view", which is how the key menu knows to
// leave out "Fit View".
bool is_view_zero(Rect r) { return r.x == 0 && r.y == 0 && r.w == 0 && r.h == 0; }

void two_columns(qui::Context* ctx) {
  const Unit w[] = {Unit(44), Unit(70)};
  qui::layout_row(ctx, w, {}, true);
}

// The two padding sizes are pushed before the tooltip begins and popped after it ends, whether or
// not it opened, so the size stack stays balanced on both paths. `force` is set while a single key
// is dragged, when the pointer may have left the marker.
void key_tooltip(qui::Context* ctx, graph::Node* node, int64_t param_idx, int component, curve::Key* key,
                 bool force) {
  qui::push_size(ctx, Size_Id::Padding_X, Unit(-6));
  qui::push_size(ctx, Size_Id::Padding_Y, Unit(-6));
  const bool open = qui::begin_tooltip(ctx, {}, force, true);
  if (open) {
    const qui::Color dim = ctx->style.color(Color_Id::Text_Dim);
    const Unit full[] = {Unit(0)};
    const Unit h16[] = {Unit(-16)};
    qui::layout_row(ctx, full, h16, true);
    // A node without a label of its own is shown under the label of its node type.
    const std::string_view node_label = node->label.empty() ? std::string_view(node->info->label) : node->label;
    qui::draw_text_clipped(ctx, qui::layout_next(ctx),
                           fmt::format("{}: {}", node_label, graph::get_parameter_label(node, param_idx)), dim,
                           qui::Font_Id::Font_Small, {});
    two_columns(ctx);
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), "Value", dim, qui::Font_Id::Font_Small, {});
    ui_timeline_key_value_widget(ctx, node, param_idx, component, key, {Widget_Opt::No_Frame});
    two_columns(ctx);
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), "Time", dim, qui::Font_Id::Font_Small, {});
    qui::push_color(ctx, Color_Id::Widget, qui::Color{0, 0, 0, 0});
    // The field works on a local copy, so nothing done in the tooltip can move the key. The value
    // widget above gets the key itself.
    double position = key->position;
    qui::drag_number_format(ctx, "#time", &position, "s", 0, 0, "%v", {Widget_Opt::No_Frame});
    // Without a project or a simulation node there is no step rate, and the "Frame" row is left
    // out.
    const nodes::Node_Simulation* sim =
        current_project != nullptr ? find_simulation_node(current_project->graph) : nullptr;
    if (sim != nullptr) {
      two_columns(ctx);
      qui::draw_text_clipped(ctx, qui::layout_next(ctx), "Frame", dim, qui::Font_Id::Font_Small, {});
      // Seconds times steps per second, rounded to a whole frame: 1.5 s at 60 steps per second
      // shows 90.
      double frame = timeline_round(key->position * nodes::simulation_step_rate(*sim));
      qui::drag_number_format(ctx, "#frame", &frame, "f", 0, 0, "%.0f", {Widget_Opt::No_Frame});
    }
    qui::pop_color(ctx);
  }
  qui::end_tooltip(ctx, open);
  qui::pop_size(ctx);
  qui::pop_size(ctx);
}

}  // namespace

// ---------------------------------------------------------------- key tools

void align_selected_keys(std::span<curve::Key* const> keys, Key_Align side) {
  // A single key is already its own extreme, and the check also covers the read of keys[0] on an
  // empty list.
  if (keys.size() < 2) return;
  const curve::Key* extreme = keys[0];
  for (const curve::Key* k : keys) {
    switch (side) {
      case Key_Align::Top: extreme = k->value > extreme->value ? k : extreme; break;
      case Key_Align::Bottom: extreme = k->value < extreme->value ? k : extreme; break;
      case Key_Align::Left: extreme = k->position < extreme->position ? k : extreme; break;
      case Key_Align::Right: extreme = k->position > extreme->position ? k : extreme; break;
    }
  }
  // Only one of the two is used. Top over the values 0.2, 0.9 and 0.5 sets all three to 0.9 and
  // leaves their times alone.
  const double value = extreme->value, position = extreme->position;
  for (curve::Key* k : keys) {
    if (side == Key_Align::Top || side == Key_Align::Bottom) k->value = value;
    else k->position = position;
  }
}

void fit_view_horizontally(qui::Context* ctx, Timeline_State* state, std::span<curve::Key* const> keys, Rect view) {
  if (keys.empty()) return;
  double tmin = keys[0]->position, tmax = tmin;
  for (const curve::Key* k : keys) tmin = std::min(tmin, k->position), tmax = std::max(tmax, k->position);
  // The negated comparison is also true for a NaN extent, so that returns here too.
  if (!(tmax > tmin)) return;  // one time: the view stays
  qui::Style& st = ctx->style;
  const int32_t half = st.size(Size_Id::Height) / 2;
  // Pixels per second before the style scale. Half a row height is kept free at each end for the
  // outermost markers. With a view of 1000, a scrollbar of 10, a half height of 15 and a scale of
  // 2, keys from 2 s to 6 s give 960 / 4 / 2 = 120.
  const double zoom = double(view.w - st.size(Size_Id::Scrollbar_Size) - 2 * half) / (tmax - tmin) / st.scale;
  // A view narrower than its margins gives a zero or negative zoom. Zoom and pan are then both
  // left as they were, since a new pan fits only the new zoom.
  if (!(zoom > 0) || !std::isfinite(zoom)) return;
  state->zoom[0] = zoom;
  // Puts the earliest key `half` pixels from the left: continuing the numbers above, 2 * 120 * 2 -
  // 15 = 465, and the last key lands at 1440 - 465 = 975. The lower bound keeps the blank space
  // before time zero to one padding when the keys start near 0.
  state->pan[0] = std::max(tmin * zoom * st.scale - half, -double(st.size(Size_Id::Padding_X)));
}

void fit_view_vertically(Timeline_State* state, std::span<curve::Key* const> keys) {
  if (keys.empty()) return;
  double vmin = keys[0]->value, vmax = vmin;
  for (const curve::Key* k : keys) vmin = std::min(vmin, k->value), vmax = std::max(vmax, k->value);
  if (!(vmax > vmin)) return;  // one value: the view stays
  // Pan follows from the highest value and zoom from the range: keys from 0.25 to 0.75 give a pan
  // of 0.25 and a zoom of 2. A range of 0.0005 would need 2000 and is held at CURVE_ZOOM_MAX.
  state->pan[1] = 1 - vmax;
  state->zoom[1] = std::clamp(1 / (vmax - vmin), CURVE_ZOOM_MIN, CURVE_ZOOM_MAX);
}

// ---------------------------------------------------------------- the key

void ui_timeline_key_extra(qui::Context* ctx, Timeline_State* state, graph::Node* node, int64_t param_idx,
                           int component, curve::Key* key, Rect view) {
  qui::Style& st = ctx->style;
  qui::Io& io = ctx->io;
  Project* project = current_project;
  // The key's address is its identity, so the marker keeps its id while a drag changes the time or
  // value, and two keys at the same time still have different ids.
  const uint64_t key_bits = uint64_t(reinterpret_cast<uintptr_t>(key));
  // 1.
  qui::push_id_value(ctx, qui::get_id_of_value(ctx, key_bits));
  // The list holds plain pointers. A key that is removed must therefore stay allocated until the
  // frame is done with the list.
  state->visible_keys.push_back(key);
  // 2.
  const Rect marker = qui::layout_next(ctx);
  const uint64_t id = qui::get_id_of_value(ctx, key_bits);
  const qui::Widget_Result res = qui::update_widget_interaction(ctx, id, marker, {});
  // Recorded by hand because the marker is a bare interaction and not a ready-made widget. The
  // selection update below is passed neither the id nor the rectangle.
  ctx->last_id = id;
  ctx->last_rect = marker;
  // The result reports the hover only in the frame it is taken.
  const bool hovered = ctx->hover_id == id;
  qui::draw_icon_state(ctx, marker, "keyframe_active",
                       ctx->active_id == id  ? qui::Icon_State::Active
                       : hovered           ? qui::Icon_State::Hover
                                           : qui::Icon_State::Normal);
  // 3.
  qui_selection::update_item(ctx, &state->selection, key);
  // 4.
  if (state->curve_editor) {
    // A key scrolled out above or below leaves a half-height icon at its own x, centred on the
    // clip edge. With a marker height of 24 and a clip top of 100, the icon covers 94 to 106.
    const Rect clip = current_clip(ctx);
    const int32_t cy = marker.y + marker.h / 2;
    const int32_t tiny = marker.h / 2;
    const qui::Color accent = st.color(Color_Id::Dynamic_Accent);
    if (cy < clip.y) qui::draw_icon(ctx, {marker.x, clip.y - tiny / 2, marker.w, tiny}, "keyframe_tiny", accent);
    else if (cy > clip.y + clip.h)
      qui::draw_icon(ctx, {marker.x, clip.y + clip.h - tiny / 2, marker.w, tiny}, "keyframe_tiny", accent);
  }
  // 5.
  if (res.has(F::Left_Released) && project != nullptr && !project->playing) {
    // Keys may sit before zero but the playhead may not. The graph is evaluated at once, so the
    // frame shows the values at the key's time. During playback a click leaves the time alone.
    project->time = std::max(0.0, key->position);
    graph::update_graph_at_time(project->graph, project->time);
  }
  // 6.
  const bool selected = state->selection.selected.contains(key);
  if (selected) {
    const qui::Color accent = st.color(Color_Id::Accent);
    // At least 1, because the radius below is divided by it. The radius is passed as a fraction of
    // half the shorter side: 4 pixels on a side of 20 gives 0.4.
    const float side = float(std::max(1, std::min(marker.w, marker.h)));
    qui_renderer::add_rect_rounded(&ctx->renderer, alpha_times(accent, 0.2), qui_renderer::ALL_CORNERS,
                                   {float(marker.x), float(marker.y)}, {float(marker.w), float(marker.h)},
                                   float(st.size(Size_Id::Corner_Radius)) / side * 2);
    qui::draw_rounded_rect(ctx, marker, accent, {});
    // Keyed by the lane's address. The lane row reads previous_selected_lanes instead, because it
    // draws its value cell before its markers have run. The `at` call requires the parameter to
    // have an automation.
    state->selected_lanes[&node->parameter_automation.at(param_idx).lanes[size_t(component)]] = true;
  }
  // 7.
  const bool dragging_one = ctx->active_id == id && io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left} &&
                            state->selection.selected.size() == 1;
  if (hovered || dragging_one) key_tooltip(ctx, node, param_idx, component, key, dragging_one);
  // 8.
  if (res.has(F::Right_Released)) {
    // Opened first and then moved: the popup starts 68 logical pixels left of the pointer,
    // directly under the marker. If no window is found, its position is not touched.
    qui::open_popup(ctx, "#edit_value");
    if (qui::Window* w = qui::get_window(ctx, "#edit_value", {})) {
      w->rect.x = io.mouse_pos[0] - px(ctx, 68);
      w->rect.y = marker.y + marker.h;
    }
  }
  const bool open = qui::begin_popup(ctx, "#edit_value");
  if (open) {
    const Unit w148[] = {Unit(148)};
    qui::layout_row(ctx, w148, {}, true);
    // The menu works on the whole selection, not just the key that was clicked. The number of
    // selected keys decides which entries appear.
    const std::vector<curve::Key*> keys = qui_selection::get_selected_items(state->selection);
    if (keys.size() == 1) {
      const bool boolean = key_value_class(node, param_idx) == Key_Value_Class::Bool;
      if (boolean) {
        // Indents the fields by one padding on each side: a cell of 148 with a padding of 8 leaves
        // 132. The pushed layout stays until after the time field, so both fields are indented,
        // and the pop must test the same flag.
        const Rect cell = qui::layout_next(ctx);
        const int32_t pad = st.size(Size_Id::Padding_X);
        qui::push_layout(ctx, {cell.x + pad, cell.y, std::max(0, cell.w - 2 * pad), cell.h}, {0, 0});
      }
      ui_timeline_key_value_widget(ctx, node, param_idx, component, key, {Widget_Opt::No_Round_Corners});
      // Edits the key's time in place, unlike the copy shown in the tooltip.
      ui_timeline_time_value(ctx, "#key_time", &key->position, false, {Widget_Opt::No_Round_Corners});
      if (boolean) qui::pop_layout(ctx);
    }
    qui_value_curve::curve_key_properties_menu(ctx, key, keys, 3.0);
    // The size test comes first, so the entry isn't drawn at all for one key. The matching
    // end_popup is inside the branch and runs only when the submenu is open.
    if (keys.size() >= 2 && qui::submenu_item(ctx, "Align")) {
      struct Row {
        const char* label;
        const char* icon;
        Key_Align side;
        bool curves_only;
      };
      // Top and Bottom change values, which appear as height only in the curve editor; lane rows
      // draw all their markers at one height, so those two rows are skipped there.
      static constexpr Row ROWS[] = {{"Top", "align_top", Key_Align::Top, true},
                                     {"Left", "align_left", Key_Align::Left, false},
                                     {"Right", "align_right", Key_Align::Right, false},
                                     {"Bottom", "align_bottom", Key_Align::Bottom, true}};
      for (const Row& row : ROWS)
        if ((!row.curves_only || state->curve_editor) &&
            qui::menu_item(ctx, row.label, {}, row.icon, MENU_OPTS).has(F::Submit))
          align_selected_keys(keys, row.side);
      qui::end_popup(ctx, true);
    }
    if (keys.size() >= 2 && !is_view_zero(view) && qui::submenu_item(ctx, "Fit View")) {
      if (qui::menu_item(ctx, "Horizontally", {}, "fitview_horizontally", MENU_OPTS).has(F::Submit))
        fit_view_horizontally(ctx, state, keys, view);
      if (qui::menu_item(ctx, "Vertically", {}, "fitview_vertically", MENU_OPTS).has(F::Submit))
        fit_view_vertically(state, keys);
      // The two fits write different axes of zoom and pan, so neither disturbs the other and
      // either may return early on its own.
      if (qui::menu_item(ctx, "Both", {}, "fitview_both", MENU_OPTS).has(F::Submit)) {
        if (state->curve_editor) fit_view_vertically(state, keys);
        fit_view_horizontally(ctx, state, keys, view);
      }
      qui::end_popup(ctx, true);
    }
    for (const std::string_view command : {std::string_view("cut"), std::string_view("copy"), std::string_view("delete")})
      qui::menu_item_shortcut(ctx, command, qui::get_command_label(ctx, command), {}, MENU_OPTS);
  }
  // Called on every frame with the open flag, matching the begin_popup above, which also runs
  // while the menu is closed.
  qui::end_popup(ctx, open);
  // 9.
  qui::pop_id(ctx);
}

// ---------------------------------------------------------------- the lane row

void ui_timeline_lane(qui::Context* ctx, Timeline_State* state, graph::Node* node, int64_t param_idx, int component,
                      std::span<const std::string> component_labels, std::span<const qui::Text_Range> highlights) {
  qui::Style& st = ctx->style;
  qui::Io& io = ctx->io;
  // The parameter must already have an automation, as `at` throws otherwise. Both references point
  // into the node, and the lane's address also serves as its key in the selection maps.
  graph::Automation& automation = node->parameter_automation.at(param_idx);
  graph::Lane& lane = automation.lanes[size_t(component)];
  const int count = parameter_component_count(node, param_idx);
  const Key_Value_Class cls = key_value_class(node, param_idx);
  // 1.
  const Rect row = qui::layout_next(ctx);
  // Names such as "##loop_mode" repeat in every row, so the component number tells the rows of one
  // parameter apart.
  qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(component)));
  qui::push_layout(ctx, row, {0, 0});
  qui::push_size(ctx, Size_Id::Spacing_X, Unit(0));
  // Five columns: label, loop mode, value, an empty cell and the visibility toggle. The
  // layout_next calls below must take them in this order; step 5 exists only to consume the empty
  // one.
  const Unit widths[] = {Unit(0), Unit(-px(ctx, 24)), Unit(-px(ctx, 80)), Unit(-px(ctx, 20)), Unit(-px(ctx, 20))};
  const Unit heights[] = {Unit(-row.h)};
  qui::layout_row(ctx, widths, heights, true);
  // 2.
  const std::string_view label = size_t(component) < component_labels.size()
                                     ? std::string_view(component_labels[size_t(component)])
                                     : graph::get_parameter_label(node, param_idx);
  const Rect label_cell = qui::layout_next(ctx);
  qui::push_color(ctx, Color_Id::Text, st.color(Color_Id::Text_Dim));
  qui::draw_text_highlighted(ctx, label_cell, label, highlights, {});
  qui::pop_color(ctx);
  // Hands the cell back to the layout, so the click area covers the text just drawn. Without it
  // next_widget would take the loop mode's column.
  qui::layout_queue_rect(ctx, label_cell);
  const qui::Next_Widget label_widget = qui::next_widget(ctx, label, {});
  // A parameter with a single component gets no menu here.
  if (label_widget.result.has(F::Right_Released) && count >= 2) qui::open_popup(ctx, "#component_context_menu");
  {
    // Runs on every frame, since the click that opens the popup lasts one frame and the popup
    // many.
    const bool open = qui::begin_popup(ctx, "#component_context_menu");
    if (open && qui::menu_item(ctx, "Select All Keys", {}, {}, MENU_OPTS).has(F::Submit))
      select_automation_keys(state, node, param_idx, component);
    qui::end_popup(ctx, open);
  }
  // 3.
  static constexpr const char* LOOP_ICONS[] = {"loop_mode_play_once", "loop_mode_loop", "loop_mode_ping_pong"};
  // Keeps the icon lookup inside the array: a stored mode of 7 shows the last icon. The lane's own
  // value is not changed.
  const size_t mode = std::min<size_t>(size_t(lane.loop_mode), 2);
  if (qui::button(ctx, "##loop_mode", LOOP_ICONS[mode],
                  {Widget_Opt::Text_Align_Center, Widget_Opt::No_Highlight, Widget_Opt::No_Frame,
                   Widget_Opt::Hand_Cursor})
          .has(F::Submit))
    qui::toggle_popup(ctx, "#loop_mode");
  {
    const bool open = qui::begin_attached_popup(ctx, "#loop_mode");
    if (open) {
      const Unit w100[] = {Unit(100)};
      qui::layout_row(ctx, w100, {}, true);
      static constexpr const char* NAMES[] = {"Play Once", "Loop", "Ping Pong"};
      // `m` indexes the names and the icons and is also cast to the mode, so both arrays must stay
      // in the order of Key_Loop_Mode.
      for (size_t m = 0; m < 3; ++m)
        if (qui::menu_item(ctx, NAMES[m], {}, LOOP_ICONS[m], MENU_OPTS).has(F::Submit))
          lane.loop_mode = curve::Key_Loop_Mode(m);
    }
    qui::end_popup(ctx, open);
  }
  // 4.
  {
    Rect cell = qui::layout_next(ctx);
    const int32_t one = px(ctx, 1);
    cell = {cell.x, cell.y + one, cell.w, std::max(0, cell.h - 2 * one)};
    qui::layout_queue_rect(ctx, cell);
    ui_timeline_multi_key_value_widget(ctx, state, node, param_idx, component);
    // Uses find, so looking up a lane that isn't listed doesn't add an entry for it.
    const auto it = state->previous_selected_lanes.find(&lane);
    if (it != state->previous_selected_lanes.end() && it->second)
      qui::draw_rounded_rect(ctx, ctx->last_rect, alpha_times(st.color(Color_Id::Accent), 0.4), {});
  }
  // 5.
  qui::layout_next(ctx);
  // 6.
  {
    const Rect cell = qui::layout_next(ctx);
    // Registered even when the toggle itself isn't drawn, as the cell is there in both cases.
    qui_onboarding::add_rect_rect("timeline/first_visible_toggle", cell, true);
    // A hidden lane shows its toggle only under the pointer, while a visible one keeps it on
    // screen.
    if (lane.visible || qui::is_mouse_over(ctx, row)) {
      qui::layout_queue_rect(ctx, cell);
      bool visible = lane.visible;
      if (qui::toggle_button(ctx, "##visible", &visible, "timeline_hidden", "timeline_visible",
                             {Widget_Opt::Hand_Cursor, Widget_Opt::No_Frame, Widget_Opt::No_Highlight})
              .has(F::Change)) {
        // With Shift, every lane of the graph is hidden first and this one gets its new state
        // afterwards. Turning a lane on thus leaves it as the only visible one, and turning it off
        // leaves none.
        if (io.modifiers.has(qui::Modifier_Key::Shift) && current_project != nullptr)
          for (graph::Node* n : current_project->graph->nodes) {
            if (n == nullptr) continue;
            for (auto& [i, a] : n->parameter_automation)
              for (graph::Lane& l : a.lanes) l.visible = false;
          }
        // Written before the lane is listed in curve_lanes below, so the list follows the click in
        // the same frame.
        lane.visible = visible;
      }
      qui::tooltip(ctx, "Toggles whether this component is visible on the curve editor", {}, false, false);
    }
  }
  // 7.
  curve::Key_Array& keys = get_parameter_automation_keys(node, param_idx, component);
  // 8.
  if (lane.visible) state->curve_lanes.push_back({node, param_idx, component, &lane});
  // 9.
  if (!state->curve_editor) {
    const double scale = st.scale;
    const Rect clip = current_clip(ctx);
    const int32_t header = px(ctx, 316);
    (void)header;
    // Starts a fixed offset from the clip's left edge, not from the row's cells, and never has a
    // negative width.
    const Rect strip{clip.x + timeline_key_area_offset, row.y, std::max(0, clip.w - timeline_key_area_offset), row.h};
    const auto x_of = [&](double t) {
      // Clamped before the cast, because converting a double outside the int32_t range is
      // undefined. NaN passes through the clamp and becomes 0. Example: 2 s at a zoom of 100, a
      // scale of 1.5 and a pan of 50 gives 250.
      const double v = std::trunc(std::clamp(t * state->zoom[0] * scale - state->pan[0], -1e9, 1e9));
      return std::isfinite(v) ? int32_t(v) : 0;
    };
    qui::push_clip_rect(ctx, strip, true, {Widget_Opt::No_Round_Corners});
    const qui::Color accent = st.color(Color_Id::Dynamic_Accent);
    // With a button held, the place where the drag began counts, so the strip stays lit when the
    // pointer leaves it.
    const bool hot = io.mouse_down.empty() ? qui::is_mouse_over(ctx, strip) : qui::is_mouse_over_drag_origin(ctx, strip);
    const int32_t line_h = px(ctx, 2);
    const int32_t line_y = strip.y + (strip.h - line_h) / 2;
    qui::Color track = accent;
    // The shifts divide the alpha: 255 becomes 15 when hot and 7 otherwise. The stretch between
    // the keys below uses 31.
    track.a = uint8_t(track.a >> (hot ? 4 : 5));
    qui::draw_rect(ctx, {strip.x, line_y, strip.w, line_h}, track);
    if (!keys.empty()) {
      double last = keys[0]->position;
      // Searches the whole array, so the end is the latest time even if that key isn't the last
      // element.
      for (const curve::Key* k : keys) last = std::max(last, k->position);
      const int32_t a = x_of(keys.front()->position), b = x_of(std::max(last, 0.0));
      qui::Color span = accent;
      span.a = uint8_t(span.a >> 3);
      qui::draw_rect(ctx, {strip.x + a, line_y, std::max(0, b - a), line_h}, span);
    }
    const int32_t side = strip.h;
    // By index: nothing in a marker adds or removes keys (the menu's
    // commands run after the rows), and a frame allocates nothing here.
    for (size_t i = 0; i < keys.size(); ++i) {
      curve::Key* key = keys[i];
      // Centres a square cell on the key's x, shifted by one logical pixel, and queues it for the
      // marker's layout_next. Each marker needs its own queued cell.
      qui::layout_queue_rect(ctx, {strip.x + x_of(key->position) - side / 2 + px(ctx, 1), strip.y, side, side});
      ui_timeline_key_extra(ctx, state, node, param_idx, component, key, {});
    }
    const bool shift_only = io.modifiers == qui::Modifier_Keys{qui::Modifier_Key::Shift};
    const bool over = qui::is_mouse_over(ctx, strip);
    if (shift_only && io.mouse_down.empty() && over) {
      // A faint marker previews where Shift and a click would add a key. It stops one padding from
      // the left edge, which is where time zero lies when the pan is -Padding_X.
      const int32_t gx = strip.x + std::max(io.mouse_pos[0] - strip.x, st.size(Size_Id::Padding_X)) - side / 2 + px(ctx, 1);
      qui::draw_icon(ctx, {gx, strip.y, side, side}, "keyframe_active", alpha_times(accent, 0.3));
    }
    // Tested after the markers have run, so a press that one of them has taken as the active
    // widget doesn't also add a key.
    if (io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left} &&
        (io.click_count == 2 || shift_only) && ctx->active_id == 0 && over) {
      // The inverse of x_of: an x of 250 with a pan of 50, a zoom of 100 and a scale of 1.5 gives
      // 2 s. Clicks left of time zero add at 0.
      const double t = std::max(0.0, (double(io.mouse_pos[0] - strip.x) + state->pan[0]) / state->zoom[0] / scale);
      // The first key takes the parameter's current value. Later ones take the curve's value at
      // that time, so the new key starts on the existing curve.
      const double v = keys.empty() ? graph::get_component_as_normalized_f64(node, param_idx, component)
                                    : curve::evaluate_keys_array(keys, lane.loop_mode, t, 0);
      curve::add_key_to_array(keys, cls == Key_Value_Class::Bool || cls == Key_Value_Class::Enumeration, t, v);
      // Only the first key makes the lane visible; adding more respects a lane the user has
      // hidden. curve_lanes was filled earlier, so the lane appears there from the next frame.
      if (keys.size() == 1) lane.visible = true;
    }
    qui::pop_clip_rect(ctx);
  }
  // 10.
  qui::pop_size(ctx);
  // Size, layout and id are popped in the reverse of the order in which step 1 pushed them.
  qui::pop_layout(ctx);
  qui::pop_id(ctx);
}

}  // namespace flamelux2
