// The hooks the panel sections call at their start, over the default tree
// laid out in a 1000 x 600 main area.
#include "flamelux2/layouts.h"

#include <gtest/gtest.h>

#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
namespace pt = qui_panel_tree;

struct Sections : testing::Test {
  ui_harness::Harness h;

  void SetUp() override {
    ui_set_default_layout();
    fullscreen_panel = FULLSCREEN_NONE;
  }
  void TearDown() override { fullscreen_panel = FULLSCREEN_NONE; }

  // One frame: the tree is laid out, then each section calls its hooks with
  // the tree, or alone when it is full screen. `command` is performed first.
  void frame(bool command, std::function<void()> after = {}) {
    h.frame([&] {
      if (command) qui::perform_shortcut(h.ctx, "toggle-fullscreen-under-mouse");
      qui::push_layout(h.ctx, {0, 0, 1000, 600}, {0, 0});
      const struct {
        std::string_view name;
        int number;
      } sections[] = {{"graph", FULLSCREEN_GRAPH},
                      {"parameters", FULLSCREEN_NODE_DETAILS},
                      {"viewport", FULLSCREEN_VIEWPORT},
                      {"timeline", FULLSCREEN_TIMELINE}};
      if (fullscreen_panel == FULLSCREEN_NONE) {
        pt::begin_panel_tree_frame(&panel_tree);
        pt::process_node(h.ctx, &panel_tree, panel_tree.root);
        for (const auto& s : sections) {
          panel_leaf(h.ctx, &panel_tree, s.name);
          panel_fullscreen_toggle(h.ctx, s.number);
          cells.push_back(qui::layout_next(h.ctx));
        }
      } else {
        for (const auto& s : sections)
          if (s.number == fullscreen_panel) {
            EXPECT_EQ(panel_leaf(h.ctx, nullptr, s.name), 0);
            panel_fullscreen_toggle(h.ctx, s.number);
            cells.push_back(qui::layout_next(h.ctx));
          }
      }
      if (after) after();
      qui::drop_layout(h.ctx);
    });
  }
  std::vector<qui::Rect> cells;  // what each section received, in order
};

TEST_F(Sections, EachSectionReceivesItsLeaf) {
  frame(false);
  ASSERT_EQ(cells.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(cells[i], panel_tree.rects.at(panel_tree.handles.at(
                            std::array{pt::GRAPH_ID, pt::PARAMETERS_ID, pt::VIEWPORT_ID, pt::TIMELINE_ID}[i])));
  EXPECT_EQ(cells[0].x, 500);
  EXPECT_EQ(cells[3].y, 300);

  // A section missing from the tree gets an empty cell and no leaf.
  h.frame([&] {
    qui::push_layout(h.ctx, {0, 0, 1000, 600}, {0, 0});
    EXPECT_EQ(panel_leaf(h.ctx, &panel_tree, "profiler"), 0);
    EXPECT_EQ(qui::layout_next(h.ctx), (qui::Rect{}));
    qui::drop_layout(h.ctx);
  });

  const pt::Handle graph = panel_tree.handles.at(pt::GRAPH_ID);
  panel_drag(&panel_tree, graph, false);
  EXPECT_EQ(panel_tree.dragged, 0);
  panel_drag(nullptr, graph, true);
  panel_drag(&panel_tree, graph, true);
  EXPECT_EQ(panel_tree.dragged, graph);
}

TEST_F(Sections, FullScreenUnderTheMouse) {
  struct Row {
    const char* what;
    qui::Vec2i mouse;
    int before;
    int after;
    bool left_pending;  // the command is still waiting to be taken
  } rows[] = {
      {"over the graph", {700, 100}, FULLSCREEN_NONE, FULLSCREEN_GRAPH, false},
      {"over the timeline", {100, 500}, FULLSCREEN_NONE, FULLSCREEN_TIMELINE, false},
      {"over no section", {1100, 650}, FULLSCREEN_NONE, FULLSCREEN_NONE, true},
      {"viewport full screen, mouse anywhere", {1100, 650}, FULLSCREEN_VIEWPORT, FULLSCREEN_NONE, false},
      {"graph full screen, mouse over it", {700, 100}, FULLSCREEN_GRAPH, FULLSCREEN_NONE, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fullscreen_panel = r.before;
    h.move(r.mouse);
    frame(false);
    bool pending = false;
    frame(true, [&] { pending = h.ctx->io.shortcuts.performed.contains("toggle-fullscreen-under-mouse"); });
    EXPECT_EQ(fullscreen_panel, r.after);
    EXPECT_EQ(pending, r.left_pending);
    h.ctx->io.shortcuts.performed.clear();
  }
  // Without the command nothing changes.
  fullscreen_panel = FULLSCREEN_NONE;
  h.move({700, 100});
  frame(false);
  EXPECT_EQ(fullscreen_panel, FULLSCREEN_NONE);
}

// Ctrl+Space pressed again and again within one slow frame: once a press,
// so an even number of presses ends where it began.
TEST_F(Sections, FullScreenUnderTheMouseTogglesOnceAPress) {
  qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  struct Row {
    int before;
    int presses;
    int after;
  } rows[] = {
      {FULLSCREEN_NONE, 1, FULLSCREEN_GRAPH}, {FULLSCREEN_NONE, 2, FULLSCREEN_NONE},
      {FULLSCREEN_NONE, 3, FULLSCREEN_GRAPH}, {FULLSCREEN_GRAPH, 1, FULLSCREEN_NONE},
      {FULLSCREEN_GRAPH, 2, FULLSCREEN_GRAPH},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.before << " " << r.presses);
    fullscreen_panel = r.before;
    h.move({700, 100});
    frame(false);
    h.key_down(qui::Key::Left_Ctrl);
    for (int i = 0; i < r.presses; ++i) h.tap(qui::Key::Space);
    h.key_up(qui::Key::Left_Ctrl);
    frame(false);
    EXPECT_EQ(fullscreen_panel, r.after);
    EXPECT_FALSE(h.ctx->io.shortcuts.performed.contains("toggle-fullscreen-under-mouse"));
  }
}

}  // namespace
