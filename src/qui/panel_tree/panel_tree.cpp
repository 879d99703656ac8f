/*
 * Keeps a binary tree of dockable panels in a fixed table of small nodes, where a handle is a
 * table index and 0 means none. In a frame, begin_panel_tree_frame clears the records,
 * process_node walks the tree from a handle and notes each leaf's rectangle and the hovered leaf,
 * and update_panel_drag then uses those notes to preview or perform a docking. Docking splits the
 * hovered leaf and closes the gap the dragged one leaves, all within the table. The same table
 * behind its root handle, encoded in base64, is the saved layout, which is checked as a whole
 * before it replaces a tree.
 */
#include "qui/panel_tree/panel_tree.h"

#include <Imath/half.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qts/base64.h"
#include "qts/hash.h"
#include "qui/draw.h"
#include "qui/layout.h"

namespace qui_panel_tree {

namespace {

// A ratio shares four payload bytes with two handles, so it is rounded to sixteen bits: 0.1 comes
// back as about 0.09998.
uint16_t half_bits(float v) { return Imath::half(v).bits(); }
float half_value(uint16_t bits) {
  Imath::half h;
  h.setBits(bits);
  return float(h);
}

bool valid_handle(Handle h) { return h >= 1 && h < NODE_COUNT; }

// The product is truncated and must stay within 0 to 255: an alpha of 255 at 0.2 gives 51.
qui::Color scaled_alpha(qui::Color c, double f) {
  c.a = uint8_t(double(c.a) * f);
  return c;
}

}  // namespace

// The id is stored low byte first whatever the machine's byte order, so saved layouts read the
// same everywhere: 0x11223344 becomes 44 33 22 11.
Node make_leaf(Id id) {
  Node n;
  for (int i = 0; i < 4; i++) n.payload[size_t(i)] = uint8_t(id >> (8 * i));
  n.tag = Node_Tag::Leaf;
  return n;
}

// The first child is the left or top one, the second the right or bottom one. The handles are
// stored unchecked.
Node make_split(Node_Tag tag, Handle first, Handle second, float ratio) {
  Node n;
  n.tag = tag;
  n.payload[0] = first;
  n.payload[1] = second;
  set_split_ratio(&n, ratio);
  return n;
}

// Meaningful for a leaf alone: in a split the same four bytes hold two handles and the ratio.
Id leaf_id(const Node& n) {
  Id id = 0;
  for (int i = 0; i < 4; i++) id |= Id(n.payload[size_t(i)]) << (8 * i);
  return id;
}
Handle split_first(const Node& n) { return n.payload[0]; }
Handle split_second(const Node& n) { return n.payload[1]; }
// Low byte first, as set_split_ratio writes it: 0.5 is 0x3800, stored as 00 38.
float split_ratio(const Node& n) { return half_value(uint16_t(n.payload[2] | n.payload[3] << 8)); }
void set_split_ratio(Node* n, float ratio) {
  const uint16_t bits = half_bits(ratio);
  n->payload[2] = uint8_t(bits);
  n->payload[3] = uint8_t(bits >> 8);
}
bool is_split(const Node& n) { return n.tag == Node_Tag::Horizontal_Split || n.tag == Node_Tag::Vertical_Split; }

Id section_id(std::string_view name) { return qts::fnv32(name); }
// Saved layouts hold these hashes, so with a changed name the leaves of older layouts would no
// longer match their section.
const Id VIEWPORT_ID = section_id("viewport");
const Id GRAPH_ID = section_id("graph");
const Id TIMELINE_ID = section_id("timeline");
const Id PARAMETERS_ID = section_id("parameters");

// Starts at 1 because 0 is the answer for a full table. Taking the lowest slot also keeps the used
// part of the saved block short.
Handle find_free_slot(const Panel_Tree& tree) {
  for (int i = 1; i < NODE_COUNT; i++)
    if (tree.nodes[size_t(i)].tag == Node_Tag::Empty) return Handle(i);
  return 0;
}

// The side is where the new leaf goes; the old one takes the other half. Splitting leaf 1 to the
// right with 2 and 3 free puts the new leaf in 2, the old one in 3 and a split of (3, 2) in 1.
// Afterwards the handle passed in names the split, no longer the leaf.
bool split_panel_leaf(Panel_Tree* tree, Handle handle, Side side, Id id) {
  if (!valid_handle(handle) || tree->nodes[handle].tag != Node_Tag::Leaf) return false;
  // Both slots are found before anything is written, so a full table leaves
  // the tree as it was instead of linking slot 0 into it.
  const Handle a = find_free_slot(*tree);
  if (a == 0) return false;
  Handle b = 0;
  // Continues after a, which is still marked empty and would otherwise be found twice.
  for (int i = a + 1; i < NODE_COUNT && b == 0; i++)
    if (tree->nodes[size_t(i)].tag == Node_Tag::Empty) b = Handle(i);
  if (b == 0) return false;
  tree->nodes[a] = make_leaf(id);
  Node split;
  switch (side) {
    case Side::Left: split = make_split(Node_Tag::Horizontal_Split, a, b, 0.5f); break;
    case Side::Top: split = make_split(Node_Tag::Vertical_Split, a, b, 0.5f); break;
    case Side::Right: split = make_split(Node_Tag::Horizontal_Split, b, a, 0.5f); break;
    case Side::Bottom: split = make_split(Node_Tag::Vertical_Split, b, a, 0.5f); break;
  }
  // The split takes the old leaf's slot, so the link that reached the leaf
  // (its parent's, or the root) now reaches the split.
  tree->nodes[b] = tree->nodes[handle];
  // Must follow the copy above, which saves the old leaf from being overwritten.
  tree->nodes[handle] = split;
  return true;
}

namespace {

// Depth-first; the depth bound keeps a damaged table from recursing forever.
Handle find_parent_at(const Panel_Tree& tree, Handle start, Handle child, int depth) {
  if (!valid_handle(start) || depth > NODE_COUNT) return 0;
  const Node& n = tree.nodes[start];
  if (!is_split(n)) return 0;
  if (split_first(n) == child || split_second(n) == child) return start;
  if (const Handle h = find_parent_at(tree, split_first(n), child, depth + 1)) return h;
  return find_parent_at(tree, split_second(n), child, depth + 1);
}

}  // namespace

// Gives 0 when no split below start links to the child, which is the case for the root itself.
Handle find_parent(const Panel_Tree& tree, Handle start, Handle child) {
  return find_parent_at(tree, start, child, 0);
}

// Measures to the four edge lines in 64 bits, so that large coordinates cannot overflow. Ties go
// to the earlier entry: in the middle of a 200 by 100 rectangle top and bottom are both 50 away,
// and top wins.
Side nearest_rect_side(Rect r, Vec2i p) {
  const int64_t d[4] = {
      std::abs(int64_t(r.y) - p[1]),                  // top
      std::abs(int64_t(r.y) + r.h - p[1]),            // bottom
      std::abs(int64_t(r.x) - p[0]),                  // left
      std::abs(int64_t(r.x) + r.w - p[0]),            // right
  };
  const Side sides[4] = {Side::Top, Side::Bottom, Side::Left, Side::Right};
  int best = 0;
  for (int i = 1; i < 4; i++)
    if (d[i] < d[best]) best = i;
  return sides[best];
}

// Must run before the walk, or rectangles of leaves that are gone, and an old hover, would still
// count. The drag itself goes on from frame to frame.
void begin_panel_tree_frame(Panel_Tree* tree) {
  tree->rects.clear();
  tree->handles.clear();
  tree->hovered = 0;
}

// Recurses without a depth bound, so the tree must have no cycles; decode_layout refuses those
// that do.
void process_node(qui::Context* ctx, Panel_Tree* tree, Handle handle) {
  if (!valid_handle(handle)) return;
  // The handle sets the dividers' ids apart, since they all pass the same empty label.
  qui::push_id_value(ctx, qui::get_id_of_value(ctx, handle));
  Node& n = tree->nodes[handle];
  if (n.tag == Node_Tag::Leaf) {
    const Rect cell = qui::layout_next(ctx);
    tree->rects[handle] = cell;
    tree->handles[leaf_id(n)] = handle;
    if (qui::is_mouse_over(ctx, cell)) tree->hovered = handle;
  } else if (is_split(n)) {
    double ratio = split_ratio(n);
    qui::draggable(ctx, "", false, &ratio, n.tag == Node_Tag::Vertical_Split, 0.5);
    // Written back even when nothing moved; a stored ratio survives the round trip exactly, so it
    // does not drift.
    set_split_ratio(&n, float(ratio));
    // The first child goes first because a leaf simply takes the next layout cell.
    process_node(ctx, tree, split_first(n));
    process_node(ctx, tree, split_second(n));
  }
  qui::pop_id(ctx);
}

namespace {

// The right and bottom halves take the odd pixel, so the halves meet without a gap: a width of 101
// splits into 50 and 51.
Rect half_on_side(Rect r, Side side) {
  switch (side) {
    case Side::Left: return {r.x, r.y, r.w / 2, r.h};
    case Side::Top: return {r.x, r.y, r.w, r.h / 2};
    case Side::Right: return {r.x + r.w / 2, r.y, r.w - r.w / 2, r.h};
    case Side::Bottom: return {r.x, r.y + r.h / 2, r.w, r.h - r.h / 2};
  }
  return r;
}

// The bar lies inside the rectangle, along the chosen edge.
Rect edge_bar(Rect r, Side side, int32_t t) {
  switch (side) {
    case Side::Left: return {r.x, r.y, t, r.h};
    case Side::Top: return {r.x, r.y, r.w, t};
    case Side::Right: return {r.x + r.w - t, r.y, t, r.h};
    case Side::Bottom: return {r.x, r.y + r.h - t, r.w, t};
  }
  return r;
}

}  // namespace

void draw_drag_feedback(qui::Context* ctx, const Panel_Tree& tree) {
  if (tree.dragged == 0) return;
  if (auto it = tree.rects.find(tree.dragged); it != tree.rects.end())
    qui::draw_rect(ctx, it->second, scaled_alpha(ctx->style.color(qui::Color_Id::Background4), 0.6));
  // The same conditions and the same side choice as in dock_leaf, so the preview shows where a
  // release would put the panel; its half matches the new split's ratio of 0.5.
  if (tree.hovered == 0 || tree.hovered == tree.dragged) return;
  const auto it = tree.rects.find(tree.hovered);
  if (it == tree.rects.end()) return;
  const Rect r = it->second;
  const Side side = nearest_rect_side(r, ctx->io.mouse_pos);
  const qui::Color accent = ctx->style.color(qui::Color_Id::Accent);
  qui::draw_rect(ctx, half_on_side(r, side), scaled_alpha(accent, 0.2));
  qui::draw_rect(ctx, edge_bar(r, side, ctx->style.size(qui::Size_Id::Divider)), accent);
}

// Call it after the walk, since both branches read this frame's rectangles. The drag lasts while
// the left button alone is held: pressing a second one ends it just as a release does.
void update_panel_drag(qui::Context* ctx, Panel_Tree* tree) {
  if (tree->dragged == 0) return;
  if (ctx->io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left})
    draw_drag_feedback(ctx, *tree);
  else
    dock_leaf(tree, ctx->io.mouse_pos);
}

