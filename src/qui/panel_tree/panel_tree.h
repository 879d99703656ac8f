#pragma once
// The panel tree: the main window's sections (viewport, graph, timeline,
// parameters) tiled by a binary tree of splits kept in a fixed table of 64
// five-byte nodes, so a whole layout is a 321-byte block that the
// preferences store as base64 text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qui/context.h"

namespace qui_panel_tree {

using qui::Rect;
using qui::Vec2i;

// An index into the node table; 0 is none (slot 0 is never allocated).
using Handle = uint8_t;
// A section's id: FNV-1 32 of its name.
using Id = uint32_t;

inline constexpr int NODE_COUNT = 64;
inline constexpr size_t LAYOUT_BLOCK_SIZE = 1 + NODE_COUNT * 5;  // 321

enum class Node_Tag : uint8_t { Empty = 0, Horizontal_Split = 1, Vertical_Split = 2, Leaf = 3 };

// 4 bytes of payload, then the tag. A split's payload is {first child,
// second child, ratio as a little-endian half}; a leaf's is its id
// (little-endian). The first child is the left or top one.
struct Node {
  std::array<uint8_t, 4> payload{};
  Node_Tag tag = Node_Tag::Empty;
  bool operator==(const Node&) const = default;
};
static_assert(sizeof(Node) == 5);

Node make_leaf(Id id);
Node make_split(Node_Tag tag, Handle first, Handle second, float ratio);
Id leaf_id(const Node& node);
Handle split_first(const Node& node);
Handle split_second(const Node& node);
// The ratio as stored: half precision, rounded to nearest.
float split_ratio(const Node& node);
void set_split_ratio(Node* node, float ratio);
bool is_split(const Node& node);

// Sides of a rect, in the order drops and splits number them.
enum class Side : uint8_t { Left = 0, Top = 1, Right = 2, Bottom = 3 };

struct Panel_Tree {
  Handle root = 0;
  std::array<Node, NODE_COUNT> nodes{};
  Handle dragged = 0;  // the leaf being moved, 0 when none
  Handle hovered = 0;  // the leaf under the mouse this frame
  std::unordered_map<Handle, Rect> rects;  // of each leaf laid out this frame
  std::unordered_map<Id, Handle> handles;  // of each leaf laid out this frame
};

Id section_id(std::string_view name);
extern const Id VIEWPORT_ID, GRAPH_ID, TIMELINE_ID, PARAMETERS_ID;

// The first free slot from 1 to 63, 0 when the table is full.
Handle find_free_slot(const Panel_Tree& tree);
// Splits the leaf at handle, putting a new leaf with id on the given side at
// a 0.5 ratio; the split takes the leaf's slot and the old leaf moves to a
// new one. Refused (false, tree unchanged) when handle is not a leaf or
// fewer than two slots are free.
bool split_panel_leaf(Panel_Tree* tree, Handle handle, Side side, Id id);
// The split under start (itself first, then its first subtree, then its
// second) that has child as a direct child, 0 when none.
Handle find_parent(const Panel_Tree& tree, Handle start, Handle child);
// The side whose edge line is nearest the point; ties go top, bottom,
// left, right.
Side nearest_rect_side(Rect rect, Vec2i point);

// Empties the per-frame maps and `hovered`; run before laying out the root.
void begin_panel_tree_frame(Panel_Tree* tree);
// Lays out the subtree at handle into the current layout cell: leaves take
// a whole cell and are recorded in `rects` and `handles`, splits divide
// theirs with a draggable divider whose value is stored back in the node.
void process_node(qui::Context* ctx, Panel_Tree* tree, Handle handle);
// While a section is dragged with exactly the left button held: the shade
// of the dragged section and the drop target; in the first frame the
// button set differs, the drop (`dock_leaf`). Run after the layout.
void update_panel_drag(qui::Context* ctx, Panel_Tree* tree);
void draw_drag_feedback(qui::Context* ctx, const Panel_Tree& tree);
// Drops the dragged leaf next to the hovered one, on the hovered rect's side
// nearest the mouse, and removes it from its old place. Releasing over no
// other section, or with no slot free for the split, changes nothing.
// `dragged` is 0 afterwards.
void dock_leaf(Panel_Tree* tree, Vec2i mouse);

// Viewport over timeline on the left, graph over parameters on the right,
// built on an emptied table.
void build_default_tree(Panel_Tree* tree);

// The layout text: base64 of the block {root, 64 nodes} up to its last
// non-zero byte.
std::string encode_layout(const Panel_Tree& tree);
// Reads a layout text into the tree. The block is accepted only when the
// root and every handle reachable from it lie in 1..63 and are reached
// once, every tag is 0..3, every reachable node is not empty and every
// split has finite ratio; otherwise (or when the text is not base64) the
// tree becomes the default one with one warning, and false is returned.
// An empty text gives the default tree silently (an unused slot).
bool decode_layout(Panel_Tree* tree, std::string_view text);

}  // namespace qui_panel_tree
