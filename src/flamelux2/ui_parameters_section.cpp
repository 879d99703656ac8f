// The node-details section: the selected node's parameters (or the editor of
// several nodes, a search in the node, or its timeline-controlled ones) and
// the quick-access lists of favourite, timeline-controlled and randomised
// parameters of every node, with the header's export button and the menu of
// node and tab actions.
#include <algorithm>

#include "flamelux2/config.h"
#include "flamelux2/layouts.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/ui_parameters_param_tag.h"
#include "flamelux2/ui_timeline.h"
#include "flamelux2/ui_section_frame.h"
#include "flamelux2/viewport_render.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/update.h"
#include "qui/app_hooks.h"
#include "qui/common.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

// This is a reference, not a copy: the header's search box edits the same string that the shared
// parameter widgets read, so clearing it in either place clears it for both.
std::string& node_details_search = qui_graph_parameters::parameter_search;
// The tab shown by the last drawn frame. The header's icons are chosen from it before the tab bar
// of the current frame has reported its own selection.
int node_details_tab = 0;
// The active node's id as of the previous frame, 0 for none. Comparing it with the current id is
// how a change of selection is noticed.
uint64_t node_details_last_selected = 0;
// Toggled by the filter icon. While it is true the Node Details tab goes through node_view even
// when the search text is empty.
bool timeline_params_only = false;