void dock_leaf(Panel_Tree* tree, Vec2i mouse) {
  const Handle dragged = tree->dragged;
  // Cleared first, so that each early return below also ends the drag.
  tree->dragged = 0;
  const Handle hovered = tree->hovered;
  if (!valid_handle(dragged) || tree->nodes[dragged].tag != Node_Tag::Leaf) return;
  if (hovered == 0 || hovered == dragged) return;
  const auto it = tree->rects.find(hovered);
  if (it == tree->rects.end()) return;
  const Handle parent = find_parent(*tree, tree->root, dragged);
  // The only leaf has no parent to give its place to (and no other section
  // to be hovered); a full table has no slots for the split.
  if (parent == 0) return;
  // The id is read before the split and copied into a new leaf; the old leaf keeps its slot until
  // the parent is closed up.
  const Id id = leaf_id(tree->nodes[dragged]);
  if (!split_panel_leaf(tree, hovered, nearest_rect_side(it->second, mouse), id)) return;
  // The split may have moved the hovered leaf but never the dragged leaf or
  // its parent: only the hovered slot and two free ones were written.
  const Node& p = tree->nodes[parent];
  const Handle sibling = split_first(p) == dragged ? split_second(p) : split_first(p);
  // The sibling moves up into the parent's slot, so links to the parent stay valid. With root 1
  // over leaves 2 and 3, dropping 2 on the bottom of 3 makes 3 a split of (5, 4); that split is
  // then copied to 1, and 3 and 2 become free.
  tree->nodes[parent] = tree->nodes[sibling];
  tree->nodes[sibling] = Node{};
  tree->nodes[dragged] = Node{};
}

