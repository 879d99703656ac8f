// The docking tree: splits, parents, drop sides, layout and drag and drop,
// the layout text and its checked reading.
#include "qui/panel_tree/panel_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

#include "qts/base64.h"
#include "qts/hash.h"
#include "qts/runtime.h"
#include "qui/layout.h"
#include "support/test_support.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui_panel_tree;
using ui_harness::FRect;
using ui_harness::Harness;

// A fixed literal catches a change to the stored format that encoder and decoder make together,
// which a round trip would hide.
constexpr const char* DEFAULT_TEXT = "AQAAAAAAAwIAOAEHBgA4AgUEADgCbJ1QjAPHafr8A03mDkYDfy09/AM=";

Panel_Tree default_tree() {
  Panel_Tree t;
  build_default_tree(&t);
  return t;
}

// Compares what the layout text stores. Drag state, rects and handles are left out, so a tree that
// has been laid out can still equal a fresh default one.
bool same_layout(const Panel_Tree& a, const Panel_Tree& b) { return a.root == b.root && a.nodes == b.nodes; }

// Writes the bytes of v low byte first, as an id lies in a stored leaf: 0x11223344 becomes
// 44332211.
std::string hex_le32(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", v & 255, v >> 8 & 255, v >> 16 & 255, v >> 24);
  return buf;
}

// Counts warnings while it lives by putting its own logger in the context, and puts the saved one
// back at the end. The logger points at this object, so it must not be copied or moved meanwhile.
// Messages of other levels are dropped uncounted.
struct Warnings {
  int count = 0;
  Logger saved;
  Warnings() {
    saved = context().logger;
    context().logger = Logger{record, this, Log_Level::DEBUG, 0};
  }
  ~Warnings() { context().logger = saved; }
  static void record(void* data, Log_Level level, std::string_view, Logger_Options,
                     const std::source_location&) {
    if (level == Log_Level::WARNING) static_cast<Warnings*>(data)->count++;
  }
};

// An independent check of what every reader of the tree relies on: from the
// root, handles within the table, each reached once, leaves and splits only.
bool is_valid_tree(const Panel_Tree& t, int* leaves = nullptr) {
  std::vector<bool> seen(NODE_COUNT);
  int n_leaves = 0;
  std::vector<Handle> todo{t.root};
  while (!todo.empty()) {
    const Handle h = todo.back();
    todo.pop_back();
    // The range test must come before seen[h] is read. Meeting a handle twice means a cycle or a
    // node with two parents; refusing it also ends the walk on a cyclic tree.
    if (h == 0 || h >= NODE_COUNT || seen[h]) return false;
    seen[h] = true;
    const Node& n = t.nodes[h];
    if (n.tag == Node_Tag::Leaf) {
      n_leaves++;
    } else if (n.tag == Node_Tag::Horizontal_Split || n.tag == Node_Tag::Vertical_Split) {
      if (!std::isfinite(split_ratio(n))) return false;
      todo.push_back(split_first(n));
      todo.push_back(split_second(n));
    } else {
      return false;
    }
  }
  if (leaves) *leaves = n_leaves;
  return true;
}

TEST(PanelTree, DefaultTreeSlots) {
  const Panel_Tree t = default_tree();
  EXPECT_EQ(t.root, 1);
  EXPECT_EQ(t.nodes[0], Node{});
  EXPECT_EQ(t.nodes[1], make_split(Node_Tag::Horizontal_Split, 3, 2, 0.5f));
  EXPECT_EQ(t.nodes[2], make_split(Node_Tag::Vertical_Split, 7, 6, 0.5f));
  EXPECT_EQ(t.nodes[3], make_split(Node_Tag::Vertical_Split, 5, 4, 0.5f));
  EXPECT_EQ(t.nodes[4], make_leaf(qts::fnv32("timeline")));
  EXPECT_EQ(t.nodes[5], make_leaf(qts::fnv32("viewport")));
  EXPECT_EQ(t.nodes[6], make_leaf(qts::fnv32("parameters")));
  EXPECT_EQ(t.nodes[7], make_leaf(qts::fnv32("graph")));
  for (size_t i = 8; i < NODE_COUNT; i++) EXPECT_EQ(t.nodes[i], Node{}) << i;
}

