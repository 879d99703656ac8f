// The right-click menus of the graph view: the group, pin, item and
// empty-space menus, and the add-node menu inside the last.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "graph/overrides.h"
#include "qts/runtime.h"
#include "qui/clipboard.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/graph/graph/graph_internal.h"
#include "qui/layout.h"
#include "qui/palette/palette.h"
#include "qui/shortcuts.h"
#include "qui/textbox.h"
#include "qui/ui_node_registry.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_graph {

using namespace qui;

namespace {

// Opens one of five popups on a right-button release over the view and runs all of them on each
// call. context_menus chooses the popup from the request flags and hover id in Graph_State and
// Context; each menu function returns early while its popup is closed. Rows either name a command,
// drawn through command_entry, or act at once on the graph or the selection through row. The
// empty-space menu also holds a search box, whose text decides between the browsable node groups
// and a ranked result list. Some rows only set flags that the comment and note editors, called
// later in the same pass, can pick up.
constexpr std::string_view GROUP_MENU = "#group_menu";
constexpr std::string_view INPUT_PIN_MENU = "#input_pin_menu";
constexpr std::string_view OUTPUT_PIN_MENU = "#output_pin_menu";
constexpr std::string_view NODE_MENU = "#node_menu";
constexpr std::string_view EMPTY_SPACE_MENU = "#empty_space_menu";
constexpr int32_t NODE_MENU_WIDTH = 180;
constexpr size_t SHOWN_RESULTS = 10;

const Widget_Opts ROW{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};

// A disabled row keeps its place in the menu but takes no interaction, so the layout does not jump
// when a command becomes available.
Widget_Opts row_opts(bool enabled) {
  Widget_Opts o = ROW;
  if (!enabled) o.add(Widget_Opt::No_Interact);
  return o;
}

bool command_entry(Context* ctx, std::string_view command, std::string_view label = {}, std::string_view icon = {},
                   bool enabled = true) {
  // The callers here ignore the returned submit flag: the command name handed to
  // menu_item_shortcut is what ties the row to its action. Rows made with row() are the opposite,
  // as their callers must act on the result.
  const std::string text = label.empty() ? get_command_label(ctx, command) : std::string(label);
  return menu_item_shortcut(ctx, command, text, icon, row_opts(enabled)).has(Widget_Result_Flag::Submit);
}

bool row(Context* ctx, std::string_view label, std::string_view icon = {}) {
  return menu_item(ctx, label, {}, icon, ROW).has(Widget_Result_Flag::Submit);
}

void set_row_width(Context* ctx, int32_t units) {
  const Unit widths[] = {Unit(units)};
  const Unit heights[] = {Unit(Size_Id::Menu_Item_Height)};
  layout_row(ctx, widths, heights, true);
}

// A command row of a menu: the command and its label (the command's own
// when empty).
struct Command_Label {
  std::string_view command;
  std::string_view label;
};

// The rows `units` wide, or wider where a command's label and key stroke
// need more, so that no label is shortened.
void set_row_width_fitting(Context* ctx, int32_t units, std::initializer_list<Command_Label> rows) {
  const int32_t pad = ctx->style.size(Size_Id::Padding_X);
  // Resolved first so that it can be compared with measured text. If 180 units resolve to 180 and
  // a row has a label of 120, a key stroke of 40 and a padding of 8, the row needs 120 + 40 + 32 =
  // 192 and the menu widens to that.
  int32_t w = resolve_unit(ctx, Unit(units));
  for (const Command_Label& r : rows) {
    const std::string label = r.label.empty() ? get_command_label(ctx, r.command) : std::string(r.label);
    w = std::max(w, text_width(ctx, label, Font_Id::Font_Bold) +
                        text_width(ctx, command_key_text(ctx->io.shortcuts, r.command), Font_Id::Font) + 4 * pad);
  }
  // The width is already resolved here and is passed negated, unlike the plain units in
  // set_row_width.
  const Unit widths[] = {Unit(-w)};
  const Unit heights[] = {Unit(Size_Id::Menu_Item_Height)};
  layout_row(ctx, widths, heights, true);
}

double node_width(const Graph_State* state, const graph::Node* n) {
  return state->zoom_px > 0 ? double(cached_rect(state, n).w) / state->zoom_px : 0;
}
double node_height(const Graph_State* state, const graph::Node* n) {
  return state->zoom_px > 0 ? double(cached_rect(state, n).h) / state->zoom_px : 0;
}

// ---- group menu

void group_menu(Context* ctx, Graph_State* state) {
  if (!begin_popup(ctx, GROUP_MENU)) return;
  // May be null, so each use below checks it.
  graph::Group* group = state->edited_item;
  graph::Graph_Context* g = state->graph;
  // Set before context_menus calls comment_editor and cleared after it, so the request lasts for
  // one pass.
  if (row(ctx, "Set Comment Text")) state->focus_edit_text = true;
  // The row call stands left of the null check on purpose: it draws the row as well as testing it,
  // and with the order swapped the row would vanish whenever there is no group.
  if (row(ctx, "Select Content") && group != nullptr) {
    auto& sel = state->selection;
    // The old selection is dropped first, so the result is exactly the group's contents plus the
    // group itself.
    sel.selected.clear();
    for (graph::Node* n : get_nodes_in_group(g, state, group)) qui_selection::select(&sel, graph::Entity_Ptr(n));
    for (graph::Group* gr : get_groups_in_group(g, state, group)) qui_selection::select(&sel, graph::Entity_Ptr(gr));
    for (graph::Note* n : get_notes_in_group(g, state, group)) qui_selection::select(&sel, graph::Entity_Ptr(n));
    qui_selection::select(&sel, graph::Entity_Ptr(group));
  }
  if (submenu_item(ctx, "Set Color", {})) {
    // Only the grid depends on the group. The end_popup call below must run whenever submenu_item
    // returned true.
    if (group != nullptr) group_color_grid(ctx, state);
    end_popup(ctx, true);
  }
  command_entry(ctx, "auto-arrange");
  command_entry(ctx, "delete");
  end_popup(ctx, true);
}

// ---- pin menus

void input_pin_menu(Context* ctx, Graph_State* state) {
  if (!begin_popup(ctx, INPUT_PIN_MENU)) return;
  const std::vector<graph::Node*> nodes = get_selected_nodes(state);
  graph::Input_Pin* pin = state->menu_pin.input();
  const graph::Registry* registry = state->graph->registry;
  if (row(ctx, "Link Selected") && pin != nullptr)
    graph::autolink_pin_to_nodes(registry, graph::Any_Pin_Ptr(pin), nodes);
  if (row(ctx, "Unlink All") && pin != nullptr)
    graph::unlink_pin_links(pin);
  if (pin != nullptr) {
    graph::Node* node = pin->parent;
    // Stays -1 unless the pin is one of the node's parameter pins with an index of zero or more;
    // only then is the Remove Pin row drawn. The search ends before the removal, so the pins are
    // not changed while they are being walked.
    int64_t parameter = -1;
    for (const auto& [index, p] : node->parameter_pins)
      if (p == pin && index >= 0) parameter = index;
    if (parameter >= 0 && row(ctx, "Remove Pin")) {
      // The pin is freed: nothing may keep pointing at it.
      clear_item_references(state);
      graph::remove_parameter_pin(node, parameter);
    }
  }
  end_popup(ctx, true);
}

void output_pin_menu(Context* ctx, Graph_State* state) {
  if (!begin_popup(ctx, OUTPUT_PIN_MENU)) return;
  const std::vector<graph::Node*> nodes = get_selected_nodes(state);
  graph::Output_Pin* pin = state->menu_pin.output();
  const graph::Registry* registry = state->graph->registry;
  if (row(ctx, "Link Selected") && pin != nullptr)
    graph::autolink_pin_to_nodes(registry, graph::Any_Pin_Ptr(pin), nodes);
  if (row(ctx, "Unlink All") && pin != nullptr)
    graph::unlink_pin_links(pin);
  end_popup(ctx, true);
}

// ---- node menu

bool any_directly_linked(const std::vector<graph::Node*>& nodes) {
  // A link counts only if both of its ends are in the list; a shared neighbour outside it does not
  // make two nodes linked. This decides whether node_menu offers the unlink command.
  const std::unordered_set<const graph::Node*> set(nodes.begin(), nodes.end());
  for (const graph::Node* n : nodes) {
    for (const graph::Output_Pin* out : n->outputs)
      for (const graph::Input_Pin* in : out->outputs)
        if (set.contains(in->parent)) return true;
    for (const graph::Input_Pin* in : n->inputs)
      for (const graph::Output_Pin* out : in->inputs)
        if (set.contains(out->parent)) return true;
  }
  return false;
}

enum class Side { Top, Left, Right, Bottom };

void align_nodes(const Graph_State* state, const std::vector<graph::Node*>& nodes, Side side) {
  // The first pass finds the outermost edge, the second moves every node onto it, changing one
  // coordinate only. For Right, nodes at x 0 and 50 with widths 100 and 80 give an edge of 130, so
  // they move to 30 and 50. The start values lose to the first node's edge.
  double v = (side == Side::Top || side == Side::Left) ? 1e6 : -1e6;
  for (const graph::Node* n : nodes) {
    switch (side) {
      case Side::Top:
        v = std::min(v, n->pos[1]);
        break;
      case Side::Left:
        v = std::min(v, n->pos[0]);
        break;
      case Side::Right:
        v = std::max(v, n->pos[0] + node_width(state, n));
        break;
      case Side::Bottom:
        v = std::max(v, n->pos[1] + node_height(state, n));
        break;
    }
  }
  for (graph::Node* n : nodes) {
    switch (side) {
      case Side::Top:
        n->pos[1] = v;
        break;
      case Side::Left:
        n->pos[0] = v;
        break;
      case Side::Right:
        n->pos[0] = v - node_width(state, n);
        break;
      case Side::Bottom:
        n->pos[1] = v - node_height(state, n);
        break;
    }
  }
}

void enable_row(Context* ctx, Graph_State* state, graph::Node* first) {
  if (first == nullptr || !first->disabled) return;
  const int64_t limit = first->info->max_instances;
  int64_t enabled = 0;
  // The node itself is disabled at this point and so is not in the count.
  for (const graph::Node* n : state->graph->nodes) enabled += n->info->type == first->info->type && !n->disabled;
  // A type without a limit gets no row. With a limit of 3 the row needs fewer than 3 enabled
  // nodes, but with a limit of 1 it is offered even when that one place is taken.
  if (limit <= 0 || !(enabled < limit || limit == 1)) return;
  if (!row(ctx, "Enable")) return;
  // With room for one, the node chosen replaces the one that runs.
  if (limit == 1)
    for (graph::Node* n : state->graph->nodes)
      if (n->info->type == first->info->type) n->disabled = true;
  // Must follow the loop above, which disables this node along with the others of its type.
  first->disabled = false;
}

void node_menu(Context* ctx, Graph_State* state) {
  // The menu acts on the selection: with none left (a Delete key stroke
  // removed its node) it has nothing to offer and closes.
  if (Window* menu = detail::closed_window(ctx, NODE_MENU); menu != nullptr && state->selection.selected.empty())
    menu->open = false;
  if (!begin_popup(ctx, NODE_MENU)) return;
  // Taken only while the menu is open: closed menus cost a frame nothing.
  const std::vector<graph::Node*> nodes = get_selected_nodes(state);
  const std::vector<graph::Group*> groups = get_selected_groups(state);
  const std::vector<graph::Note*> notes = get_selected_notes(state);
  // The list is fixed and includes rows that the current selection may hide, so the menu keeps its
  // width whichever rows are drawn.
  set_row_width_fitting(ctx, NODE_MENU_WIDTH,
                        {{"rename", {}},
                         {"cut", {}},
                         {"copy", {}},
                         {"autolink", {}},
                         {"unlink", {}},
                         {"create-comment", {}},
                         {"edit-parameters", {}},
                         {"auto-arrange", {}},
                         {"export-selected", "Export Selected"},
                         {"delete", {}}});
  // Counts nodes, groups and notes together, while first looks at nodes alone. One node selected
  // with a note therefore still gets the single-node rows, but Edit Note needs the note to be the
  // whole selection.
  const size_t count = state->selection.selected.size();
  graph::Node* first = nodes.size() == 1 ? nodes[0] : nullptr;
  enable_row(ctx, state, first);
  if (notes.size() == 1 && count == 1 && row(ctx, "Edit Note")) {
    // note_editor runs after this menu in context_menus, so both values are in place when it is
    // called.
    state->edited_note = notes[0];
    state->open_note_editor = true;
  }
  if (first != nullptr) command_entry(ctx, "rename");
  command_entry(ctx, "cut");
  command_entry(ctx, "copy");
  if (nodes.size() >= 2) command_entry(ctx, "autolink");
  if (nodes.size() >= 2 && any_directly_linked(nodes)) command_entry(ctx, "unlink");
  // One node is enough for a comment, but groups alone must be at least two; a selection of notes
  // only is not offered it.
  if (!nodes.empty() || groups.size() >= 2) command_entry(ctx, "create-comment");
  if (first != nullptr) command_entry(ctx, "edit-parameters");
  if (!nodes.empty() && submenu_item(ctx, "Select", {})) {
    set_row_width(ctx, NODE_MENU_WIDTH);
    command_entry(ctx, "select-upstream", "Upstream", "select_upstream");
    command_entry(ctx, "select-downstream", "Downstream", "select_downstream");
    if (first != nullptr && row(ctx, fmt::format("Every {}", first->info->label), "select_multiple")) {
      // The nodes vector and count were taken earlier and still describe the old selection, so the
      // remaining rows of this pass are not affected. The new selection cannot be empty, since the
      // chosen node matches its own type.
      state->selection.selected.clear();
      for (graph::Node* n : state->graph->nodes)
        if (n->info->type == first->info->type) qui_selection::select(&state->selection, graph::Entity_Ptr(n));
    }
    end_popup(ctx, true);
  }
  if (count >= 2 && submenu_item(ctx, "Align", {})) {
    if (row(ctx, "Top", "align_top")) align_nodes(state, nodes, Side::Top);
    if (row(ctx, "Left", "align_left")) align_nodes(state, nodes, Side::Left);
    if (row(ctx, "Right", "align_right")) align_nodes(state, nodes, Side::Right);
    if (row(ctx, "Bottom", "align_bottom")) align_nodes(state, nodes, Side::Bottom);
    end_popup(ctx, true);
  }
  if (count >= 2) command_entry(ctx, "auto-arrange");
  const bool all_exporters =
      std::all_of(nodes.begin(), nodes.end(), [](const graph::Node* n) { return n->info->exporter; });
  // all_of is true for an empty list, so the separate test keeps the row away when no nodes are
  // selected.
  if (!nodes.empty() && all_exporters)
    command_entry(ctx, "export-selected", nodes.size() == 1 ? "Export" : "Export Selected");
  command_entry(ctx, "delete");
  end_popup(ctx, true);
}

// ---- empty-space menu and add-node menu

struct Result {
  const graph::Node_Info_Base* info = nullptr;
  int64_t score = 0;
  // The parts of the label that matched the search, passed on to add_node_menu_item with the type.
  std::vector<Text_Range> ranges;
};

std::vector<Result> search_node_types(const graph::Graph_Context* g, std::string_view text) {
  std::vector<Result> results;
  const graph::Registry* registry = g->registry;
  for (graph::Type_Id type : registry->registration_order) {
    const graph::Node_Traits* traits = graph::registry_find(registry, type);
    if (traits == nullptr || traits->info == nullptr) continue;
    Search_Result m = search_match(traits->info->label, text);
    // search_match alone decides what is listed. Types for which the graph has no room left are
    // dropped, so they cannot be chosen from the results.
    if (!m.matched || !graph::check_node_max_instances(g, type).ok) continue;
    const qui_palette::Fuzzy_Match f = qui_palette::fuzzy_match(traits->info->label, text);
    // The fuzzy match only ranks: a label it does not match stays in the list with score 0.
    results.push_back({traits->info, f.matched ? f.score : 0, std::move(m.ranges)});
  }
  // Equal scores keep registration order.
  std::stable_sort(results.begin(), results.end(), [](const Result& a, const Result& b) { return a.score > b.score; });
  return results;
}

const graph::Node_Info_Base* registered_info(const graph::Registry* registry, std::string_view name) {
  // Goes from name to type id to traits. The return below relies on qts::fatal not coming back, so
  // a menu group that names an unregistered type ends there and callers need no null check.
  const auto it = registry->node_string_type_map.find(std::string(name));
  const graph::Node_Traits* traits =
      it == registry->node_string_type_map.end() ? nullptr : graph::registry_find(registry, it->second);
  if (traits == nullptr || traits->info == nullptr)
    qts::fatal(fmt::format("node type not found in registry: {}", name));
  return traits->info;
}

void browse_node_types(Context* ctx, Graph_State* state, Vec2i view_origin) {
  const qui::Ui_Node_Registry* reg = state->options ? state->options->node_registry : nullptr;
  if (reg == nullptr) return;
  graph::Graph_Context* g = state->graph;
  for (const graph::Node_Menu_Group& group : reg->menu_groups) {
    // A group with one type is listed directly instead of behind a submenu with a single row; an
    // empty group adds nothing.
    if (group.node_types.size() < 2) {
      for (std::string_view name : group.node_types)
        add_node_menu_item(ctx, state, g, view_origin, registered_info(g->registry, name), {}, false);
      continue;
    }
    if (!submenu_item(ctx, group.caption, group.icon_name)) continue;
    for (std::string_view name : group.node_types)
      add_node_menu_item(ctx, state, g, view_origin, registered_info(g->registry, name), {}, false);
    end_popup(ctx, true);
  }
}

void search_rows(Context* ctx, Graph_State* state, Vec2i view_origin, bool submitted, Window* menu) {
  graph::Graph_Context* g = state->graph;
  const std::vector<Result> results = search_node_types(g, state->add_node_search);
  // Returning here also guarantees count is at least 1 below, which the clamp and the wrap-around
  // need.
  if (results.empty()) {
    push_color(ctx, Color_Id::Text, ctx->style.color(Color_Id::Text_Dim));
    label(ctx, "No Matches...", "attention_small");
    pop_color(ctx);
    return;
  }
  const int64_t count = int64_t(results.size());
  if (submitted) {
    // The results are rebuilt on each call and may have become fewer since the index was set, so
    // it is clamped: index 5 with 3 results takes the last one, 2.
    const int64_t i = std::clamp<int64_t>(state->add_node_index, 0, count - 1);
    add_node_menu_item(ctx, state, g, view_origin, results[size_t(i)].info, results[size_t(i)].ranges, true);
    menu->open = false;
    return;
  }
  for (size_t i = 0; i < std::min(results.size(), SHOWN_RESULTS); i++) {
    const bool current = int64_t(i) == state->add_node_index;
    push_color(ctx, Color_Id::Widget, ctx->style.color(current ? Color_Id::Selected : Color_Id::Widget));
    add_node_menu_item(ctx, state, g, view_origin, results[i].info, results[i].ranges, false);
    pop_color(ctx);
  }
  const Io& io = ctx->io;
  // Both keys wrap: with 4 results, Up from 0 goes to 3 and Down from 3 goes to 0. They are read
  // after the rows are drawn, so the highlight moves on the next pass. The index changes only when
  // the key was pressed, because && stops before it otherwise.
  if (io.key_pressed.has(Key::Up) && --state->add_node_index < 0) state->add_node_index = count - 1;
  if (io.key_pressed.has(Key::Down) && ++state->add_node_index > count - 1) state->add_node_index = 0;
}

void empty_space_menu(Context* ctx, Graph_State* state, Vec2i view_origin) {
  Io& io = ctx->io;
  Window* window = detail::closed_window(ctx, EMPTY_SPACE_MENU);
  if (io.key_pressed.has(Key::Escape)) window->open = false;
  // Pushed and popped outside the popup test, so the colour stack stays balanced when the menu is
  // closed.
  push_color(ctx, Color_Id::Background, ctx->style.color(Color_Id::Widget));
  if (begin_popup(ctx, EMPTY_SPACE_MENU)) {
    // As wide as the node menu, or as its commands need.
    set_row_width_fitting(ctx, NODE_MENU_WIDTH,
                          {{"paste", {}}, {"select-all", {}}, {"create-comment", {}}, {"create-note", {}}});
    // Only the type is looked at here, the same one paste_items requires; the bytes are not
    // checked until the paste itself.
    const bool can_paste = clipboard_peek_type(ctx) == uint64_t(Clipboard_Type::Copied_Nodes_And_Groups);
    command_entry(ctx, "paste", {}, {}, can_paste);
    command_entry(ctx, "select-all");
    command_entry(ctx, "create-comment");
    command_entry(ctx, "create-note");
    // Built from the address of the search text, so it stays the same from frame to frame and is
    // known before the box is drawn, which lets the focus be given ahead of it.
    const uint64_t id = get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&state->add_node_search)));
    // The release that opened the menu would end the box's activity: the
    // focus is given on the first frame without one.
    if (state->focus_add_node_search && io.mouse_released.empty()) {
      ctx->active_id = id;
      state->focus_add_node_search = false;
    }
    const Widget_Result box = textbox_raw(
        ctx, id, layout_next(ctx), &state->add_node_search, "Search",
        {Widget_Opt::No_Round_Corners, Widget_Opt::Update_On_Change, Widget_Opt::Search_Icon, Widget_Opt::Clear_Icon});
    // New text means a new ranking, so the highlight returns to the best match.
    if (box.has(Widget_Result_Flag::Change)) state->add_node_index = 0;
    // A click into the box must not close the menu.
    if (!io.mouse_released.empty() && ctx->active_id == id) window->open = true;
    // A submit matters only with search text, as the browsable list has no current row to add.
    if (!state->add_node_search.empty())
      search_rows(ctx, state, view_origin, box.has(Widget_Result_Flag::Submit), window);
    else
      browse_node_types(ctx, state, view_origin);
    end_popup(ctx, true);
  }
  pop_color(ctx);
}

}  // namespace

