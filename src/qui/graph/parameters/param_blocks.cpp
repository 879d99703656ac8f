// The small blocks the parameter panels share: section headers, the titled
// scrolling panel of the lists, node entries, empty states and the
// four-column rows of custom parameter widgets.
#include <string>

#include "graph/node.h"
#include "qui/common.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/ui_node_registry.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_parameters {

using namespace qui;
using F = Widget_Result_Flag;

namespace {

// Indent, label, gap and value columns of a custom parameter row.
void four_columns(Context* ctx) {
  // The widths add up to 620 units before spacing. param_row_value_cell skips exactly three cells
  // to reach the value column, so a change in the number of columns has to be matched there.
  const Unit widths[] = {Unit(14), Unit(184), Unit(4), Unit(418)};
  layout_row(ctx, widths, {}, true);
}

}  // namespace

// Draws a full-width, 34 unit high button in bold on a Background2 strip. It sets up its own row
// and afterwards starts one of normal height, so the caller can go on placing widgets straight
// away.
Widget_Result header_button(Context* ctx, std::string_view label, std::string_view icon, Widget_Opts opts) {
  {
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(34)};
    layout_row(ctx, widths, heights, true);
  }
  // The strip is painted from a peek at the coming cell, before layout_next takes that cell and
  // the button draws over it.
  draw_rect(ctx, layout_peek_visible(ctx), ctx->style.color(Color_Id::Background2));
  Rect cell = layout_next(ctx, true);
  // Only the left edge moves, the width stays. The shifted rect is queued so that the button takes
  // it instead of a fresh cell.
  cell.x -= resolve_unit(ctx, 4);
  layout_queue_rect(ctx, cell);
  push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Bold));
  const Widget_Result r = button(ctx, label, icon, opts | Widget_Opt::No_Highlight | Widget_Opt::No_Frame);
  pop_font(ctx);
  // Without this row the widgets that follow would inherit the 34 unit height.
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(Size_Id::Height)};
  layout_row(ctx, widths, heights, true);
  return r;
}

// Draws the title line and opens the scrolling panel under it, leaving both the panel and an outer
// layout open. Each call therefore needs a matching end_parameters_panel. The returned rect is the
// free cell at the right of the title line; a caller can queue it once the panel is closed and put
// a button there.
Rect begin_parameters_panel(Context* ctx, std::string_view title, std::string_view icon, Unit right_width) {
  push_layout(ctx, layout_next(ctx, true), {0, 0});
  {
    Rect header = layout_next(ctx, true);
    const int32_t px = ctx->style.size(Size_Id::Content_Padding_X);
    const int32_t py = ctx->style.size(Size_Id::Padding_Y);
    header = {header.x + px, header.y + py, header.w - 2 * px, header.h - 2 * py};
    push_layout(ctx, header, {0, 0});
  }
  // The title line's rect, as the label takes it (its own last cell is an
  // inner one).
  const Rect title_line = layout_next(ctx, true);
  layout_queue_rect(ctx, title_line);
  attention_label(ctx, title, {}, icon, {});
  // The same rect is queued a second time so that the row holding the right-hand cell lies over
  // the title instead of below it.
  layout_queue_rect(ctx, title_line);
  push_layout(ctx, layout_next(ctx, true), {0, 0});
  {
    // An empty 12 unit row moves the following row down within the title line.
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(12)};
    layout_row(ctx, widths, heights, true);
    layout_next(ctx, true);
  }
  const Unit widths[] = {Unit(0), right_width};
  const Unit heights[] = {Unit(Size_Id::Height)};
  layout_row(ctx, widths, heights, true);
  // The stretching left cell is skipped; the next one has right_width.
  layout_next(ctx, true);
  const Rect right = layout_next(ctx, true);
  // These two pops close the title line and the header. The layout pushed at the top stays open
  // for the panel and is popped by end_parameters_panel.
  pop_layout(ctx);
  pop_layout(ctx);

  const Unit rest[] = {Unit(0)};
  layout_row(ctx, rest, rest, true);
  // The colour and padding overrides last only while the panel is opened. They are popped right
  // after, so the rows inside use the normal style.
  push_color(ctx, Color_Id::Background, ctx->style.color(Color_Id::Background3));
  push_size(ctx, Size_Id::Content_Padding_Y, Unit(0));
  const uint64_t id = get_id(ctx, "#parameters");
  Panel* panel = get_panel_by_id(ctx, id);
  begin_panel_raw(ctx, panel, id, layout_next(ctx, true), {Widget_Opt::No_Round_Corners});
  pop_size(ctx);
  pop_color(ctx);
  return right;
}

void end_parameters_panel(Context* ctx) {
  // Extends the content by one spacing before the panel closes, which leaves room below the last
  // row when scrolled to the end.
  current_layout(ctx).max[1] += ctx->style.size(Size_Id::Spacing_Y);
  end_panel(ctx, {});
  pop_layout(ctx);
}

