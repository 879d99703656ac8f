// The tree beside the graph view.
#include <optional>

#include "graph_fixture.h"
#include "qui/window.h"

namespace graph_test {
namespace {

using graph_kit::add;
using graph_kit::Kit_Plain;
using graph_kit::Kit_Source;
using graph_kit::Kit_Wide;

// Finds rows by the text records the last frame left in h.texts, so a test names a row by its
// label. A frame replaces those records: look a row up again after each frame() and keep no record
// pointer across one.
struct Graph_Tree : Graph_Widget {
  // The tree takes the left 0.2 of the 800-pixel cell; node titles in the
  // view repeat the labels further right.
  static bool in_tree(const ui_harness::Text_Record& t) { return t.pen.x < 159; }
  // Texts drawn whole or in pieces (search highlights cut labels).
  size_t texts_starting(std::string_view prefix) {
    // Counts text records, not rows: a label cut into pieces adds one only for a piece that begins
    // with the prefix.
    size_t n = 0;
    for (const auto& t : h.texts) n += in_tree(t) && std::string_view(t.text).starts_with(prefix);
    return n;
  }
  const ui_harness::Text_Record* first_text(std::string_view prefix) {
    for (const auto& t : h.texts)
      if (in_tree(t) && std::string_view(t.text).starts_with(prefix)) return &t;
    return nullptr;
  }
  Vec2i row_point(std::string_view prefix) {
    const auto* t = first_text(prefix);
    // A missing row is reported without stopping the test, and the point falls back to {0, 0}
    // instead of reading through null. A pen at (20, 50) gives (22, 46), a little inside the text.
    EXPECT_NE(t, nullptr) << prefix;
    return t ? Vec2i{int(t->pen.x) + 2, int(t->pen.y) - 4} : Vec2i{0, 0};
  }
  // Opens the context menu of the row at `p` and hovers its "Delete Node"
  // item; where the item is, or nothing when the menu has none.
  std::optional<Vec2i> open_delete_node_item(Vec2i p) {
    move_to(p);
    click_at(p, qui::Mouse_Button::Right);
    frame();
    const ui_harness::Text_Record* del = nullptr;
    // There is no in_tree check, as the menu need not stay within the tree's width. With several
    // matches the last one recorded wins.
    for (const auto& t : h.texts)
      if (t.text == "Delete Node") del = &t;
    if (!del) return std::nullopt;
    // The point is copied out before the next frame replaces the record behind del.
    const Vec2i d{int(del->pen.x) + 2, int(del->pen.y) - 4};
    move_to(d);
    frame();
    return d;
  }
  void open_row(std::string_view prefix) {
    const Vec2i p = row_point(prefix);
    move_to(p);
    click_at(p);
    frame();
  }
};

TEST_F(Graph_Tree, TheShareSplitsTheCellAndIsKeptInRange) {
  auto* n = add<Kit_Plain>(g, {0, 0});
  n->label = "Only";
  open_at_origin();
  // Taken before the tree is shown, as the base for the shift measured below.
  const int32_t x0 = rect_of(n).x;
  show_tree = true;
  tree_split = 0.2;
  frame();
  // A change of view size makes the widget adjust its scroll to hold the centre. Zeroing the
  // scroll and its target again leaves the tree's width as the only thing that moves the node.
  panel()->scroll = {0, 0};
  panel()->scroll_target = {0, 0};
  frame();
  EXPECT_EQ(rect_of(n).x - x0, 160) << "0.2 of 800 pixels";
  EXPECT_NE(first_text("Only"), nullptr) << "its row lies in the tree";
  // The limited share is written back to the caller's variable: 0.01 comes out as 0.05. Only the
  // lower limit is tried here.
  tree_split = 0.01;
  frame();
  EXPECT_DOUBLE_EQ(tree_split, 0.05);
}

TEST_F(Graph_Tree, ASearchFiltersTopLevelRowsOnlyAndAFeederIsListedOnce) {
  auto* a = add<Kit_Wide>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {300, 0});
  auto* c = add<Kit_Source>(g, {0, 300});
  a->label = "Alpha one";
  b->label = "Beta one";
  c->label = "Gamma";
  // Gamma feeds two inputs of Alpha.
  graph::link_pin(&kit.registry, c->outputs[0], a->inputs[0]);
  graph::link_pin(&kit.registry, c->outputs[0], a->inputs[1]);
  show_tree = true;
  open_at_origin();
  EXPECT_EQ(texts_starting("Gamma"), 1u);
  // The match ignores case: "ONE" finds "Alpha one" and "Beta one". Gamma does not match and loses
  // its top-level row.
  search = "ONE";
  frame();
  EXPECT_EQ(texts_starting("Gamma"), 0u);
  EXPECT_EQ(texts_starting("Alpha"), 1u);
  EXPECT_EQ(texts_starting("Beta"), 1u);
  open_row("Alpha");
  EXPECT_EQ(texts_starting("Gamma"), 1u) << "children are not filtered, and listed once";
}

TEST_F(Graph_Tree, DraggingARowReordersTheGraphsList) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {0, 100});
  auto* c = add<Kit_Plain>(g, {0, 200});
  a->label = "Row A";
  b->label = "Row B";
  c->label = "Row C";
  show_tree = true;
  open_at_origin();
  // Both points are read before the press, while the rows still stand in their first order.
  const Vec2i from = row_point("Row C");
  const Vec2i to = row_point("Row A");
  move_to(from);
  press_at(from);
  // The drag goes up in two moves, first by 10 pixels, then to 8 pixels above Row A's point, so
  // that C lands before A and not after it. The list goes from A, B, C to C, A, B.
  move_to({from[0], from[1] - 10});
  move_to({to[0], to[1] - 8});
  release_at({to[0], to[1] - 8});
  frame();
  ASSERT_EQ(g->nodes.size(), 3u);
  EXPECT_EQ(g->nodes[0], c);
  EXPECT_EQ(g->nodes[1], a);
  EXPECT_EQ(g->nodes[2], b);
}

