/*
 * Filters and ranks a span of items against a typed text, draws them as a list driven by keys and
 * mouse, and wraps that list in a centred window for three palettes. While its window is open, a
 * palette function rebuilds its items on each call, hands them to palette_window and acts on the
 * chosen item's data, which it casts back to the type its own item builder stored. Between frames
 * a Searchable_List_State holds the selection and search text, while matches and ranges live in
 * temporary memory. Inside the list the order is search box, matching, keys, rows, so the rows
 * show what this frame's input did.
 */
#include "qui/palette/palette.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "graph/names.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "qts/runtime.h"
#include "qui/app_hooks.h"
#include "qui/common.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/textbox.h"
#include "qui/window.h"

namespace qui_palette {

using namespace qui;
using O = Widget_Opt;

namespace {

// Finalizer for the list state, which stays the context's own: just the string is deleted here. A
// list with an external search has a null pointer, which delete accepts.
void free_search(Context*, void* object) {
  auto* state = static_cast<Searchable_List_State*>(object);
  delete state->search;
  state->search = nullptr;
}

// Points into the caller's items and into temporary memory, so it must not outlive the call that
// filled it.
struct Match {
  const Palette_Item* item;
  int64_t score;
  std::span<Text_Range> ranges;
  size_t order;  // the item's given position: equal scores keep it
};

// The window that holds the current layout, whose opening the list watches.
Window* current_window(Context* ctx) { return ctx->window_stack.empty() ? nullptr : ctx->window_stack.back(); }

}  // namespace

// The id comes from the address of the string, so the string must stay at one address while its
// box is in use.
Widget_Result search_box(Context* ctx, std::string* search, bool takes_keys) {
  const uint64_t id = get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(search)));
  // Set before the box runs, so that it already finds itself active in this frame.
  if (takes_keys) ctx->active_id = id;
  const Widget_Result result =
      textbox_raw(ctx, id, layout_next(ctx), search, "Search", {O::Update_On_Change, O::Search_Icon, O::Clear_Icon});
  // The box's own call can end with another active id; putting this one back lets the next frame's
  // keys reach the search text.
  if (takes_keys && ctx->active_id != id) {
    ctx->active_id = id;
    ctx->updated_active = true;
  }
  return result;
}

// Down, Down, Return gives steps 2 and submit; whatever follows the Return is not read. Down then
// Up cancels to 0 steps.
List_Keys take_list_keys(Context* ctx) {
  Io& io = ctx->io;
  // This set also filters the loop below.
  io.keys_in_order = {Key::Up, Key::Down, Key::Return, Key::Kp_Enter, Key::Escape};
  List_Keys keys;
  Keys counted;
  for (const Key_Press& press : io.key_presses) {
    const Key key = press.key_stroke.key;
    if (!press.key_stroke.modifiers.empty() || !io.keys_in_order.has(key)) continue;
    // A fresh press counts however often it comes, a repeat just when its key has not counted yet
    // this frame. A press of Down with two repeats gives 1 step, two fresh presses give 2.
    if (press.repeat && counted.has(key)) continue;
    counted.add(key);
    if (key == Key::Down) keys.steps += 1;
    if (key == Key::Up) keys.steps -= 1;
    // Plain assignment is enough here: the loop stops as soon as either flag is true, so the two
    // are never both set.
    keys.submit = key == Key::Return || key == Key::Kp_Enter;
    keys.escape = key == Key::Escape;
    if (keys.submit || keys.escape) break;
  }
  return keys;
}