TEST(PanelTree, DefaultLayoutTextAndItsBytes) {
  const Panel_Tree t = default_tree();
  const std::string text = encode_layout(t);
  EXPECT_EQ(text, DEFAULT_TEXT);
  // The root byte and slots 0 to 7 of five bytes make 41 bytes, or 14 base64 groups of 4
  // characters. The empty slots after 7 are not written.
  EXPECT_EQ(text.size(), 56u);

  Panel_Tree back;
  EXPECT_TRUE(decode_layout(&back, text));
  EXPECT_TRUE(same_layout(back, t));

  // coreutils reads the text back to the 41 bytes: the root, the empty slot
  // 0, three splits of half 0.5 (0x3800) and the four FNV-1 ids.
  const std::string path = (test_support::output_dir() / "default_layout.txt").string();
  std::ofstream(path) << text;
  // A split is stored as first child, second child, half ratio with the low byte first, then tag:
  // 0302003801 is children 3 and 2, 0x3800, tag 1. A leaf is four id bytes and tag 3.
  const std::string expected = "01" "0000000000" "0302003801" "0706003802" "0504003802" +
                               hex_le32(qts::fnv32("timeline")) + "03" + hex_le32(qts::fnv32("viewport")) + "03" +
                               hex_le32(qts::fnv32("parameters")) + "03" + hex_le32(qts::fnv32("graph")) + "03";
  std::string dump = test_support::run_command("base64 -d '" + path + "' | xxd -p -c 64").output;
  while (!dump.empty() && dump.back() == '\n') dump.pop_back();
  EXPECT_EQ(dump, expected);
  EXPECT_EQ(expected.size(), 82u);
}

// The split takes over the old leaf's slot, so a link to that handle stays right, and the old leaf
// moves. Left and Top make the new leaf the first child, Right and Bottom the second.
TEST(PanelTree, SplitPutsTheNewLeafOnTheSide) {
  struct Case {
    Side side;
    Node_Tag tag;
    Handle first, second;
  };
  // The lone leaf L in slot 1: the new leaf X goes to slot 2, L moves to 3.
  for (const Case& c : {Case{Side::Left, Node_Tag::Horizontal_Split, 2, 3},
                        Case{Side::Top, Node_Tag::Vertical_Split, 2, 3},
                        Case{Side::Right, Node_Tag::Horizontal_Split, 3, 2},
                        Case{Side::Bottom, Node_Tag::Vertical_Split, 3, 2}}) {
    Panel_Tree t;
    t.root = 1;
    t.nodes[1] = make_leaf(111);
    ASSERT_TRUE(split_panel_leaf(&t, 1, c.side, 222));
    EXPECT_EQ(t.nodes[1], make_split(c.tag, c.first, c.second, 0.5f)) << int(c.side);
    EXPECT_EQ(t.nodes[2], make_leaf(222));
    EXPECT_EQ(t.nodes[3], make_leaf(111));
  }
}

// A split needs two new slots, for the new leaf and for the moved old one, so one free slot is not
// enough. A refusal must leave the tree unchanged.
TEST(PanelTree, SplitRefusedWithoutTwoFreeSlotsOrOnASplit) {
  for (int free_slots : {0, 1}) {
    Panel_Tree t;
    t.root = 1;
    for (int i = 1; i < NODE_COUNT - free_slots; i++) t.nodes[size_t(i)] = make_leaf(Id(i));
    const Panel_Tree before = t;
    EXPECT_FALSE(split_panel_leaf(&t, 1, Side::Right, 999)) << free_slots;
    EXPECT_TRUE(same_layout(t, before));
  }
  Panel_Tree t = default_tree();
  // Slots 8 to 63 are free here, so the refusal comes from slot 1 being a split.
  EXPECT_FALSE(split_panel_leaf(&t, 1, Side::Right, 999));
  EXPECT_TRUE(same_layout(t, default_tree()));
}

