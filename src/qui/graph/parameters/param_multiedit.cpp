// One panel over several selected nodes of one type: a row per parameter
// they have in common, with the first node's widget when all agree and a
// "Multi" drop-down of every node's value when they do not.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/bounds.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/update.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/ui_node_registry.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_parameters {

using namespace qui;
using F = Widget_Result_Flag;

namespace {

// Several drop-downs use this one popup name; the id pushed around each of them keeps them apart.
constexpr std::string_view DROPDOWN = "#dropdown";
const Widget_Opts ITEM_OPTS{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};

std::string_view override_icon(graph::Parameter_Override kind) {
  switch (kind) {
    case graph::Parameter_Override::Automation: return "keyframe_active";
    case graph::Parameter_Override::Pin: return "node_graph";
    case graph::Parameter_Override::Randomization: return "param_random";
    default: return "circle";
  }
}

// Widgets report a finished edit as Submit and a running one as Change; both have to reach the
// other nodes.
bool edited(Widget_Result r) { return r.has(F::Submit) || r.has(F::Change); }

void set_widths(Context* ctx, std::initializer_list<Unit> widths, bool new_row) {
  layout_row(ctx, std::span<const Unit>(widths.begin(), widths.size()), {}, new_row);
}

// The address serves as an id, so it holds only as long as the node stays where it is in memory.
uint64_t node_key(const graph::Node* node) { return uint64_t(reinterpret_cast<uintptr_t>(node)); }

// Compares every node with the first one, so a single node always agrees. The list must not be
// empty, and all nodes must share a type, because one index and one value size are used for them
// all.
bool values_equal(std::span<graph::Node* const> nodes, int64_t index) {
  const graph::Parameter_Info* info = graph::get_parameter_info(nodes[0]->info, index);
  const graph::Type_Id type = info->type();
  const void* first = graph::get_parameter_ptr(nodes[0], index);
  for (size_t i = 1; i < nodes.size(); ++i) {
    const void* other = graph::get_parameter_ptr(nodes[i], index);
    // Strings are compared by content, as their raw bytes hold pointers. Other types are compared
    // bit by bit, so 0.0 and -0.0 count as different.
    if (type == graph::type_of<std::string>()) {
      if (*static_cast<const std::string*>(first) != *static_cast<const std::string*>(other)) return false;
    } else if (std::memcmp(first, other, type->size) != 0) {
      return false;
    }
  }
  return true;
}

// Gives direct access to one double of a vector parameter. Nothing is checked here: the parameter
// must hold doubles and c must lie within it.
double& component(graph::Node* node, int64_t index, int64_t c) {
  return static_cast<double*>(graph::get_parameter_ptr(node, index))[c];
}

void set_all_to_heading(Context* ctx) {
  draw_text_clipped(ctx, layout_next(ctx, true), "Set All To...", ctx->style.color(Color_Id::Text_Dim),
                    Font_Id::Font, {});
}

// The callers pass a source that is itself in the list, so copy_parameter also runs with the same
// node on both sides.
void copy_to_all(graph::Node* from, std::span<graph::Node* const> nodes, int64_t index) {
  for (graph::Node* n : nodes) graph::copy_parameter(from, n, index);
}

// Draws the row of one parameter: override button, label, value and reset button. Edits go to the
// first node and are then copied to the rest, or the value picked from a drop-down is copied to
// all.
void multiedit_row(Context* ctx, Parameters_Context* pctx, std::span<graph::Node* const> nodes,
                   const std::string& key) {
  const std::string_view stripped = graph::strip_parameter_ui_prefix(key);
  if (stripped.starts_with('#')) return;  // tags of a single node's panel
  graph::Node* first = nodes[0];
  const auto it = first->info->parameter_name_map.find(std::string(stripped));
  if (it == first->info->parameter_name_map.end()) return;
  // The index comes from the first node's type and is used for every node, which is why the
  // selection must be of one type.
  const int64_t index = it->second;

  // Two separate questions are answered here: whether any node has an override, which locks the
  // value widgets, and whether all have the same kind, which decides the icon. Automation on two
  // of three nodes gives true for the first and false for the second.
  bool any_override = false, same_kind = true;
  const graph::Parameter_Override kind0 = graph::get_parameter_override(first, index);
  for (graph::Node* n : nodes) {
    const graph::Parameter_Override k = graph::get_parameter_override(n, index);
    any_override = any_override || k != graph::Parameter_Override::None;
    same_kind = same_kind && k == kind0;
  }
  const Widget_Opts value_opts = any_override ? Widget_Opts{Widget_Opt::No_Interact} : Widget_Opts{};

  push_layout(ctx, layout_next(ctx, true), {0, 0});
  // Adding the parameter index gives each row of the same first node its own id.
  push_id_value(ctx, get_id_of_value(ctx, node_key(first) + uint64_t(index)));
  set_widths(ctx, {Unit(22), Unit(184)}, true);
  const graph::Parameter_Info* info = graph::get_parameter_info(first->info, index);

  push_size(ctx, Size_Id::Spacing_X, Unit(0));
  const Widget_Result cycle = button(ctx, "###cycle", same_kind ? override_icon(kind0) : "keyframe_multi",
                                     {Widget_Opt::Hand_Cursor, Widget_Opt::No_Frame});
  if (!same_kind) {
    if (begin_tooltip(ctx, {0, 0, 0, 0}, false, true)) {
      const Unit widths[] = {Unit(160)};
      const Unit heights[] = {Unit(14)};
      layout_row(ctx, widths, heights, true);
      text_block(ctx, "Node parameters currently have differing overrides, click to reset", Font_Id::Font);
      end_tooltip(ctx, true);
    }
  } else {
    param_cycler_tooltip(ctx);
  }
  // A left click and a right release both count. The raw result and modifier bits go along with
  // the full node list, so cycler_perform_change can tell them apart and treat all nodes in one
  // change.
  if (cycle.has(F::Submit) || cycle.has(F::Right_Released)) {
    graph::Cycler_Change change;
    change.nodes.assign(nodes.begin(), nodes.end());
    change.parameter = index;
    change.result = cycle.bits;
    change.modifiers = ctx->io.modifiers.bits;
    change.time = pctx->time;
    change.add_key = pctx->add_key_on_timeline_override;
    cycler_perform_change(ctx, pctx, change);
  }
  pop_size(ctx);
  label_with_divider(ctx, info->label, {});

  // Vectors are compared per component, so nodes that differ only in Y still get ordinary sliders
  // for X and Z.
  if (info->type() == graph::type_of<std::array<double, 3>>()) {
    // Each component takes a 4 unit cell for its letter and a 126 unit cell for its value.
    set_widths(ctx, {Unit(4), Unit(126), Unit(4), Unit(126), Unit(4), Unit(126), Unit(4), Unit(126)}, false);
    static constexpr std::string_view LABELS[] = {"X", "Y", "Z"};
    for (int64_t c = 0; c < 3; ++c) multiedit_dropdown_row(ctx, LABELS[c], nodes, index, c, value_opts);
    set_widths(ctx, {Unit(21)}, false);
    // Here every node is set to its default directly, whereas the branches below reset through the
    // first node and copy its value.
    if (param_reset_button(ctx, first, index).has(F::Submit))
      for (graph::Node* n : nodes) graph::set_parameter_to_default(n, index);
  } else if (values_equal(nodes, index)) {
    const Widget_Result w = param_widget(ctx, pctx, first, index, value_opts);
    set_widths(ctx, {Unit(21)}, false);
    const Widget_Result reset = param_reset_button(ctx, first, index);
    // The widget and the reset button work on the first node alone; without this copy the other
    // nodes would keep their old values.
    if (edited(w) || edited(reset)) copy_to_all(first, nodes, index);
  } else {
    set_widths(ctx, {Unit(4), Unit(272)}, false);
    layout_next(ctx, true);
    multi_edit_button(ctx, DROPDOWN);
    // Popped only after end_popup, so the popup's items are drawn with the Background colour too.
    push_color(ctx, Color_Id::Widget, ctx->style.color(Color_Id::Background));
    const bool open = begin_attached_popup(ctx, DROPDOWN);
    if (open) {
      set_all_to_heading(ctx);
      for (graph::Node* n : nodes) {
        push_id_value(ctx, get_id_of_value(ctx, node_key(n)));
        // Each item shows one node's value, with the node's label or else its type's label as the
        // hint. Nodes with equal values are listed separately.
        const std::string text = graph::get_parameter_value_as_string(n, index);
        const std::string_view hint = n->label.empty() ? std::string_view(n->info->label) : std::string_view(n->label);
        if (menu_item(ctx, text, hint, {}, ITEM_OPTS).has(F::Submit)) copy_to_all(n, nodes, index);
        pop_id(ctx);
      }
    }
    // Called whether or not the popup is open, and told which.
    end_popup(ctx, open);
    pop_color(ctx);
    set_widths(ctx, {Unit(21)}, false);
    if (edited(param_reset_button(ctx, first, index))) copy_to_all(first, nodes, index);
  }
  pop_id(ctx);
  pop_layout(ctx);
}

}  // namespace