namespace {

namespace pt = qui_panel_tree;
namespace qgp = qui_graph_parameters;
using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;

// These four values are positions in the TABS array of ui_parameters_section and are also passed
// to the tab bar as the tab to force, so the array and the constants have to change together.
inline constexpr int TAB_NODE_DETAILS = 0;
inline constexpr int TAB_FAVORITES = 1;
inline constexpr int TAB_TIMELINE = 2;
inline constexpr int TAB_RANDOMIZED = 3;
// Opening, positioning and drawing the menu all find its window by this name.
inline constexpr std::string_view AUX_MENU = "#node_details_auxillary_menu";

// Starts a row with a single cell whose width and height are both the stretching unit 0. The
// caller's next layout_next then returns the space that is left.
void push_full_cell(qui::Context* ctx) {
  const qui::Unit full[] = {qui::Unit(0)};
  qui::layout_row(ctx, full, full, true);
}

// The colour registered for the node's type, or the ordinary text colour for a type without a
// registry entry. The node and its info must not be null.
qui::Color node_color(qui::Context* ctx, const graph::Node* node) {
  const auto it = ui_node_registry.node_entries.find(node->info->type);
  return ctx->style.color(it == ui_node_registry.node_entries.end() ? qui::Color_Id::Text : it->second.color);
}

// The timeline view (only timeline-controlled parameters) or the search view
// of one node.
void node_view(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node, bool timeline_view) {
  const Main_Window_Parts& parts = main_window_parts;
  // The accent pushed here and the background pushed below are removed by the two pop_color calls
  // at the end, so an early return between them would leave the style stack unbalanced.
  qui::push_color(ctx, qui::Color_Id::Dynamic_Accent, node_color(ctx, node));
  // The node header gets a nested layout in the first cell. The rows it adds therefore stay out of
  // the outer layout, whose next row is the full cell for the panel.
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  parts.node_header(ctx, pctx, node, timeline_view ? "(Timeline Parameters)" : "");
  qui::pop_layout(ctx);
  push_full_cell(ctx);
  qui::push_color(ctx, qui::Color_Id::Background, ctx->style.color(qui::Color_Id::Background3));
  qui::push_size(ctx, qui::Size_Id::Content_Padding_Y, qui::Unit(0));
  const qui::Rect cell = qui::layout_next(ctx);
  const uint64_t panel_id = qui::get_id(ctx, "#parameters");
  qui::begin_panel_raw(ctx, qui::get_panel_by_id(ctx, panel_id), panel_id, cell, {});
  bool shown = false;
  std::vector<std::string> tabs = graph::get_node_tabs(node);
  const bool no_tabs = tabs.empty();
  // A node without tabs still needs one pass of the loop: an empty tab name is added to ask for
  // its parameters, and no_tabs remembers that no heading belongs to it.
  if (no_tabs) tabs.emplace_back();
  for (size_t t = 0; t < tabs.size(); ++t) {
    // The tab's position goes into the id stack so that rows of different tabs keep different
    // widget ids.
    qui::push_id_value(ctx, qui::get_id_of_value(ctx, t));
    bool first = true;
    const std::vector<int64_t> indices =
        timeline_view ? qgp::get_automated_params(node, tabs[t]) : qgp::get_params(node, tabs[t]);
    for (const int64_t index : indices) {
      const qui::Search_Result match = qui::search_match(graph::get_parameter_label(node, index), node_details_search);
      // An empty search text lets every parameter through whatever the match says. With text, only
      // matching labels stay, and their matched ranges go to param_row.
      if (!node_details_search.empty() && !match.matched) continue;
      // The heading waits for the first row that passes the filter, so a tab whose parameters are
      // all filtered out leaves no lone heading. In the timeline view, a node without tabs gets
      // one empty cell in its place.
      if (first) {
        if (!no_tabs)
          parts.header_button(ctx, tabs[t], {}, {O::No_Interact});
        else if (timeline_view)
          qui::layout_next(ctx);
        first = false;
      }
      parts.param_row(ctx, pctx, node, index, match.ranges, {});
      shown = true;
    }
    qui::pop_id(ctx);
  }
  qui::layout_next(ctx);
  // The search message takes precedence: with both a search text and the timeline filter on, an
  // empty result is explained by the search. The caller enters this view only with one of the two
  // active.
  if (!shown) {
    if (!node_details_search.empty())
      parts.no_search_results(ctx);
    else if (timeline_view)
      parts.empty_state_message(ctx, "empty_keyframes",
                                "This is a quick access list of the parameters on this node controlled by the "
                                "timeline. This node currently has no parameters controlled by the timeline.");
  }
  qui::end_panel(ctx, {});
  qui::pop_size(ctx);
  qui::pop_color(ctx);
  qui::pop_color(ctx);
}

// Returns the parameter names of the node's tab it showed, for the menu's
// tab actions.
std::vector<std::string> node_details_tab_body(qui::Context* ctx, Parameters_Context* pctx, graph::Node* selected) {
  const Main_Window_Parts& parts = main_window_parts;
  std::vector<std::string> shown_names;
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  // Either filter replaces the normal body. The returned name list is then empty, so "Reset Tab"
  // and "Randomize Tab" find no parameters to act on while a filter is active.
  if (timeline_params_only || !node_details_search.empty()) {
    // When empty_node_details returns true nothing more is drawn. The null test is still needed,
    // because the active id may not lead to a node.
    if (!parts.empty_node_details(ctx, pctx->graph) && selected != nullptr)
      node_view(ctx, pctx, selected, timeline_params_only);
    qui::pop_layout(ctx);
    return shown_names;
  }
  const std::vector<graph::Node*> nodes = graph::node_ids_to_nodes(pctx->graph, *pctx->selected_node_ids);
  // The test for an empty selection comes first because std::all_of is true for an empty range,
  // which would show the export button with nothing selected.
  const bool all_exporters =
      !nodes.empty() && std::all_of(nodes.begin(), nodes.end(), [](const graph::Node* n) { return n->info->exporter; });
  if (all_exporters) {
    const qui::Layout& l = qui::current_layout(ctx);
    const int32_t w = qui::resolve_unit(ctx, qui::Unit(nodes.size() > 1 ? 114 : 65));
    const int32_t h = ctx->style.size(qui::Size_Id::Height);
    const int32_t px = ctx->style.size(qui::Size_Id::Content_Padding_X);
    const int32_t py = ctx->style.size(qui::Size_Id::Content_Padding_Y);
    // The queued rectangle is what the next widget takes instead of a layout cell, so the button
    // sits in the top right corner without using a row. With a body at x 0 and 400 wide, a padding
    // of 8 and a button 65 wide, it starts at 400 - 8 - 65 = 327.
    qui::layout_queue_rect(ctx, {l.body.x + l.body.w - px - w, l.body.y + py, w, h});
    if (qui::button(ctx, nodes.size() > 1 ? "Export Selected" : "Export", "export_all", {O::No_Ellipses, O::Hand_Cursor})
            .has(F::Submit))
      qui::perform_shortcut(ctx, "export-selected");
  }
  // The multi-node editor needs at least two nodes, all of one type. A mixed selection falls back
  // to the active node alone, which comes from active_node_id and not from this list. In the
  // multi-node case the tab names stay empty.
  const bool same_type = nodes.size() >= 2 && std::all_of(nodes.begin(), nodes.end(), [&](const graph::Node* n) {
                           return n->info->type == nodes.front()->info->type;
                         });
  if (same_type)
    parts.parameters_multiedit(ctx, pctx, nodes);
  else if (!parts.empty_node_details(ctx, pctx->graph))
    shown_names = parts.parameters_node(ctx, pctx, selected);
  qui::pop_layout(ctx);
  return shown_names;
}

// The nodes with parameters in `map`, each with the indices listed there.
template <typename Map>
std::vector<Parameter_List_Entry> list_of(graph::Graph_Context* graph, Map graph::Node::*map) {
  // The member pointer chooses which map of the node is read. Indices are copied into the result,
  // so the list does not depend on the maps staying unchanged while it is drawn.
  std::vector<Parameter_List_Entry> out;
  for (graph::Node* node : graph->nodes) {
    if ((node->*map).empty()) continue;
    Parameter_List_Entry entry{node, {}};
    // A key's presence is what lists a parameter; the value stored beside it is ignored.
    for (const auto& [index, value] : node->*map) entry.params.emplace(index, true);
    out.push_back(std::move(entry));
  }
  return out;
}

// A true result from the list widget clears the favourites of every node in the graph. The caller
// has to make sure that pctx->graph is not null, because list_of walks it at once.
void favorites_tab(qui::Context* ctx, Parameters_Context* pctx) {
  const auto list = list_of(pctx->graph, &graph::Node::parameter_favorites);
  if (main_window_parts.parameters_list(
          ctx, pctx, "Favorites", "star", list, "empty_favorites",
          "This is a quick access list of items. Add your most frequently used items here by clicking on the star "
          "icon on the right of each item. "))
    for (graph::Node* node : pctx->graph->nodes) node->parameter_favorites.clear();
}

// Works like favorites_tab, except that a true result does not empty the maps here: it files a
// removal for every node, with -1 where a parameter index would go.
void timeline_tab(qui::Context* ctx, Parameters_Context* pctx) {
  const auto list = list_of(pctx->graph, &graph::Node::parameter_automation);
  if (main_window_parts.parameters_list(ctx, pctx, "Timeline", "keyframed", list, "empty_keyframes",
                                        "This is a quick access list of all the parameters controlled by the "
                                        "timeline. No parameters are currently controlled by the timeline."))
    // The timeline may have listed these lanes earlier in the frame.
    for (graph::Node* node : pctx->graph->nodes) remove_automation_at_frame_end(ctx, node, -1);
}

// Starts a row from plain pixel widths, where 0 stretches, and leaves the heights to the layout by
// passing an empty span. The longest list passed in this code has six widths.
void row(qui::Context* ctx, std::initializer_list<int32_t> widths) {
  qui::Array16<qui::Unit> units;
  for (const int32_t w : widths) units.push_back(qui::Unit(w));
  qui::layout_row(ctx, std::span<const qui::Unit>(units.data(), units.size()), {}, true);
}

// Draws the cycler and label, then one line per component with its range slider, value and
// buttons. Enumerations and booleans have no range, so they get a single line without a slider.
void randomized_parameter(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index) {
  const Main_Window_Parts& parts = main_window_parts;
  const int64_t n = graph::get_parameter_component_count(node, index);
  const std::span<const std::string> names =
      n >= 2 ? graph::get_parameter_component_names(node, index) : std::span<const std::string>();
  // Component names need 16 more pixels, taken from the label before them. Lines after the first
  // then have 14 + 168 + 20 = 202 pixels of cells before the slider with names and 14 + 184 + 4 =
  // 202 without, which keeps the sliders in one column.
  const int32_t w = names.size() >= 2 ? 16 : 0;
  parts.param_row_cycler_and_label(ctx, pctx, node, index, {}, -w, {});
  qgp::set_parameter_bounds_window(ctx, node, index);
  const graph::Type_Id generic = graph::get_generic_type(graph::get_parameter_type(node, index));
  if (generic == graph::type_of<graph::Parameter_Enum>() || generic == graph::type_of<bool>()) {
    // The value cell is 16 wide for a check box and 272 for an enumeration's list; the 4 pixel
    // cell before it is only a gap and is skipped.
    row(ctx, {4, generic == graph::type_of<bool>() ? 16 : 272, 44});
    qui::layout_next(ctx);
    parts.param_value_widget(ctx, node, index, 0);
    parts.param_reset_random_buttons(ctx, node, index, 0);
    return;
  }
  if (!graph::is_numeric_kind(generic)) return;  // texts have no randomised row
  for (int64_t c = 0; c < n; ++c) {
    // Without an id of its own each later component would share widget ids with the first one.
    // Component 0 uses the parameter's id directly, so the pop at the end of the loop has to carry
    // the same condition.
    if (c > 0) qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(c)));
    if (c == 0) {
      row(ctx, {4 + w, 210, 130, 44});
    } else {
      row(ctx, {14, 184 - w, 4 + w, 210, 130, 44});
      // The first two cells of a later line stand under the cycler and label of the first line and
      // stay empty.
      qui::layout_next(ctx);
      qui::layout_next(ctx);
    }
    // The size test guards a list with fewer names than components: such a component gets an empty
    // label, and the cell is still used up, so the slider stays in its column.
    parts.param_label(ctx, names.size() >= 2 && size_t(c) < names.size() ? std::string_view(names[size_t(c)]) : "");
    parts.random_range_slider(ctx, node, index, c);
    parts.param_value_widget(ctx, node, index, c);
    parts.param_reset_random_buttons(ctx, node, index, c);
    if (c > 0) qui::pop_id(ctx);
  }
}

