// Auto-arrange of the selected nodes and the refit of selected groups.
#include "graph_fixture.h"

namespace graph_test {
namespace {

using graph_kit::add;
using graph_kit::Kit_Plain;
using graph_kit::Kit_Wide;
using Pos = std::array<double, 2>;

// Positions come out of halved extents and sums of gaps, so they are compared within a tolerance
// and not bit for bit.
void expect_at(const graph::Node* n, Pos p) {
  EXPECT_NEAR(n->pos[0], p[0], 1e-9);
  EXPECT_NEAR(n->pos[1], p[1], 1e-9);
}

struct Graph_Arrange : Graph_Widget {
  void SetUp() override {
    open_at_origin();
    // A view that is neither the active panel nor under the pointer leaves some commands alone, so
    // the panel is made active before any command is sent.
    h.ctx->io.shortcuts.active_panel = panel();
  }
  // Uses the first output of the source; the input index matters where the order of the target's
  // inputs decides the result.
  void link(graph::Node* from, graph::Node* to, size_t input = 0) {
    graph::link_pin(&kit.registry, from->outputs[0], to->inputs[input]);
  }
  void select_items(std::initializer_list<graph::Entity_Ptr> items) {
    state()->selection.selected.clear();
    for (const graph::Entity_Ptr& e : items) qui_selection::select(&state()->selection, e);
  }
  // The command takes effect in the frame after it is sent, so a test may read the new positions
  // as soon as this returns.
  void arrange() {
    frame();  // the rectangles of the current positions
    command("auto-arrange");
    frame();
  }
};

// The chain covers x 0 to 525, with its centre at 262.5. Three columns of 125 with gaps of 28 are
// 431 wide, so the first starts at 262.5 - 215.5 = 47 and the others follow at steps of 153.
TEST_F(Graph_Arrange, AChainBecomesColumnsKeepingItsCentre) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {200, 0});
  auto* c = add<Kit_Plain>(g, {400, 0});
  link(a, b);
  link(b, c);
  frame();
  ASSERT_EQ(rect_of(a).w, 125);
  select_items({a, b, c});
  arrange();
  expect_at(a, {47, 0});
  expect_at(b, {200, 0});
  expect_at(c, {353, 0});
}

// The target is not selected, yet its inputs give the order: p feeds input 0 and goes on top
// although it started below q. The two cover y 0 to 156, centre 78; stacked with a gap of 16 they
// are 128 high, so p starts at 78 - 64 = 14 and q at 14 + 56 + 16 = 86.
TEST_F(Graph_Arrange, NodesFeedingOneTargetAreOrderedByItsInputs) {
  auto* p = add<Kit_Plain>(g, {0, 100});
  auto* q = add<Kit_Plain>(g, {0, 0});
  auto* target = add<Kit_Wide>(g, {400, 0});
  link(p, target, 0);
  link(q, target, 1);
  frame();
  ASSERT_EQ(rect_of(p).h, 56);
  select_items({q, p});
  arrange();
  expect_at(p, {0, 14});
  expect_at(q, {0, 86});
  EXPECT_EQ(target->pos, (Pos{400, 0}));
}

// Depth is the longest way to the root. x feeds root directly, which alone would put it one column
// away, but it also feeds c2 in column two, so it lands in column three.
TEST_F(Graph_Arrange, ANodeGoesLeftOfTheFurthestNodeItFeeds) {
  auto* root = add<Kit_Plain>(g, {600, 0});
  auto* c1 = add<Kit_Plain>(g, {400, 0});
  auto* c2 = add<Kit_Plain>(g, {200, 0});
  auto* x = add<Kit_Plain>(g, {0, 0});
  auto* outside = add<Kit_Plain>(g, {900, 300});
  link(c2, c1);
  link(c1, root);
  link(x, root);
  link(x, c2);
  link(root, outside);  // links to unselected nodes give no depth
  select_items({root, c1, c2, x});
  arrange();
  const double step = 125 + 28;
  EXPECT_DOUBLE_EQ(c1->pos[0], root->pos[0] - step);
  EXPECT_DOUBLE_EQ(c2->pos[0], root->pos[0] - 2 * step);
  EXPECT_DOUBLE_EQ(x->pos[0], root->pos[0] - 3 * step);
  EXPECT_EQ(outside->pos, (Pos{900, 300}));
}

