// Groups and notes: selection through the title bar, what a dragged group
// carries, the corner handles and the edit requests, untrusted note links.
#include "graph_fixture.h"

namespace graph_test {
namespace {

using graph_kit::add;

// Each test starts with this one group, covering x 0 to 400 and y 0 to 200. After open_at_origin()
// the zoom is 1, so a drag of one pixel moves an item by one unit.
struct Graph_Groups : Graph_Widget {
  graph::Group* group = nullptr;
  void SetUp() override {
    group = graph::add_group(g);  // 400 x 200
    group->pos = {0, 0};
  }
  // Works from the cached rect, so the group must have been through a frame before this is called.
  Vec2i title_of(const graph::Group* gr) {
    const Rect r = rect_of(gr);
    return {r.x + r.w / 2, r.y + 8};
  }
  // The extra frame before the press lets the hover settle on the item. The whole distance `d`
  // then arrives as a single move while the button is down.
  void drag_by(Vec2i from, Vec2i d) {
    move_to(from);
    frame();
    press_at(from);
    move_to({from[0] + d[0], from[1] + d[1]});
    release_at({from[0] + d[0], from[1] + d[1]});
  }
};

TEST_F(Graph_Groups, TheTitleBarSelectsTheBodyDoesNot) {
  open_at_origin();
  const Rect r = rect_of(group);
  click_at({r.x + 200, r.y + 150});
  EXPECT_FALSE(selected(group, 2));
  move_to(title_of(group));
  // The pause keeps this click from pairing with the one on the body: a double click on the title
  // asks for the comment editor instead.
  frames(30);
  click_at(title_of(group));
  EXPECT_TRUE(selected(group, 2));
  EXPECT_EQ(state()->edited_item, group);
}

TEST_F(Graph_Groups, ADraggedGroupCarriesWhatLiesWhollyInside) {
  auto* inside = add<graph_kit::Kit_Pinless>(g, {50, 50});
  graph::Group* inner = graph::add_group(g);
  inner->pos = {10, 100};
  inner->size = {150, 90};
  auto* in_inner = add<graph_kit::Kit_Pinless>(g, {20, 130});
  auto* overhang = add<graph_kit::Kit_Pinless>(g, {0, 0});
  graph::Note* note = graph::add_note(g);
  note->pos = {250, 20};
  note->size = {100, 100};
  // Runs before the overhanging node is placed, because the node's width is known only once it has
  // been laid out. At a width of 100, for example, x becomes 301 and the right edge 401.
  open_at_origin();
  // 1 px beyond the right edge: not inside.
  overhang->pos = {400 - double(rect_of(overhang).w) + 1, 150};
  frame();
  drag_by(title_of(group), {30, 20});
  EXPECT_EQ(group->pos, (std::array<double, 2>{30, 20}));
  EXPECT_EQ(inside->pos, (std::array<double, 2>{80, 70}));
  EXPECT_EQ(inner->pos, (std::array<double, 2>{40, 120}));
  // This node lies in both the inner and the outer group, yet it moves once: 20 + 30 = 50 and 130
  // + 20 = 150, not twice that shift.
  EXPECT_EQ(in_inner->pos, (std::array<double, 2>{50, 150}));
  EXPECT_EQ(note->pos, (std::array<double, 2>{280, 40}));
  EXPECT_EQ(overhang->pos[1], 150) << "an item lying partly outside stays";
}

TEST_F(Graph_Groups, CornerHandlesResizeDownToSixty) {
  graph::Note* note = graph::add_note(g);
  note->pos = {100, 100};
  note->size = {200, 200};
  open_at_origin();
  struct Case {
    int dx;
    double width, x;
  };
  // The right edge stays at 300. Dragging by 100 leaves 200 - 100 = 100, so x is 200; dragging by
  // 200 would leave nothing, so the width stops at 60 and x at 300 - 60 = 240.
  for (const Case c : {Case{100, 100, 200}, Case{200, 60, 240}}) {
    note->pos = {100, 100};
    note->size = {200, 200};
    frames(30);
    const Rect r = rect_of(note);
    // The top-left handle: 16 px square, a third of it outside the corner.
    drag_by({r.x + 2, r.y + 2}, {c.dx, 0});
    EXPECT_DOUBLE_EQ(note->size[0], c.width) << c.dx;
    EXPECT_DOUBLE_EQ(note->pos[0], c.x) << c.dx;
    EXPECT_DOUBLE_EQ(note->pos[0] + note->size[0], 300) << "the right edge stays";
    EXPECT_DOUBLE_EQ(note->size[1], 200);
  }
}

TEST_F(Graph_Groups, DoubleClicksAskForTheEditors) {
  graph::Note* note = graph::add_note(g);
  note->pos = {500, 300};
  note->size = {100, 100};
  open_at_origin();
  const Vec2i t = title_of(group);
  move_to(t);
  click_at(t);
  // Only the second press is sent here, since the editor has to be open before the button comes
  // up.
  press_at(t);
  // The request opens the comment editor in the same frame.
  EXPECT_TRUE(window_open("#set_group_comment"));
  EXPECT_EQ(state()->edited_item, group);
  release_at(t);
  frames(30);
  const Rect n = rect_of(note);
  const Vec2i p{n.x + 50, n.y + 50};
  move_to(p);
  click_at(p);
  click_at(p);
  EXPECT_EQ(state()->edited_note, note);
  EXPECT_TRUE(window_open("Edit Note"));
}

// The callback below captures nothing, so it records the commands here; the test clears the list
// before it starts.
std::vector<std::string> g_asked;

TEST_F(Graph_Groups, ANotesCommandLinkAsksBeforeAnythingRuns) {
  auto* victim = add<graph_kit::Kit_Pinless>(g, {600, 400});
  graph::Note* note = graph::add_note(g, "$link=shortcut://delete{Remove}");
  note->pos = {500, 100};
  note->size = {200, 100};
  g_asked.clear();
  h.ctx->confirm_command = [](qui::Context*, std::string_view command) { g_asked.emplace_back(command); };
  open_at_origin();
  h.ctx->io.shortcuts.active_panel = panel();
  // Gives "delete" a target, so a command that ran too early would show as a missing node.
  g->active_node_id = victim->id;
  frame();
  const auto* link = h.text("Remove");
  ASSERT_NE(link, nullptr);
  const Vec2i p{int(link->pen.x) + 3, int(link->pen.y) - 3};
  move_to(p);
  frame();
  click_at(p);
  frames(2);
  EXPECT_EQ(g_asked, std::vector<std::string>{"delete"});
  // The one node is the victim; groups and notes are not counted in `nodes`.
  EXPECT_EQ(g->nodes.size(), 1u) << "nothing runs before the user agrees";
  // The dialog's "Run" performs the command.
  command("delete");
  frame();
  EXPECT_TRUE(g->nodes.empty());
  h.ctx->confirm_command = nullptr;
}

}  // namespace
}  // namespace graph_test