void randomized_tab(qui::Context* ctx, Parameters_Context* pctx) {
  const Main_Window_Parts& parts = main_window_parts;
  // The header's right-hand cell takes "Randomize All" once the list is known.
  const qui::Rect header_cell = qgp::begin_parameters_panel(ctx, "Randomized", "node_header_random", qui::Unit(107));
  bool listed = false;
  for (graph::Node* node : pctx->graph->nodes) {
    if (node->parameter_randomization.empty()) continue;
    listed = true;
    qui::push_color(ctx, qui::Color_Id::Dynamic_Accent, node_color(ctx, node));
    // The node's address separates the widgets of two nodes that both have, say, parameter 3
    // randomised. The parameter's index is pushed on top of it for each row.
    qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(node))));
    row(ctx, {0});
    parts.node_entry_button(ctx, pctx, node);
    for (const auto& [index, range] : node->parameter_randomization) {
      qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(index)));
      row(ctx, {0});
      randomized_parameter(ctx, pctx, node, index);
      qui::pop_id(ctx);
    }
    qui::pop_id(ctx);
    qui::pop_color(ctx);
  }
  if (!listed)
    parts.empty_state_message(ctx, "empty_random",
                              "This panel lists all the parameters you currently have set to be randomized; you "
                              "currently have no randomized parameters. Shift+Click the cycler on the left of a "
                              "parameter to set it to randomize mode.");
  qgp::end_parameters_panel(ctx);
  if (listed) {
    // The button is drawn after the panel has ended, in the header cell reserved when the panel
    // began. Only by then is it known whether anything is listed.
    qui::layout_queue_rect(ctx, header_cell);
    if (qui::button(ctx, "Randomize All", "param_update", {O::No_Ellipses, O::Hand_Cursor}).has(F::Submit))
      qui::perform_shortcut(ctx, "randomize-parameters");
  }
}

