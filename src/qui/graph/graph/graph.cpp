/*
 * Runs one frame of an editable node graph inside a scrolling panel: `graph` finds or builds the
 * state kept between frames, places the items, draws and handles them pass by pass, then applies
 * zoom and commands. Screen boxes are worked out once a frame into `state->rects`, keyed by item
 * address, and selection, search, grouping, framing and autolinking read them from there. A graph
 * position reaches the screen as the layout origin plus position times `zoom_px`, and the origin
 * already has the panel's scroll taken off. References to a replaced graph must be dropped before
 * the state is used, and boxes must be cached before the passes run. The selection is taken from
 * the graph's active node at the start of the frame and written back at the end.
 */
#include "qui/graph/graph/graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "graph/names.h"
#include "qts/runtime.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/editor_widgets.h"
#include "qui/graph/graph/graph_internal.h"
#include "qui/io.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/shortcuts.h"
#include "qui/status_bar/status_bar.h"
#include "qui/window.h"

namespace qui_graph_graph {

using namespace qui;
using detail::Frame;

namespace detail {

// Where graph point (0, 0) falls on the screen. Inside the graph's panel the layout body has the
// scroll subtracted, so this moves as the view pans and may lie outside the view.
Vec2i origin(Context* ctx) {
  const Rect b = current_layout(ctx).body;
  return {b.x, b.y};
}

// `f` runs from 0 (all `a`) to 1 (all `b`) and must stay in that range for the result to fit a
// byte. Channels are truncated: 0 and 255 at 0.5 give 127. Alpha is blended like the colours.
Color blend(Color a, Color b, double f) {
  auto ch = [f](uint8_t x, uint8_t y) { return uint8_t(double(x) * (1 - f) + double(y) * f); };
  return {ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), ch(a.a, b.a)};
}

Window* closed_window(Context* ctx, std::string_view name) {
  if (Window* w = get_window(ctx, name, {Widget_Opt::Closed})) return w;
  Window* w = get_window(ctx, name, {});
  w->open = false;
  return w;
}

Color with_alpha_scaled(Color c, double f) {
  c.a = uint8_t(double(c.a) * f);
  return c;
}

// The three lists are copied out first because they are read from the selection, which is cleared
// next. The addresses then serve as map keys for dropping the boxes at once, so `cached_rect`
// gives an empty box for a removed item for the rest of the frame.
void delete_selected(Context* ctx, Graph_State* state) {
  graph::Graph_Context* g = state->graph;
  const std::vector<graph::Node*> nodes = get_selected_nodes(state);
  const std::vector<graph::Group*> groups = get_selected_groups(state);
  const std::vector<graph::Note*> notes = get_selected_notes(state);
  state->selection.selected.clear();
  // Every reference the state keeps may name a removed item (a link carried
  // out of one of its pins, an open pin menu, the dragged items).
  clear_item_references(state);
  remove_at_frame_end(ctx, g, nodes, groups, notes);
  for (const void* p : nodes) state->rects.erase(p);
  for (const void* p : groups) state->rects.erase(p);
  for (const void* p : notes) state->rects.erase(p);
}

}  // namespace detail

// Each item leaves the graph at once, while its record goes to `defer_disposal` with the matching
// delete function. Pointers gathered earlier in the frame are the reason for the split: code still
// to run may hold them, so the record must not be freed here.
void remove_at_frame_end(Context* ctx, graph::Graph_Context* g, std::span<graph::Node* const> nodes,
                         std::span<graph::Group* const> groups, std::span<graph::Note* const> notes) {
  for (graph::Node* n : nodes) {
    graph::detach_node(g, n);
    defer_disposal(ctx, n, [](void* p) { graph::delete_node(static_cast<graph::Node*>(p)); });
  }
  for (graph::Group* gr : groups) {
    graph::detach_group(g, gr);
    defer_disposal(ctx, gr, [](void* p) { graph::delete_group(static_cast<graph::Group*>(p)); });
  }
  for (graph::Note* n : notes) {
    graph::detach_note(g, n);
    defer_disposal(ctx, n, [](void* p) { graph::delete_note(static_cast<graph::Note*>(p)); });
  }
}

