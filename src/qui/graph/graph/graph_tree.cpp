// The outline of the graph beside the view: every node at the top level in
// list order, the nodes feeding each one below it; rows select nodes, a
// small menu deletes them, and top-level rows are dragged to reorder the
// graph's list.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "qui/common.h"
#include "qui/draw.h"
#include "qui/graph/graph/graph_internal.h"
#include "qui/layout.h"
#include "qui/reorderable/reorderable.h"
#include "qui/ui_node_registry.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_graph {

using namespace qui;

namespace {

// Multiplier for mixing row ids; the product is unsigned and simply wraps on overflow.
constexpr uint64_t FNV_PRIME = 1099511628211ull;
constexpr std::string_view ROW_MENU = "node-context-menu";

// A node without a label of its own shows the label of its type. The view borrows the string it
// came from, so it must not outlive a change to that label or the removal of the node.
std::string_view row_label(const graph::Node* node) {
  return node->label.empty() ? std::string_view(node->info->label) : std::string_view(node->label);
}

// Tries three sources in order: a generic icon when no registry is set, then the registry's
// optional variant icon with "_small" appended, then the icon of the node's type. An empty variant
// name counts as no variant.
std::string row_icon(const Graph_State* state, graph::Node* node) {
  const Ui_Node_Registry* reg = state->options ? state->options->node_registry : nullptr;
  if (reg == nullptr) return graph::format_node_icon_name({}, false);
  if (reg->get_variant_icon != nullptr) {
    const std::string_view v = reg->get_variant_icon(reg, node);
    if (!v.empty()) return std::string(v) + "_small";
  }
  return get_node_icon_name(*reg, node->info->type, false);
}

bool is_selected(const Graph_State* state, graph::Node* node) {
  return state->selection.selected.contains(graph::Entity_Ptr(node));
}

}  // namespace

