/*
 * Checks the numeric and drawing pieces under the colour picker: RGB and HSV conversion, byte
 * conversion, the markers, and the slider rows for RGBA and HSV. The conversion tests call plain
 * functions, while the others run frames and read the draw records or the value the slider wrote
 * back. In the row tests one fixture lays out label, number and bar cells and computes the bar's
 * position separately, so the two must agree on the cell widths. A press needs an earlier frame
 * with the mouse already over the bar.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qui/colorpicker/colorpicker.h"
#include "qui/layout.h"
#include "qui/widgets.h"
#include "qui/widget_fixture.h"

namespace {

using namespace widget_test;
using namespace qui_colorpicker;
using ui_harness::Record;

// ---------------------------------------------------------------- conversions

struct Hsv_Row {
  Rgb rgb;
  Hsv hsv;
};

TEST(Conversions, KnownColours) {
  // Hues are in turns. {1, 0, 0.5} gives (0 - 0.5) / 6 = -1/12, which wraps to 11/12. Grey and
  // black have no hue and must come out as 0, without dividing by their zero spread.
  const Hsv_Row rows[] = {
      {{1, 0, 0}, {0, 1, 1}},         {{0, 0, 1}, {2.0 / 3, 1, 1}},   {{1, 0, 0.5}, {11.0 / 12, 1, 1}},
      {{0.5, 0.5, 0.5}, {0, 0, 0.5}}, {{0, 0, 0}, {0, 0, 0}},         {{0, 1, 0}, {1.0 / 3, 1, 1}},
  };
  for (const Hsv_Row& r : rows) {
    const auto h = color_gradient::rgb_to_hsv(r.rgb[0], r.rgb[1], r.rgb[2]);
    EXPECT_NEAR(h.h, r.hsv[0], 1e-12) << r.rgb[0] << " " << r.rgb[1] << " " << r.rgb[2];
    EXPECT_NEAR(h.s, r.hsv[1], 1e-12);
    EXPECT_NEAR(h.v, r.hsv[2], 1e-12);
  }
  const auto cyan = color_gradient::hsv_to_rgb(0.5, 1, 1);
  // Hue wraps at whole turns, so 1.5 is the same as 0.5.
  EXPECT_EQ(color_gradient::hsv_to_rgb(1.5, 1, 1), cyan);
  // At saturation 0 the hue has no effect and every component equals the value.
  EXPECT_EQ(color_gradient::hsv_to_rgb(0.37, 0, 0.6), (std::array<double, 3>{0.6, 0.6, 0.6}));
}

TEST(Conversions, RoundTripOverAGrid) {
  for (int r = 0; r < 16; ++r)
    for (int g = 0; g < 16; ++g)
      for (int b = 0; b < 16; ++b) {
        const double c[3] = {r / 15.0, g / 15.0, b / 15.0};
        // Skips the 16 greys of the 4096 grid colours, which carry no hue.
        if (std::max({c[0], c[1], c[2]}) == std::min({c[0], c[1], c[2]})) continue;
        const auto h = color_gradient::rgb_to_hsv(c[0], c[1], c[2]);
        const auto back = color_gradient::hsv_to_rgb(h.h, h.s, h.v);
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(back[size_t(k)], c[k], 1e-12) << r << " " << g << " " << b;
      }
}

TEST(Conversions, BytesTruncateAndClamp) {
  // Scaled by 255 and cut, not rounded: 0.999 gives 254.745 and so 254. NaN needs a case of its
  // own, because converting it to an integer is undefined in C++.
  const std::pair<double, uint8_t> rows[] = {{0.5, 127}, {0.999, 254}, {1.0, 255}, {0, 0},
                                             {1.5, 255}, {-0.1, 0},    {NAN, 0},   {INFINITY, 255}};
  for (const auto& [c, want] : rows) EXPECT_EQ(color_byte(c), want) << c;
}

// ---------------------------------------------------------------- markers

TEST(ColorMarker, RingsByRadius) {
  Ui ui;
  const qr::Color red{255, 0, 0, 255}, white{255, 255, 255, 255}, rim{50, 50, 50, 155};
  struct Ring {
    qr::Color color;
    float inner, outer;
  };
  struct Row {
    double radius;
    std::vector<Ring> want;
  };
  // The disc fills the whole radius, the rim covers the outermost pixel and the white ring the
  // pixel inside it. At radius 1 the white ring would run from -1 to 0 and is left out; at radius
  // 0 nothing is drawn.
  const Row rows[] = {
      {9, {{red, 0, 9}, {white, 7, 8}, {rim, 8, 9}}},
      {1, {{red, 0, 1}, {rim, 0, 1}}},
      {0, {}},
  };
  for (const Row& row : rows) {
    ui.frame([&] { draw_color_marker(ui.ctx(), red, {100, 50}, row.radius); });
    const auto circles = ui.h.of_kind(qr::Prim_Kind::Circle);
    // Stops the test on a wrong count, since the loop below indexes the expected rings by circle.
    ASSERT_EQ(circles.size(), row.want.size()) << row.radius;
    for (size_t i = 0; i < circles.size(); ++i) {
      EXPECT_EQ(circles[i].color, row.want[i].color) << row.radius << " #" << i;
      EXPECT_FLOAT_EQ(circles[i].inner_radius, row.want[i].inner);
      EXPECT_FLOAT_EQ(circles[i].rect.w / 2, row.want[i].outer);
      EXPECT_FLOAT_EQ(circles[i].rect.x + circles[i].rect.w / 2, 100);
    }
  }
}

TEST(SliderMarker, ThicknessFollowsTheScale) {
  // The thickness is the scale rounded to whole pixels, but at least 1: 2.5 becomes 3, and 0.3
  // would round to 0 and is raised to 1.
  for (const auto& [scale, want] : {std::pair{1.4, 1.0f}, {2.5, 3.0f}, {0.3, 1.0f}}) {
    Ui ui;
    ui.ctx()->style.scale = scale;
    ui.frame([&] { draw_slider_marker(ui.ctx(), {10, 20, 100, 12}, 0.5); });
    const auto rects = ui.h.of_kind(qr::Prim_Kind::Rect);
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_FLOAT_EQ(rects[0].rect.w, want) << scale;
    // The end caps are three times as wide as the line at every scale.
    EXPECT_FLOAT_EQ(rects[1].rect.w, 3 * want) << scale;
  }
}

TEST(SliderMarker, AtZeroStraddlesTheLeftEdge) {
  Ui ui;
  ui.frame([&] { draw_slider_marker(ui.ctx(), {10, 20, 100, 12}, 0); });
  const auto rects = ui.h.of_kind(qr::Prim_Kind::Rect);
  ASSERT_EQ(rects.size(), 3u);
  // The line is centred on the value's position, x = 10, so a width of 1 starts at 9.5 and a 3
  // wide cap at 8.5. The marker may therefore reach past the bar.
  EXPECT_EQ(rects[0].rect, (FRect{9.5f, 20, 1, 12}));
  EXPECT_EQ(rects[1].rect, (FRect{8.5f, 19, 3, 1}));
  // The bottom cap starts where the bar ends: 20 + 12 = 32.
  EXPECT_EQ(rects[2].rect, (FRect{8.5f, 32, 3, 1}));
  EXPECT_EQ(rects[0].color, ui.color(Color_Id::Text));
}

// ---------------------------------------------------------------- rows

struct Rows : testing::Test {
  Ui ui;
  Rgba rgba{0.25, 0.5, 0.75, 1};
  Hsv hsv{0.5, 0.5, 0.5};
  Rect bar;
  // One frame with three cells per row. A slider fills all three, so a body that draws two sliders
  // gets two rows.
  void row(const std::function<void()>& body) {
    ui.frame([&] {
      const Unit w[] = {Unit(8), Unit(50), Unit(0)};
      const Unit h[] = {Unit(Size_Id::Height)};
      layout_row(ui.ctx(), w, h, true);
      body();
      bar = ui.ctx()->last_rect;
    });
  }
  // Bar cell of the first row: after the label and number cells.
  Rect bar_cell() {
    const int32_t sx = ui.ctx()->style.size(Size_Id::Spacing_X);
    // Repeats the widths 8 and 50 from row(), with a gap after each; change both together.
    const int32_t x = 8 + sx + 50 + sx;
    return {x, 0, ui.area.w - x, ui.ctx()->style.size(Size_Id::Height)};
  }
};

TEST_F(Rows, PressAtTheLeftEdgeGivesZeroAtOnce) {
  auto draw = [&] { row([&] { rgba_slider(ui.ctx(), "G", &rgba, 1); }); };
  const Rect b = bar_cell();
  ui.h.move({b.x, b.y + 3});
  draw();
  ui.h.press();
  draw();
  EXPECT_EQ(rgba[1], 0) << "the value follows the mouse while held";
  // The button is still down, so the drag continues 40 pixels past the end of the bar.
  ui.h.move({b.x + b.w + 40, b.y + 3});
  draw();
  EXPECT_EQ(rgba[1], 1) << "clamped beyond the bar's end";
  EXPECT_EQ(rgba[0], 0.25);
}

TEST_F(Rows, OutOfRangeChannelIsClampedWhenDrawn) {
  rgba[0] = 1.7;
  rgba[2] = -0.5;
  // No mouse input here: drawing a slider is enough to write the clamped value back into the
  // colour.
  row([&] {
    rgba_slider(ui.ctx(), "R", &rgba, 0);
    rgba_slider(ui.ctx(), "B", &rgba, 2);
  });
  EXPECT_EQ(rgba[0], 1.0);
  EXPECT_EQ(rgba[2], 0.0);
  EXPECT_EQ(rgba[1], 0.5) << "other channels untouched";
}

TEST_F(Rows, AlphaCheckerboardStopsShortOfTheBar) {
  row([&] { rgba_slider(ui.ctx(), "A", &rgba, 3); });
  const Rect b = bar_cell();
  // The checkerboard's background rect is the first record inside the bar's
  // clip; the gradient quad spans the whole bar.
  bool found = false;
  for (const Record& r : ui.h.records)
    if (r.kind == qr::Prim_Kind::Rect && r.color == qr::Color{204, 204, 204, 255}) {
      // The checkerboard ends 3 pixels before the bar does, unlike the gradient checked below.
      EXPECT_EQ(r.rect, (FRect{float(b.x), float(b.y), float(b.w - 3), float(b.h)}));
      found = true;
      break;
    }
  EXPECT_TRUE(found);
  const auto verts = ui.h.of_kind(qr::Prim_Kind::Vertex);
  // Two triangles, the gradient's single quad.
  ASSERT_EQ(verts.size(), 6u);
  float max_x = 0;
  for (const Record& v : verts) max_x = std::max(max_x, v.rect.x);
  EXPECT_EQ(max_x, float(b.x + b.w));
}

TEST_F(Rows, HsvBarsNeverStoreZero) {
  for (int index : {0, 1}) {
    hsv = {0.5, 0.5, 0.5};
    auto draw = [&] { row([&] { hsv_slider(ui.ctx(), index == 0 ? "H" : "S", &hsv, index); }); };
    const Rect b = bar_cell();
    ui.h.move({b.x - 1 + 1, b.y + 3});
    draw();
    ui.h.press();
    draw();
    ui.h.move({b.x - 30, b.y + 3});
    draw();
    // Far left of the bar the ratio would be negative. Hue and saturation stop at 0.001 and not at
    // 0; a saturation of 0 would turn the colour grey and lose its hue.
    EXPECT_EQ(hsv[size_t(index)], 0.001) << index;
    // The same Ui serves both indices, so the button must be up before the next slider is tried.
    ui.h.release();
    draw();
  }
}

TEST_F(Rows, HsvBarReportsChangeWhileHeld) {
  const Rect b = bar_cell();
  Widget_Result r;
  auto draw = [&] { row([&] { r = hsv_slider(ui.ctx(), "V", &hsv, 2); }); };
  ui.h.move({b.x + b.w / 4, b.y + 3});
  draw();
  // Resting the mouse on the bar changes nothing; the flag comes with the press.
  EXPECT_FALSE(r.has(F::Change));
  ui.h.press();
  draw();
  EXPECT_TRUE(r.has(F::Change));
  // Repeats the integer division used for the mouse position, since a quarter of the bar need not
  // be a whole pixel: a width of 101 would give 25 / 101, not 0.25.
  EXPECT_NEAR(hsv[2], double(b.w / 4) / b.w, 1e-12);
}

}  // namespace
