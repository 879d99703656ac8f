// Value graphs, line graphs and the activity indicator.
#include <gtest/gtest.h>

#include "qui/layout.h"
#include "qui/plots.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::FRect;
using ui_harness::Harness;
namespace qr = qui_renderer;

// Draws a widget in a 200 by 100 area at the origin, so expected positions follow from simple
// numbers. ui runs inside the frame, after the row is set up and before the layout is dropped.
struct Plot : testing::Test {
  Harness h;
  void draw(const std::function<void()>& ui) {
    h.frame([&] {
      push_layout(h.ctx, {0, 0, 200, 100}, {0, 0});
      const Unit w[] = {Unit(-200)}, ht[] = {Unit(-100)};
      layout_row(h.ctx, w, ht, true);
      ui();
      drop_layout(h.ctx);
    });
  }
};

// The marker runs from -1 to 1 both ways, up being positive: x = (mx + 1) / 2 * 200 and y = (1 -
// my) / 2 * 100. So {0, 0} gives 100 and 50, and {-1, 1} the top left corner. The horizontal dash
// comes first.
TEST_F(Plot, CrosshairFollowsTheMarker) {
  struct Case {
    double mx, my;
    FRect horizontal, vertical;  // from a point, by a vector
  };
  const Case cases[] = {
      {0, 0, {1, 50, 199, 0}, {100, 0, 0, 100}},
      {-1, 1, {1, 0, 199, 0}, {0, 0, 0, 100}},
  };
  for (const Case& c : cases) {
    draw([&] { plot_graph(h.ctx, {}, c.mx, c.my); });
    const auto dashes = h.of_kind(qr::Prim_Kind::Dashed_Line);
    ASSERT_EQ(dashes.size(), 2u);
    EXPECT_EQ(dashes[0].rect, c.horizontal) << c.mx;
    EXPECT_EQ(dashes[1].rect, c.vertical) << c.mx;
    EXPECT_EQ(dashes[0].color, h.ctx->style.color(Color_Id::Dimmer));
    EXPECT_EQ(dashes[0].clip, (FRect{0, 0, 200, 100}));
  }
}

// Three values over 200 pixels lie 100 apart and need two lines. Value 0 is at y = 50 and value 1
// at y = 0, so the first line goes by {100, -50}.
TEST_F(Plot, LineGraphJoinsEvenlySpreadValues) {
  const double values[] = {0, 1, 0};
  draw([&] { line_graph_1d(h.ctx, values, 0, 0); });
  const auto lines = h.of_kind(qr::Prim_Kind::Line_AA);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rect, (FRect{0, 50, 100, -50}));  // from a point, by a vector
  EXPECT_EQ(lines[1].rect, (FRect{100, 0, 100, 50}));
  EXPECT_EQ(lines[0].color, h.ctx->style.color(Color_Id::Text));
  EXPECT_EQ(h.of_kind(qr::Prim_Kind::Rect_Rounded).size(), 1u);  // the background
}

// A line needs two ends, so no values or one draw none, but the two dashes of the crosshair
// remain.
TEST_F(Plot, FewerThanTwoValuesDrawNoLine) {
  for (size_t n : {0u, 1u}) {
    const double values[] = {0.5};
    draw([&] { line_graph_1d(h.ctx, std::span<const double>(values, n), 0, 0); });
    EXPECT_TRUE(h.of_kind(qr::Prim_Kind::Line_AA).empty());
    EXPECT_EQ(h.of_kind(qr::Prim_Kind::Dashed_Line).size(), 2u);
  }
}

TEST_F(Plot, LoadingDotsLightOneDotAtATime) {
  // The width of 10 tells the dots from the label's glyphs below, and is also the step from one
  // dot to the next.
  h.add_icon("animation_curve_point", Icon_Scale::x100, {10, 10});
  const Color text = h.ctx->style.color(Color_Id::Text), dim = h.ctx->style.color(Color_Id::Dimmer);
  struct Case {
    double time;
    std::array<Color, 3> dots;
  };
  // The third dot is lit at 1.0 and changing at 1.1; by 1.2 the light is back on the first.
  const Case cases[] = {
      {1.0, {dim, dim, text}},
      {1.1, {dim, dim, Color{255, 255, 255, 119}}},
      {1.2, {text, dim, dim}},
  };
  for (const Case& c : cases) {
    h.frame(
        [&] {
          push_layout(h.ctx, {0, 0, 200, 100}, {0, 0});
          loading_dots(h.ctx, "Loading");
          drop_layout(h.ctx);
        },
        c.time);
    std::vector<ui_harness::Record> dots;  // the glyphs of the label are textured too
    for (const auto& r : h.of_kind(qr::Prim_Kind::Rect_Textured))
      if (r.rect.w == 10) dots.push_back(r);
    ASSERT_EQ(dots.size(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(dots[i].color, c.dots[i]) << c.time << " dot " << i;
    EXPECT_EQ(dots[1].rect.x - dots[0].rect.x, 10);
    ASSERT_NE(h.text("Loading"), nullptr);
  }
}

// Indices run on through the sections: the first has three items, so Keys, second in the next one,
// is 3 + 1 = 4.
TEST_F(Plot, SectionListSelectsOnThePressAcrossSections) {
  const Section_Item first[] = {{"General", "settings"}, {"Viewport", "Viewport"}, {"Graph", "graph"}};
  const Section_Item second[] = {{"Export", "export"}, {"Keys", "keys"}};
  const Section sections[] = {first, second};
  Section_List_Result r;
  auto list = [&] {
    h.frame([&] {
      push_layout(h.ctx, {0, 0, 200, 400}, {0, 0});
      r = section_list(h.ctx, sections);
      drop_layout(h.ctx);
    });
  };
  list();
  EXPECT_EQ(r.selected, 0);
  const auto* keys = h.text("Keys");
  ASSERT_NE(keys, nullptr);
  // The position comes from the frame just drawn. One frame with the pointer there lets the list
  // see the hover before the press.
  h.move({int32_t(keys->pen.x) + 2, int32_t(keys->pen.y) - 3});
  list();
  h.press();
  list();
  EXPECT_EQ(r.selected, 4);
  EXPECT_TRUE(r.result.has(Widget_Result_Flag::Submit));
  EXPECT_TRUE(r.result.has(Widget_Result_Flag::Change));
  h.release();
  list();
  EXPECT_EQ(r.selected, 4);  // kept between frames
  EXPECT_FALSE(r.result.has(Widget_Result_Flag::Change));
  const Color selected = h.ctx->style.color(Color_Id::Widget_Selected);
  EXPECT_FALSE(h.with_color(selected).empty());
}

}  // namespace