// The search covers the subtree below start. It gives 0 for the start itself, for 7 outside the
// subtree of 3, for the unused slot 40 and for a start that is a leaf.
TEST(PanelTree, FindParent) {
  const Panel_Tree t = default_tree();
  struct Case {
    Handle start, child, parent;
  };
  for (const Case& c : {Case{1, 3, 1}, Case{1, 2, 1}, Case{1, 5, 3}, Case{1, 4, 3}, Case{1, 7, 2}, Case{1, 6, 2},
                        Case{1, 1, 0}, Case{3, 7, 0}, Case{1, 40, 0}, Case{5, 4, 0}})
    EXPECT_EQ(find_parent(t, c.start, c.child), c.parent) << int(c.start) << " " << int(c.child);
}

// The rect spans 100 to 300 both ways, and the nearest edge line by absolute distance wins, even
// from outside. At {200, 350} the bottom is 50 away; at {200, 1000} it is 700 away and left and
// right are 100, so Left wins. Ties go to Top, then Bottom, then Left, then Right.
TEST(PanelTree, NearestRectSide) {
  const Rect r{100, 100, 200, 200};
  struct Case {
    Vec2i p;
    Side side;
  };
  for (const Case& c : {Case{{200, 200}, Side::Top},   // the centre: all four equal
                        Case{{200, 110}, Side::Top},    Case{{200, 290}, Side::Bottom},
                        Case{{110, 200}, Side::Left},   Case{{290, 200}, Side::Right},
                        Case{{110, 290}, Side::Bottom},  // bottom and left tie
                        Case{{290, 290}, Side::Bottom},  // bottom and right tie
                        Case{{110, 110}, Side::Top},    Case{{50, 200}, Side::Left},
                        Case{{200, 350}, Side::Bottom}, Case{{200, 1000}, Side::Left}})
    EXPECT_EQ(nearest_rect_side(r, c.p), c.side) << c.p[0] << "," << c.p[1];
}

// Halves between 0.25 and 0.5 lie 1/4096 apart, so 0.3 becomes 1229/4096 = 0.300048828125. A float
// holds that exactly, so the test can ask for equality.
TEST(PanelTree, RatioIsStoredAsHalf) {
  Panel_Tree t = default_tree();
  set_split_ratio(&t.nodes[1], 0.3f);
  EXPECT_EQ(split_ratio(t.nodes[1]), 0.300048828125f);
  Panel_Tree back;
  ASSERT_TRUE(decode_layout(&back, encode_layout(t)));
  EXPECT_EQ(split_ratio(back.nodes[1]), 0.300048828125f);
}

// The default tree laid out over {0, 0, 1000, 600}.
struct Docking : testing::Test {
  Harness h;
  Panel_Tree tree = default_tree();
  // Runs one frame: start the tree's frame, lay out the nodes from the root, then handle the drag.
  // As the drag comes last, a drop shows in the rects one frame later.
  void layout_frame() {
    h.frame([&] {
      begin_panel_tree_frame(&tree);
      qui::push_layout(h.ctx, {0, 0, 1000, 600}, {0, 0});
      process_node(h.ctx, &tree, tree.root);
      qui::drop_layout(h.ctx);
      update_panel_drag(h.ctx, &tree);
    });
  }
  Rect rect_of(Id id) { return tree.rects.at(tree.handles.at(id)); }
};

TEST_F(Docking, LeavesTileTheCell) {
  h.move({1200, 700});
  layout_frame();
  ASSERT_EQ(tree.rects.size(), 4u);
  const int32_t d = h.ctx->style.size(qui::Size_Id::Divider);
  const Rect viewport = rect_of(VIEWPORT_ID), timeline = rect_of(TIMELINE_ID);
  const Rect graph = rect_of(GRAPH_ID), parameters = rect_of(PARAMETERS_ID);
  // The first child of a split gives up d pixels to the divider, and the second starts right at
  // the ratio, x = 500 or y = 300. The timeline, second in its column, loses width but no height.
  EXPECT_EQ(viewport, (Rect{0, 0, 500 - d, 300 - d}));
  EXPECT_EQ(timeline, (Rect{0, 300, 500 - d, 300}));
  EXPECT_EQ(graph, (Rect{500, 0, 500, 300 - d}));
  EXPECT_EQ(parameters, (Rect{500, 300, 500, 300}));
  EXPECT_EQ(tree.hovered, 0);
  h.move({700, 450});
  layout_frame();
  EXPECT_EQ(tree.hovered, tree.handles.at(PARAMETERS_ID));
}