// Draws one row and, while it is open, calls itself for the nodes feeding it. The search is tested
// on top-level rows alone: children get an empty search, so an open match shows all its inputs,
// while a top-level node that doesn't match is left out even if a node below it would match.
void graph_tree_node(Context* ctx, Graph_State* state, graph::Node* node, int64_t depth, std::string_view search) {
  const std::string_view label = row_label(node);
  const Search_Result match = search_match(label, search);
  if (!match.matched) return;
  const uint64_t top = ctx->id_stack.empty() ? ID_SEED : ctx->id_stack.back();
  // A node feeding several others appears in several places. Mixing the enclosing id with the
  // node's own gives each occurrence a separate id, and so its own open state and menu. Every path
  // from here on has to reach the matching pop_id.
  push_id_value(ctx, (top ^ node->id) * FNV_PRIME);
  const bool selected = is_selected(state, node);

  // The cell is only peeked at, so the background goes down first and tree_node then draws its row
  // over it.
  const Rect visible_cell = layout_peek_visible(ctx);
  if (selected)
    draw_rect(ctx, visible_cell, ctx->style.color(Color_Id::Selected));
  else if (depth == 1)
    draw_rect(ctx, visible_cell, ctx->style.color(Color_Id::Background2));
  else if (depth >= 2)
    draw_rect(ctx, visible_cell, ctx->style.color(Color_Id::Background3));

  bool expandable = false;
  // One connected input pin is enough to make the row expandable; a node fed by nothing gets no
  // toggle.
  for (const graph::Input_Pin* in : node->inputs) expandable = expandable || !in->inputs.empty();
  Widget_Opts opts{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};
  if (!expandable) opts.add(Widget_Opt::No_Toggle);
  const std::string icon = row_icon(state, node);
  const bool open = tree_node(ctx, label, icon, false, match.ranges, 0, 0, ROW_MENU, opts);
  const Rect row = ctx->last_rect;
  if (open) {
    // A node wired to several pins of this one is listed once below it. The set belongs to this
    // row, so the same node may still show up under another parent.
    std::unordered_set<const graph::Node*> visited;
    for (graph::Input_Pin* in : node->inputs)
      for (graph::Output_Pin* out : in->inputs)
        if (visited.insert(out->parent).second) graph_tree_node(ctx, state, out->parent, depth + 1, {});
  }
  end_tree_node(ctx, open);

  // Stretches the row far to both sides and cuts it to the clip rectangle, which gives the full
  // visible width whatever the indentation. A row at x 40, 200 wide, becomes -999960 to 1000240; a
  // clip from 0 to 300 leaves 0 to 300.
  Rect visible{row.x - 1000000, row.y, row.w + 2000000, row.h};
  if (!ctx->clip_stack.empty()) {
    const Rect c = ctx->clip_stack.back();
    const int32_t x0 = std::max(visible.x, c.x), x1 = std::min(visible.x + visible.w, c.x + c.w);
    visible.x = x0;
    visible.w = std::max(0, x1 - x0);
  }
  // In a narrow tree the label may not be readable, so hovering shows it in a tooltip, but not
  // while a mouse button is held, as when a row is being dragged.
  if (visible.w < resolve_unit(ctx, Unit(110)) && is_mouse_over(ctx, visible) && ctx->io.mouse_down.empty()) {
    ctx->last_rect = visible;
    tooltip(ctx, label, icon, false, false);
  }

  // The selection dot at the right end of the full-width row.
  layout_queue_rect(ctx, visible);
  push_layout(ctx, layout_next(ctx), {0, 0});
  const Unit widths[] = {Unit(0), Unit(24)};
  const Unit heights[] = {Unit(row.h > 0 ? -row.h : 0)};
  layout_row(ctx, widths, heights, true);
  layout_next(ctx);
  const Io& io = ctx->io;
  // With a button held, the dot appears only on the row where the press began, so dragging across
  // other rows doesn't light up theirs.
  const bool press_inside = io.mouse_down.empty() || is_mouse_over_drag_origin(ctx, visible);
  if (selected || (is_mouse_over(ctx, visible) && press_inside)) {
    bool on = selected;
    const Widget_Result r = toggle_button(ctx, "##selected", &on, "selected_dot", "selected_dot_active",
                                          {Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor});
    if (r.has(Widget_Result_Flag::Change)) {
      auto& sel = state->selection;
      // A plain click replaces the selection, while Ctrl keeps the rest. Clicking the dot of a
      // selected row without Ctrl therefore clears everything, since `on` is then false and
      // nothing is added back.
      if (!io.modifiers.has(Modifier_Key::Ctrl)) sel.selected.clear();
      if (on) {
        qui_selection::select(&sel, graph::Entity_Ptr(node));
        if (io.modifiers.has(Modifier_Key::Shift))
          select_all_connected_nodes(state, Connected_Direction::Upstream, node);
      } else {
        sel.selected.erase(graph::Entity_Ptr(node));
      }
    }
  }
  pop_layout(ctx);

  // Uses the name handed to tree_node above and runs under this row's pushed id, so the menu
  // belongs to this occurrence of the node.
  if (begin_popup(ctx, ROW_MENU)) {
    const Widget_Opts row_opts{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};
    // Removing a node here would free it under the walks that are still
    // drawing the rows: it is queued and applied after the tree, outside the
    // render step.
    if (menu_item(ctx, "Delete Node", {}, {}, row_opts).has(Widget_Result_Flag::Submit))
      state->tree_delete_queue.push_back(node);
    // Parents here are parents in the tree: a row sits below the node it feeds, so going up the
    // tree means going downstream in the graph.
    if (menu_item(ctx, "Select Parents", {}, {}, row_opts).has(Widget_Result_Flag::Submit))
      select_all_connected_nodes(state, Connected_Direction::Downstream, node);
    if (menu_item(ctx, "Select Children", {}, {}, row_opts).has(Widget_Result_Flag::Submit))
      select_all_connected_nodes(state, Connected_Direction::Upstream, node);
    end_popup(ctx, true);
  }
  // The child rows and the dot have moved last_rect on; the caller gets this row's full-width
  // rectangle back.
  ctx->last_rect = visible;
  pop_id(ctx);
}

