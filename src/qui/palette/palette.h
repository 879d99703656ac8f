#pragma once
// Searchable lists and the three palettes built on them: a modal, centred
// window with a search box over a list that keeps the items whose label
// holds the typed letters in order, best matches first.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qui/context.h"
#include "qui/draw.h"

namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph

namespace qui_palette {

using qui::Context;
using qui::Text_Range;

struct Palette_Item {
  std::string_view label;
  std::string_view hint;       // shown dimmed at the right, may be empty
  const void* data = nullptr;  // interpreted by the list's owner
};

// The state of one list, kept under the id of its label.
struct Searchable_List_State {
  std::string* search;  // owned, made on first use; freed by the context's finalizers
  int64_t selected;
  bool scroll_to_selected;
  double opened_at;  // the window's opening this list was last reset for
  bool reset_once;   // opened_at holds an opening
};

struct Searchable_List_Result {
  Palette_Item item;
  bool chosen = false;
};

struct Fuzzy_Match {
  bool matched = false;
  int64_t score = 0;
  std::span<Text_Range> ranges;  // in the thread's temporary memory
};
// Matches the query's characters in order against the label, ignoring white
// space and case: each run of k characters earns 0 + 10 + ... + 10(k - 1),
// each skipped label character before the last match costs 10, a case
// difference 1 and each character after the match 1.
Fuzzy_Match fuzzy_match(std::string_view label, std::string_view query);

// The search box of a searchable list, in the next layout cell, with the id
// of its text (so a box drawn for the same text in another frame goes on
// with the typing). With `takes_keys` (the first frame of an opening) it has
// the keyboard at once and keeps it into the next frame, although the press
// that opened the list ends the box's activity in this one: the keys typed
// then are typed, not taken as key bindings.
qui::Widget_Result search_box(Context* ctx, std::string* search, bool takes_keys);

// The keys of this frame a list reads while its search box has the keyboard,
// in the order pressed, so that the keys typed within one slow frame act
// together (the queue lets them into one frame, see `Io::keys_in_order`):
// Down and Up, each once a press (an auto-repeat once a frame), until Return
// or Escape ends them. Presses with a modifier held are not the list's.
struct List_Keys {
  int steps = 0;        // Down presses less Up presses
  bool submit = false;  // Return or the keypad's Enter came
  bool escape = false;  // Escape came
};
List_Keys take_list_keys(Context* ctx);

// The list in the current layout cell: the search box, then the matching
// items, best first (equal scores keep the given order). The search box has
// the keyboard from the first frame of each opening, however long that frame
// is. Up and Down move the selection round the list, Enter or a click
// chooses and closes the window, Escape closes it; the keys of a frame act
// in order before the rows (Down then Enter chooses the row below). With
// `clear_search_on_open` the search is emptied in the opening's first frame;
// `external_search` replaces the list's own search text.
Searchable_List_Result searchable_list_window_body(Context* ctx, std::string_view label,
                                                   std::span<const Palette_Item> items, bool clear_search_on_open,
                                                   std::string* external_search);

// The centred modal window of the title holding the list.
Searchable_List_Result palette_window(Context* ctx, std::string_view title, std::span<const Palette_Item> items);
// Opens (and raises) the window of the title; the palette functions draw it
// from the next call on.
void open_palette_window(Context* ctx, std::string_view title);

// A node with one of its parameters (-1: the node itself).
struct Node_Parameter {
  graph::Node* node = nullptr;
  int64_t index = -1;
};
// An item whose data is a new Node_Parameter in temporary memory.
Palette_Item make_item(std::string_view label, graph::Node* node, int64_t parameter_index);
// One item per parameter of the node listed under the tab (none: the
// node's untabbed list) whose key the node's type knows, labelled
// "node › parameter" or "node › tab › parameter".
void add_parameters(std::vector<Palette_Item>* items, graph::Node* node, std::optional<std::string_view> tab);

inline constexpr std::string_view COMMAND_PALETTE = "Command Palette";
inline constexpr std::string_view PARAMETER_PALETTE = "Parameter Palette";
inline constexpr std::string_view PROJECT_PALETTE = "Project Palette";

// Every command of the default bindings once, in their order, with the key
// text of its first binding ("open-command-palette" left out); a choice
// performs it.
std::vector<Palette_Item> command_palette_items(Context* ctx);
std::string_view palette_item_command(const Palette_Item& item);
void command_palette_window(Context* ctx);
// Every node of the graph in its order, each followed by its parameters
// (tab by tab when it has tabs); data is a Node_Parameter. A choice shows
// the parameters tab, activates and raises the node and asks the parameter
// panel to reveal the parameter.
std::vector<Palette_Item> parameter_palette_items(graph::Graph_Context* g);
void parameter_palette_window(Context* ctx);
// The recent projects (given oldest first) newest first, labelled with
// their file names; data is the path (a std::string). A choice opens it.
// Those `missing` names carry the hint "missing".
std::vector<Palette_Item> project_palette_items(std::span<const std::string> recent,
                                                bool (*missing)(std::string_view path) = nullptr);
void project_palette_window(Context* ctx);

// The file name of a path: the text after the last "/", trailing slashes
// ignored; "/" for a path of slashes only, "." for an empty path.
std::string_view path_file_name(std::string_view path);

}  // namespace qui_palette
