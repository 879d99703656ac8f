// The menus of a link dropped on empty space, and the add-node entry they
// share with the add-node menu.
#include <fmt/format.h>

#include <algorithm>

#include "graph/parameter.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/graph/graph/graph_internal.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/ui_node_registry.h"
#include "qui/window.h"

namespace qui_graph_graph {

using namespace qui;

namespace {

// Opening, drawing and closing find the popup by these names, so all three have to use the same
// constant.
constexpr std::string_view INPUT_MENU = "#dropped_input_pin_menu";
constexpr std::string_view OUTPUT_MENU = "#dropped_output_pin_menu";

// Windows are marked closed and stay on the stack, so the menu being drawn can still finish its
// frame.
void close_open_popups(Context* ctx) {
  for (Window* w : ctx->window_stack)
    if (w->popup) w->open = false;
}

// The parameter a new modulator starts from, by the modulator's label.
std::string_view start_parameter(std::string_view label) {
  if (label == "Mod: Oscillator" || label == "Mod: MIDI") return "base";
  if (label == "Mod: Constant") return "value";
  return {};
}

// Copies the value of the parameter behind the linked pin into the new modulator, so that the
// modulator starts from the setting it takes over. Nothing happens for other labels or when the
// pin is not a parameter pin.
void start_value(graph::Node* created, graph::Input_Pin* pin) {
  const std::string_view name = start_parameter(created->info->label);
  if (name.empty()) return;
  graph::Node* target = pin->parent;
  for (const auto& [index, p] : target->parameter_pins) {
    if (p != pin) continue;
    const auto it = created->info->parameter_name_map.find(std::string(name));
    if (it != created->info->parameter_name_map.end())
      graph::copy_parameter_normalized(target, index, created, it->second);
    // The pin's entry has been found, so the search ends here even if the created node has no
    // parameter of that name.
    return;
  }
}

// dropped_input_pin keeps the menu alive: while it is set this runs every frame, and it is cleared
// once the popup no longer opens.
void input_menu(Context* ctx, Graph_State* state, Vec2i view_origin, bool opened_now) {
  graph::Input_Pin* in = state->dropped_input_pin;
  if (!begin_popup(ctx, INPUT_MENU)) {
    state->dropped_input_pin = nullptr;
    return;
  }
  graph::Graph_Context* g = state->graph;
  const graph::Registry* registry = g->registry;
  for (graph::Type_Id type : graph::get_pins_compatible_types(registry, graph::Any_Pin_Ptr(in))) {
    const graph::Node_Traits* traits = graph::registry_find(registry, type);
    if (traits == nullptr) continue;
    // Null unless this entry was clicked in this frame, so the linking below runs once per choice.
    graph::Node* n = add_node_menu_item(ctx, state, g, view_origin, traits->info, {}, false);
    if (n == nullptr) continue;
    for (graph::Output_Pin* out : n->outputs) {
      // The first output that may link to the pin is used, in the order of the node's list; the
      // break keeps further outputs unlinked.
      if (!graph::can_link_pins(registry, out, in, true).ok) continue;
      place_node_at_pin(ctx, state, g, n, graph::Any_Pin_Ptr(out));
      graph::link_pin(registry, out, in);
      break;
    }
    start_value(n, in);
  }
  // Done just in the opening frame, or the menu would wander left every frame. With entries 180
  // wide, a window at x 500 moves to 320, to the left of the dropped input link.
  if (opened_now && !ctx->window_stack.empty()) ctx->window_stack.back()->rect.x -= ctx->last_rect.w;
  end_popup(ctx, true);
}

// Mirrors input_menu for a link dragged out of an output: the new node is linked by its first
// fitting input, no value is copied and the window is not shifted.
void output_menu(Context* ctx, Graph_State* state, Vec2i view_origin) {
  graph::Output_Pin* out = state->dropped_output_pin;
  if (!begin_popup(ctx, OUTPUT_MENU)) {
    state->dropped_output_pin = nullptr;
    return;
  }
  graph::Graph_Context* g = state->graph;
  const graph::Registry* registry = g->registry;
  for (graph::Type_Id type : graph::get_pins_compatible_types(registry, graph::Any_Pin_Ptr(out))) {
    const graph::Node_Traits* traits = graph::registry_find(registry, type);
    if (traits == nullptr) continue;
    graph::Node* n = add_node_menu_item(ctx, state, g, view_origin, traits->info, {}, false);
    if (n == nullptr) continue;
    for (graph::Input_Pin* in : n->inputs) {
      if (!graph::can_link_pins(registry, out, in, true).ok) continue;
      place_node_at_pin(ctx, state, g, n, graph::Any_Pin_Ptr(in));
      graph::link_pin(registry, out, in);
      break;
    }
  }
  end_popup(ctx, true);
}

// Where a node made from a menu goes: the point where the menu was asked
// for, or the view's centre when that point is not in the view.
Vec2i node_placement(const Graph_State* state) {
  const Rect v = state->view_rect;
  const Vec2i p = state->release_pos;
  // The right and bottom edges are outside. In a view {100, 50, 800, 600} a release at (900, 100)
  // fails the test, and the node goes to the centre, (500, 350).
  if (p[0] >= v.x && p[1] >= v.y && p[0] < v.x + v.w && p[1] < v.y + v.h) return p;
  return {v.x + v.w / 2, v.y + v.h / 2};
}

}  // namespace

// Draws one entry and returns the node it made, or null. force creates the node without a click,
// but the instance limit blocks both ways.
graph::Node* add_node_menu_item(Context* ctx, Graph_State* state, graph::Graph_Context* g, Vec2i view_origin,
                                const graph::Node_Info_Base* info, std::span<const Text_Range> matches, bool force) {
  const qui::Ui_Node_Registry* reg = state->options ? state->options->node_registry : nullptr;
  const std::string icon =
      reg ? get_node_icon_name(*reg, info->type, false) : graph::format_node_icon_name({}, false);
  const graph::Instance_Check limit = graph::check_node_max_instances(g, info->type);
  Widget_Opts opts{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};
  if (!limit.ok) opts.add(Widget_Opt::No_Interact);
  const Next_Widget w = next_widget(ctx, info->label, opts);
  const Rect r = w.rect;
  draw_rect(ctx, r, ctx->style.color(ctx->hover_id == w.id ? Color_Id::Selected : Color_Id::Widget));
  draw_widget_icon(ctx, w.id, {r.x, r.y, r.h, r.h}, icon, {});
  push_size(ctx, Size_Id::Padding_X, 0);
  Widget_Opts text_opts{Widget_Opt::No_Round_Corners};
  if (!limit.ok) text_opts.add(Widget_Opt::No_Interact);
  draw_text_highlighted(ctx, {r.x + r.h, r.y, r.w, r.h}, info->label, matches, text_opts);
  pop_size(ctx);
  draw_widget_frame(ctx, w.id, r, opts);
  const bool clicked = w.result.has(Widget_Result_Flag::Left_Released);
  // Closes every open popup on the window stack, so a menu that holds this entry goes together
  // with its parents.
  if (clicked) close_open_popups(ctx);
  graph::Node* created = nullptr;
  if (limit.ok) {
    if (!info->description.empty()) tooltip(ctx, info->description, icon, false, true);
    if (force || clicked) {
      graph::Node* n = graph::new_node(g->registry, info->type);
      // The graph takes the node over when the add succeeds. When it is refused, the node still
      // belongs to this function and is deleted below.
      if (n != nullptr && graph::add_node_without_selecting(g, n)) {
        graph::set_active_node(g, n);
        const Vec2i at = node_placement(state);
        // Screen to graph coordinates: a point (500, 350) with the view origin at (100, 50) and
        // zoom_px 2 gives (200, 150).
        n->pos = {double(at[0] - view_origin[0]) / state->zoom_px, double(at[1] - view_origin[1]) / state->zoom_px};
        state->selection.selected.clear();
        qui_selection::select(&state->selection, graph::Entity_Ptr(n));
        created = n;
      } else if (n != nullptr) {
        graph::delete_node(n);
      }
    }
  } else if (is_mouse_over(ctx, r)) {
    tooltip(ctx, limit.message, "attention_small", true, true);
  }
  // Restored last, after the icon, text and tooltip calls, because input_menu reads the entry's
  // width from it.
  ctx->last_rect = r;
  return created;
}

// Shifts the node up by the height of the pin's middle below the node's top, and left by the pin's
// right edge when the pin starts right of the node's left edge. With s at 1, a node top of 200 and
// a pin at y 260 with height 20, the node moves up by 70.
void place_node_at_pin(Context* ctx, Graph_State* state, graph::Graph_Context* g, graph::Node* node,
                       graph::Any_Pin_Ptr pin) {
  // The node was created in this frame, so its rectangles must be computed before they can be
  // read.
  update_rects_cache(ctx, state, g);
  const Rect a = cached_rect(state, node), b = cached_rect(state, pin.pin);
  const double s = ctx->style.scale;
  if (b.x > a.x) node->pos[0] -= double(b.x - a.x + b.w) / s;
  node->pos[1] -= double(b.y + b.h / 2 - a.y) / s;
}

namespace detail {

void open_dropped_link_menu(Context* ctx, bool input) { open_popup(ctx, input ? INPUT_MENU : OUTPUT_MENU); }

// Just the windows are closed here; the dropped pins are cleared by the menu functions on their
// next run.
void close_dropped_link_menus(Context* ctx) {
  get_window(ctx, INPUT_MENU, {})->open = false;
  get_window(ctx, OUTPUT_MENU, {})->open = false;
}

// Each menu runs while its pin is set, so the call costs nothing when no link has been dropped.
void dropped_link_menus(Context* ctx, Graph_State* state, Frame* frame, Vec2i view_origin) {
  if (state->dropped_input_pin != nullptr) input_menu(ctx, state, view_origin, frame->input_menu_opened);
  if (state->dropped_output_pin != nullptr) output_menu(ctx, state, view_origin);
}

}  // namespace detail

}  // namespace qui_graph_graph