// Places the menu at the pointer and above the other windows. The window and content sizes are set
// to zero, so no size from an earlier opening is carried over.
void open_aux_menu(qui::Context* ctx) {
  qui::Window* w = qui::get_window(ctx, AUX_MENU, {});
  ctx->top_z_index += 1;
  w->z_index = ctx->top_z_index;
  w->open = true;
  w->rect = {ctx->io.mouse_pos[0], ctx->io.mouse_pos[1], 0, 0};
  w->panel.content_size = {0, 0};
  // In a frame with a mouse press the menu becomes the hovered window immediately, so the press
  // that opened it counts as being over the menu and not over the window beneath.
  if (!ctx->io.mouse_pressed.empty()) ctx->hover_window = w;
}

void aux_menu(qui::Context* ctx, graph::Node* selected, const std::vector<std::string>& tab_names, int32_t top) {
  // The menu hangs from the top of the section body.
  if (qui::Window* w = qui::get_window(ctx, AUX_MENU, {O::Closed}); w != nullptr) w->rect.y = top;
  if (!qui::begin_popup(ctx, AUX_MENU)) return;
  // The items only record what was chosen. The parameters are changed after all items are drawn,
  // in one place for all four combinations of action and scope.
  enum class Action { None, Reset, Randomize } action = Action::None;
  bool node_scope = false;
  const qui::Widget_Opts opts{O::No_Round_Corners, O::Hand_Cursor};
  if (qui::menu_item(ctx, "Reset Node", {}, "value_reset", opts).has(F::Submit)) action = Action::Reset, node_scope = true;
  qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(1));
  if (qui::menu_item(ctx, "Randomize Node", {}, "value_random", opts).has(F::Submit))
    action = Action::Randomize, node_scope = true;
  qui::pop_size(ctx);
  if (qui::menu_item(ctx, "Reset Tab", {}, "value_reset", opts).has(F::Submit)) action = Action::Reset, node_scope = false;
  if (qui::menu_item(ctx, "Randomize Tab", {}, "value_random", opts).has(F::Submit))
    action = Action::Randomize, node_scope = false;
  // The selection can change while the menu stays open: without a node the
  // items do nothing.
  if (action != Action::None && selected != nullptr) {
    std::vector<int64_t> indices;
    // The node scope covers indices 0 to parameter_count - 1. The tab scope turns the names shown
    // in the tab back into indices and drops a name the node type does not know.
    if (node_scope) {
      for (int64_t i = 0; i < selected->info->parameter_count; ++i) indices.push_back(i);
    } else {
      for (const std::string& name : tab_names)
        if (const auto it = selected->info->parameter_name_map.find(name);
            it != selected->info->parameter_name_map.end())
          indices.push_back(it->second);
    }
    for (const int64_t i : indices) {
      if (action == Action::Reset)
        graph::set_parameter_to_default(selected, i);
      else if (graph::get_parameter_type(selected, i) != graph::type_of<std::string>())
        graph::randomize_parameter(selected, i);
    }
  }
  qui::end_popup(ctx, true);
}

}  // namespace

