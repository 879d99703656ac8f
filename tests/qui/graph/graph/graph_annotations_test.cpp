// Creating and editing groups and notes: a group around the selection, the
// create-by-dragging mode, the comment editor and preview, the note editor.
#include "graph_fixture.h"
#include "qui/window.h"

namespace graph_test {
namespace {

using graph_kit::add;
using graph_kit::Kit_Pinless;
using Pos = std::array<double, 2>;

struct Graph_Annotations : Graph_Widget {
  void SetUp() override {
    open_at_origin();
    h.ctx->io.shortcuts.active_panel = panel();
  }
  // Adds the view origin with no zoom factor, so it holds only while one graph unit is one pixel.
  // The int casts drop any fraction of a graph position.
  Vec2i screen_of(Pos p) { return {state()->view_origin[0] + int(p[0]), state()->view_origin[1] + int(p[1])}; }
};

TEST_F(Graph_Annotations, AGroupFramesTheSelectedNodesAndOpensItsEditor) {
  auto* a = add<Kit_Pinless>(g, {0, 0});
  auto* b = add<Kit_Pinless>(g, {200, 0});
  auto* c = add<Kit_Pinless>(g, {100, 100});
  frame();
  // The group's expected frame below is worked out from this node size, so a change in node
  // metrics stops the test here first.
  ASSERT_EQ(rect_of(a).w, 125);
  ASSERT_EQ(rect_of(a).h, 34);
  // Only the three nodes may count towards the frame, so whatever was selected before is dropped.
  state()->selection.selected.clear();
  for (graph::Node* n : {static_cast<graph::Node*>(a), static_cast<graph::Node*>(b), static_cast<graph::Node*>(c)})
    qui_selection::select(&state()->selection, graph::Entity_Ptr(n));
  command("create-comment");
  frame();
  ASSERT_EQ(g->groups.size(), 1u);
  graph::Group* group = g->groups[0];
  // The nodes span x 0 to 325 (200 + 125) and y 0 to 134 (100 + 34). The frame adds 16 at the
  // left, right and bottom and 38 at the top: the width is 16 + 325 + 16 = 357, the height 38 +
  // 134 + 16 = 188.
  EXPECT_EQ(group->pos, (Pos{-16, -38}));
  EXPECT_EQ(group->size, (Pos{357, 188}));
  EXPECT_TRUE(state()->selection.selected.empty());
  frame();
  EXPECT_TRUE(window_open("#set_group_comment"));
  EXPECT_EQ(state()->edit_text, "Comment 1");
  EXPECT_EQ(state()->edited_item, group);
}

// The `c` key starts the create mode only with the pointer over the graph
// (pressed in last): over no panel (the menu bar) it acts nowhere, and the
// graph does not wait in that mode for a click.
TEST_F(Graph_Annotations, TheCreateKeyActsOnlyOverTheGraph) {
  struct Case {
    const char* where;
    Vec2i pointer;
    bool creating;
  };
  const Case cases[] = {
      {"over the graph", {400, 300}, true},
      {"over no panel", {area.x + area.w + 20, 10}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    // A case that starts the mode leaves the flag set, which would carry over into the next one.
    state()->creating = false;
    state()->selection.selected.clear();
    // The graph's panel is the active one in both cases, so the pointer's place alone decides the
    // result.
    h.ctx->io.shortcuts.active_panel = panel();
    move_to(c.pointer);
    frame();
    h.tap(qui::Key::C);
    frames(2);
    EXPECT_EQ(state()->creating, c.creating);
  }
}

// Create-by-dragging: what a click, a drag or Escape leaves behind.
TEST_F(Graph_Annotations, TheCreateModeMakesAnItemOfAtLeastTheMinimumSize) {
  struct Case {
    const char* what;
    const char* command;
    Vec2i drag;  // from the press point
    bool escape;
    size_t groups, notes;
    Pos size;
  };
  // The smallest group is 120 x 80 and the smallest note 60 x 60. A 150 x 90 drag exceeds the
  // note's minimum on both axes and is kept as it is, while 20 x 20 is raised to 60 x 60. Escape's
  // size is never compared, as it leaves no item.
  const Case cases[] = {
      {"a click makes the smallest group", "create-comment", {0, 0}, false, 1, 0, {120, 80}},
      {"a drag makes a note of its size", "create-note", {150, 90}, false, 0, 1, {150, 90}},
      {"a small drag makes the smallest note", "create-note", {20, 20}, false, 0, 1, {60, 60}},
      {"Escape makes nothing", "create-comment", {0, 0}, true, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    while (!g->groups.empty()) graph::remove_group(g, g->groups.back());
    while (!g->notes.empty()) graph::remove_note(g, g->notes.back());
    // The previous case's editor may still point at an item removed just above; the pointers must
    // go before the next frame uses them.
    clear_item_references(state());
    // With nodes selected, "create-comment" would frame them at once, as in the first test,
    // instead of waiting for a drag.
    state()->selection.selected.clear();
    command(c.command);
    frame();
    ASSERT_TRUE(state()->creating);
    const Vec2i at = screen_of({100, 100});
    move_to(at);
    if (c.escape) {
      h.tap(qui::Key::Escape);
      frame();
      EXPECT_FALSE(state()->creating);
      // A click after Escape must find the mode ended: the counts below stay at zero.
      click_at(at);
    } else {
      press_at(at);
      const Vec2i end{at[0] + c.drag[0], at[1] + c.drag[1]};
      move_to(end);
      release_at(end);
      EXPECT_FALSE(state()->creating);
    }
    frame();
    ASSERT_EQ(g->groups.size(), c.groups);
    ASSERT_EQ(g->notes.size(), c.notes);
    if (c.groups == 1) {
      EXPECT_EQ(g->groups[0]->pos, (Pos{100, 100}));
      EXPECT_EQ(g->groups[0]->size, c.size);
      EXPECT_TRUE(window_open("#set_group_comment"));
    }
    if (c.notes == 1) {
      EXPECT_EQ(g->notes[0]->pos, (Pos{100, 100}));
      EXPECT_EQ(g->notes[0]->size, c.size);
      // Both note cases expect this name, though the first one's note existed before the second
      // ran: removed notes don't push the number up.
      EXPECT_EQ(g->notes[0]->text, "Note 1");
      EXPECT_EQ(state()->edited_note, g->notes[0]);
      EXPECT_TRUE(window_open("Edit Note"));
    }
  }
}

TEST_F(Graph_Annotations, ACommittedCommentLosesItsOuterBlanks) {
  graph::Group* group = graph::add_group_with_comment(g, "  two words  ");
  group->pos = {100, 100};
  frame();
  // Opens the editor through the state directly, without the create mode.
  state()->edited_item = group;
  state()->focus_edit_text = true;
  frame();
  ASSERT_TRUE(window_open("#set_group_comment"));
  // The editor shows the comment untouched; the blanks go only when Return commits it.
  EXPECT_EQ(state()->edit_text, "  two words  ");
  h.tap(qui::Key::Return);
  frames(2);
  EXPECT_EQ(group->comment, "two words");
}

TEST_F(Graph_Annotations, ThePreviewIsAtMost400WideAndFlipsNearTheTop) {
  // Long enough to run into the width limit, on a group whose top at y = 10 leaves no room for a
  // window above it.
  graph::Group* wide = graph::add_group_with_comment(g, std::string(200, 'w'));
  wide->pos = {0, 10};
  wide->size = {600, 100};
  graph::Group* low = graph::add_group_with_comment(g, "short");
  low->pos = {100, 300};
  low->size = {200, 100};
  frame();
  struct Case {
    const char* what;
    graph::Group* group;
    bool below;
  };
  for (const Case& c : {Case{"near the top", wide, true}, Case{"with room above", low, false}}) {
    SCOPED_TRACE(c.what);
    const Rect r = rect_of(c.group);
    // Five pixels under the group's top edge, within its title bar.
    move_to({r.x + r.w / 2, r.y + 5});
    frames(3);  // the window learns its height
    EXPECT_EQ(state()->previewed_group, c.group);
    const qui::Window* w = graph_window("#group_comment");
    ASSERT_NE(w, nullptr);
    EXPECT_LE(w->rect.w, 400);
    EXPECT_GT(w->rect.h, 0);
    if (c.below) {
      EXPECT_GT(w->rect.w, 300) << "a long comment takes a wide window";
      EXPECT_GT(w->rect.y, r.y) << "flipped below the title bar";
    } else {
      EXPECT_LT(w->rect.w, 300) << "a short comment fits its text";
      EXPECT_LE(w->rect.y + w->rect.h, r.y) << "above the group";
    }
  }
  // An empty comment shows none.
  low->comment.clear();
  // The pointer still rests on the low group, the loop's last case, so only the emptied comment
  // can end the preview.
  frames(2);
  EXPECT_EQ(state()->previewed_group, nullptr);
}

TEST_F(Graph_Annotations, DeletingANoteClosesItsEditor) {
  graph::Note* note = graph::add_note(g, "hello");
  note->pos = {100, 100};
  frame();
  state()->edited_note = note;
  state()->open_note_editor = true;
  frame();
  ASSERT_TRUE(window_open("Edit Note"));
  // The delete command works on the selection, so the note has to be selected while its editor is
  // open.
  qui_selection::select(&state()->selection, graph::Entity_Ptr(note));
  command("delete");
  frames(2);
  EXPECT_TRUE(g->notes.empty());
  EXPECT_FALSE(window_open("Edit Note"));
}

}  // namespace
}  // namespace graph_test