// Returns the strings found in every list, in the order of the first list. It compares a total of
// occurrences with the number of lists, so it relies on a string appearing at most once per list.
// For {a, b, c} and {c, a} the counts are a 2, b 1 and c 2, giving {a, c}. No lists give an empty
// result.
std::vector<std::string> get_intersecting_strings(std::span<const std::vector<std::string>> lists) {
  std::vector<std::string> out;
  if (lists.empty()) return out;
  // The keys are views into the callers' strings, so nothing is copied; the lists must stay
  // unchanged while the map is in use.
  std::unordered_map<std::string_view, size_t> counts;
  for (const auto& list : lists)
    for (const std::string& s : list) ++counts[s];
  for (const std::string& s : lists[0])
    if (counts[s] == lists.size()) out.push_back(s);
  return out;
}

// The caller has to open the popup with the same name and under the same id scope, because this
// only toggles it.
void multi_edit_button(Context* ctx, std::string_view popup_name) {
  Color selected = ctx->style.color(Color_Id::Widget);
  // Half the widget's opacity, rounded down: 255 becomes 127.
  selected.a = uint8_t(double(selected.a) * 0.5);
  push_color(ctx, Color_Id::Selected, selected);
  if (dropdown_button(ctx, "Multi", {}, true, {Widget_Opt::Hand_Cursor}).has(F::Submit))
    toggle_popup(ctx, popup_name);
  pop_color(ctx);
}

