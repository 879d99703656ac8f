// Section headers: cells, grip and icons, and the search field's life.
#include "qui/section.h"

#include <gtest/gtest.h>

#include <string>

#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::Harness;

constexpr Rect AREA{100, 50, 400, 300};

struct Sections : testing::Test {
  Harness h;
  std::string search;
  Section_Result last;
  Rect title_cell, content;
  uint64_t box_id = 0;

  // One frame: the section over AREA, then the caller's two cells.
  void frame(std::string* search_text, std::span<const Section_Icon> icons = {}, bool perform = false) {
    h.frame([&] {
      push_layout(h.ctx, AREA, {0, 0});
      if (perform) perform_shortcut(h.ctx, "search-section");
      last = begin_section(h.ctx, "Graph", search_text, icons);
      title_cell = layout_next(h.ctx);
      content = layout_next(h.ctx);
      if (search_text) box_id = get_id_of_value(h.ctx, uint64_t(reinterpret_cast<uintptr_t>(search_text)));
      pop_id(h.ctx);
      drop_layout(h.ctx);
    });
  }
};

TEST_F(Sections, CellsAfterTheHeader) {
  frame(nullptr);
  const int32_t d = h.ctx->style.size(Size_Id::Divider);
  // Columns 18, the title and 4; no spacing between them.
  EXPECT_EQ(title_cell, (Rect{AREA.x + 18, AREA.y, AREA.w - 22, 24}));
  EXPECT_EQ(content, (Rect{AREA.x, AREA.y + 24 + d, AREA.w, AREA.h - 24 - d}));
  EXPECT_TRUE(last.result.empty());
  EXPECT_EQ(last.index, 0);
  // The search field's closed magnifier takes 20 pixels from the title.
  frame(&search);
  EXPECT_EQ(title_cell.w, AREA.w - 42);
}

TEST_F(Sections, GripAndIcons) {
  const Section_Icon icons[] = {{"add", "Add"}, {"settings", ""}, {"close", "Close"}};
  frame(nullptr, icons);
  // The header row: 18 | title | 20 | 20 | 20 | 4.
  const int32_t right = AREA.x + AREA.w - 4;
  const Vec2i second_icon{right - 60 + 25, AREA.y + 12};
  h.move({AREA.x + 9, AREA.y + 12});
  frame(nullptr, icons);
  h.press();
  frame(nullptr, icons);
  EXPECT_TRUE(last.result.has(Widget_Result_Flag::Submit));
  EXPECT_EQ(last.index, -1);
  h.release();
  frame(nullptr, icons);
  h.move(second_icon);
  frame(nullptr, icons);
  h.click();
  frame(nullptr, icons);
  EXPECT_TRUE(last.result.has(Widget_Result_Flag::Submit));
  EXPECT_EQ(last.index, 1);
}

TEST_F(Sections, SearchOpensByCommandWithFocusAndClosesWhenLeftEmpty) {
  frame(&search);
  frame(&search, {}, true);
  EXPECT_EQ(h.ctx->active_id, box_id);
  EXPECT_EQ(title_cell.w, AREA.w - 18 - 172 - 4);
  // Clicking elsewhere with the field empty closes it on the next frame.
  h.move({AREA.x + 200, AREA.y + 150});
  h.click();
  frame(&search);
  frame(&search);
  EXPECT_NE(h.ctx->active_id, box_id);
  EXPECT_EQ(title_cell.w, AREA.w - 42);
  // A field holding text stays open without the focus.
  frame(&search, {}, true);
  h.type("smoke");
  frame(&search);
  h.click();
  frame(&search);
  frame(&search);
  frame(&search);
  EXPECT_EQ(search, "smoke");
  EXPECT_NE(h.ctx->active_id, box_id);
  EXPECT_EQ(title_cell.w, AREA.w - 18 - 172 - 4);
}

TEST_F(Sections, MagnifierOpensTheSearchWithFocus) {
  frame(&search);
  // The magnifier sits in the 20 pixels before the right margin.
  h.move({AREA.x + AREA.w - 4 - 10, AREA.y + 12});
  frame(&search);
  h.press();
  frame(&search);
  h.release();
  frame(&search);
  EXPECT_EQ(h.ctx->active_id, box_id);
  frame(&search);
  EXPECT_EQ(h.ctx->active_id, box_id);
  EXPECT_EQ(title_cell.w, AREA.w - 18 - 172 - 4);
}

}  // namespace