namespace {

using detail::delete_selected;
using detail::origin;

// `graph` creates the state under this label and `find_graph_state` looks it up under the same
// one, so both have to use this constant.
constexpr std::string_view STATE_LABEL = "#graph_ctx";

// `graph` builds the state with placement new in storage it got from `get_state_object_raw`, so
// the destructor is run by hand here and the storage itself is not freed.
void finalize_state(Context*, void* data) { static_cast<Graph_State*>(data)->~Graph_State(); }

// Half away from zero.
int32_t round_half_away(double v) { return int32_t(std::round(v)); }

// Position and size are truncated separately, so the right edge can differ by a pixel from the
// scaled edge: with the origin at 0 and `zoom_px` 1.5, position 3 gives 4 and size 5 gives 7,
// ending at 11, where 8 * 1.5 is 12.
Rect store_from_position_and_size(Vec2i o, double zoom_px, std::array<double, 2> pos, std::array<double, 2> size) {
  return {o[0] + int32_t(pos[0] * zoom_px), o[1] + int32_t(pos[1] * zoom_px), int32_t(size[0] * zoom_px),
          int32_t(size[1] * zoom_px)};
}

std::string_view display_label(const graph::Node* node) {
  return node->label.empty() ? std::string_view(node->info->label) : std::string_view(node->label);
}

// `param_idx` counts from 1, so 1 reads parameter 0; a lower value means the pin has no parameter.
// A parameter without a label falls back to the pin's own.
std::string_view input_label(const graph::Node* node, const graph::Input_Pin* pin) {
  if (pin->info->param_idx >= 1) {
    const std::string_view l = graph::get_parameter_label(node, pin->info->param_idx - 1);
    if (!l.empty()) return l;
  }
  return pin->info->label;
}

bool has_current_entry(const Graph_State* state, const graph::Node* node) {
  const auto* current = state->options ? state->options->current_nodes : nullptr;
  return current != nullptr && current->contains(node->info->type);
}

// ---- view

void apply_zoomed_style(Context* ctx, double zoom) {
  // This replaces the context's style, so the caller has to keep the unzoomed one and put it back.
  // The fonts are refreshed after both changes, since their sizes are part of the style.
  ctx->style = zoomed_style(ctx->style, zoom);
  update_fonts(ctx);
}

void draw_grid(Context* ctx, Grid_Type kind) {
  if (kind == Grid_Type::None) return;
  const Rect clip = ctx->clip_stack.empty() ? Rect{} : ctx->clip_stack.back();
  const Vec2i body = origin(ctx);
  // The spacing is both a divisor and a loop step below: at 0 the remainder would be undefined and
  // the loops would not end, hence the floor of one pixel.
  const int32_t s = std::max(1, resolve_unit(ctx, Unit(14)));
  const int32_t t = resolve_unit(ctx, Unit(1));
  const int32_t d = resolve_unit(ctx, Unit(2));
  // The phase ties the pattern to the layout origin, so it moves with the pan instead of sticking
  // to the view. With a spacing of 14 and an origin of -30, the phase is 30 % 14 = 2 and the first
  // column starts 2 pixels left of the clip edge.
  const Vec2i phase{(-body[0]) % s, (-body[1]) % s};
  if (kind == Grid_Type::Grid) {
    const Color c = ctx->style.color(Color_Id::Grid_Line);
    for (int32_t x = clip.x - phase[0]; x < clip.x + clip.w + phase[0]; x += s) draw_rect(ctx, {x, clip.y, t, clip.h}, c);
    for (int32_t y = clip.y - phase[1]; y < clip.y + clip.h + phase[1]; y += s) draw_rect(ctx, {clip.x, y, clip.w, t}, c);
  } else {
    const Color c = ctx->style.color(Color_Id::Grid_Dot);
    for (int32_t y = clip.y - phase[1]; y < clip.y + clip.h + s; y += s)
      for (int32_t x = clip.x - phase[0]; x < clip.x + clip.w + s; x += s) draw_rect(ctx, {x, y, d, d}, c);
  }
}

// Replaces the selection with the nodes whose label matches; an empty search leaves nothing
// selected. A single match is also panned to the middle: a node centred at 900 in a view from 100,
// 800 wide, has its centre 400 too far right, so the scroll grows by 400. The boxes must be this
// frame's, and the items stay put until the next frame places the layout anew. By then the
// difference is 0, so repeating the search does not drift.
void search_select(Graph_State* state, Panel* panel, Rect view, std::string_view search) {
  state->selection.selected.clear();
  if (!search.empty())
    for (graph::Node* n : state->graph->nodes)
      if (search_match(display_label(n), search).matched) qui_selection::select(&state->selection, graph::Entity_Ptr(n));
  if (state->selection.selected.size() != 1) return;
  const Rect r = cached_rect(state, state->selection.selected.begin()->ptr);
  const Vec2i centre{r.x + r.w / 2, r.y + r.h / 2};
  panel->scroll[0] += centre[0] - view.x - view.w / 2;
  panel->scroll[1] += centre[1] - view.y - view.h / 2;
}

void wheel_zoom(Context* ctx, Graph_State* state, Panel* panel, Rect view) {
  const Io& io = ctx->io;
  const int32_t dy = io.scroll_delta[1];
  if (dy == 0 || !is_mouse_over_drag_origin(ctx, view)) return;
  Vec2i pivot = io.mouse_pos;
  // While exactly these two buttons are held, the place of the press is the pivot, so moving the
  // pointer during the gesture does not restart the anchor.
  if (io.use_scroll_wheel_emulation && io.mouse_down == Mouse_Buttons{Mouse_Button::Left, Mouse_Button::Middle})
    pivot = io.mouse_pressed_pos;
  // The pivot from the layout origin (the view inset by the content padding
  // at the UI's own scale), so that the point under it stays there.
  const Vec2i rel{pivot[0] - view.x - ctx->style.size(Size_Id::Content_Padding_X),
                  pivot[1] - view.y - ctx->style.size(Size_Id::Content_Padding_Y)};
  Graph_State::Wheel_Anchor& a = state->wheel_anchor;
  // Anything else that moved the view, or the pointer, starts again from
  // the view as it is.
  if (!a.set || a.rel != rel || a.ui_scale != ctx->style.scale || a.scroll != panel->scroll || a.zoom != state->zoom) {
    // The point is in graph units times the UI scale, since only the zoom is divided out; that is
    // why a change of scale restarts the anchor. The recorded steps are dropped along with it,
    // because the zooms they would restore belong to the earlier view.
    for (size_t i = 0; i < 2; i++) a.point[i] = (double(panel->scroll[i]) + double(rel[i])) / state->zoom;
    a.rel = rel;
    a.ui_scale = ctx->style.scale;
    a.steps.clear();
    a.set = true;
  }
  // The frame's scroll counts as whole wheel steps (notches), each taken in
  // turn: a notch in multiplies the zoom by 1 + notch / 300 and one out
  // divides it by as much, and a notch against the last one restores the
  // zoom that one left, even where a limit ate it. So notches lead to the
  // same zoom whether a frame takes one or several, and as many back undo
  // them, at a limit too.
  const int32_t notch = std::max(1, int32_t(WHEEL_STEP_PIXELS * ctx->style.scale));
  const int32_t direction = dy > 0 ? 1 : -1;
  // A small scroll still counts as one notch. With a notch of 30 pixels, a scroll of 10 rounds to
  // 0 and is raised to 1, while 75 is 2.5 notches and rounds to 3.
  const int64_t notches = std::max<int64_t>(1, std::llround(std::fabs(double(dy)) / notch));
  const double f = 1.0 + double(notch) / 300.0;
  double z = state->zoom;
  for (int64_t i = 0; i < notches; i++) {
    // With a factor of 1.1, a notch in from 1.9 is cut to 2.0; the notch out then returns 1.9 from
    // the record, where dividing would give about 1.82. An undone step is removed and not recorded
    // as a new one.
    if (!a.steps.empty() && a.steps.back().direction == -direction) {
      z = a.steps.back().zoom_before;
      a.steps.pop_back();
      continue;
    }
    // The oldest step makes way once the record is full. Undoing further back than the record
    // reaches then takes fresh steps by the factor.
    if (a.steps.size() == Graph_State::Wheel_Anchor::MAX_STEPS) a.steps.erase(a.steps.begin());
    a.steps.push_back({z, direction});
    z = std::clamp(direction > 0 ? z * f : z / f, 0.25, 2.0);
  }
  if (z != state->zoom) {  // else at a limit: the view stays
    state->zoom = z;
    // Computed from the anchored point and not from the last scroll, so rounding does not build
    // up. With scroll 100 and the pivot at 200, the point is 300 at zoom 1; at zoom 1.1 the scroll
    // becomes 330 - 200 = 130, and (130 + 200) / 1.1 is 300 again.
    for (size_t i = 0; i < 2; i++) panel->scroll[i] = int32_t(std::lround(a.point[i] * z - double(rel[i])));
    panel->scroll_target = panel->scroll;
  }
  // What this call leaves behind is recorded even when a limit kept the zoom, so that the next
  // call can tell whether something else has moved the view since.
  a.scroll = panel->scroll;
  a.zoom = z;
}

// A new view size or UI scale keeps the graph point at the view's centre
// there. The point is taken from the pan once and kept while nothing else
// moves the pan, so rounding to whole pixels never adds up: three steps of
// the UI zoom in and three out give back the pan they began with.
void keep_view_centre(Graph_State* state, Panel* panel, Vec2i size, Vec2i padding, double scale) {
  Graph_State::View_Anchor& a = state->view_anchor;
  if (!a.set || a.scroll != panel->scroll || a.zoom != state->zoom) {
    // The centre is found with the size, padding and scale of the previous frame, the ones the
    // current scroll was made for. The caller must therefore overwrite the `last_` values after
    // this call, not before it.
    const double px = state->zoom * state->last_ui_scale;
    for (size_t i = 0; i < 2; i++)
      a.centre[i] = (double(panel->scroll[i]) + double(state->last_view_size[i]) / 2 - double(state->last_padding[i])) / px;
    a.zoom = state->zoom;
    a.set = true;
  }
  const double px = state->zoom * scale;
  // With `px` 1, scroll 100, an old width of 800 and padding 10, the centre is 100 + 400 - 10 =
  // 490. At a new width of 600 the scroll becomes 490 - 300 + 10 = 200, which keeps point 490 in
  // the middle.
  for (size_t i = 0; i < 2; i++)
    panel->scroll[i] = int32_t(std::lround(a.centre[i] * px - double(size[i]) / 2 + double(padding[i])));
  panel->scroll_target = panel->scroll;
  a.scroll = panel->scroll;
}

void reset_zoom(Graph_State* state, Panel* panel, Rect view) {
  // The ratio has to be taken before the zoom is overwritten. It scales the pan about the middle
  // of the view: at zoom 2, scroll 600 and a width of 800, the result is (600 + 400) * 0.5 - 400 =
  // 100.
  const double r = 1.0 / state->zoom;
  state->zoom = 1.0;
  const double rel[2] = {double(view.w / 2), double(view.h / 2)};
  for (size_t a = 0; a < 2; a++) {
    panel->scroll[a] = int32_t((double(panel->scroll[a]) + rel[a]) * r - rel[a]);
    panel->scroll_target[a] = panel->scroll[a];
  }
}

// The nodes back to front, equal z in list order. The buffers keep their
// storage between calls, so a frame sorts without allocating.
std::span<graph::Node* const> sort_by_z(const graph::Graph_Context* g) {
  // The returned span looks into `sorted`, so it is good until the next call on the same thread.
  // Pairing z with the list index is what keeps equal z in list order under an unstable sort.
  thread_local std::vector<std::pair<int64_t, size_t>> keys;
  thread_local std::vector<graph::Node*> sorted;
  keys.clear();
  for (size_t i = 0; i < g->nodes.size(); i++) keys.emplace_back(g->nodes[i]->z_index, i);
  if (keys.size() >= 2) std::sort(keys.begin(), keys.end());
  sorted.clear();
  for (const auto& k : keys) sorted.push_back(g->nodes[k.second]);
  return sorted;
}

// ---- selection mirror

void mirror_active_node(Graph_State* state) {
  graph::Graph_Context* g = state->graph;
  auto& sel = state->selection;
  // `publish_selection` stores the id it leaves, so a difference here means that something outside
  // the widget changed the active node. The selection, multiple or not, is then replaced by that
  // node, or emptied if no node has the id.
  if (state->last_active_node_id != g->active_node_id) {
    sel.selected.clear();
    if (graph::Node* n = graph::find_node_by_id(g, g->active_node_id)) qui_selection::select(&sel, graph::Entity_Ptr(n));
    state->last_active_node_id = g->active_node_id;
  }
  const std::vector<graph::Node*> nodes = get_selected_nodes(state);
  if (nodes.size() == 1 && nodes[0]->id != g->active_node_id) {
    // The node records were replaced (an undo) while keeping their ids.
    sel.selected.clear();
    if (graph::Node* n = graph::find_node_by_id(g, g->active_node_id)) qui_selection::select(&sel, graph::Entity_Ptr(n));
  }
}

void publish_selection(Graph_State* state) {
  graph::Graph_Context* g = state->graph;
  const std::vector<graph::Node*> nodes = get_selected_nodes(state);
  // One selected node becomes the active one; none or several leave the graph without an active
  // node. The id is then read back from the graph, so that the next `mirror_active_node` does not
  // take this change for an outside one and throw away a multiple selection.
  graph::set_active_node(g, nodes.size() == 1 ? nodes[0] : nullptr);
  state->last_active_node_id = g->active_node_id;
  if (std::vector<uint64_t>* ids = state->options->selected_node_ids) {
    ids->clear();
    for (graph::Node* n : nodes) ids->push_back(n->id);
  }
}

// ---- commands

void status_hints(Context* ctx, Graph_State* state, bool panel_commands) {
  std::vector<qui_status_bar::Item>* bar = state->options->status_bar;
  if (bar == nullptr) return;
  if (state->creating) {
    qui_status_bar::add_item(bar, "MouseWheel", "Zoom In/Out");
    qui_status_bar::add_item(bar, "MiddleClick", "Pan");
    qui_status_bar::add_item(bar, "LeftClick(+Drag)",
                             state->create_kind == Create_Kind::Group ? "Create Group" : "Create Note");
  } else {
    qui_status_bar::add_item(bar, "Ctrl+Click", "Select Multiple");
    qui_status_bar::add_item(bar, "MouseWheel", "Zoom In/Out");
    qui_status_bar::add_item(bar, "MiddleClick", "Pan");
    qui_status_bar::add_item(bar, "RightClick", "Add Node");
  }
  if (!panel_commands) return;
  // A command whose key text is empty gets no hint, so the bar does not show a label without a
  // key.
  const std::string comment = command_key_text(ctx->io.shortcuts, "create-comment");
  if (!comment.empty()) qui_status_bar::add_item(bar, comment, "Create Comment");
  const std::string note = command_key_text(ctx->io.shortcuts, "create-note");
  if (!note.empty()) qui_status_bar::add_item(bar, note, "Create Note");
}

void toggle_selected_nodes(Graph_State* state) {
  std::vector<graph::Node*> toggleable;
  for (graph::Node* n : get_selected_nodes(state))
    if (n->info->toggleable) toggleable.push_back(n);
  if (toggleable.empty()) return;
  // A mixed selection is switched on as a whole, and only a selection that is already fully on is
  // switched off: on, off, on becomes three on, and the next press makes three off. Nodes that
  // cannot be toggled neither change nor influence the choice.
  const bool all_on = std::all_of(toggleable.begin(), toggleable.end(), [](graph::Node* n) { return n->on; });
  for (graph::Node* n : toggleable) n->on = !all_on;
}

// The graph's own commands, those pressed over it (`panel_takes_keys`): a
// command held through a render step acts here, and once per press.
void panel_commands(Context* ctx, Graph_State* state, const Panel* panel, std::array<double, 2> mouse_graph) {
  graph::Graph_Context* g = state->graph;
  const auto presses = [&](std::string_view command) { return consume_panel_shortcut(ctx, panel, command); };
  // The selection is tested first, so with no node or several selected the rename key is not
  // consumed here.
  if (get_selected_nodes(state).size() == 1 && presses("rename") > 0) {
    state->renaming_node = graph::find_node_by_id(g, g->active_node_id);
    state->focus_rename = true;
  }
  // While removals are held, the delete and cut presses are not even consumed, here and in the
  // command loop below; copying and the other commands go on working.
  const bool removals_held = state->options != nullptr && state->options->hold_removals;
  if (!removals_held)
    for (int n = presses("delete"); n > 0; --n) delete_selected(ctx, state);
  if (presses("select-all") > 0) {
    auto& sel = state->selection;
    sel.selected.clear();
    for (graph::Node* n : g->nodes) qui_selection::select(&sel, graph::Entity_Ptr(n));
    for (graph::Group* gr : g->groups) qui_selection::select(&sel, graph::Entity_Ptr(gr));
    for (graph::Note* n : g->notes) qui_selection::select(&sel, graph::Entity_Ptr(n));
  }
  if (presses("select-upstream") > 0) select_all_connected_nodes(state, Connected_Direction::Upstream, nullptr);
  if (presses("select-downstream") > 0) select_all_connected_nodes(state, Connected_Direction::Downstream, nullptr);
  // The node's id in the window string keeps two nodes with the same label apart, as in
  // "Blur###parameters:7". The press is consumed even when there is no active node to open.
  if (presses("edit-parameters") > 0) {
    graph::Node* n = graph::find_node_by_id(g, g->active_node_id);
    if (n != nullptr && state->options->open_window != nullptr)
      *state->options->open_window = fmt::format("{}###parameters:{}", display_label(n), n->id);
  }
  if (presses("search") > 0) perform_shortcut(ctx, "search-node-graph");
  // These commands are carried out by a hook, called once per press. With no hook installed the
  // presses are still consumed and have no effect.
  for (std::string_view command : {"create-comment", "create-note", "cut", "copy", "paste", "duplicate", "auto-arrange"})
    for (int n = (removals_held && command == "cut") ? 0 : presses(command); n > 0; --n)
      if (graph_hooks.command != nullptr) graph_hooks.command(ctx, state, command, mouse_graph);
  for (int n = presses("autolink"); n > 0; --n) autolink_nodes(state);
  for (int n = presses("unlink"); n > 0; --n) unlink_nodes(state);
}

void global_commands(Context* ctx, Graph_State* state, Frame* frame) {
  graph::Graph_Context* g = state->graph;
  if (consume_shortcut(ctx, "export-selected")) {
    const std::vector<graph::Node*> nodes = get_selected_nodes(state);
    export_selected_nodes(state, nodes);
  }
  if (consume_shortcut(ctx, "export-all")) {
    // Nodes without an exporter are left out here, so that a mixed graph still yields a list in
    // which each node can export.
    std::vector<graph::Node*> nodes;
    for (graph::Node* n : g->nodes)
      if (n->info->exporter) nodes.push_back(n);
    export_selected_nodes(state, nodes);
  }
  if (consume_shortcut(ctx, "reset-graph-zoom")) reset_zoom(state, frame->panel, frame->view);
  // `graph` performs this command itself when it has just built the state, which is how a new view
  // comes to frame its graph. It uses `frame_graph_on_nodes`, which may change the zoom; centring
  // on the selection below keeps the zoom.
  if (consume_shortcut(ctx, "center-graph") && !g->nodes.empty())
    frame_graph_on_nodes(ctx, state, frame->panel, frame->view,
                         std::span<graph::Node* const>(g->nodes.data(), g->nodes.size()));
  if (consume_shortcut(ctx, "center-graph-on-selection")) {
    const std::vector<graph::Node*> nodes = get_selected_nodes(state);
    // The emptiness check is required: `center_graph_on_nodes` divides by the number of nodes.
    if (!nodes.empty()) center_graph_on_nodes(state, frame->panel, frame->view, nodes);
  }
  for (int n = consume_shortcut_presses(ctx, "toggle-selected-nodes"); n > 0; --n) toggle_selected_nodes(state);
}

// Shared edges count as inside, so an item exactly as large as the group still belongs to it; one
// that sticks out by a pixel on one side does not.
bool rect_inside(Rect item, Rect group) {
  return item.x >= group.x && item.y >= group.y && item.x + item.w <= group.x + group.w &&
         item.y + item.h <= group.y + group.h;
}

// Membership is not stored anywhere: it is read off the cached boxes on each call, so moving or
// resizing a group changes its contents. A group's box lies within itself, hence the address
// comparison that leaves out the group asked about.
template <typename T, typename List>
std::vector<T*> items_in_group(const List& list, const Graph_State* state, const graph::Group* group) {
  const Rect gr = cached_rect(state, group);
  std::vector<T*> out;
  for (T* item : list)
    if (static_cast<const void*>(item) != static_cast<const void*>(group) && rect_inside(cached_rect(state, item), gr))
      out.push_back(item);
  return out;
}

// The cast is unchecked, so the tag has to fit the type: 1 for nodes, 2 for groups, 3 for notes.
// The result follows the selection's own order, not the graph's lists.
template <typename T>
std::vector<T*> selected_of_kind(const Graph_State* state, uint64_t tag) {
  std::vector<T*> out;
  for (const graph::Entity_Ptr& e : state->selection.selected)
    if (e.tag == tag) out.push_back(static_cast<T*>(e.ptr));
  return out;
}

}  // namespace