// Draws all rows first, then applies a reorder, then the queued deletions, so the node list stays
// unchanged while it is walked. Both `state->options` and `state->graph` must be set.
void graph_tree(Context* ctx, Graph_State* state) {
  Graph_Options* options = state->options;
  graph::Graph_Context* g = state->graph;
  double share = draggable(ctx, "#graph_tree_split", false, options->tree_split, false, 0.2);
  if (options->tree_split != nullptr) {
    // Values up to 1 are fractions and keep both sides visible: 0.99 becomes 0.95. Larger values
    // pass through unclamped.
    if (share <= 1) share = std::clamp(share, 0.05, 0.95);
    *options->tree_split = share;
  }
  const Rect area = layout_next(ctx);
  const uint64_t panel_id = get_id(ctx, "#node_graph_tree");
  Panel* panel = get_panel_by_id(ctx, panel_id);
  begin_panel_raw(ctx, panel, panel_id, area,
                  {Widget_Opt::No_Round_Corners, Widget_Opt::No_Content_Padding, Widget_Opt::Edge_Auto_Scroll});
  const Unit widths[] = {Unit(0), Unit(20)};
  const Unit heights[] = {Unit(0)};
  layout_row(ctx, widths, heights, true);
  const Rect cell = layout_next(ctx);
  const int32_t sx = ctx->style.size(Size_Id::Spacing_X);
  push_layout(ctx, {cell.x + sx, cell.y, cell.w - 2 * sx, cell.h}, {0, 0});
  push_size(ctx, Size_Id::Spacing_Y, Unit(0));
  qui_reorderable::begin_reorderable(ctx, "#graph_tree_reorderable", {0, cell.y, 100000, 0});
  for (graph::Node* node : g->nodes) {
    graph_tree_node(ctx, state, node, 0, state->search);
    qui_reorderable::reorderable_item(ctx);
  }
  // The move is made on a copy and handed over as a whole, so the graph's own list changes only
  // through reorder_nodes.
  std::vector<graph::Node*> reordered(g->nodes.begin(), g->nodes.end());
  if (qui_reorderable::move_element(ctx, reordered).moved) graph::reorder_nodes(g, reordered);
  pop_size(ctx);
  pop_layout(ctx);
  end_panel(ctx, {});

  // A frame nested in the render step leaves the graph as the step reads it:
  // the deletion waits for the first frame after the step, and for the host
  // to stop holding removals.
  const bool removals_held = state->options != nullptr && state->options->hold_removals;
  if (!state->tree_delete_queue.empty() && !ctx->nested_frame && !removals_held) {
    // The queue can wait over several frames, so a node may be queued twice or be gone by now.
    // Pointers are compared with the current list and not followed: a queue of A, B, A with B
    // already gone leaves just A.
    std::vector<graph::Node*> doomed;
    for (graph::Node* n : state->tree_delete_queue)
      if (std::find(doomed.begin(), doomed.end(), n) == doomed.end() &&
          std::find(g->nodes.begin(), g->nodes.end(), n) != g->nodes.end())
        doomed.push_back(n);
    state->tree_delete_queue.clear();
    // The selection and other references are dropped before the removal, so none of them is left
    // pointing at a removed node.
    for (graph::Node* n : doomed) state->selection.selected.erase(graph::Entity_Ptr(n));
    clear_item_references(state);
    remove_at_frame_end(ctx, g, doomed);
    // Here the pointer serves purely as a key; a later node at the same address must not inherit
    // the old rectangle.
    for (graph::Node* n : doomed) state->rects.erase(n);
  }
}

}  // namespace qui_graph_graph