// The returned item is a copy, but its views and data still point at whatever the caller's item
// pointed at. Without a current window the list still draws, but it is not reset and does not take
// the keyboard.
Searchable_List_Result searchable_list_window_body(Context* ctx, std::string_view label,
                                                   std::span<const Palette_Item> items, bool clear_search_on_open,
                                                   std::string* external_search) {
  Searchable_List_Result result;
  Searchable_List_State* st = get_state_object_by_id<Searchable_List_State>(ctx, get_id(ctx, label), free_search).object;
  // The list's own text is made once and outlives an opening, so an earlier search comes back
  // unless it is cleared below.
  if (external_search == nullptr && st->search == nullptr) st->search = new std::string();
  std::string* search = external_search ? external_search : st->search;
  Window* window = current_window(ctx);
  // The list starts over in the first frame it is drawn in an opening of its
  // window, however long that frame takes.
  const bool just_opened = window != nullptr && (!st->reset_once || st->opened_at != window->open_time);
  // reset_once covers the first opening of all, when opened_at holds no opening yet. A cleared
  // search is empty before matching, so that frame lists all items in their given order.
  if (just_opened) {
    st->opened_at = window->open_time;
    st->reset_once = true;
    if (clear_search_on_open) *search = std::string();
    st->selected = 0;
    st->scroll_to_selected = true;
  }

  // The two rows laid out here must be used in this order: search_box takes the first cell, the
  // item panel the second.
  const Rect cell = layout_next(ctx);
  push_layout(ctx, cell, {0, 0});
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(Size_Id::Height), Unit(0)};
  layout_row(ctx, widths, heights, true);

  // Runs before matching, so a change it makes to the text filters this same frame's rows.
  const Widget_Result search_result = search_box(ctx, search, just_opened);

  // Filter and sort; everything lives in the frame's temporary memory.
  auto* matches = static_cast<Match*>(temp_alloc(std::max<size_t>(1, items.size()) * sizeof(Match), alignof(Match)));
  size_t count = 0;
  for (size_t i = 0; i < items.size(); i++) {
    const Fuzzy_Match m = fuzzy_match(items[i].label, *search);
    if (m.matched) matches[count++] = {&items[i], m.score, m.ranges, i};
  }
  // std::sort is not stable, so the order field settles ties. For the query "ab", the label "ab"
  // scores 10 and "axb" scores -10, so "ab" comes first; with an empty query all score 0 and keep
  // their places.
  std::sort(matches, matches + count, [](const Match& a, const Match& b) {
    return a.score != b.score ? a.score > b.score : a.order < b.order;
  });

  const Widget_Opts panel_opts{O::No_Round_Corners, O::No_Content_Padding, O::Alt_Scrollbars};
  const Rect list_rect = layout_next(ctx);
  const uint64_t panel_id = get_id(ctx, "#items");
  Panel* panel = get_panel_by_id(ctx, panel_id);
  // A transparent background lets the window's own show through, and zero spacing makes the rows
  // touch. Both are popped after end_panel, in reverse order.
  push_color(ctx, Color_Id::Background, Color{0, 0, 0, 0});
  push_size(ctx, Size_Id::Spacing_Y, Unit(0));
  begin_panel_raw(ctx, panel, panel_id, list_rect, panel_opts);
  // A new search renumbers the rows, so an old index would point at an unrelated item; selection
  // and scroll return to the best match.
  if (search_result.has(Widget_Result_Flag::Change)) {
    st->selected = 0;
    panel->scroll = panel->scroll_target = {0, 0};
  }
  // The frame's keys act in order before the rows: Down then Enter chooses
  // the row Down went to, in the one frame.
  const List_Keys keys = take_list_keys(ctx);
  // The remainder keeps the sign of its left side, so n is added before the second one: with 5
  // rows, Up from row 0 gives -1, then 4. The count test also prevents a division by zero.
  if (count > 0 && keys.steps != 0) {
    const int64_t n = int64_t(count);
    st->selected = ((st->selected + keys.steps) % n + n) % n;
    st->scroll_to_selected = true;
  }
  const Unit row_heights[] = {Unit(Size_Id::Height)};
  layout_row(ctx, widths, row_heights, true);
  // Width kept for the hint at the right, scaled with the interface: 240 pixels at a scale of 1.5.
  const int32_t hint_width = int32_t(std::lround(160 * ctx->style.scale));
  // The box may report Submit itself; an Escape read in the same frame overrules it.
  const bool submitted = !keys.escape && (keys.submit || search_result.has(Widget_Result_Flag::Submit));
  // A resting pointer must not take the selection back when the keys move it or the rows scroll
  // beneath it.
  const bool mouse_moved = ctx->io.mouse_delta != Vec2i{0, 0};
  int32_t scroll_by = 0;
  for (size_t k = 0; k < count; k++) {
    const Match& m = matches[k];
    // The id follows the row's position, so items with equal labels still get different ids.
    push_id_value(ctx, get_id_of_value(ctx, k));
    const Rect row = layout_next(ctx);
    // Read before the hover test below, so a row the mouse has just reached is highlighted from
    // the next frame.
    const bool is_selected = int64_t(k) == st->selected;
    if (is_selected) {
      draw_rect(ctx, row, ctx->style.color(Color_Id::Selected));
      if (st->scroll_to_selected) {
        // The shortest move that shows the whole row. With the list from y 100 to 400, a row from
        // 420 to 454 gives 54 and a row starting at 80 gives -20. It is applied after the loop, so
        // this frame's rows keep one common offset.
        if (row.y < list_rect.y)
          scroll_by = row.y - list_rect.y;
        else if (row.y + row.h > list_rect.y + list_rect.h)
          scroll_by = row.y + row.h - (list_rect.y + list_rect.h);
        st->scroll_to_selected = false;
      }
    }
    // The row's cell was already taken for the highlight; queueing it gives the widget the same
    // rectangle.
    layout_queue_rect(ctx, row);
    const Next_Widget w = next_widget(ctx, m.item->label, {O::Hand_Cursor});
    if (ctx->hover_id == w.id && mouse_moved) st->selected = int64_t(k);
    const bool clicked = w.result.has(Widget_Result_Flag::Left_Released);
    // Rows outside the list are laid out but not drawn: a long list costs
    // its matching, not its text.
    const bool visible = row.y + row.h > list_rect.y && row.y < list_rect.y + list_rect.h;
    if (visible) {
      const bool has_hint = !m.item->hint.empty();
      const Rect text = {row.x, row.y, row.w - (has_hint ? hint_width : 0), row.h};
      draw_text_highlighted(ctx, text, m.item->label, m.ranges, {});
      if (has_hint)
        draw_text_clipped(ctx, {row.x + row.w - hint_width, row.y, hint_width, row.h}, m.item->hint,
                          ctx->style.color(Color_Id::Text_Dim), Font_Id::Font, {O::Text_Align_Right});
    }
    // The first row to qualify wins, so a click above the selected row beats an Enter in the same
    // frame. With no matching rows Enter chooses nothing and the window stays open.
    if (!result.chosen && (clicked || (submitted && is_selected))) result = {*m.item, true};
    pop_id(ctx);
  }
  // The target is set to the same value, so the list stays where the jump put it.
  if (scroll_by != 0) {
    panel->scroll[1] += scroll_by;
    panel->scroll_target[1] = panel->scroll[1];
  }
  end_panel(ctx, panel_opts);
  pop_size(ctx);
  pop_color(ctx);
  pop_layout(ctx);

  // Escape closes the list, from the search box too (which it leaves).
  if (window != nullptr && (result.chosen || keys.escape)) window->open = false;
  return result;
}

