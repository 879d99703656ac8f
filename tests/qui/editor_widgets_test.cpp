// The time ruler's ticks and labels at several zooms, the drawings it
// refuses, and the rubber band with its fade.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qui/layout.h"
#include "qui/window.h"
#include "qui/editor_widgets.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::FRect;
using ui_harness::Harness;
namespace qr = qui_renderer;

constexpr Rect CELL{0, 0, 400, 30};

struct Ruler : testing::Test {
  Harness h;
  void draw(double scroll, double zoom) {
    h.frame([&] {
      push_layout(h.ctx, {0, 0, 1000, 1000}, {0, 0});
      layout_queue_rect(h.ctx, CELL);
      time_ruler(h.ctx, &scroll, &zoom);
      drop_layout(h.ctx);
    });
  }
  // Ticks by height (tall 7, short 2; the base line is 1 high).
  std::vector<float> ticks_x(float height) const {
    std::vector<float> xs;
    for (const auto& r : h.of_kind(qr::Prim_Kind::Rect))
      if (r.rect.h == height && r.color == h.ctx->style.color(Color_Id::Text_Dim)) xs.push_back(r.rect.x);
    return xs;
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& t : h.texts) out.push_back(t.text);
    return out;
  }
};

TEST_F(Ruler, TicksAndLabelsFollowTheZoom) {
  struct Case {
    double zoom;
    size_t tall, short_;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      // every unit ticked, multiples of 5 tall and labelled
      {10, 8, 32, {"0", "5", "10", "15", "20", "25", "30", "35"}},
      // ticks on multiples of 5 only, labels every 20
      {3, 7, 20, {"0", "20", "40", "60", "80", "100", "120"}},
      // ticks only under labels, every 160 units
      {0.5, 5, 0, {"0", "160", "320", "480", "640"}},
      // every unit labelled, sub-ticks at .25, .50 and .75
      {200, 2, 6, {"0", "0.25", "0.50", "0.75", "1", "1.25", "1.50", "1.75"}},
  };
  for (const Case& c : cases) {
    draw(0, c.zoom);
    EXPECT_EQ(ticks_x(7).size(), c.tall) << c.zoom;
    EXPECT_EQ(ticks_x(2).size(), c.short_) << c.zoom;
    std::vector<std::string> got = labels();
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.labels;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.zoom;
  }
  draw(0, 200);
  EXPECT_EQ(ticks_x(2), (std::vector<float>{100, 50, 150, 300, 250, 350}));  // middles, then quarters
  const auto base = h.with_rect(FRect{0, 29, 400, 1});
  EXPECT_EQ(base.size(), 1u);
}

TEST_F(Ruler, NegativeScrollStartsAtUnitZero) {
  draw(-25, 10);  // unit 0 stands 25 pixels right of the left edge
  const std::vector<float> tall = ticks_x(7);
  ASSERT_FALSE(tall.empty());
  EXPECT_EQ(tall.front(), 25);
  for (float x : ticks_x(2)) EXPECT_GT(x, 25);
  EXPECT_EQ(h.with_rect(FRect{25, 29, 375, 1}).size(), 1u);
  EXPECT_EQ(labels().front(), "0");

  draw(-1e12, 10);  // far to the right: nothing but no endless loop either
  EXPECT_TRUE(ticks_x(7).empty());
  EXPECT_TRUE(h.of_kind(qr::Prim_Kind::Rect).empty());
}

TEST_F(Ruler, DegenerateZoomOrScrollDrawsNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::pair<double, double> cases[] = {{0, 0}, {0, -1}, {nan, 10}, {0, nan}, {inf, 10}, {0, inf}, {1e300, 1e-300}};
  for (const auto& [scroll, zoom] : cases) {
    draw(scroll, zoom);
    EXPECT_TRUE(h.records.empty()) << scroll << " " << zoom;
    EXPECT_TRUE(h.texts.empty());
  }
  draw(0, 1e-9);  // tiny but valid: a label every 2^33 x 10 units, reached without walking each unit
  ASSERT_EQ(labels().size(), 5u);
  EXPECT_EQ(labels()[1], "85899345920");
}