// Overwrites the whole context with pointers to the current project, the preferences and the
// dialog state. It has to be filled anew for each frame, since the project can change. Without a
// project the graph is null, the time is 0 and autokey follows the preference alone.
void fill_parameters_context(Parameters_Context* pctx) {
  Project* project = current_project;
  config::Preferences& prefs = config::preferences;
  *pctx = Parameters_Context{
      .graph = project != nullptr ? project->graph : nullptr,
      // Only a viewport drawn in this frame: the value widgets let values
      // past their range while that widget is dragged.
      .viewport_id = frame_viewport != nullptr ? viewport_id : 0,
      .image_dimension_presets = &prefs.image_dimension_presets,
      .color_presets = &config::color_picker_presets,
      .time = project != nullptr ? project->time : 0,
      .focus_request = &qui::parameter_reveal_request,
      .selected_node_ids = &graph_selection,
      .onboarding_rects = &tour_rects,
      .dialogs = &dialog_box,
      .tag_widget = ui_parameters_param_tag,
      .reserved = 0,
      .autokey = prefs.timeline_autokey && (project == nullptr || !project->playing),
      .node_registry = &ui_node_registry,
      .add_key_on_timeline_override = prefs.add_key_on_timeline_override,
      .enable_midi_support = prefs.enable_midi_support,
  };
}