// ---------------------------------------------------------------- public

Style zoomed_style(const Style& style, double zoom) {
  // The input must be the unzoomed style, as zooming an already zoomed one would compound the
  // factor.
  Style st = style;
  st.scale = st.scale * zoom;
  for (int32_t& s : st.sizes) {
    s = round_half_away(double(s) * zoom);
    // Thin sizes stay visible when zoomed out: 4 at zoom 0.25 is 1, and 2 would round to 1 as
    // well. A size of 0 also comes out as 1.
    if (s < 2) s = 1;
  }
  for (int& f : st.font_sizes) f = round_half_away(double(f) * zoom);
  return st;
}

// The address is used as a key and not followed, so asking about an item that has gone is harmless
// and gives an empty box. Boxes are screen pixels as of the last `update_rects_cache`; pins have
// entries too.
Rect cached_rect(const Graph_State* state, const void* item) {
  const auto it = state->rects.find(item);
  return it == state->rects.end() ? Rect{} : it->second;
}

std::vector<graph::Node*> get_selected_nodes(const Graph_State* state) {
  return selected_of_kind<graph::Node>(state, 1);
}
std::vector<graph::Group*> get_selected_groups(const Graph_State* state) {
  return selected_of_kind<graph::Group>(state, 2);
}
std::vector<graph::Note*> get_selected_notes(const Graph_State* state) {
  return selected_of_kind<graph::Note>(state, 3);
}

