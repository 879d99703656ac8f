// Reorderable lists: dragging an item of four to another slot, the drop
// marker, and moving the array's element.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qui/reorderable/reorderable.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using namespace qui_reorderable;
using ui_harness::Harness;

// Four items of height 20, spaced by the style's Spacing_Y.
struct Reorder : testing::Test {
  Harness h;
  std::vector<std::string> items = {"a", "b", "c", "d"};
  Reorder_Result result;

  int32_t spacing() const { return h.ctx->style.sizes[size_t(Size_Id::Spacing_Y)]; }
  Rect item_rect(int i) const { return {0, 100 + i * (20 + spacing()), 200, 20}; }
  void frame() {
    h.frame([&] {
      begin_reorderable(h.ctx, "#list", {0, 100, 200, 400});
      for (int i = 0; i < int(items.size()); i++) {
        h.ctx->last_rect = item_rect(i);
        reorderable_item(h.ctx);
      }
      result = move_element(h.ctx, items);
    });
  }
  // Drags item `from` to the pointer height y and releases it there.
  void drag(int from, int32_t y) {
    h.move({20, item_rect(from).y + 5});
    frame();
    h.press();
    frame();
    h.move({150, y});  // only the height matters
    frame();
    h.release();
    frame();
  }
};

TEST_F(Reorder, DropsAtTheSlotUnderThePointer) {
  struct Case {
    int from;
    int32_t y_in;  // relative to the top of item `target_item`
    int target_item;
    Reorder_Result expected;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      // below item 2's middle: the slot before item 3
      {0, 15, 2, {true, 0, 3}, {"b", "c", "a", "d"}},
      // its own gap, and the gap just below it: no move
      {0, 5, 0, {}, {"a", "b", "c", "d"}},
      {0, 5, 1, {}, {"a", "b", "c", "d"}},
      // below the last item: after it
      {0, 40, 3, {true, 0, 4}, {"b", "c", "d", "a"}},
      // upwards
      {3, 5, 1, {true, 3, 1}, {"a", "d", "b", "c"}},
  };
  for (const Case& c : cases) {
    items = {"a", "b", "c", "d"};
    drag(c.from, item_rect(c.target_item).y + c.y_in);
    EXPECT_EQ(result, c.expected) << c.from << " to " << c.target_item;
    EXPECT_EQ(items, c.after);
  }
}

TEST_F(Reorder, MarkerShownOnlyWhereADropMovesAndDragEndsOnRelease) {
  const Color accent = h.ctx->style.color(Color_Id::Accent);
  h.move({20, item_rect(0).y + 5});
  frame();
  h.press();
  frame();
  EXPECT_TRUE(h.with_color(accent).empty());  // over its own slot
  h.move({20, item_rect(2).y + 5});  // above item 2's middle: before item 2
  frame();
  const auto marks = h.with_color(accent);
  ASSERT_EQ(marks.size(), 1u);
  const int32_t m = resolve_unit(h.ctx, 2);
  EXPECT_EQ(marks[0].rect, (ui_harness::FRect{0, float(item_rect(2).y - m / 2 - spacing() / 2), 200, float(m)}));
  EXPECT_FALSE(result.moved);  // nothing while the button is held
  h.release();
  frame();
  EXPECT_EQ(result, (Reorder_Result{true, 0, 2}));
  frame();  // the drag is over
  EXPECT_TRUE(h.with_color(accent).empty());
  EXPECT_FALSE(result.moved);
}

TEST(MoveElement, RefusesOutOfRange) {
  std::vector<int> v = {1, 2, 3};
  EXPECT_FALSE(move_element(v, 3, 0));
  EXPECT_FALSE(move_element(v, 0, 4));
  EXPECT_FALSE(move_element(v, -1, 0));
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(move_element(v, 2, 0));
  EXPECT_EQ(v, (std::vector<int>{3, 1, 2}));
}

}  // namespace