// Prefers the icon of the node's current variant and falls back to the icon of its type. A missing
// registry, node or node info gives an empty name.
std::string node_small_icon_name(const Ui_Node_Registry* registry, graph::Node* node) {
  if (registry == nullptr || node == nullptr || node->info == nullptr) return {};
  if (registry->get_variant_icon != nullptr) {
    const std::string_view variant = registry->get_variant_icon(registry, node);
    if (!variant.empty()) return graph::format_node_icon_name(variant, false);
  }
  return get_node_icon_name(*registry, node->info->type, false);
}

// Draws a node's header in a list. A click makes the node active, raises it and switches to the
// parameters tab. The node's own label wins over the one from its type.
void node_entry_button(Context* ctx, Parameters_Context* pctx, graph::Node* node) {
  const std::string icon = node_small_icon_name(pctx->node_registry, node);
  const std::string_view label = !node->label.empty() ? std::string_view(node->label)
                                 : node->info != nullptr ? std::string_view(node->info->label)
                                                         : std::string_view();
  // The pushed node id keeps the entries apart, since every label ends in the same
  // "###node_entry".
  push_id_value(ctx, get_id_of_value(ctx, node->id));
  const Widget_Result r = header_button(ctx, std::string(label) + "###node_entry", icon, {Widget_Opt::Hand_Cursor});
  pop_id(ctx);
  if (!r.has(F::Submit)) return;
  graph::Graph_Context* g = pctx->graph;
  if (g != nullptr) {
    g->active_node_id = node->id;
    // Raises the node above the others unless it is on top already: with a maximum of 7, a node at
    // 3 moves to 8 and the maximum becomes 8, while a node at 7 stays.
    if (node->z_index != g->max_z_index) node->z_index = ++g->max_z_index;
  }
  perform_shortcut(ctx, "switch-tab-to-parameters");
}

// Fills the rest of the layout with an icon and a wrapped, dimmed message, centred as one block.
void empty_state_message(Context* ctx, std::string_view icon, std::string_view message) {
  {
    const Unit rest[] = {Unit(0)};
    layout_row(ctx, rest, rest, true);
  }
  const Rect area = layout_next(ctx, true);
  // The block is 160 units of icon plus 60 for text, enough for three lines of 18. In an area 600
  // high, a block resolved to 220 starts 190 below the top. If the area is lower than the block,
  // the offset turns negative and the block sticks out at both ends.
  const int32_t block_h = resolve_unit(ctx, 220);
  layout_queue_rect(ctx, {area.x, area.y + (area.h - block_h) / 2, area.w, block_h});
  push_layout(ctx, layout_next(ctx, true), {0, 0});
  // Zero spacing keeps the icon and the lines within the fixed block height.
  push_size(ctx, Size_Id::Spacing_Y, Unit(0));
  {
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(160)};
    layout_row(ctx, widths, heights, true);
    draw_icon_state(ctx, layout_next(ctx, true), icon, Icon_State::Normal);
  }
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(18)};
  layout_row(ctx, widths, heights, true);
  const Color dim = ctx->style.color(Color_Id::Text_Dim);
  for (std::string_view line : format_to_lines(ctx->style.font(Font_Id::Font), message, resolve_unit(ctx, 320)))
    draw_text_clipped(ctx, layout_next(ctx, true), line, dim, Font_Id::Font, {Widget_Opt::Text_Align_Center});
  pop_size(ctx);
  pop_layout(ctx);
}

// Returns true when it has drawn the placeholder, so the caller has no node to show. A null graph
// counts as no active node. The clip uses last_rect, so the caller's most recent rect must be the
// area to fill.
bool empty_node_details(Context* ctx, graph::Graph_Context* graph) {
  if (graph != nullptr && graph::find_node_by_id(graph, graph->active_node_id) != nullptr) return false;
  push_clip_rect(ctx, ctx->last_rect, true, {Widget_Opt::No_Round_Corners});
  empty_state_message(ctx, "empty_node_details",
                      "To view and edit parameters of a node, select a single node from the Node Graph panel.");
  pop_clip_rect(ctx);
  return true;
}

// Leaves the layout at the value column, so the next widget the caller places becomes the row's
// value.
void param_label_row(Context* ctx, std::string_view text) {
  four_columns(ctx);
  layout_next(ctx, true);
  label_with_divider(ctx, text, {});
  // Runs before the gap cell is taken, while last_rect still belongs to the label.
  update_widget_interaction(ctx, get_id(ctx, "#label"), ctx->last_rect, {});
  layout_next(ctx, true);
}

void param_row_value_cell(Context* ctx) {
  four_columns(ctx);
  for (int i = 0; i < 3; ++i) layout_next(ctx, true);
}

void add_tour_rect_if_absent(Parameters_Context* pctx, std::string_view name, Rect rect) {
  if (pctx == nullptr || pctx->onboarding_rects == nullptr) return;
  // try_emplace keeps the first rect stored under a name; later calls with that name change
  // nothing.
  pctx->onboarding_rects->try_emplace(std::string(name), rect);
}

}  // namespace qui_graph_parameters