void context_menus(Context* ctx, Graph_State* state, Rect view) {
  Io& io = ctx->io;
  const Vec2i view_origin = detail::origin(ctx);
  // The comparison is exact: releasing another button in the same frame opens no menu.
  if (io.mouse_released == Mouse_Buttons{Mouse_Button::Right} && is_mouse_over(ctx, view) && !state->creating) {
    // Taken now: a press and release in one frame (a fast click, or one sent
    // by a remote desktop) makes the new menu the hovered window, and the
    // view would no longer see the release as its own.
    state->release_pos = io.mouse_pos;
    // The order sets the precedence: group and pin requests win over the hover test. Of the rest,
    // no hovered item means empty space, and anything else gets the node menu.
    if (state->group_menu_requested) {
      open_popup(ctx, GROUP_MENU);
    } else if (state->open_input_pin_menu) {
      open_popup(ctx, INPUT_PIN_MENU);
    } else if (state->open_output_pin_menu) {
      open_popup(ctx, OUTPUT_PIN_MENU);
    } else if (ctx->hover_id == 0) {
      // Each opening starts from the browsable list, not from the last search.
      state->add_node_search.clear();
      state->focus_add_node_search = true;
      open_popup(ctx, EMPTY_SPACE_MENU);
    } else {
      open_popup(ctx, NODE_MENU);
    }
  }

  // The order matters: group_menu precedes comment_editor and node_menu precedes note_editor, so a
  // row chosen in a menu reaches its editor in the same pass.
  group_menu(ctx, state);
  comment_editor(ctx, state, view);
  input_pin_menu(ctx, state);
  output_pin_menu(ctx, state);
  node_menu(ctx, state);
  empty_space_menu(ctx, state, view_origin);
  state->focus_edit_text = false;
  comment_preview(ctx, state, view);
  note_editor(ctx, state);
}

}  // namespace qui_graph_graph