// Ends with the viewport above the timeline on the left and the graph above the parameters on the
// right, in slots 1 to 7.
void build_default_tree(Panel_Tree* tree) {
  tree->nodes = {};
  tree->dragged = 0;
  begin_panel_tree_frame(tree);
  tree->root = 1;
  tree->nodes[1] = make_leaf(VIEWPORT_ID);
  split_panel_leaf(tree, tree->root, Side::Right, GRAPH_ID);
  // A copy is enough: splitting a child replaces what its slot holds, not the handle that leads to
  // it.
  const Node root = tree->nodes[tree->root];
  split_panel_leaf(tree, split_first(root), Side::Bottom, TIMELINE_ID);
  split_panel_leaf(tree, split_second(root), Side::Bottom, PARAMETERS_ID);
}

namespace {

// The root handle is byte 0 and node i starts at byte 1 + 5i, with its tag as the last of its five
// bytes.
std::array<uint8_t, LAYOUT_BLOCK_SIZE> to_block(const Panel_Tree& tree) {
  std::array<uint8_t, LAYOUT_BLOCK_SIZE> block{};
  block[0] = tree.root;
  std::memcpy(block.data() + 1, tree.nodes.data(), sizeof(tree.nodes));
  return block;
}

// The block's tree is sound: every reachable handle in 1..63 and reached
// once (so no cycles and no shared subtrees), every tag known, every
// reachable node filled, every split with two children and a finite ratio.
bool block_is_sound(const std::array<uint8_t, LAYOUT_BLOCK_SIZE>& block) {
  // Covers unreachable slots too, because decode_layout copies the whole table.
  for (int i = 0; i < NODE_COUNT; i++)
    if (block[1 + size_t(i) * 5 + 4] > uint8_t(Node_Tag::Leaf)) return false;
  std::array<bool, NODE_COUNT> seen{};
  Handle stack[NODE_COUNT];
  int top = 0;
  stack[top++] = block[0];
  while (top > 0) {
    const Handle h = stack[--top];
    // A root of 0 fails here, and so does a handle reached a second time.
    if (!valid_handle(h) || seen[h]) return false;
    seen[h] = true;
    Node n;
    std::memcpy(&n, block.data() + 1 + size_t(h) * 5, sizeof n);
    if (n.tag == Node_Tag::Empty) return false;
    if (is_split(n)) {
      if (!std::isfinite(split_ratio(n))) return false;
      // At most 63 handles are pushed before one repeats, which fails.
      if (top + 2 > NODE_COUNT) return false;
      stack[top++] = split_second(n);
      stack[top++] = split_first(n);
    }
  }
  return true;
}

}  // namespace