std::vector<graph::Node*> get_nodes_in_group(const graph::Graph_Context* graph, const Graph_State* state,
                                             const graph::Group* group) {
  return items_in_group<graph::Node>(graph->nodes, state, group);
}
std::vector<graph::Group*> get_groups_in_group(const graph::Graph_Context* graph, const Graph_State* state,
                                               const graph::Group* group) {
  return items_in_group<graph::Group>(graph->groups, state, group);
}
std::vector<graph::Note*> get_notes_in_group(const graph::Graph_Context* graph, const Graph_State* state,
                                             const graph::Group* group) {
  return items_in_group<graph::Note>(graph->notes, state, group);
}

void select_all_connected_nodes(Graph_State* state, Connected_Direction direction, graph::Node* node) {
  // A null `node` means each selected node is a start. The starts are a list of their own because
  // the loop below adds to the selection, and what was selected before stays selected.
  const std::vector<graph::Node*> starts = node ? std::vector<graph::Node*>{node} : get_selected_nodes(state);
  const graph::Direction d =
      direction == Connected_Direction::Upstream ? graph::Direction::INPUTS : graph::Direction::OUTPUTS;
  for (graph::Node* start : starts) {
    std::vector<graph::Node*> found;
    graph::get_all_connected_graph_nodes_no_duplicate(start, d, &found, true);
    qui_selection::select(&state->selection, graph::Entity_Ptr(start));
    for (graph::Node* n : found) qui_selection::select(&state->selection, graph::Entity_Ptr(n));
  }
}

