// Lists of chosen parameters across nodes (favourites, timeline-controlled),
// filtered by the section's search text, and the index lists of one tab.
#include <string>
#include <vector>

#include "graph/names.h"
#include "graph/node.h"
#include "qui/common.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/ui_node_registry.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_parameters {

using namespace qui;
using F = Widget_Result_Flag;

// One search text shared by the whole program: parameters_list filters by it and no_search_results
// can clear it.
std::string parameter_search;

namespace {

// A parameter that passed the filter, with the text ranges of its label that matched, which
// param_row receives.
struct Matched_Item {
  int64_t index;
  std::vector<Text_Range> ranges;
};

// Colour 0 stands in when there is no registry, no node info or no entry for the node's type.
Color_Id node_color_id(const Ui_Node_Registry* registry, const graph::Node* node) {
  if (registry == nullptr || node->info == nullptr) return Color_Id(0);
  const auto it = registry->node_entries.find(node->info->type);
  return it == registry->node_entries.end() ? Color_Id(0) : it->second.color;
}

}  // namespace

// Draws each node's header followed by its chosen parameters that match the search. Returns true
// only in the call where "Clear All" is pressed; the entries are const here, so clearing them is
// up to the caller.
bool parameters_list(Context* ctx, Parameters_Context* pctx, std::string_view title, std::string_view icon,
                     std::span<const Parameter_List_Entry> entries, std::string_view empty_icon,
                     std::string_view empty_message) {
  const Rect header_cell = begin_parameters_panel(ctx, title, icon, Unit(70));
  bool listed = false;
  std::vector<Matched_Item> items;
  for (const Parameter_List_Entry& entry : entries) {
    graph::Node* node = entry.node;
    if (node == nullptr || entry.params.empty()) continue;
    push_id_value(ctx, get_id_of_value(ctx, node->id));
    push_color(ctx, Color_Id::Dynamic_Accent, ctx->style.color(node_color_id(pctx->node_registry, node)));
    items.clear();
    // Walking by index lists the rows in the node's own parameter order. A parameter stored with
    // the value false counts as not chosen.
    for (int64_t i = 0; i < node->info->parameter_count; ++i) {
      const auto it = entry.params.find(i);
      if (it == entry.params.end() || !it->second) continue;
      Search_Result m = search_match(graph::get_parameter_label(node, i), parameter_search);
      if (m.matched) items.push_back({i, std::move(m.ranges)});
    }
    // Matches are collected first so that a node without any gets no header.
    if (!items.empty()) {
      node_entry_button(ctx, pctx, node);
      for (size_t k = 0; k < items.size(); ++k) {
        push_id_value(ctx, get_id_of_value(ctx, uint64_t(k)));
        param_row(ctx, pctx, node, items[k].index, items[k].ranges);
        pop_id(ctx);
      }
      listed = true;
    }
    pop_color(ctx);
    pop_id(ctx);
  }
  // With a search text set, an empty result is put down to the search, even if there were no
  // entries to begin with.
  if (listed)
    layout_next(ctx, true);
  else if (!parameter_search.empty())
    no_search_results(ctx);
  else
    empty_state_message(ctx, empty_icon, empty_message);
  end_parameters_panel(ctx);
  if (!listed) return false;
  // The button goes into the title line's free cell, and only after the panel is closed, so it
  // neither scrolls nor gets clipped with the rows.
  layout_queue_rect(ctx, header_cell);
  return button(ctx, "Clear All", {}, {Widget_Opt::Text_Align_Center, Widget_Opt::Hand_Cursor}).has(F::Submit);
}

void no_search_results(Context* ctx) {
  const std::string message = "No parameters on this node match the search term \"" + parameter_search + "\"";
  empty_state_message(ctx, "no_search_results", message);
  // The button is centred under the last rect of the message: with a width of 320 and a button of
  // 90, it starts 115 from the left.
  const Rect L = ctx->last_rect;
  const int32_t w = resolve_unit(ctx, 90);
  layout_queue_rect(ctx, {L.x + (L.w - w) / 2, L.y + L.h + ctx->style.size(Size_Id::Spacing_Y), w,
                          ctx->style.size(Size_Id::Height)});
  if (button(ctx, "Clear Search", {}, {Widget_Opt::Text_Align_Center, Widget_Opt::Hand_Cursor}).has(F::Submit))
    parameter_search.clear();
}

// Turns the parameter names of a tab into indices, in the tab's order. Names that the node's type
// does not map to a parameter are dropped. The node must have its info set.
std::vector<int64_t> get_params(graph::Node* node, std::string_view tab) {
  std::vector<int64_t> out;
  const auto& names = node->info->parameter_name_map;
  for (const std::string& key : graph::get_node_parameters(node, tab)) {
    const auto it = names.find(key);
    if (it != names.end()) out.push_back(it->second);
  }
  return out;
}

// The subset of get_params that has an entry in the node's automation, in the same order.
std::vector<int64_t> get_automated_params(graph::Node* node, std::string_view tab) {
  std::vector<int64_t> out;
  for (int64_t i : get_params(node, tab))
    if (node->parameter_automation.contains(i)) out.push_back(i);
  return out;
}

}  // namespace qui_graph_parameters