// Trailing zero bytes are dropped, as decoding fills them in again. The default tree's last used
// slot is 7, whose tag is byte 40, so 41 bytes are encoded.
std::string encode_layout(const Panel_Tree& tree) {
  const auto block = to_block(tree);
  size_t n = 1;
  for (size_t i = LAYOUT_BLOCK_SIZE - 1; i >= 1; i--)
    if (block[i] != 0) {
      n = i + 1;
      break;
    }
  // All nodes empty: the whole block is written.
  if (n == 1) n = LAYOUT_BLOCK_SIZE;
  return qts::base64_encode(std::span<const uint8_t>(block.data(), n));
}

// True means the text supplied the tree; on false the default tree is in place. An empty text
// takes the default without a warning.
bool decode_layout(Panel_Tree* tree, std::string_view text) {
  if (text.empty()) {
    build_default_tree(tree);
    return false;
  }
  std::vector<uint8_t> bytes(qts::base64_decoded_max(text.size()));
  const std::optional<size_t> len = qts::base64_decode(text, bytes.data());
  std::array<uint8_t, LAYOUT_BLOCK_SIZE> block{};
  // A shorter text leaves the rest of the block zero, and bytes beyond the block are ignored.
  if (len) std::memcpy(block.data(), bytes.data(), std::min(*len, LAYOUT_BLOCK_SIZE));
  if (!len || !block_is_sound(block)) {
    qlog::warn("Panel layout is damaged; using the default layout");
    build_default_tree(tree);
    return false;
  }
  tree->root = block[0];
  std::memcpy(tree->nodes.data(), block.data() + 1, sizeof(tree->nodes));
  // A drag and the recorded rectangles refer to handles of the replaced tree, so both are dropped.
  tree->dragged = 0;
  begin_panel_tree_frame(tree);
  return true;
}

}  // namespace qui_panel_tree