// A new field of the state that points to a node, pin, group or note has to be reset here and also
// tested in `clear_stale_item_references`, or it could outlive its item. The selection and the
// cached boxes are left to the callers.
void clear_item_references(Graph_State* state) {
  state->link_drag_output = nullptr;
  state->link_drag_input = nullptr;
  state->hovered_input_pin = nullptr;
  state->hovered_output_pin = nullptr;
  state->dropped_output_pin = nullptr;
  state->dropped_input_pin = nullptr;
  state->menu_pin = {};
  state->open_output_pin_menu = state->open_input_pin_menu = false;
  state->hovered_link = {};
  state->pending_link = {};
  state->pressed_link = {};
  state->edited_item = nullptr;
  state->previewed_group = nullptr;
  state->dragged_items.clear();
  state->edited_note = nullptr;
  state->renaming_node = nullptr;
}

void forget_graph(Graph_State* state) {
  qui_selection::Entity_Selection& sel = state->selection;
  sel.initial.clear();
  sel.selected.clear();
  sel.touched.clear();
  sel.box_active = sel.box_was_active = false;
  sel.changed = sel.dragging = sel.drag_began = false;
  clear_item_references(state);
  // The new graph's items may be allocated at the addresses of the old ones, so an old box must
  // not remain to be found under them.
  state->rects.clear();
  state->tree_delete_queue.clear();
  state->creating = state->create_dragging = false;
  // The active node is selected again from the new graph's id.
  state->last_active_node_id = ~uint64_t(0);
}

void clear_stale_item_references(Graph_State* state) {
  // Having no box is the test for having gone, so this must follow `update_rects_cache` within the
  // frame. The record may already be freed, which is why its address is looked up and not read
  // through.
  auto gone = [state](const void* p) { return p != nullptr && !state->rects.contains(p); };
  if (gone(state->link_drag_output)) state->link_drag_output = nullptr;
  if (gone(state->link_drag_input)) state->link_drag_input = nullptr;
  if (gone(state->hovered_input_pin)) state->hovered_input_pin = nullptr;
  if (gone(state->hovered_output_pin)) state->hovered_output_pin = nullptr;
  if (gone(state->dropped_output_pin)) state->dropped_output_pin = nullptr;
  if (gone(state->dropped_input_pin)) state->dropped_input_pin = nullptr;
  if (gone(state->menu_pin.pin)) {
    state->menu_pin = {};
    state->open_output_pin_menu = state->open_input_pin_menu = false;
  }
  for (Link_Hit* l : {&state->hovered_link, &state->pressed_link})
    if (gone(l->output) || gone(l->input)) *l = {};
  if (gone(state->pending_link.output) || gone(state->pending_link.input)) state->pending_link = {};
  if (gone(state->edited_item)) state->edited_item = nullptr;
  if (gone(state->previewed_group)) state->previewed_group = nullptr;
  if (gone(state->edited_note)) state->edited_note = nullptr;
  if (gone(state->renaming_node)) state->renaming_node = nullptr;
  std::erase_if(state->dragged_items, [&](const auto& kv) { return gone(kv.first); });
}

