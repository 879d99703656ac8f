#pragma once
// The node-graph widget. One call of `graph` per frame draws a graph into
// the current layout cell and applies the user's edits to the graph in that
// same call: pan and zoom, nodes with their pins and links, groups and
// notes, the selection and the graph commands. Requests the host must carry
// out (exports, imports, the current node of a type) come back through the
// options record.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/node.h"
#include "qts/runtime.h"
#include "qui/context.h"
#include "qui/draw.h"
#include "qui/graph/graph/graph_options.h"
#include "qui/selection/selection.h"

namespace qui_graph_graph {

struct Graph_State;

// The one tooltip of a call, drawn after every node; the last writer of the
// call wins. All zero: none pending.
struct Graph_Tooltip {
  uint64_t id = 0;
  qui::Rect rect;
  std::string text;
  std::string icon;
  void (*draw)(qui::Context* ctx, Graph_State* state, Allocator allocator) = nullptr;
  bool immediate = false;
};

// A link between two pins with the mouse distance in pixels.
struct Link_Hit {
  graph::Output_Pin* output = nullptr;
  graph::Input_Pin* input = nullptr;
  int32_t distance = 0;
};
struct Pin_Pair {
  graph::Output_Pin* output = nullptr;
  graph::Input_Pin* input = nullptr;
};

enum class Create_Kind : int64_t { Group = 0, Note = 1 };

// Item kinds of `dragged_items`, the same as the selection's keys.
enum class Item_Kind : uint8_t { Node = 1, Group = 2, Note = 3 };

// A file dropped on the view: where (graph units), and on which node (0:
// none), kept until a frame outside the render step carries it out.
struct Held_Drop {
  std::string path;
  std::array<double, 2> pos{};
  uint64_t node_id = 0;
};

// The widget's state for one graph view, kept across frames (and across
// replaced graphs: view and selection carry over).
struct Graph_State {
  graph::Graph_Context* graph = nullptr;
  uint64_t graph_generation = 0;  // `Graph_Options::graph_generation` of the last call
  Graph_Options* options = nullptr;
  qui_selection::Entity_Selection selection;
  uint64_t last_active_node_id = 0;
  graph::Output_Pin* link_drag_output = nullptr;
  graph::Input_Pin* link_drag_input = nullptr;
  graph::Input_Pin* hovered_input_pin = nullptr;
  graph::Output_Pin* hovered_output_pin = nullptr;
  graph::Output_Pin* dropped_output_pin = nullptr;
  graph::Input_Pin* dropped_input_pin = nullptr;
  graph::Any_Pin_Ptr menu_pin;
  Link_Hit hovered_link;
  Pin_Pair pending_link;
  Link_Hit pressed_link;
  bool open_output_pin_menu = false;
  bool open_input_pin_menu = false;
  graph::Group* edited_item = nullptr;
  bool group_menu_requested = false;         // a title bar was right-clicked this frame
  graph::Group* previewed_group = nullptr;  // the group whose comment shows this frame
  std::unordered_map<void*, Item_Kind> dragged_items;
  std::string edit_text;
  bool focus_edit_text = false;
  Create_Kind create_kind = Create_Kind::Group;
  bool creating = false;
  bool create_first_frame = false;  // the create mode was started this frame
  bool create_dragging = false;
  qui::Rect create_rect;
  graph::Note* edited_note = nullptr;
  bool open_note_editor = false;
  bool focus_rename = false;
  graph::Node* renaming_node = nullptr;
  std::string add_node_search;
  int64_t add_node_index = 0;
  qui::Vec2i release_pos{};
  bool focus_add_node_search = false;
  double zoom = 1.0;
  double zoom_px = 0;
  qui::Vec2i view_origin{};  // screen position of graph (0, 0) this frame
  qui::Rect view_rect;       // the view this frame
  qui::Vec2i last_view_size{};
  double last_ui_scale = 1.0;
  qui::Vec2i last_padding{};  // the view's content padding at `last_ui_scale`
  // The graph point at the view's centre, kept while only the view's size
  // and the UI scale move the pan: steps that come back to a size and a
  // scale come back to the very pan they left.
  struct View_Anchor {
    bool set = false;
    std::array<double, 2> centre{};  // in graph units
    qui::Vec2i scroll{};             // the pan it last gave
    double zoom = 0;                 // the graph's zoom it was taken at
  } view_anchor;
  // The graph point under the pointer while the wheel zooms about it, and
  // the zoom before each notch, one a notch (a notch a limit ate too): a
  // notch back restores the zoom it left and every step puts the same point
  // under the pointer, so notches in and as many out at one spot give back
  // the very view they began with, however the frames took them.
  struct Wheel_Anchor {
    bool set = false;
    qui::Vec2i rel{};  // the pointer from the view's content origin
    double ui_scale = 0;
    std::array<double, 2> point{};  // the pan plus `rel`, at zoom 1
    qui::Vec2i scroll{};            // the pan it last gave
    double zoom = 0;                // the zoom it last gave
    struct Step {
      double zoom_before;
      int32_t direction;  // 1 a notch in, -1 out
    };
    std::vector<Step> steps;  // the latest last, at most `MAX_STEPS`
    static constexpr size_t MAX_STEPS = 64;
  } wheel_anchor;
  double press_fade = 0;
  Graph_Tooltip tooltip;
  std::unordered_map<const void*, qui::Rect> rects;
  std::string_view search;                      // the host's search text, during a call
  std::vector<graph::Node*> tree_delete_queue;  // removed after the tree is drawn
  std::vector<Held_Drop> held_drops;            // oldest first
};

// Draws and edits `graph` for one frame. `search` is the text of the host's
// search box, `search_active` whether that box is being edited.
void graph(qui::Context* ctx, graph::Graph_Context* graph, Graph_Options* options, std::string_view search,
           bool search_active);

// The state of the graph widget under the current id scope, or null when
// no widget ran there yet.
Graph_State* find_graph_state(qui::Context* ctx);

// The style of the view at a zoom: sizes and font sizes scaled and rounded
// half away from zero, sizes that come out below 2 made 1.
qui::Style zoomed_style(const qui::Style& style, double zoom);

// Rebuilds the screen rectangles of every node, pin, group and note from the
// current layout origin, the zoom and the zoomed style.
void update_rects_cache(qui::Context* ctx, Graph_State* state, graph::Graph_Context* graph);

// The cached rectangle of an item; zero when it has none.
qui::Rect cached_rect(const Graph_State* state, const void* item);

// Frames the nodes: zooms out as far as needed (never in beyond 1) for the
// bounds of their rectangles to fit `view` with a margin, and scrolls so
// that the bounds' centre lies at the view's centre. Reads this call's
// rectangles and view origin; nothing happens without nodes.
void frame_graph_on_nodes(qui::Context* ctx, Graph_State* state, qui::Panel* panel, qui::Rect view,
                          std::span<graph::Node* const> nodes);

// Scrolls so that the mean centre of the nodes' rectangles lies at the
// centre of `view`. At least one node.
void center_graph_on_nodes(Graph_State* state, qui::Panel* panel, qui::Rect view,
                           std::span<graph::Node* const> nodes);

// The selected items of one kind, in the selection's order.
std::vector<graph::Node*> get_selected_nodes(const Graph_State* state);
std::vector<graph::Group*> get_selected_groups(const Graph_State* state);
std::vector<graph::Note*> get_selected_notes(const Graph_State* state);

enum class Connected_Direction : int { Upstream = 1, Downstream = 2 };
// Adds the node (or, without one, every selected node) and every node
// reachable through links in the direction to the selection; disabled and
// switched-off nodes are walked too.
void select_all_connected_nodes(Graph_State* state, Connected_Direction direction, graph::Node* node);

// The items whose cached rectangle lies wholly inside the group's (edges
// may touch), in list order; the group itself is never among its groups.
std::vector<graph::Node*> get_nodes_in_group(const graph::Graph_Context* graph, const Graph_State* state,
                                             const graph::Group* group);
std::vector<graph::Group*> get_groups_in_group(const graph::Graph_Context* graph, const Graph_State* state,
                                               const graph::Group* group);
std::vector<graph::Note*> get_notes_in_group(const graph::Graph_Context* graph, const Graph_State* state,
                                             const graph::Group* group);

// Forgets every node, pin, group and note the state points at (drags, menus,
// hovered and pressed links, the edited group and note, the node being
// renamed). Call it whenever items leave the graph.
void clear_item_references(Graph_State* state);
// Takes the items out of the graph at once (links cut) and frees them when
// the frame ends: widgets and dialogs drawn earlier in the frame may still
// point at them (see `qui::defer_disposal`).
void remove_at_frame_end(qui::Context* ctx, graph::Graph_Context* graph, std::span<graph::Node* const> nodes,
                         std::span<graph::Group* const> groups = {}, std::span<graph::Note* const> notes = {});
// For a graph that was replaced: the selection, every reference above, the
// cached rectangles and the queued deletions go.
void forget_graph(Graph_State* state);
// Forgets the references whose item has no cached rectangle (items that
// left the graph since the cache was built).
void clear_stale_item_references(Graph_State* state);

// Links the selected nodes left to right into a chain; removes the links
// between selected nodes.
void autolink_nodes(Graph_State* state);
void unlink_nodes(Graph_State* state);

// The pin is no valid end of the link being dragged.
bool is_pin_dimmed(const Graph_State* state, graph::Any_Pin_Ptr pin);

// One entry of a menu of node types: icon and label (the matched ranges
// emphasised), refused with a message while the type is at its instance
// limit. A click, or `force`, creates the node at the last release point,
// makes it the active node and selects it alone; returns it (else null).
graph::Node* add_node_menu_item(qui::Context* ctx, Graph_State* state, graph::Graph_Context* graph,
                                qui::Vec2i view_origin, const graph::Node_Info_Base* info,
                                std::span<const qui::Text_Range> matches, bool force);

// Moves a node made at the release point so that the pin sits there: an
// output pin's right edge, an input pin's left edge, at the pin's middle.
void place_node_at_pin(qui::Context* ctx, Graph_State* state, graph::Graph_Context* graph, graph::Node* node,
                       graph::Any_Pin_Ptr pin);

// Hands the nodes to the host as an export request (a copy of the list)
// when every node is an exporter; an empty list, or any node that cannot
// export, asks nothing.
void export_selected_nodes(Graph_State* state, std::span<graph::Node* const> nodes);

// What other parts of the editor add to the widget; an empty slot does
// nothing. `command` answers one of the commands that the editor's menus and
// clipboard own ("create-comment", "create-note", "cut", "copy", "paste",
// "duplicate", "auto-arrange") and returns whether it was handled.
struct Graph_Hooks {
  void (*tree)(qui::Context* ctx, Graph_State* state) = nullptr;
  void (*menus)(qui::Context* ctx, Graph_State* state, qui::Rect view) = nullptr;
  void (*create_by_dragging)(qui::Context* ctx, Graph_State* state, qui::Rect view) = nullptr;
  void (*command)(qui::Context* ctx, Graph_State* state, std::string_view command,
                  std::array<double, 2> mouse_graph_pos) = nullptr;
};
// Filled with the editor's own menus, tree, create-by-dragging and commands;
// a host may replace a slot.
extern Graph_Hooks graph_hooks;

// The editor's answer to the hooked commands (the default `command` slot).
void run_graph_command(qui::Context* ctx, Graph_State* state, std::string_view command,
                       std::array<double, 2> mouse_graph_pos);

// Lays the selected nodes out in columns growing to the left from those
// that feed no selected node, each column centred on the nodes it feeds and
// the whole keeping its mean position; then refits every selected group
// around the nodes it held. Sizes come from this frame's cached rectangles.
void auto_arrange(qui::Context* ctx, Graph_State* state);

// ---------------------------------------------------------------- menus, groups and notes

// The right-click menus (the default `menus` slot): opens the menu the
// click asks for, then draws the open ones, the comment editor and preview
// and the note editor.
void context_menus(qui::Context* ctx, Graph_State* state, qui::Rect view);

// A new group framing the selected nodes (16 units around them, the title
// bar's height more on top); its comment editor opens next frame and the
// selection is emptied. Nothing without selected nodes.
void create_group_around_selection(qui::Context* ctx, Graph_State* state);
// Starts the mode in which a dragged rectangle (or a click) creates a group
// or a note.
void start_creating(Graph_State* state, Create_Kind kind);
// One frame of that mode (the default `create_by_dragging` slot).
void create_by_dragging(qui::Context* ctx, Graph_State* state, qui::Rect view);

struct Comment_Window {
  int32_t width = 0;
  bool flipped = false;  // below the group's title bar: no room above it
};
// Places the named window centred over the group, above it when there is
// room in the view, else below its title bar; kept inside the view. A group
// without a cached rectangle puts the window at zero.
Comment_Window place_comment_window(qui::Context* ctx, Graph_State* state, qui::Rect view, std::string_view name,
                                    graph::Group* group, bool fit_text);
// The swatches of the group menu's "Set Color": a click recolours every
// selected group.
void group_color_grid(qui::Context* ctx, Graph_State* state);
void comment_editor(qui::Context* ctx, Graph_State* state, qui::Rect view);
void comment_preview(qui::Context* ctx, Graph_State* state, qui::Rect view);
void note_editor(qui::Context* ctx, Graph_State* state);

// ---------------------------------------------------------------- tree

// The tree beside the view (the default `tree` slot): a divider bound to
// the tree share, then every node of the graph as a reorderable row.
void graph_tree(qui::Context* ctx, Graph_State* state);
// One row of the tree and, when it is open, the rows of the nodes feeding
// it (each once). Rows whose label does not match `search` are not drawn.
void graph_tree_node(qui::Context* ctx, Graph_State* state, graph::Node* node, int64_t depth,
                     std::string_view search);

// ---------------------------------------------------------------- clipboard

// The items a paste added, in the order they were read; `ok` when the
// clipboard held copied graph items that passed the snapshot's header check.
struct Paste_Result {
  std::vector<graph::Node*> nodes;
  std::vector<graph::Group*> groups;
  std::vector<graph::Note*> notes;
  bool ok = false;
};

// Puts the selected nodes (with the links among them), groups and notes on
// the clipboard as a snapshot whose positions are relative to the items'
// top-left corner. False, with the clipboard untouched, when nothing is
// selected.
bool copy_items(qui::Context* ctx, Graph_State* state);
// Adds the clipboard's copied items with the copy's corner at `pos` (graph
// units), with fresh ids, and selects exactly them. Anything else on the
// clipboard changes nothing; a copy whose contents cannot be read adds
// nothing and empties the selection.
Paste_Result paste_items(qui::Context* ctx, Graph_State* state, std::array<double, 2> pos);
// Copies, then removes the selection; false (nothing changed) when nothing
// is selected.
bool cut_items(qui::Context* ctx, Graph_State* state);
// Copies and pastes at `pos`, then puts back what the clipboard held.
Paste_Result duplicate_items(qui::Context* ctx, Graph_State* state, std::array<double, 2> pos);

// Graph-level state shared by the widget's passes, not for hosts.
namespace detail {
struct Frame;
}

}  // namespace qui_graph_graph