// Hover, press, move and release each get their own frame, so the divider sees them in turn. The
// left part shrinks from 500 to 300 of 1000 pixels, so 0.3 is stored as a half; 1000 times that is
// about 300.05, hence the whole pixel 300.
TEST_F(Docking, DividerDragStoresAHalfRatio) {
  layout_frame();
  const int32_t d = h.ctx->style.size(qui::Size_Id::Divider);
  // The root's divider sits at x = 500 - d; move it 200 pixels left.
  h.move({500 - d, 100});
  layout_frame();
  h.press();
  layout_frame();
  h.move({300 - d, 100});
  layout_frame();
  h.release();
  layout_frame();
  EXPECT_EQ(split_ratio(tree.nodes[1]), 0.300048828125f);
  EXPECT_EQ(rect_of(GRAPH_ID).x, 300);
}

TEST_F(Docking, DragTimelineOntoRightHalfOfGraph) {
  const Handle timeline = 4, graph = 7;
  h.move({100, 450});
  layout_frame();
  h.press();
  layout_frame();
  tree.dragged = timeline;  // the section's grip does this
  // This point is 100 from the graph's right edge and about 150 from its top and bottom, so the
  // drop side is Right.
  h.move({900, 150});
  layout_frame();
  // The feedback: the dragged section shaded, the right half of the graph
  // tinted with a bar along its right edge.
  const qui::Style& s = h.ctx->style;
  qui::Color shade = s.colors[size_t(qui::Color_Id::Background4)];
  shade.a = uint8_t(shade.a * 0.6);
  qui::Color tint = s.colors[size_t(qui::Color_Id::Accent)];
  tint.a = uint8_t(tint.a * 0.2);
  const int32_t d = s.sizes[size_t(qui::Size_Id::Divider)];
  const auto with = [&](FRect r, qui::Color c) {
    for (const auto& rec : h.with_rect(r))
      if (rec.color == c) return true;
    return false;
  };
  EXPECT_TRUE(with({0, 300, float(500 - d), 300}, shade));
  EXPECT_TRUE(with({750, 0, 250, float(300 - d)}, tint));
  EXPECT_TRUE(with({float(1000 - d), 0, float(d), float(300 - d)}, s.colors[size_t(qui::Color_Id::Accent)]));
  EXPECT_EQ(tree.dragged, timeline);

  h.release();
  layout_frame();
  EXPECT_EQ(tree.dragged, 0);
  ASSERT_TRUE(is_valid_tree(tree));
  // The graph's slot: a horizontal split, graph left, timeline right; the
  // viewport took its parent's place and fills the left column.
  const Node& g = tree.nodes[graph];
  ASSERT_EQ(g.tag, Node_Tag::Horizontal_Split);
  EXPECT_EQ(tree.nodes[split_first(g)], make_leaf(GRAPH_ID));
  EXPECT_EQ(tree.nodes[split_second(g)], make_leaf(TIMELINE_ID));
  EXPECT_EQ(tree.nodes[3], make_leaf(VIEWPORT_ID));
  // Slot 4 held the timeline's old leaf. Slot 5 is free because the viewport moved up into slot 3,
  // where the vertical split was, which keeps the root's link to 3 right.
  EXPECT_EQ(tree.nodes[timeline], Node{});
  EXPECT_EQ(tree.nodes[5], Node{});
  // The drop was handled after the nodes were laid out, so the new rects need another frame. The
  // graph's cell, 500 to 1000, is now halved at 750.
  layout_frame();
  EXPECT_EQ(rect_of(VIEWPORT_ID), (Rect{0, 0, 500 - d, 600}));
  EXPECT_EQ(rect_of(TIMELINE_ID).x, 750);
}

