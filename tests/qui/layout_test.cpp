// Style scaling and font reload, text placement, and the layout.
#include <gtest/gtest.h>

#include "qui/layout.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::Harness;

// Scales do not multiply up: the height of 22 gives 33 at 1.5 even after a scale of 2.0, where
// compounding would give 66. At 0.5 the 1 px divider stays 1 px and does not vanish.
TEST(Scale, SetUiScaleRescalesFromTheDefaultStyle) {
  struct Case {
    double scale;
    int32_t height, divider, param_width2, window_resize;
    int font;
  };
  for (const Case& c : {Case{1.5, 33, 2, 1, 6, 18}, Case{0.5, 11, 1, 1, 2, 6}}) {
    Harness h;
    set_ui_scale(h.ctx, 2.0);
    set_ui_scale(h.ctx, c.scale);  // always from the default style
    Style& s = h.ctx->style;
    EXPECT_EQ(s.scale, c.scale);
    EXPECT_EQ(s.size(Size_Id::Height), c.height);
    EXPECT_EQ(s.size(Size_Id::Divider), c.divider);
    EXPECT_EQ(s.size(Size_Id::Param_Width2), c.param_width2);
    EXPECT_EQ(s.size(Size_Id::Window_Resize_Size), c.window_resize);
    EXPECT_EQ(s.font_sizes[size_t(Font_Id::Font)], c.font);
  }
}

TEST(Scale, NextFrameReloadsJustTheChangedFonts) {
  Harness h;
  Style& s = h.ctx->style;
  // A copy of the font pointers, not a reference, so it still shows the old ones after the reload.
  const auto before = s.fonts;
  s.font_sizes[size_t(Font_Id::Font_Huge)] = 30;
  h.frame([] {});
  for (size_t i = 0; i < before.size(); i++) {
    if (i == size_t(Font_Id::Font_Huge)) {
      // A reload puts a new font object in place, so a font pointer held across frames can go
      // stale when its size changes.
      EXPECT_NE(s.fonts[i], before[i]);
      EXPECT_EQ(s.fonts[i]->character_height, 30);
    } else {
      EXPECT_EQ(s.fonts[i], before[i]) << i;
    }
  }
  set_ui_scale(h.ctx, 1.5);
  h.frame([] {});
  EXPECT_EQ(s.font(Font_Id::Font)->character_height, 18);
  EXPECT_EQ(s.font(Font_Id::Font_Mono)->character_height, 18);
}

TEST(Scale, FontThatFailsToReloadIsKept) {
  Harness h;
  Style& s = h.ctx->style;
  qui_renderer::Font* font = s.font(Font_Id::Font);
  font->file_memory.assign(16, 0);  // the face can no longer be opened
  font->name = "broken.ttf";
  s.font_sizes[size_t(Font_Id::Font)] = 13;
  // Two frames, so the font has to survive both the failed attempt and the frame after it. The
  // failed size is recorded below next to the font that stays in use.
  h.frame([] {});
  h.frame([] {});
  EXPECT_EQ(s.font(Font_Id::Font), font);
  EXPECT_EQ(h.ctx->failed_font_sizes[size_t(Font_Id::Font)], 13);
}

TEST(Style, PopOfAnEmptyStackIsFatal) {
  Harness h;
  // The second argument is matched against the error output, so the message has to name the
  // function. The statement runs in a child process, which leaves this harness usable for the next
  // one.
  EXPECT_DEATH(pop_size(h.ctx), "pop_size");
  EXPECT_DEATH(pop_color(h.ctx), "pop_color");
  EXPECT_DEATH(pop_font(h.ctx), "pop_font");
}

TEST(Style, AlignTextBaselineAndAlignment) {
  Harness h({.monospace = true});
  const float adv = h.advance();
  ASSERT_GT(adv, 0);
  const int32_t w = int32_t(4 * adv);
  struct Case {
    Widget_Opts opts;
    int32_t x;
  };
  // The text keeps 8 px of padding from the side it is aligned to. When both options are set,
  // centring wins over right alignment.
  const Case cases[] = {
      {{}, 8},
      {{Widget_Opt::Text_Align_Right}, 100 - w - 8},
      {{Widget_Opt::Text_Align_Center}, 50 - w / 2},
      {{Widget_Opt::Text_Align_Center, Widget_Opt::Text_Align_Right}, 50 - w / 2},
  };
  for (const Case& c : cases) {
    const Vec2i pen = align_text(h.ctx, {0, 0, 100, 22}, "abcd", 0, Font_Id::Font, c.opts);
    EXPECT_EQ(pen, (Vec2i{c.x, 16})) << c.opts.bits;
  }
}