TEST_F(Graph_Tree, DeleteNodeOnAChildRowRemovesThatNodeAndItsLinks) {
  auto* target = add<Kit_Plain>(g, {300, 0});
  auto* feeder = add<Kit_Plain>(g, {0, 0});
  auto* last = add<Kit_Plain>(g, {0, 300});
  target->label = "Target";
  feeder->label = "Feeder";
  last->label = "Last";
  graph::link_pin(&kit.registry, feeder->outputs[0], target->inputs[0]);
  show_tree = true;
  open_at_origin();
  open_row("Target");
  // One record is Feeder's own top-level row, the other the child row that opening Target added.
  // The check is fatal because the search below relies on both.
  ASSERT_EQ(texts_starting("Feeder"), 2u);
  // The child row is the one right below its parent.
  const auto* parent = first_text("Target");
  const ui_harness::Text_Record* child = nullptr;
  // Keeps the smallest y that is still below Target's. With Target at 20 and Feeder at 42 and 64,
  // it picks 42.
  for (const auto& t : h.texts)
    if (in_tree(t) && t.text == "Feeder" && t.pen.y > parent->pen.y && (!child || t.pen.y < child->pen.y)) child = &t;
  ASSERT_NE(child, nullptr);
  const std::optional<Vec2i> item = open_delete_node_item({int(child->pen.x) + 2, int(child->pen.y) - 4});
  ASSERT_TRUE(item);
  const Vec2i d = *item;
  // The pointer slips 6 pixels between press and release, and the item still counts as chosen.
  press_at(d);
  move_to({d[0] + 6, d[1]});
  release_at({d[0] + 6, d[1]});
  frames(2);
  ASSERT_EQ(g->nodes.size(), 2u);
  EXPECT_EQ(g->nodes[0], target);
  EXPECT_EQ(g->nodes[1], last);
  EXPECT_TRUE(target->inputs[0]->inputs.empty());
  EXPECT_EQ(texts_starting("Last"), 1u) << "later rows still draw";
}

// Chosen in a frame nested in the render step, "Delete Node" leaves the
// graph as the step reads it until the first frame after the step.
TEST_F(Graph_Tree, DeleteNodeDuringTheRenderStepWaitsForTheFrameAfterIt) {
  auto* doomed = add<Kit_Plain>(g, {0, 0});
  auto* kept = add<Kit_Plain>(g, {300, 0});
  doomed->label = "Doomed";
  kept->label = "Kept";
  show_tree = true;
  open_at_origin();
  // The menu is opened before nested_frame is set, so only the choice itself falls inside the
  // step.
  const std::optional<Vec2i> item = open_delete_node_item(row_point("Doomed"));
  ASSERT_TRUE(item);
  const Vec2i d = *item;
  h.ctx->nested_frame = true;
  click_at(d);
  // Several frames pass with the flag up, to show that the deletion waits for the flag to drop and
  // not merely for a later frame.
  frames(3);
  h.ctx->nested_frame = false;
  EXPECT_EQ(g->nodes.size(), 2u);
  frames(2);
  ASSERT_EQ(g->nodes.size(), 1u);
  EXPECT_EQ(g->nodes[0], kept);
}

TEST_F(Graph_Tree, SelectionDotsFollowCtrlAndShift) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {300, 0});
  auto* up = add<Kit_Source>(g, {-300, 0});
  a->label = "Dot A";
  b->label = "Dot B";
  up->label = "Dot Up";
  graph::link_pin(&kit.registry, up->outputs[0], b->inputs[0]);
  show_tree = true;
  open_at_origin();
  auto click_dot = [&](std::string_view row, qui::Key modifier) {
    const Vec2i p = row_point(row);
    // The dots sit near the tree's right edge: x is 159 - 12 = 147, at the height of the row's
    // label.
    const Vec2i dot{159 - 12, p[1]};
    // The modifier stays down through the hover and the click. Key::Invalid stands for a plain
    // click.
    if (modifier != qui::Key::Invalid) h.key_down(modifier);
    move_to(dot);
    frame();
    click_at(dot);
    if (modifier != qui::Key::Invalid) h.key_up(modifier);
    frame();
  };
  // One click and the state expected after it; active is the graph's active node id, 0 for none.
  struct Step {
    const char* what;
    std::string_view row;
    qui::Key modifier;
    std::vector<graph::Node*> selected;
    uint64_t active;
  };
  // Each step starts from the selection the one before it left, so their order matters: {a}, {a,
  // b}, {}, {b, up}. In the last one, up comes in through its link into b.
  const Step steps[] = {
      {"a dot selects its node alone and makes it active", "Dot A", qui::Key::Invalid, {a}, a->id},
      {"Ctrl adds another", "Dot B", qui::Key::Left_Ctrl, {a, b}, 0},
      {"a dot on a selected node clears everything", "Dot B", qui::Key::Invalid, {}, 0},
      {"Shift adds what feeds the node", "Dot B", qui::Key::Left_Shift, {b, up}, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    click_dot(s.row, s.modifier);
    // Equal size plus membership of each expected node proves the two sets equal, so an extra
    // selected node fails the step.
    EXPECT_EQ(state()->selection.selected.size(), s.selected.size());
    for (graph::Node* n : s.selected) EXPECT_TRUE(selected(n)) << n->label;
    EXPECT_EQ(g->active_node_id, s.active);
  }
  EXPECT_EQ(a->z_index, g->max_z_index) << "the node made active was raised";
}

}  // namespace
}  // namespace graph_test