struct Band : testing::Test {
  Harness h;
  Rect rect;
  bool selecting = false;
  void frame(double t) {
    h.frame([&] { selection_box(h.ctx, &rect, &selecting); }, t);
  }
  size_t dashes(uint8_t alpha) const {
    size_t n = 0;
    for (const auto& r : h.of_kind(qr::Prim_Kind::Dashed_Line)) n += r.color.a == alpha;
    return n;
  }
  size_t fills(uint8_t alpha) const {
    Color c = h.ctx->style.color(Color_Id::Selection_Background);
    c.a = alpha;
    size_t n = 0;
    for (const auto& r : h.with_color(c)) n += r.kind == qr::Prim_Kind::Rect && r.rect == FRect{100, 100, 50, 30};
    return n;
  }
};

TEST_F(Band, DragsThenFadesAtItsLastRectangle) {
  EXPECT_EQ(h.ctx->style.color(Color_Id::Selection_Border).a, 150);
  EXPECT_EQ(h.ctx->style.color(Color_Id::Selection_Background).a, 40);
  h.move({150, 130});
  frame(10);
  EXPECT_TRUE(h.records.empty());  // never dragged: nothing to fade
  h.key_down(Key::Left_Ctrl);  // Ctrl may be held
  h.press();
  frame(10.05);
  EXPECT_TRUE(selecting);
  h.move({100, 100});  // up and left of the press
  frame(10.1);
  EXPECT_EQ(rect, (Rect{100, 100, 50, 30}));
  EXPECT_EQ(dashes(150), 4u);
  EXPECT_EQ(fills(40), 1u);
  h.release();
  frame(10.2);  // 0.1 s after the last dragged frame: half strength
  EXPECT_FALSE(selecting);
  EXPECT_EQ(dashes(75), 4u);
  EXPECT_EQ(fills(20), 1u);
  frame(10.31);
  EXPECT_TRUE(h.records.empty());
  EXPECT_EQ(rect, (Rect{100, 100, 50, 30}));
}

TEST_F(Band, NoBandFromAWidgetOrWithShiftOrAlt) {
  struct Case {
    Key modifier;  // Invalid: none
    bool widget_active;
  };
  for (const Case& c : {Case{Key::Left_Shift, false}, Case{Key::Left_Alt, false}, Case{Key::Invalid, true}}) {
    Harness fresh;
    bool sel = false;
    Rect r;
    fresh.move({50, 50});
    if (c.modifier != Key::Invalid) fresh.key_down(c.modifier);
    const auto ui = [&] {
      if (c.widget_active) update_widget_interaction(fresh.ctx, 7, {0, 0, 100, 100}, {});
      selection_box(fresh.ctx, &r, &sel);
    };
    fresh.frame(ui);
    fresh.press();
    fresh.frame(ui);
    EXPECT_FALSE(sel) << int(c.modifier);
  }
}

TEST(SearchBox, SitsAtTheRightEndOfTheTitleBarAndEditsTheText) {
  Harness h;
  std::string text;
  struct Case {
    std::string_view window;
    Rect rect;
  };
  for (const Case& c : {Case{"One", {100, 50, 400, 300}}, Case{"Two", {10, 20, 700, 200}}}) {
    Rect cell;
    const auto ui = [&] {
      if (begin_window(h.ctx, c.window, c.rect, {})) {
        search_box(h.ctx, &text);
        cell = h.ctx->last_rect;
        end_window(h.ctx);
      }
    };
    h.frame(ui);
    const Rect w = get_window(h.ctx, c.window, {})->rect;
    EXPECT_EQ(cell, (Rect{w.x + w.w - 202, w.y + 6, 170, 20})) << c.window;
    if (c.window != "One") continue;
    h.move({cell.x + 50, cell.y + 10});
    h.frame(ui);
    h.click();
    h.frame(ui);
    h.type("fog");
    h.frame(ui);
    EXPECT_EQ(text, "fog");  // written with every keystroke
  }
}

}  // namespace