// A layout over {0, 0, 400, 300} with the default spacing of 8.
struct Lay {
  Harness h;
  // Declared after the harness because members are initialised in that order and this one reads
  // from it. The destructor's body runs before the harness goes, so the context is still there for
  // drop_layout.
  Context* ctx = h.ctx;
  Lay() { push_layout(ctx, {0, 0, 400, 300}, {0, 0}); }
  ~Lay() { drop_layout(ctx); }
};

TEST(Layout, RowWidthsAndTheRemainder) {
  Lay l;
  const Unit widths[] = {Unit(100), Unit(0), Unit(50)};
  layout_row(l.ctx, widths, {}, true);
  EXPECT_EQ(layout_next(l.ctx), (Rect{0, 0, 100, 22}));
  // A width of 0 takes what the others leave: 400 - 100 - 50 less two gaps of 8 is 234.
  EXPECT_EQ(layout_next(l.ctx), (Rect{108, 0, 234, 22}));
  EXPECT_EQ(layout_next(l.ctx), (Rect{350, 0, 50, 22}));
  EXPECT_EQ(layout_next(l.ctx), (Rect{0, 30, 100, 22}));  // the next row
  const Unit two_zeros[] = {Unit(0), Unit(0)};
  layout_row(l.ctx, two_zeros, {}, true);
  // With several zeros only the last takes the remainder, here 400 less one gap of 8.
  EXPECT_EQ(layout_next(l.ctx).w, 0);
  EXPECT_EQ(layout_next(l.ctx).w, 392);
}

TEST(Layout, HeightsCycle) {
  Lay l;
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(20), Unit(40)};
  layout_row(l.ctx, widths, heights, true);
  // The heights repeat from the first once used up, and each row starts 8 px below the last: 20 +
  // 8 = 28, 28 + 40 + 8 = 76, 76 + 20 + 8 = 104.
  const Rect expect[] = {{0, 0, 400, 20}, {0, 28, 400, 40}, {0, 76, 400, 20}, {0, 104, 400, 40}};
  for (const Rect& r : expect) EXPECT_EQ(layout_next(l.ctx), r);
}

TEST(Layout, CutQueuesAStripAndMovesTheBody) {
  Lay l;
  layout_cut(l.ctx, Cut_Side::Top, 30, Size_Id::Spacing_Y);
  EXPECT_EQ(layout_next(l.ctx), (Rect{0, 0, 400, 30}));
  // The body now starts below the strip and its gap: 30 + 8 = 38.
  EXPECT_EQ(layout_next(l.ctx), (Rect{0, 38, 400, 22}));
}

TEST(Layout, SplitsTakeTheRemainderOrLeaveIt) {
  Lay l;
  const Unit w100[] = {Unit(100)};
  const Unit h100[] = {Unit(100)};
  layout_row(l.ctx, w100, h100, true);
  // Two 1 px gaps leave 98 of the 100 px, or 32 for each column. The last column takes the odd 2
  // px as well, while the rows further down stay at 32 and leave them unused.
  layout_split_columns(l.ctx, 3);
  EXPECT_EQ(layout_next(l.ctx), (Rect{0, 0, 32, 100}));
  EXPECT_EQ(layout_next(l.ctx), (Rect{33, 0, 32, 100}));
  EXPECT_EQ(layout_next(l.ctx), (Rect{66, 0, 34, 100}));
  // Each split pushes a clip rect that the caller has to pop, or it would go on clipping what is
  // drawn next.
  pop_clip_rect(l.ctx);
  layout_split_rows(l.ctx, 3);
  const int32_t y = 108;
  EXPECT_EQ(layout_next(l.ctx), (Rect{0, y, 100, 32}));
  EXPECT_EQ(layout_next(l.ctx), (Rect{0, y + 33, 100, 32}));
  EXPECT_EQ(layout_next(l.ctx), (Rect{0, y + 66, 100, 32}));
  pop_clip_rect(l.ctx);
  // No columns: nothing is queued, yet the clip is pushed for the caller's pop.
  const size_t clips = l.ctx->clip_stack.size();
  layout_split_columns(l.ctx, 0);
  EXPECT_EQ(l.ctx->clip_stack.size(), clips + 1);
  EXPECT_TRUE(current_layout(l.ctx).rect_buf.empty());
  pop_clip_rect(l.ctx);
}