// Needs the panel's layout body and the zoomed style in place, since the boxes are built from the
// scrolled origin and the zoomed sizes and fonts. Nodes are measured from their text and pins;
// groups and notes carry their own size.
void update_rects_cache(Context* ctx, Graph_State* state, graph::Graph_Context* graph) {
  // Entries are overwritten in place and only those of items that left the
  // graph are erased: clearing the map would free and reallocate every entry
  // each frame.
  thread_local std::vector<const void*> visited;
  visited.clear();
  auto put = [state](const void* item, Rect r) {
    state->rects[item] = r;
    visited.push_back(item);
  };
  const Vec2i o = origin(ctx);
  const Style& st = ctx->style;
  const int32_t H = st.sizes[size_t(Size_Id::Height)];
  const int32_t px = st.sizes[size_t(Size_Id::Padding_X)];
  const int32_t py = st.sizes[size_t(Size_Id::Padding_Y)];
  const int32_t node_width = st.sizes[size_t(Size_Id::Node_Width)];
  const double zp = state->zoom_px;
  for (graph::Node* node : graph->nodes) {
    const size_t ni = node->inputs.size(), no = node->outputs.size();
    const size_t rows = std::max(ni, no);
    // Widths are measured twice (size, then pin rows) instead of kept in a
    // table, so a node of any pin count is measured whole without allocating.
    auto in_w = [&](size_t j) { return j < ni ? text_width(ctx, input_label(node, node->inputs[j]), Font_Id::Font_Small) : 0; };
    auto out_w = [&](size_t j) { return j < no ? text_width(ctx, node->outputs[j]->info->label, Font_Id::Font_Small) : 0; };
    int32_t header = text_width(ctx, display_label(node), Font_Id::Font_Small) + H + 2 * px;
    // One extra square is reserved whether the node can be toggled, has an entry in
    // `current_nodes`, or both.
    if (node->info->toggleable || has_current_entry(state, node)) header += H + px;
    int32_t width = std::max(node_width, header);
    // Input and output of the same row share its width. Each pin box is its label plus one `H`,
    // and the third `H` keeps them apart: with `H` 20 and labels of 50 and 40, the node is at
    // least 150 wide, the boxes take 70 and 60, and 20 stays free.
    for (size_t j = 0; j < rows; j++) width = std::max(width, in_w(j) + out_w(j) + 3 * H);
    // A header row, the pin rows, `py` below the header and half of it at the bottom. With two
    // rows, `H` 20 and `py` 6 the height is 60 + 6 + 3 = 69; the pins start at 26 and end at 66.
    const int32_t height = int32_t(rows + 1) * H + py + py / 2;
    const int32_t x = o[0] + int32_t(node->pos[0] * zp), y = o[1] + int32_t(node->pos[1] * zp);
    put(node, {x, y, width, height});
    const int32_t y0 = y + H + py;
    for (size_t j = 0; j < ni; j++) put(node->inputs[j], {x, y0 + int32_t(j) * H, in_w(j) + H, H});
    for (size_t j = 0; j < no; j++) {
      const int32_t w = out_w(j) + H;
      put(node->outputs[j], {x + width - w, y0 + int32_t(j) * H, w, H});
    }
  }
  for (graph::Group* g : graph->groups) put(g, store_from_position_and_size(o, zp, g->pos, g->size));
  for (graph::Note* n : graph->notes) put(n, store_from_position_and_size(o, zp, n->pos, n->size));
  // Each visited item has an entry by now, so a larger map means that some entries belong to items
  // that have left. The sort is done just for that case, as the binary search depends on it.
  if (state->rects.size() > visited.size()) {
    std::sort(visited.begin(), visited.end());
    std::erase_if(state->rects,
                  [](const auto& kv) { return !std::binary_search(visited.begin(), visited.end(), kv.first); });
  }
}

void frame_graph_on_nodes(Context* ctx, Graph_State* state, Panel* panel, Rect view,
                          std::span<graph::Node* const> nodes) {
  // The nodes' bounds in graph units, from this call's boxes.
  const Vec2i o = state->view_origin;
  // The boxes are turned back into graph units with `zoom_px`, the factor they were made with.
  // `state->zoom` would not do, as the wheel may have changed it since.
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool first = true;
  for (graph::Node* n : nodes) {
    const Rect r = cached_rect(state, n);
    const double ax = double(r.x - o[0]) / state->zoom_px, ay = double(r.y - o[1]) / state->zoom_px;
    const double bx = ax + double(r.w) / state->zoom_px, by = ay + double(r.h) / state->zoom_px;
    x0 = first ? ax : std::min(x0, ax), y0 = first ? ay : std::min(y0, ay);
    x1 = first ? bx : std::max(x1, bx), y1 = first ? by : std::max(y1, by);
    first = false;
  }
  // Without nodes both the zoom and the pan stay as they are.
  if (first) return;
  // Zoomed out as far as the bounds need to fit with a margin, up to 1 at
  // most; a view too small to frame anything keeps its zoom.
  const double scale = ctx->style.scale;
  const int32_t margin = resolve_unit(ctx, Unit(32));
  const double room_w = double(view.w - 2 * margin), room_h = double(view.h - 2 * margin);
  if (room_w > 0 && room_h > 0) {
    // Bounds 2000 wide in a view of 800 with a margin of 32 leave 736 pixels, so at UI scale 1 the
    // fit is 0.368. Bounds of 100 keep 1, and bounds of 10000 would need 0.0736 and stop at 0.25,
    // showing just their middle part. An extent of zero is skipped to avoid dividing by it.
    double fit = 1.0;
    if (x1 > x0) fit = std::min(fit, room_w / ((x1 - x0) * scale));
    if (y1 > y0) fit = std::min(fit, room_h / ((y1 - y0) * scale));
    state->zoom = std::clamp(fit, 0.25, 2.0);
  }
  const double zoom_px = state->zoom * scale;
  const int32_t pad[2] = {ctx->style.sizes[size_t(Size_Id::Content_Padding_X)],
                          ctx->style.sizes[size_t(Size_Id::Content_Padding_Y)]};
  const double centre[2] = {(x0 + x1) / 2, (y0 + y1) / 2};
  const int32_t half[2] = {view.w / 2, view.h / 2};
  for (size_t a = 0; a < 2; a++) {
    // The origin is the view's corner plus padding minus scroll; solving for the scroll that puts
    // the centre at half the view gives this line. A centre at 1000 with `zoom_px` 0.5, padding 10
    // and a width of 800 gives 500 + 10 - 400 = 110. The padding is that of the unzoomed style, in
    // force again when commands run.
    panel->scroll[a] = int32_t(std::lround(centre[a] * zoom_px)) + pad[a] - half[a];
    panel->scroll_target[a] = panel->scroll[a];
  }
}

// `nodes` must not be empty. The target is the mean of the node centres, not the middle of their
// bounds: centres at 100, 200 and 900 give 400, so the view leans towards the crowd.
void center_graph_on_nodes(Graph_State* state, Panel* panel, Rect view, std::span<graph::Node* const> nodes) {
  int64_t sx = 0, sy = 0;
  for (graph::Node* n : nodes) {
    const Rect r = cached_rect(state, n);
    sx += r.x + r.w / 2;
    sy += r.y + r.h / 2;
  }
  const int64_t count = int64_t(nodes.size());
  const int32_t mx = int32_t(sx / count), my = int32_t(sy / count);
  panel->scroll[0] = mx - (view.x - panel->scroll[0]) - view.w / 2;
  panel->scroll[1] = my - (view.y - panel->scroll[1]) - view.h / 2;
}