// Draws one component of a vector parameter: a slider when the nodes agree on it, otherwise a
// drop-down of their values. It uses two cells of the caller's row, the first for the letter.
void multiedit_dropdown_row(Context* ctx, std::string_view label, std::span<graph::Node* const> nodes,
                            int64_t index, int64_t c, Widget_Opts opts) {
  {
    Rect gap = layout_next(ctx, true);
    const int32_t sx = ctx->style.size(Size_Id::Spacing_X);
    // Widens the narrow cell over the spacing on both sides so the letter fits. With a spacing of
    // 6, a cell 4 wide becomes 28 wide and starts 12 further left.
    gap = {gap.x - 2 * sx, gap.y, gap.w + 4 * sx, gap.h};
    layout_queue_rect(ctx, gap);
    draw_text_clipped(ctx, layout_next(ctx, true), label, ctx->style.color(Color_Id::Text_Dim), Font_Id::Font,
                      {Widget_Opt::Text_Align_Center});
  }
  graph::Node* first = nodes[0];
  const graph::Parameter_Info* info = graph::get_parameter_info(first->info, index);
  const auto [lo, hi] = graph::get_parameter_reach(first, index);
  Widget_Opts slider_opts = opts;
  // Mode 0 lets values pass both ends of the slider's range, 2 only the lower end and 3 only the
  // upper; any other mode keeps both ends closed.
  switch (info->bounds_mode) {
    case 0:
      slider_opts.add(Widget_Opt::Allow_Out_Of_Upper_Bounds);
      slider_opts.add(Widget_Opt::Allow_Out_Of_Lower_Bounds);
      break;
    case 2: slider_opts.add(Widget_Opt::Allow_Out_Of_Lower_Bounds); break;
    case 3: slider_opts.add(Widget_Opt::Allow_Out_Of_Upper_Bounds); break;
    default: break;
  }
  bool agree = true;
  const double v0 = component(first, index, c);
  for (size_t i = 1; i < nodes.size(); ++i) {
    const double v = component(nodes[i], index, c);
    if (v < v0 || v > v0) agree = false;  // unordered values count as the same
  }
  if (agree) {
    // The limit for typed values is separate from the range lo to hi that the slider covers. Both
    // are taken from the first node.
    const auto [typed_lo, typed_hi] = graph::get_parameter_typed_limit(first, index);
    // The slider gets a pointer to the first node's value and edits it in place, so the loop only
    // has to spread the result.
    if (edited(slider(ctx, label, &component(first, index, c), info->unit, lo, hi, graph::get_parameter_exponent(first, index),
                      "%v", slider_opts, {typed_lo, typed_hi})))
      for (graph::Node* n : nodes) component(n, index, c) = component(first, index, c);
    return;
  }
  // Keeps the popups of X, Y and Z apart, as all three use the same name within one parameter row.
  push_id_value(ctx, get_id_of_value(ctx, uint64_t(c)));
  multi_edit_button(ctx, DROPDOWN);
  push_color(ctx, Color_Id::Widget, ctx->style.color(Color_Id::Background));
  const bool open = begin_attached_popup(ctx, DROPDOWN);
  if (open) {
    set_all_to_heading(ctx);
    for (graph::Node* n : nodes) {
      push_id_value(ctx, get_id_of_value(ctx, node_key(n)));
      // A copy, so the loop below can overwrite this node's own component along with the others.
      const double v = component(n, index, c);
      char text[96];
      std::snprintf(text, sizeof text, "%f %s", v, info->unit.c_str());
      if (menu_item(ctx, text, {}, {}, ITEM_OPTS).has(F::Submit))
        for (graph::Node* m : nodes) component(m, index, c) = v;
      pop_id(ctx);
    }
  }
  end_popup(ctx, open);
  pop_color(ctx);
  pop_id(ctx);
}