// The cases build on each other: the second starts from the layout the first left and refits the
// groups with no node selected. The group must end 12 units outside its nodes on each side, with
// the header's height added on top; a pair one column step apart spans 125 + 28 + 125 = 278, which
// makes the group 302 wide. A group with no nodes inside has nothing to fit and keeps its
// rectangle.
TEST_F(Graph_Arrange, SelectedGroupsAreRefittedAroundTheirNodes) {
  auto* a = add<Kit_Plain>(g, {0, 0});
  auto* b = add<Kit_Plain>(g, {200, 0});
  link(a, b);
  graph::Group* group = graph::add_group_with_comment(g, "pair");
  group->pos = {-50, -80};
  group->size = {600, 300};
  graph::Group* empty = graph::add_group_with_comment(g, "empty");
  empty->pos = {1000, 1000};
  empty->size = {100, 100};
  const double header = h.ctx->style.sizes[size_t(qui::Size_Id::Height)];
  struct Case {
    const char* name;
    bool select_nodes;
  };
  for (const Case& c : {Case{"with its nodes", true}, Case{"alone", false}}) {
    SCOPED_TRACE(c.name);
    frame();
    if (c.select_nodes)
      select_items({a, b, group, empty});
    else
      select_items({group, empty});
    const Pos a0 = a->pos, b0 = b->pos;
    arrange();
    if (!c.select_nodes) {
      EXPECT_EQ(a->pos, a0);
      EXPECT_EQ(b->pos, b0);
    }
    const double left = std::min(a->pos[0], b->pos[0]), top = std::min(a->pos[1], b->pos[1]);
    const double right = std::max(a->pos[0], b->pos[0]) + 125, bottom = std::max(a->pos[1], b->pos[1]) + 56;
    EXPECT_EQ(group->pos, (Pos{left - 12, top - header - 12}));
    EXPECT_EQ(group->size, (Pos{right - left + 24, bottom - top + header + 24}));
    EXPECT_EQ(empty->pos, (Pos{1000, 1000}));
    EXPECT_EQ(empty->size, (Pos{100, 100}));
  }
}

// Two nodes per level, linked to both nodes of the next, make only 116 links but 2^30 ways from
// the first level to the last. A depth search that follows each way separately would not finish,
// so depths have to be shared between ways.
TEST_F(Graph_Arrange, ADeepDiamondFinishesWithOneLevelPerColumn) {
  constexpr int LEVELS = 30;
  std::vector<std::array<graph::Node*, 2>> level(LEVELS);
  for (int i = 0; i < LEVELS; i++)
    for (int k = 0; k < 2; k++) level[size_t(i)][size_t(k)] = add<Kit_Plain>(g, {double(i) * 10, double(k) * 100});
  for (int i = 0; i + 1 < LEVELS; i++)
    for (graph::Node* from : level[size_t(i)])
      for (graph::Node* to : level[size_t(i + 1)]) link(from, to);
  frame();
  state()->selection.selected.clear();
  for (auto& l : level)
    for (graph::Node* n : l) qui_selection::select(&state()->selection, graph::Entity_Ptr(n));
  arrange();
  for (int i = 0; i < LEVELS; i++) {
    EXPECT_EQ(level[size_t(i)][0]->pos[0], level[size_t(i)][1]->pos[0]) << i;
    if (i > 0) {
      EXPECT_DOUBLE_EQ(level[size_t(i)][0]->pos[0] - level[size_t(i - 1)][0]->pos[0], 153) << i;
    }
  }
}

}  // namespace
}  // namespace graph_test