namespace {

// Nodes by their position, x first, y as the tie-break.
bool autolink_order_less(const graph::Node* a, const graph::Node* b) {
  // The y term is tiny, so it decides just between nodes whose x is practically equal: up to a y
  // of 100000 it adds no more than 0.000001. At x 10, y 500 comes before y 600.
  return a->pos[0] + a->pos[1] / 1e11 < b->pos[0] + b->pos[1] / 1e11;
}

void traverse(Graph_State* state, graph::Node* node, const std::vector<graph::Node*>& sorted,
              std::unordered_set<graph::Node*>* visited) {
  if (!visited->insert(node).second) return;
  const Rect r = cached_rect(state, node);
  // A node qualifies as a target when its left edge lies beyond 70% of this one's width, so a
  // slight overlap is allowed: for x 100 and width 200 the limit is 240, and 241 is the first that
  // passes. The same test keeps a node from being its own target.
  const int32_t threshold = r.x + int32_t(double(r.w) * 0.7);
  const graph::Registry* registry = state->graph->registry;
  for (graph::Node* other : sorted) {
    if (cached_rect(state, other).x <= threshold) continue;
    for (graph::Output_Pin* out : node->outputs)
      for (graph::Input_Pin* in : other->inputs) {
        // Asked again for each input, because a link made a moment earlier in these loops can
        // change the answer.
        if (graph::is_pin_upstream(out, other)) continue;
        if (graph::can_link_pins(registry, out, in, false).ok) graph::link_pin(registry, out, in);
      }
    // Going deeper before trying the next target favours chains: with A, B and C from left to
    // right, B is linked on to C before A looks at C, so the upstream check for A already sees
    // those links.
    traverse(state, other, sorted, visited);
  }
}

}  // namespace

void autolink_nodes(Graph_State* state) {
  std::vector<graph::Node*> sorted = get_selected_nodes(state);
  if (sorted.size() >= 2) std::sort(sorted.begin(), sorted.end(), autolink_order_less);
  // One set serves all the starts, so each selected node is worked through once, the leftmost
  // first. Nodes outside the selection are not in `sorted` and get no links.
  std::unordered_set<graph::Node*> visited;
  for (graph::Node* n : sorted) traverse(state, n, sorted, &visited);
}

void unlink_nodes(Graph_State* state) {
  const std::vector<graph::Node*> nodes = get_selected_nodes(state);
  // A link is cut when both of its ends are selected: in A to B to C with A and B selected, A to B
  // goes and B to C stays. The links are walked from the back because the list shrinks while it is
  // read.
  const std::unordered_set<graph::Node*> set(nodes.begin(), nodes.end());
  // A fan-in or fan-out of many links loses them in one pass over its list.
  graph::Link_Remover remover;
  for (graph::Node* n : nodes)
    for (graph::Output_Pin* out : n->outputs)
      for (size_t i = out->outputs.size(); i-- > 0;)
        if (set.contains(out->outputs[i]->parent)) remover.unlink(out, out->outputs[i]);
}

// While a link is dragged from an output, the outputs are dimmed along with the inputs it cannot
// join; a drag from an input works the other way round. Without a drag nothing is dimmed.
bool is_pin_dimmed(const Graph_State* state, graph::Any_Pin_Ptr pin) {
  const graph::Registry* registry = state->graph->registry;
  if (graph::Output_Pin* out = pin.output()) {
    if (state->link_drag_output) return true;
    if (!state->link_drag_input) return false;
    return !graph::can_link_pins(registry, out, state->link_drag_input, true).ok;
  }
  graph::Input_Pin* in = pin.input();
  if (state->link_drag_input) return true;
  if (!state->link_drag_output) return false;
  return !graph::can_link_pins(registry, state->link_drag_output, in, true).ok;
}

// Looks the state up without creating it, so it gives null before the widget's first frame. The id
// comes from the top of the id stack, so the caller must be in the same id scope as the call to
// `graph`.
Graph_State* find_graph_state(Context* ctx) {
  const uint64_t id = hash_label(ctx->id_stack.empty() ? ID_SEED : ctx->id_stack.back(), STATE_LABEL);
  const auto it = ctx->basic_state.find(id);
  if (it == ctx->basic_state.end()) return nullptr;
  void* const* p = std::get_if<void*>(&it->second);
  return p ? static_cast<Graph_State*>(*p) : nullptr;
}

// ---------------------------------------------------------------- the call