// Draws the section in a fixed order: shortcuts and selection first, because they decide which tab
// to force, then the header and tab bar, then their clicks, then the body of the selected tab, and
// last the menu, which needs the body's tab names.
void ui_parameters_section(qui::Context* ctx, pt::Panel_Tree* tree) {
  quorvane_profiler::begin_block("UI: Parameters Section");
  const pt::Handle leaf = section_hooks(ctx, tree, "parameters", FULLSCREEN_NODE_DETAILS);
  push_full_cell(ctx);
  const qui::Rect cell = qui::layout_next(ctx);
  const uint64_t panel_id = qui::get_id(ctx, "#parameters-panel");
  qui::Panel* panel = qui::get_panel_by_id(ctx, panel_id);
  const qui::Widget_Opts panel_opts{O::No_Round_Corners, O::No_Content_Padding, O::No_Scrollbar_X, O::No_Scrollbar_Y};
  qui::begin_panel_raw(ctx, panel, panel_id, cell, panel_opts);
  qui::Shortcuts& shortcuts = ctx->io.shortcuts;
  // A press inside this section makes its panel the one shortcuts are meant for. The general
  // "search" command is consumed only while that holds, which leaves it for other panels
  // otherwise.
  if (!ctx->io.mouse_pressed.empty() && qui::is_mouse_over(ctx, ctx->clip_stack.back())) shortcuts.active_panel = panel;
  if (shortcuts.active_panel == panel && qui::consume_shortcut(ctx, "search"))
    qui::perform_shortcut(ctx, "search-node-details");

  Project* project = current_project;
  graph::Graph_Context* graph = project != nullptr ? project->graph : nullptr;
  const uint64_t selected_id = graph != nullptr ? graph->active_node_id : 0;
  // -1 leaves the choice to the tab bar.
  int forced = -1;
  // Selecting another node brings up its details; clearing the selection does not. Going from node
  // 7 to none and back to 7 forces the tab once, on the return, because the stored id was 0 in
  // between.
  if (selected_id != node_details_last_selected && selected_id != 0) forced = TAB_NODE_DETAILS;
  node_details_last_selected = selected_id;
  static constexpr std::string_view TAB_COMMANDS[] = {"switch-tab-to-parameters", "switch-tab-to-favorites"};
  // This comes after the selection test and so wins when both happen in one frame.
  if (const int tab = qui::consume_last_shortcut(ctx, TAB_COMMANDS); tab >= 0)
    forced = tab == 0 ? TAB_NODE_DETAILS : TAB_FAVORITES;
  // The search command travels in steps: "search" becomes "search-node-details" when this panel is
  // active, and that one becomes "search-section" here, before the header is drawn. Other code can
  // start at the second step directly.
  if (qui::consume_shortcut(ctx, "search-node-details")) qui::perform_shortcut(ctx, "search-section");
  graph::Node* selected = graph != nullptr && selected_id != 0 ? graph::find_node_by_id(graph, selected_id) : nullptr;

  const qui::Section_Icon filter{timeline_params_only ? "keyframe_solid" : "keyframe_outline",
                                 "Show timeline controlled parameters only"};
  const qui::Section_Icon more{"more", "Additional Parameter Operations"};
  qui::Array16<qui::Section_Icon> icons;
  if (node_details_tab == TAB_NODE_DETAILS) {
    icons.push_back(filter);
    // The menu acts on the active node, so its icon is offered only when there is one.
    if (selected != nullptr) icons.push_back(more);
  }
  icons.push_back(fullscreen_icon(FULLSCREEN_NODE_DETAILS));
  const qui::Section_Result header =
      qui::begin_section(ctx, "#parameters", &node_details_search, std::span(icons.data(), icons.size()));
  static constexpr std::string_view TABS[] = {"Node Details", "Favorites", "Timeline", "Randomized"};
  const qui::Tab_Result tabs = qui::section_tab_bar(ctx, "#parameters", TABS, forced);
  const qui::Rect body = qui::layout_next(ctx);
  qui::push_layout(ctx, body, {0, 0});
  node_details_tab = tabs.selected;

  if (header.result.has(F::Submit)) {
    // The index refers to the icon array exactly as it was handed to begin_section, so the array
    // must not change in between. Index -1 is no icon at all and starts a drag of the section.
    const std::string_view icon = header.index >= 0 ? icons[size_t(header.index)].icon : "";
    if (header.index == -1)
      panel_drag(tree, leaf, true);
    else if (icon == filter.icon)
      timeline_params_only = !timeline_params_only;
    else if (icon == more.icon)
      open_aux_menu(ctx);
    else
      toggle_fullscreen(FULLSCREEN_NODE_DETAILS);
  }
  // A search belongs to the tab it was typed in. Clearing it before the body is drawn means the
  // new tab appears unfiltered in this same frame.
  if (tabs.result.has(F::Change)) node_details_search.clear();

  Parameters_Context pctx;
  fill_parameters_context(&pctx);
  push_full_cell(ctx);
  std::vector<std::string> tab_names;
  // The tab functions read the graph without testing it, so without a project the body stays
  // empty.
  if (graph != nullptr) {
    switch (tabs.selected) {
      case TAB_RANDOMIZED: randomized_tab(ctx, &pctx); break;
      case TAB_TIMELINE: timeline_tab(ctx, &pctx); break;
      case TAB_FAVORITES: favorites_tab(ctx, &pctx); break;
      default: tab_names = node_details_tab_body(ctx, &pctx, selected); break;
    }
  }
  // Called on every tab, so a menu left open keeps being handled after a tab change. Outside Node
  // Details tab_names is empty and the tab items change nothing.
  aux_menu(ctx, selected, tab_names, body.y);
  end_section_frame(ctx);
  qui::end_panel(ctx, panel_opts);
  quorvane_profiler::end_block("UI: Parameters Section");
}

}  // namespace flamelux2