// Raises the window by giving it a fresh highest value from the context's shared counter.
void open_palette_window(Context* ctx, std::string_view title) {
  Window* w = get_window(ctx, title, {});
  ctx->top_z_index += 1;
  w->z_index = ctx->top_z_index;
  w->open = true;
}

Searchable_List_Result palette_window(Context* ctx, std::string_view title, std::span<const Palette_Item> items) {
  const Widget_Opts opts{O::No_Title, O::Closed, O::Popup, O::Modal};
  // The position is requested again on each call, ahead of begin_window, so the window stays
  // centred when its surroundings change size.
  if (Window* w = get_window(ctx, title, opts)) {
    w->pending_position = true;
    w->pending_anchor = Anchor::Center;
    w->pending_offset = {0, 0};
  }
  Searchable_List_Result result;
  // Pushed before begin_window and popped whether or not that succeeds; the fonts and the row
  // height are pushed and popped inside the branch.
  push_color(ctx, Color_Id::Background, ctx->style.color(Color_Id::Background3));
  const double scale = ctx->style.scale;
  const Rect rect{0, 0, int32_t(std::lround(600 * scale)), int32_t(std::lround(500 * scale))};
  if (begin_window(ctx, title, rect, opts)) {
    push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font2));
    push_font(ctx, Font_Id::Font_Bold, ctx->style.font(Font_Id::Font2_Bold));
    push_size(ctx, Size_Id::Height, Unit(34));
    const Unit fill[] = {Unit(0)};
    layout_row(ctx, fill, fill, true);
    // Neither cleared nor external, so each palette reopens with its last search text, though its
    // selection starts again at the first row.
    result = searchable_list_window_body(ctx, "#items", items, false, nullptr);
    pop_size(ctx);
    pop_font(ctx);
    pop_font(ctx);
    end_window(ctx);
  }
  pop_color(ctx);
  return result;
}

// ---------------------------------------------------------------- palettes

namespace {

// Lets a palette function return before it builds any items.
bool window_open(Context* ctx, std::string_view title) {
  const Window* w = get_window(ctx, title, {O::Closed});
  return w != nullptr && w->open;
}

// The view points into the node or its type info, so callers copy or format it before they keep it
// in an item.
std::string_view node_name(const graph::Node* node) {
  return node->label.empty() ? std::string_view(node->info->label) : std::string_view(node->label);
}

}  // namespace

// The label is not copied and the data is temporary, so both must still be valid when the choice
// is acted on.
Palette_Item make_item(std::string_view label, graph::Node* node, int64_t parameter_index) {
  auto* data = static_cast<Node_Parameter*>(temp_alloc(sizeof(Node_Parameter), alignof(Node_Parameter)));
  *data = {node, parameter_index};
  return {label, {}, data};
}

