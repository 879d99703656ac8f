// Selection sets driven through scripted frames: clicks, boxes, the purge of
// items not drawn, and the drag state.
#include <gtest/gtest.h>

#include <set>

#include "qui/selection/selection.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using namespace qui_selection;
using ui_harness::Harness;
using M = Modifier_Key;

// Items 0 to 3 stacked 20 pixels apart, each its own widget.
constexpr Rect item_rect(int k) { return {0, 20 * k, 100, 20}; }
constexpr Vec2i centre_of(int k) { return {50, 20 * k + 10}; }

struct List : testing::Test {
  Harness h;
  Selection<int> s;
  std::vector<int> drawn = {0, 1, 2, 3};
  Vec2i followed{};  // how far the dragged items moved, as a list moves them

  // One frame of the list: the items, then the purge and the drag state.
  void frame() {
    h.frame([&] {
      begin_items(h.ctx, &s);
      for (int k : drawn) {
        const uint64_t id = 1000 + uint64_t(k);
        update_widget_interaction(h.ctx, id, item_rect(k), {});
        h.ctx->last_id = id;
        h.ctx->last_rect = item_rect(k);
        update_item(h.ctx, &s, k);
      }
      purge_untouched_items(&s);
      if (s.dragging) {
        const Vec2i d = drag_delta(h.ctx, s);
        followed = {followed[0] + d[0], followed[1] + d[1]};
      }
      update_drag_state(h.ctx, &s);
    });
  }
  void hold(Modifier_Keys mods) {
    for (M m : {M::Ctrl, M::Shift, M::Alt}) {
      const Key key = m == M::Ctrl ? Key::Left_Ctrl : m == M::Shift ? Key::Left_Shift : Key::Left_Alt;
      if (mods.has(m) && !h.ctx->io.modifiers.has(m)) h.key_down(key);
      if (!mods.has(m) && h.ctx->io.modifiers.has(m)) h.key_up(key);
    }
    frame();
  }
  void click(int k, Mouse_Button button = Mouse_Button::Left) {
    h.move(centre_of(k));
    frame();
    frame();  // an earlier widget takes the hover from a later one in its second frame
    h.press(button);
    frame();
    h.release(button);
    frame();
  }
  std::set<int> selected() const { return {s.selected.begin(), s.selected.end()}; }
};

TEST_F(List, Clicks) {
  struct Step {
    Modifier_Keys mods;
    Mouse_Button button;
    int item;
    std::set<int> expected;
  };
  const Step steps[] = {
      {{}, Mouse_Button::Left, 1, {1}},
      {{M::Ctrl}, Mouse_Button::Left, 1, {}},          // Ctrl toggles off
      {{M::Ctrl}, Mouse_Button::Left, 1, {1}},
      {{M::Ctrl}, Mouse_Button::Left, 2, {1, 2}},      // Ctrl adds
      {{}, Mouse_Button::Left, 2, {1, 2}},             // a click on a selected item keeps the others
      {{}, Mouse_Button::Right, 0, {0}},               // a right click selects alone too
      {{M::Ctrl, M::Shift}, Mouse_Button::Left, 3, {3}},  // Ctrl+Shift acts as a plain click
      {{M::Shift}, Mouse_Button::Left, 1, {1}},
  };
  for (const Step& step : steps) {
    hold(step.mods);
    click(step.item, step.button);
    EXPECT_EQ(selected(), step.expected) << "item " << step.item;
  }
}

TEST_F(List, BoxSelectsWhatItTouchesOrTogglesWithCtrl) {
  // Without Ctrl: C (2) was selected; a box over A (0) and B (1) gives A and
  // B from its first frame. The box's bottom edge meets C's top: no overlap.
  select(&s, 2);
  s.box = {10, 5, 20, 35};
  s.box_active = true;
  frame();
  EXPECT_EQ(selected(), (std::set<int>{0, 1}));
  s.box_active = false;
  frame();
  EXPECT_EQ(selected(), (std::set<int>{0, 1}));

  // With Ctrl at the start, C and A selected: touching A and B gives B and C.
  s.selected = {0, 2};
  hold({M::Ctrl});
  s.box_active = true;
  frame();
  EXPECT_EQ(selected(), (std::set<int>{1, 2}));
  hold({});  // releasing Ctrl during the drag keeps the start's selection as the base
  EXPECT_EQ(selected(), (std::set<int>{1, 2}));
}

TEST_F(List, ItemsNotDrawnLeaveTheSelection) {
  s.selected = {0, 1, 3};
  drawn = {0, 2, 3};
  frame();
  EXPECT_EQ(selected(), (std::set<int>{0, 3}));
}

TEST_F(List, DraggingFollowsAClickOnceTheDragProtectionEnds) {
  h.move(centre_of(1));
  frame();
  h.press();
  frame();
  EXPECT_TRUE(s.changed);
  EXPECT_FALSE(s.dragging);  // still within the drag protection
  h.move({centre_of(1)[0] + 10, centre_of(1)[1]});
  frame();
  EXPECT_TRUE(s.dragging);
  h.release();
  frame();
  EXPECT_FALSE(s.changed);
  EXPECT_FALSE(s.dragging);
}

// Dragged items stay under the pointer from the press on: the movement the
// drag protection held back is made up on the first frame of the drag, even
// when that frame is the release.
TEST_F(List, DraggedItemsFollowThePointerFromThePress) {
  struct Case {
    const char* what;
    int item;
    std::vector<Vec2i> path;  // the pointer from the press, one frame each
  };
  const Case cases[] = {
      {"one step past the protection", 0, {{12, 0}}},
      {"creeping out of the protection", 1, {{2, 1}, {4, -2}, {5, -3}, {9, -7}, {30, -20}}},
      {"out and back past the press", 2, {{10, 0}, {-25, 6}}},
  };
  for (const Case& c : cases) {
    followed = {0, 0};
    const Vec2i press = centre_of(c.item);
    h.move(press);
    frame();
    frame();
    h.press();
    frame();
    for (const Vec2i p : c.path) {
      h.move({press[0] + p[0], press[1] + p[1]});
      frame();
    }
    EXPECT_TRUE(s.dragging) << c.what;
    h.release();
    frame();
    EXPECT_FALSE(s.dragging) << c.what;
    EXPECT_EQ(followed, c.path.back()) << c.what;
  }
}

TEST(EntitySelection, KindAndReferenceBothCount) {
  graph::Node node;
  Entity_Selection s;
  // The same address as a node and as a group are two items.
  select(&s, graph::Entity_Ptr(&node));
  select(&s, graph::Entity_Ptr(reinterpret_cast<graph::Group*>(&node)));
  select(&s, graph::Entity_Ptr(&node));
  const std::vector<graph::Entity_Ptr> items = get_selected_items(s);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(items[0].tag, items[1].tag);
  deselect(&s, graph::Entity_Ptr(&node));
  ASSERT_EQ(get_selected_items(s).size(), 1u);
  EXPECT_EQ(get_selected_items(s)[0].tag, 2u);
  delete_selection(&s);
  EXPECT_TRUE(s.selected.empty());
}

}  // namespace