TEST(Layout, AdaptiveGrid) {
  struct Case {
    int32_t body_w;
    Unit min;
    int32_t n;
    std::vector<int32_t> widths;
  };
  // The gaps are not counted when choosing the number of columns: 460 / 150 gives 3, and (460 -
  // 16) / 3 = 148 is then below the minimum. A body too narrow for one column returns 0 but still
  // lays out a full-width cell.
  const Case cases[] = {
      {460, Unit(150), 3, {148, 148, 148}},
      {100, Unit(150), 0, {100}},
      {100, Unit(0), 1, {100}},  // a zero minimum: one full-width column
  };
  for (const Case& c : cases) {
    Harness h;
    push_layout(h.ctx, {0, 0, c.body_w, 300}, {0, 0});
    EXPECT_EQ(layout_adaptive_grid(h.ctx, c.min, Unit(40)), c.n);
    std::vector<int32_t> widths;
    for (size_t i = 0; i < c.widths.size(); i++) widths.push_back(layout_next(h.ctx).w);
    EXPECT_EQ(widths, c.widths) << c.body_w;
    EXPECT_EQ(h.ctx->last_rect.h, 40);
    drop_layout(h.ctx);
  }
}

TEST(Layout, AspectFitAndAnchor) {
  EXPECT_EQ(fit_rect_aspect({0, 0, 200, 100}, Crop_Mode::Fit, 1.0), (Rect{50, 0, 100, 100}));
  // Crop covers the whole area, so the square takes the longer side, 200, and sticks out 50 px
  // above and below.
  EXPECT_EQ(fit_rect_aspect({0, 0, 200, 100}, Crop_Mode::Crop, 1.0), (Rect{0, -50, 200, 200}));
  EXPECT_EQ(anchor_rect({3, 3}, {0, 0, 10, 10}, Anchor::Center, {0, 0}), (Rect{3, 3, 3, 3}));
  // The offset is added after anchoring: 10 - 3 + 1 = 8 and 10 - 3 + 2 = 9, so positive values
  // push past the right and bottom edges.
  EXPECT_EQ(anchor_rect({3, 3}, {0, 0, 10, 10}, Anchor::Bottom_Right, {1, 2}), (Rect{8, 9, 3, 3}));
}

TEST(Layout, QueueHoldsSixteen) {
  Lay l;
  for (int i = 0; i < 17; i++) layout_queue_rect(l.ctx, {i, 0, 1, 1});
  EXPECT_EQ(current_layout(l.ctx).rect_buf.size(), 16u);
  EXPECT_EQ(layout_next(l.ctx).x, 15);  // last in, first out; the 17th was dropped
}

TEST(Layout, FitLabelsAndPopMerge) {
  Harness h({.monospace = true});
  push_layout(h.ctx, {0, 0, 400, 300}, {0, 0});
  // Without padding the column is exactly as wide as its label, so it can be compared with the
  // measured text.
  push_size(h.ctx, Size_Id::Padding_X, 0);
  const std::string_view labels[] = {"Range: "};
  layout_row_fit_labels(h.ctx, labels, false, 0);
  EXPECT_EQ(layout_next(h.ctx).w, qui_renderer::measure_text("Range: ", h.ctx->style.font(Font_Id::Font)));
  pop_size(h.ctx);
  push_layout(h.ctx, {0, 30, 100, 100}, {0, 0});
  const Unit heights[] = {Unit(70)};
  layout_row(h.ctx, {}, heights, true);
  layout_next(h.ctx);
  pop_layout(h.ctx);
  // Popping merges the inner layout into the outer one: it started at y 30 and its row was 70
  // high, so the extent is 100 and the next row starts 8 px lower.
  EXPECT_EQ(current_layout(h.ctx).max[1], 100);
  EXPECT_EQ(current_layout(h.ctx).next_row, 108);
  drop_layout(h.ctx);
}

}  // namespace