void add_parameters(std::vector<Palette_Item>* items, graph::Node* node, std::optional<std::string_view> tab) {
  const std::string_view name = node_name(node);
  const auto& names = node->info->parameter_name_map;
  for (const std::string& key : graph::get_node_parameters(node, tab.value_or(""))) {
    const auto it = names.find(key);
    // A key without an index in the type's map could not be revealed later, so it gets no item.
    if (it == names.end()) continue;
    const std::string_view parameter = graph::get_parameter_label(node, it->second);
    // The node's name is part of the label so that one query can span both: "blur radius" finds
    // "Blur › Radius".
    const std::string_view label = tab ? temp_format("{} › {} › {}", name, *tab, parameter)
                                       : temp_format("{} › {}", name, parameter);
    items->push_back(make_item(label, node, it->second));
  }
}

std::vector<Palette_Item> command_palette_items(Context* ctx) {
  std::vector<Palette_Item> items;
  std::unordered_set<std::string_view> listed;
  for (const Default_Shortcut& binding : default_shortcut_bindings) {
    // insert reports false for a command already met, so this one test both records and rejects.
    if (binding.command == "open-command-palette" || !listed.insert(binding.command).second) continue;
    // The data points at the entry in the bindings table itself, not at a copy.
    items.push_back({temp_copy(get_command_label(ctx, binding.command)),
                     temp_copy(command_key_text(ctx->io.shortcuts, binding.command)), &binding});
  }
  return items;
}

// The cast is unchecked: pass just items made by command_palette_items.
std::string_view palette_item_command(const Palette_Item& item) {
  return static_cast<const Default_Shortcut*>(item.data)->command;
}

void command_palette_window(Context* ctx) {
  if (!window_open(ctx, COMMAND_PALETTE)) return;
  // The item vector dies with this statement, but the result holds its own copy of the chosen
  // item. The command runs after the palette's window has been ended.
  const Searchable_List_Result r = palette_window(ctx, COMMAND_PALETTE, command_palette_items(ctx));
  if (r.chosen) perform_shortcut(ctx, palette_item_command(r.item));
}

std::vector<Palette_Item> parameter_palette_items(graph::Graph_Context* g) {
  std::vector<Palette_Item> items;
  if (g == nullptr) return items;
  std::vector<std::string> tabs;
  for (graph::Node* node : g->nodes) {
    items.push_back(make_item(temp_copy(node_name(node)), node, -1));
    tabs.clear();
    node->vtable->get_tabs(node, &tabs);
    // A node without tabs gets two-part labels and is asked for its parameters with an empty tab
    // name.
    if (tabs.empty()) {
      add_parameters(&items, node, std::nullopt);
    } else {
      for (const std::string& tab : tabs) add_parameters(&items, node, temp_copy(tab));
    }
  }
  return items;
}

void parameter_palette_window(Context* ctx) {
  if (!window_open(ctx, PARAMETER_PALETTE)) return;
  // Without the hook, or without a graph, the palette still shows, with an empty list.
  graph::Graph_Context* g = app_hooks.graph_context ? app_hooks.graph_context() : nullptr;
  const Searchable_List_Result r = palette_window(ctx, PARAMETER_PALETTE, parameter_palette_items(g));
  if (!r.chosen || g == nullptr) return;
  const auto* choice = static_cast<const Node_Parameter*>(r.item.data);
  perform_shortcut(ctx, "switch-tab-to-parameters");
  graph::set_active_node(g, choice->node);
  // The item of the node itself has index -1: it activates the node and reveals nothing.
  if (choice->index >= 0) parameter_reveal_request = {true, choice->index, ctx->current_time, {}};
}

std::string_view path_file_name(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "///" has been cut down to "/" by now; without this test the text after its slash would be
  // empty. "/a/b/" becomes "/a/b" and gives "b".
  if (path == "/") return path;
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Labels and data point into the caller's strings, so these must stay unchanged while the items
// are used. The missing check runs for each path on each call, hence each frame the palette is
// open, so a slow one would be felt.
std::vector<Palette_Item> project_palette_items(std::span<const std::string> recent,
                                                bool (*missing)(std::string_view path)) {
  std::vector<Palette_Item> items;
  // Tests before it decrements, so the unsigned index does not wrap: three entries visit 2, 1, 0
  // and an empty span none.
  for (size_t i = recent.size(); i-- > 0;) {
    const std::string_view hint = missing != nullptr && missing(recent[i]) ? "missing" : "";
    items.push_back({path_file_name(recent[i]), hint, &recent[i]});
  }
  return items;
}

void project_palette_window(Context* ctx) {
  if (!window_open(ctx, PROJECT_PALETTE)) return;
  const std::span<const std::string> recent =
      app_hooks.recent_projects ? app_hooks.recent_projects() : std::span<const std::string>{};
  const Searchable_List_Result r =
      palette_window(ctx, PROJECT_PALETTE, project_palette_items(recent, app_hooks.recent_project_missing));
  // Opening may rewrite the recent list the item points into.
  if (r.chosen && app_hooks.open_project)
    app_hooks.open_project(std::string(*static_cast<const std::string*>(r.item.data)));
}

}  // namespace qui_palette