TEST_F(Docking, ReleaseOverItselfOrNowhereChangesNothing) {
  // The first point lies on the dragged timeline itself, the second outside the cell. Both must
  // end the drag and leave the tree alone.
  for (Vec2i at : {Vec2i{100, 450}, Vec2i{1200, 700}}) {
    tree = default_tree();
    h.move({100, 450});
    layout_frame();
    h.press();
    layout_frame();
    tree.dragged = 4;
    h.move(at);
    layout_frame();
    h.release();
    layout_frame();
    EXPECT_EQ(tree.dragged, 0);
    EXPECT_TRUE(same_layout(tree, default_tree())) << at[0];
  }
}

TEST(PanelTree, DropRefusedWhenAllSlotsAreUsed) {
  // 32 leaves and 31 splits fill slots 1 to 63.
  Panel_Tree t;
  t.root = 1;
  t.nodes[1] = make_leaf(1000);
  // Each split adds two used slots, so 31 of them take one leaf to 1 + 2 * 31 = 63. The free count
  // falls from 62 in twos and never stops at 1, so every split in the loop must succeed.
  for (Id id = 1; find_free_slot(t) != 0; id++) {
    Handle leaf = 0;
    for (int i = 1; i < NODE_COUNT && leaf == 0; i++)
      if (t.nodes[size_t(i)].tag == Node_Tag::Leaf) leaf = Handle(i);
    ASSERT_TRUE(split_panel_leaf(&t, leaf, Side(id % 4), id));
  }
  int leaves = 0;
  ASSERT_TRUE(is_valid_tree(t, &leaves));
  ASSERT_EQ(leaves, 32);
  std::vector<Handle> leaf_slots;
  for (int i = 1; i < NODE_COUNT; i++)
    if (t.nodes[size_t(i)].tag == Node_Tag::Leaf) leaf_slots.push_back(Handle(i));
  t.dragged = leaf_slots[0];
  t.hovered = leaf_slots[5];
  // No frame is run here, so the target's rect, from which the drop side is found, is set by hand.
  // {95, 50} is 5 from its right edge.
  t.rects[t.hovered] = {0, 0, 100, 100};
  const Panel_Tree before = t;
  dock_leaf(&t, {95, 50});
  EXPECT_EQ(t.dragged, 0);
  EXPECT_TRUE(same_layout(t, before));
}

// The default block with one change.
std::string damaged(void (*change)(uint8_t* block)) {
  std::vector<uint8_t> block(LAYOUT_BLOCK_SIZE);
  const Panel_Tree t = default_tree();
  block[0] = t.root;
  // Copies the raw nodes with the unused slots, so a change can reach a slot that encode_layout
  // would leave out.
  std::memcpy(block.data() + 1, t.nodes.data(), sizeof t.nodes);
  change(block.data());
  return qts::base64_encode(block);
}
// Bytes 0 and 1 of a split's slot are the children, 2 and 3 the half ratio, 4 the tag. The 1 steps
// over the root byte.
uint8_t* slot(uint8_t* block, int i) { return block + 1 + i * 5; }

TEST(PanelTree, DamagedLayoutGivesTheDefaultTreeAndOneWarning) {
  struct Case {
    const char* what;
    std::string text;
  };
  // The cycle links slot 2 back to the root; the node reached twice is the viewport's slot 5. The
  // bad ratios are 0x7c00, infinity, and 0x7e01, a NaN. A bad tag is refused even in slot 40,
  // which no link reaches.
  const Case cases[] = {
      {"root of 64", damaged([](uint8_t* b) { b[0] = 64; })},
      {"root of 0", damaged([](uint8_t* b) { b[0] = 0; })},
      {"child of 64", damaged([](uint8_t* b) { slot(b, 2)[0] = 64; })},
      {"child of 255", damaged([](uint8_t* b) { slot(b, 3)[1] = 255; })},
      {"cycle", damaged([](uint8_t* b) { slot(b, 2)[1] = 1; })},
      {"node reached twice", damaged([](uint8_t* b) { slot(b, 2)[0] = 5; })},
      {"tag 7", damaged([](uint8_t* b) { slot(b, 6)[4] = 7; })},
      {"tag 7 in an unreached slot", damaged([](uint8_t* b) { slot(b, 40)[4] = 7; })},
      {"split with child 0", damaged([](uint8_t* b) { slot(b, 3)[1] = 0; })},
      {"split with an empty child", damaged([](uint8_t* b) { slot(b, 3)[1] = 9; })},
      {"infinite ratio", damaged([](uint8_t* b) { slot(b, 1)[2] = 0x00, slot(b, 1)[3] = 0x7c; })},
      {"NaN ratio", damaged([](uint8_t* b) { slot(b, 2)[2] = 0x01, slot(b, 2)[3] = 0x7e; })},
      {"not base64", "AQAAAAAAAwIAOAEHBgA4AgUEADgC!!"},
  };
  for (const Case& c : cases) {
    Warnings w;
    Panel_Tree t;
    // The default tree has another root, so a decode that failed without writing the tree would be
    // noticed.
    t.root = 9;
    EXPECT_FALSE(decode_layout(&t, c.text)) << c.what;
    EXPECT_TRUE(same_layout(t, default_tree())) << c.what;
    EXPECT_EQ(w.count, 1) << c.what;
  }
}