// Draws the header, the tabs shared by all nodes and a scrolling panel of their common parameters.
// All sections are in the panel at once: a tab click scrolls to its section, and scrolling changes
// which tab is marked. Nodes must be of one type, since the label, icon, colour and parameter
// indices come from the first.
void parameters_multiedit(Context* ctx, Parameters_Context* pctx, std::span<graph::Node* const> nodes) {
  if (nodes.empty()) return;
  graph::Node* first = nodes[0];
  Style& st = ctx->style;
  // Fetched before "#multiedit" is pushed; the write at the end uses this stored id, so it reaches
  // the same state despite the scope change. The tab bar shows the value saved by the previous
  // call.
  const uint64_t tab_state = get_id(ctx, "#tab_idx");
  const int64_t tab_idx = get_state_as<int64_t>(ctx, tab_state, 0);
  Color_Id accent = Color_Id(0);
  if (pctx->node_registry != nullptr) {
    const auto it = pctx->node_registry->node_entries.find(first->info->type);
    if (it != pctx->node_registry->node_entries.end()) accent = it->second.color;
  }
  push_color(ctx, Color_Id::Dynamic_Accent, st.color(accent));

  std::vector<std::vector<std::string>> lists;
  lists.reserve(nodes.size());
  auto named_tabs = [](graph::Node* n) {
    std::vector<std::string> tabs = graph::get_node_tabs(n);
    if (tabs.size() == 1 && tabs[0].empty()) tabs.clear();  // the unnamed tab of a node without tabs
    return tabs;
  };
  for (graph::Node* n : nodes) lists.push_back(named_tabs(n));
  // Only tabs that every node has remain, in the first node's order. If none remain, the panel
  // shows a single unnamed section without a tab bar.
  const std::vector<std::string> tabs = get_intersecting_strings(lists);
  const bool tabbed = !tabs.empty();

  const int32_t px = st.size(Size_Id::Content_Padding_X), py = st.size(Size_Id::Padding_Y);
  auto inset_next = [&] {
    const Rect cell = layout_next(ctx, true);
    push_layout(ctx, {cell.x + px, cell.y + py, cell.w - 2 * px, cell.h - 2 * py}, {0, 0});
  };
  // Sizes already resolved to pixels are passed to Unit negated in this function, unlike plain
  // unit counts such as Unit(160).
  push_size(ctx, Size_Id::Spacing_Y, tabbed ? Unit(0) : Unit(-st.size(Size_Id::Spacing_Y)));
  inset_next();
  {
    std::string icon;
    if (pctx->node_registry != nullptr && pctx->node_registry->get_variant_icon != nullptr) {
      const std::string_view v = pctx->node_registry->get_variant_icon(pctx->node_registry, first);
      if (!v.empty()) icon = graph::format_node_icon_name(v, true);
    }
    if (icon.empty() && pctx->node_registry != nullptr)
      icon = get_node_icon_name(*pctx->node_registry, first->info->type, true);
    const std::string detail = "(Editing " + std::to_string(nodes.size()) + " Nodes)";
    attention_label(ctx, first->info->label, detail, icon, first->info->known_issues);
  }
  pop_layout(ctx);
  pop_size(ctx);

  // Stays -1 unless a tab is clicked in this call.
  int64_t chosen = -1;
  if (tabbed) {
    inset_next();
    push_size(ctx, Size_Id::Spacing_Y, Unit(0));
    std::vector<std::string_view> names(tabs.begin(), tabs.end());
    const Tab_Result t = tab_bar(ctx, names, {}, int(tab_idx));
    if (t.result.has(F::Change)) chosen = t.selected;
    pop_size(ctx);
    pop_layout(ctx);
  }

  // Separates this panel's "#parameters" id from the same name used elsewhere under the parent
  // scope.
  push_id_raw(ctx, "#multiedit");
  {
    const Unit rest[] = {Unit(0)};
    layout_row(ctx, rest, rest, true);
  }
  push_color(ctx, Color_Id::Background2, st.color(Color_Id::Background));
  // The rect is kept for the scroll arithmetic below and queued again so that the panel receives
  // exactly this cell.
  const Rect cell = layout_next(ctx, true);
  layout_queue_rect(ctx, cell);
  push_size(ctx, Size_Id::Content_Padding_Y, tabbed ? Unit(0) : Unit(-st.size(Size_Id::Content_Padding_Y)));
  const uint64_t panel_id = get_id(ctx, "#parameters");
  Panel* panel = get_panel_by_id(ctx, panel_id);
  begin_panel_raw(ctx, panel, panel_id, layout_next(ctx, true), {Widget_Opt::No_Round_Corners});
  pop_size(ctx);
  pop_color(ctx);

  const std::vector<std::string> sections = tabbed ? tabs : std::vector<std::string>{std::string()};
  const int32_t sy = st.size(Size_Id::Spacing_Y);
  // Starts at the last section, which is the right answer when no header lies below the panel's
  // top edge.
  int64_t visible = int64_t(sections.size()) - 1;
  bool visible_found = false;
  int32_t chosen_offset = 0;
  Rect last_header{0, 0, 0, 0};
  for (size_t s = 0; s < sections.size(); ++s) {
    lists.clear();
    for (graph::Node* n : nodes) lists.push_back(graph::get_node_parameters(n, sections[s]));
    const std::vector<std::string> keys = get_intersecting_strings(lists);
    bool open = true;
    if (!sections[s].empty()) {
      open = section_header(ctx, sections[s], int64_t(s) == chosen);
      last_header = ctx->last_rect;
      // The first header clearly below the top edge means the section before it fills the top.
      // With headers at -300, -20 and 150 from the edge and a spacing of 6, the third is the first
      // to pass, so section 1 is marked. The lower limit of 0 covers the first header passing at
      // once.
      if (!visible_found && last_header.y - sy > cell.y) {
        visible = std::max<int64_t>(int64_t(s) - 1, 0);
        visible_found = true;
      }
      // Adding the current scroll turns a screen position into a position in the content. A header
      // at 250, a panel top at 100 and a scroll of 400 give 550, the scroll that brings it to the
      // top.
      if (int64_t(s) == chosen) chosen_offset = last_header.y - cell.y + panel->scroll[1];
    }
    // A folded section skips its rows only here, after its header has been used for the tab
    // tracking.
    if (!open) continue;
    for (const std::string& key : keys) multiedit_row(ctx, pctx, nodes, key);
  }

  // Space added so that even a short last section can be scrolled to the top. With a panel 600
  // high, the last header at 500 and 24 high, the last row at 620 and a spacing of 6, it is 600 -
  // 120 - 24 + 3 = 459.
  const int32_t filler = cell.h - (ctx->last_rect.y - last_header.y) - last_header.h + sy / 2;
  if (filler > 0) {
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(-filler)};
    layout_row(ctx, widths, heights, true);
    layout_next(ctx, true);
  }
  // Done after the sections, because the offset is known only once the chosen header has been
  // placed. Scroll and target are set together so no difference between them is left to animate.
  if (chosen >= 0) {
    panel->scroll[1] = chosen_offset;
    panel->scroll_target[1] = chosen_offset;
  }
  end_panel(ctx, {});
  pop_id(ctx);
  // Matches the accent colour pushed near the start, which has to cover the header, the tabs and
  // every row.
  pop_color(ctx);
  // A clicked tab wins over the one found by position, since that search still ran with the old
  // scroll.
  set_state(ctx, tab_state, Basic{chosen >= 0 ? chosen : visible});
}

}  // namespace qui_graph_parameters
