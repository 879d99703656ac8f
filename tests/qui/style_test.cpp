/*
 * Pins down the style layer: the built-in values, how a unit becomes pixels, how pushed overrides
 * unwind, and where aligned text puts its pen. The first three tests work on a default style, two
 * of them inside a bare Context, while the last uses the fixture's context with loaded fonts.
 */
#include "ui_fixture.h"

namespace ui_test {
namespace {

TEST(Style, BuiltInValues) {
  Style s = default_style();
  EXPECT_EQ(s.scale, 1.0);
  EXPECT_EQ(s.line_height, 1.4);
  EXPECT_EQ(s.size(Size_Id::Height), 22);
  EXPECT_EQ(s.size(Size_Id::Tool_Button_Size), 36);
  EXPECT_EQ(s.size(Size_Id::Param_Width2), 0);
  EXPECT_EQ(s.color(Color_Id::Text), (Color{255, 255, 255, 190}));
  EXPECT_EQ(s.color(Color_Id::Locked), (Color{137, 146, 151, 77}));
  EXPECT_EQ(s.color(Color_Id::Node_Export), (Color{142, 159, 253, 255}));
  EXPECT_EQ(s.color(Color_Id::Pin_Color), (Color{0, 0, 0, 0}));
  EXPECT_EQ(s.font_sizes, (std::array<int, 11>{12, 12, 14, 14, 11, 11, 18, 18, 24, 24, 12}));
  for (auto* f : s.fonts) EXPECT_EQ(f, nullptr);
  EXPECT_EQ(font_file_name(Font_Id::Font_Huge_Bold), "Roboto-Bold.ttf");
  EXPECT_EQ(font_file_name(Font_Id::Font_Mono), "RobotoMono-Medium.ttf");
  EXPECT_EQ(font_file_name(Font_Id::Font2), "Roboto-Medium.ttf");
}

TEST(Style, ResolveUnit) {
  auto ctx = std::make_unique<Context>();
  ctx->style = default_style();
  struct Case {
    double scale;
    Unit unit;
    int32_t px;
  };
  // Positive units are multiplied by the scale and rounded with halves going up: 5 * 1.5 = 7.5
  // gives 8, and 3 * 1.5 = 4.5 gives 5, which rounding to even would make 4. A nonzero unit never
  // vanishes, so 0.4 gives 1. Negative units are pixels that ignore the scale: -7 stays 7 at 2.5.
  const Case cases[] = {
      {0.4, 1, 1},   {1.0, -7, 7},     {2.5, -7, 7}, {1.0, Size_Id::Height, 22},
      {1.5, 5, 8},   {1.5, 3, 5},      {1.0, 0, 0},  {1.0, Unit{}, 0},
      {1.0, 30, 30},
  };
  for (const Case& k : cases) {
    ctx->style.scale = k.scale;
    EXPECT_EQ(resolve_unit(ctx.get(), k.unit), k.px) << k.scale << " " << k.unit.value;
  }
}

TEST(Style, PushesRestoreInReverseOrder) {
  auto ctx = std::make_unique<Context>();
  ctx->style = default_style();
  // A size can be pushed as another size's id; the push returns the resolved pixels, here 26. The
  // pops then step back from 40 to 26 to 22.
  EXPECT_EQ(push_size(ctx.get(), Size_Id::Height, Size_Id::Menu_Item_Height), 26);
  push_size(ctx.get(), Size_Id::Height, 40);
  push_color(ctx.get(), Color_Id::Text, {1, 2, 3, 4});
  EXPECT_EQ(ctx->style.size(Size_Id::Height), 40);
  pop_size(ctx.get());
  EXPECT_EQ(ctx->style.size(Size_Id::Height), 26);
  pop_size(ctx.get());
  EXPECT_EQ(ctx->style.size(Size_Id::Height), 22);
  pop_color(ctx.get());
  EXPECT_EQ(ctx->style.color(Color_Id::Text), (Color{255, 255, 255, 190}));
}

TEST_F(Ui, AlignTextPlacesThePenOnTheBaseline) {
  load_fonts();
  qr::Font* font = ctx->style.font(Font_Id::Font);
  const float w = qr::measure_text_width(font, "Label");
  const Rect r{100, 50, 200, 22};
  // Line box 12 * 1.4 = 16.8 -> 16; baseline 0.8 of it -> 13.
  const int32_t y = 50 + (22 - 16) / 2 + 13;
  struct Case {
    Widget_Opts opts;
    int32_t x;
  };
  // Left and right alignment keep 8 pixels of padding, while centring works from the middle, 100 +
  // 200 / 2 = 200, without any. With both flags set, centring wins.
  const Case cases[] = {
      {{}, 108},
      {{Widget_Opt::Text_Align_Right}, 100 + 200 - int32_t(w) - 8},
      {{Widget_Opt::Text_Align_Center}, 200 - int32_t(w / 2)},
      {{Widget_Opt::Text_Align_Center, Widget_Opt::Text_Align_Right}, 200 - int32_t(w / 2)},
  };
  for (const Case& k : cases) EXPECT_EQ(align_text(ctx.get(), r, "Label", 0, Font_Id::Font, k.opts), (Vec2i{k.x, y}));
}

}  // namespace
}  // namespace ui_test