TEST(PanelTree, LayoutTextLengths) {
  // A longer text is cut to the block; an empty one is an unused slot.
  Warnings w;
  std::vector<uint8_t> long_block(400, 0);
  const Panel_Tree d = default_tree();
  long_block[0] = d.root;
  std::memcpy(long_block.data() + 1, d.nodes.data(), sizeof d.nodes);
  // This byte lies past the block, so it must neither spoil the tree nor cause a warning.
  long_block[399] = 0xee;
  Panel_Tree t;
  EXPECT_TRUE(decode_layout(&t, qts::base64_encode(long_block)));
  EXPECT_TRUE(same_layout(t, d));
  // An empty text returns false as damage does, but gives the default tree without a warning.
  EXPECT_FALSE(decode_layout(&t, ""));
  EXPECT_TRUE(same_layout(t, d));
  EXPECT_EQ(w.count, 0);
  // An empty table writes the whole block.
  EXPECT_EQ(encode_layout(Panel_Tree{}).size(), qts::base64_encoded_size(LAYOUT_BLOCK_SIZE));
}

// The tree must be valid whether decode_layout accepts the text or falls back to the default. The
// fixed seed makes a failure repeatable.
TEST(PanelTree, RandomAndMutatedTextsAlwaysGiveAValidTree) {
  std::mt19937_64 rng(21);
  const std::string base = DEFAULT_TEXT;
  std::vector<uint8_t> block(LAYOUT_BLOCK_SIZE);
  const Panel_Tree d = default_tree();
  block[0] = d.root;
  std::memcpy(block.data() + 1, d.nodes.data(), sizeof d.nodes);
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  int accepted = 0;
  for (int i = 0; i < 100000; i++) {
    std::string text;
    switch (i % 3) {
      case 0: {  // random text over the alphabet
        text.resize(rng() % 120);
        for (char& ch : text) ch = ALPHABET[rng() % 65];
        break;
      }
      case 1: {  // the default block with a few bytes changed
        std::vector<uint8_t> b(block.begin(), block.begin() + 41 + rng() % 20);
        for (int k = 0, n = 1 + int(rng() % 4); k < n; k++) b[rng() % b.size()] = uint8_t(rng());
        text = qts::base64_encode(b);
        break;
      }
      case 2: {  // random links and tags in the first slots
        std::vector<uint8_t> b(1 + 5 * (1 + rng() % 12));
        // Byte k is a tag when k is a multiple of 5, as slot 0 has its tag at 1 + 4. Tags stay
        // within 0 to 3 and other bytes below 16, which keeps ratios finite, so the links are what
        // can go wrong. Byte 0, the root, is set below.
        for (size_t k = 0; k < b.size(); k++) b[k] = uint8_t(k % 5 == 0 ? rng() % 4 : rng() % 16);
        b[0] = uint8_t(1 + rng() % 8);
        text = qts::base64_encode(b);
        break;
      }
    }
    Panel_Tree t;
    accepted += decode_layout(&t, text);
    ASSERT_TRUE(is_valid_tree(t)) << text;
  }
  // The mutations keep some trees whole, so both paths ran.
  EXPECT_GT(accepted, 1000);
  EXPECT_LT(accepted, 100000);
}

}  // namespace