void graph(Context* ctx, graph::Graph_Context* g, Graph_Options* options, std::string_view search,
           bool search_active) {
  quorvane_profiler::begin_block("UI: Graph");
  Io& io = ctx->io;

  // The state, made on first use; a new view centres on the graph.
  const uint64_t id = get_id(ctx, STATE_LABEL);
  // This has to come before the state is fetched: the entry is expected to hold a pointer, and
  // another kind of value there would mean a clash of ids.
  if (const auto it = ctx->basic_state.find(id); it != ctx->basic_state.end() && !std::holds_alternative<void*>(it->second))
    qts::fatal("the graph widget's state id holds a value of another kind");
  const State_Object so = get_state_object_raw(ctx, id, sizeof(Graph_State), alignof(Graph_State), finalize_state);
  Graph_State* state = static_cast<Graph_State*>(so.object);
  const bool existed = so.found;
  if (!existed) {
    new (state) Graph_State();
    perform_shortcut(ctx, "center-graph");
  }

  // A key press gives up a dropped link: its pins are forgotten and its menus closed together,
  // before the passes can use either.
  if (!io.key_pressed.empty() && (state->dropped_output_pin != nullptr || state->dropped_input_pin != nullptr)) {
    state->dropped_output_pin = nullptr;
    state->dropped_input_pin = nullptr;
    detail::close_dropped_link_menus(ctx);
  }

  // A replaced graph has freed every node, pin, group and note the state
  // names: none of them may be read again, not even for its id.
  if (state->graph != g || state->graph_generation != options->graph_generation) {
    forget_graph(state);
    state->graph_generation = options->graph_generation;
  }
  // The helpers reach the graph and the options through the state, so both are renewed in each
  // call, after the old graph is forgotten and before `mirror_active_node` reads them.
  state->graph = g;
  state->options = options;
  state->search = search;
  // Rises from 0 at the last mouse press to 1 at 0.15 after it, and stays there: 0.06 after the
  // press it is 0.4.
  state->press_fade = std::min(1.0, (ctx->current_time - io.last_mouse_press_time) / 0.15);

  mirror_active_node(state);

  const Unit fill[] = {Unit(0)};
  layout_row(ctx, fill, fill, true);
  if (options->show_tree != nullptr && *options->show_tree && graph_hooks.tree != nullptr) graph_hooks.tree(ctx, state);

  // View set-up.
  Frame frame;
  frame.view = layout_next(ctx);
  state->view_rect = frame.view;
  const uint64_t panel_id = get_id(ctx, "#node_graph");
  Panel* panel = get_panel_by_id(ctx, panel_id);
  frame.panel = panel;
  begin_panel_raw(ctx, panel, panel_id, frame.view,
                  {Widget_Opt::Drag_To_Scroll, Widget_Opt::Edge_Auto_Scroll, Widget_Opt::No_Scrollbar_X,
                   Widget_Opt::No_Scrollbar_Y});
  const Vec2i size{frame.view.w, frame.view.h};
  const Vec2i padding{ctx->style.sizes[size_t(Size_Id::Content_Padding_X)],
                      ctx->style.sizes[size_t(Size_Id::Content_Padding_Y)]};
  const double scale = ctx->style.scale;
  // A state built in this call has no previous size, scale or padding to compare with, so it is
  // left out.
  if (existed && (size != state->last_view_size || scale != state->last_ui_scale || padding != state->last_padding))
    keep_view_centre(state, panel, size, padding, scale);
  state->last_view_size = size;
  state->last_ui_scale = scale;
  state->last_padding = padding;
  // The layout was opened with the scroll offset of before the compensation.
  current_layout(ctx).body = {frame.view.x + ctx->style.sizes[size_t(Size_Id::Content_Padding_X)] - panel->scroll[0],
                              frame.view.y + ctx->style.sizes[size_t(Size_Id::Content_Padding_Y)] - panel->scroll[1],
                              current_layout(ctx).body.w, current_layout(ctx).body.h};
  // Pixels per graph unit: zoom 0.5 at UI scale 2 gives 1. It keeps this value to the end of the
  // frame even if the zoom changes, so it goes on matching the cached boxes.
  state->zoom_px = state->zoom * scale;
  // The whole style is kept because zooming rounds its sizes, and dividing by the zoom would not
  // bring them back.
  const Style saved_style = ctx->style;
  apply_zoomed_style(ctx, state->zoom);

  draw_grid(ctx, options->grid_type ? *options->grid_type : Grid_Type::Dot);
  update_rects_cache(ctx, state, g);
  clear_stale_item_references(state);
  if (search_active) search_select(state, panel, frame.view, search);

  // Set by the pins this frame; the menus read them after the passes.
  state->open_output_pin_menu = state->open_input_pin_menu = false;
  qui_selection::begin_items(ctx, &state->selection);
  // Read before `update_drag_state` runs below, so the passes can tell a drag that was already
  // under way from one that begins in this frame.
  frame.drag_was_ready = state->selection.dragging;
  detail::notes_and_groups_pass(ctx, state, &frame);

  frame.z_sorted = sort_by_z(g);
  detail::links_pass(ctx, state, &frame);
  detail::nodes_pass(ctx, state, &frame, search);
  selection_box(ctx, &state->selection.box, &state->selection.box_active);
  // Must come after the passes over notes, groups and nodes, since an item they have not touched
  // this frame counts as gone and leaves the selection.
  qui_selection::purge_untouched_items(&state->selection);
  qui_selection::update_drag_state(ctx, &state->selection);
  detail::drag_selection(ctx, state, &frame);
  // A press on a link grabs it instead of starting a selection box.
  detail::after_nodes_links(ctx, state, &frame);
  detail::dropped_files(ctx, state, &frame);
  detail::export_progress_bars(ctx, state, &frame);
  detail::dropped_link_lines(ctx, state);

  // Menus and tooltips are drawn at the UI's own size.
  ctx->style = saved_style;
  update_fonts(ctx);
  detail::show_tooltip(ctx, state);
  detail::dropped_link_menus(ctx, state, &frame, origin(ctx));
  if (graph_hooks.menus != nullptr) graph_hooks.menus(ctx, state, frame.view);

  if (is_mouse_over(ctx, frame.view)) {
    // A press over the view makes this the active panel for shortcuts. It is done before the key
    // handling further down, so a key arriving in the same frame as the press already finds it
    // set.
    if (!io.mouse_released.empty()) state->release_pos = io.mouse_pos;
    if (!io.mouse_pressed.empty()) io.shortcuts.active_panel = panel;
  }
  // Saved while the panel's layout is still the current one: the mouse conversion and
  // `frame_graph_on_nodes` need it after `end_panel`.
  const Vec2i o = origin(ctx);
  state->view_origin = o;
  end_panel(ctx, {Widget_Opt::No_Shadow});

  // The items of this frame are already drawn, so a new zoom shows from the next one. Commands
  // that set the view run later and therefore win over the wheel.
  wheel_zoom(ctx, state, panel, frame.view);

  const bool panel_active = panel_takes_keys(ctx, panel, frame.view) && !state->creating;
  if (is_mouse_over(ctx, frame.view)) status_hints(ctx, state, panel_active);
  // The inverse of placing an item, using the origin and factor this frame was drawn with: a
  // pointer at 300 with the origin at 100 and `zoom_px` 2 is at graph position 100. It is not
  // limited to the view.
  const std::array<double, 2> mouse_graph{double(io.mouse_pos[0] - o[0]) / state->zoom_px,
                                          double(io.mouse_pos[1] - o[1]) / state->zoom_px};
  if (!state->creating) panel_commands(ctx, state, panel, mouse_graph);
  global_commands(ctx, state, &frame);

  if (state->creating && graph_hooks.create_by_dragging != nullptr) graph_hooks.create_by_dragging(ctx, state, frame.view);

  if (options->show_tree != nullptr && *options->show_tree) {
    const int32_t w = resolve_unit(ctx, Unit(28));
    draw_texture(ctx, {frame.view.x, frame.view.y, w, frame.view.h}, uint32_t(Texture_Id::Shadow),
                 Color{255, 255, 255, 45}, {1, 1}, {0, 1});
  }

  // Left until after the commands, since deleting, selecting and the rest may have changed the
  // selection; the host then sees the result within the same frame.
  publish_selection(state);
  quorvane_profiler::end_block("UI: Graph");
}

}  // namespace qui_graph_graph
