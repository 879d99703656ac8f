/*
 * Checks the sampled curve table and the widget that edits it. The table tests call
 * update_curve_values directly and either compare all 256 samples with a Python reference or feed
 * it odd points. The widget tests hold positions and values as two parallel arrays, which
 * value_curve edits in place as simulated input arrives. Each frame also finds the plot's
 * rectangle in the draw records, and the pointer helpers build on it, so a frame has to run before
 * a point is aimed at.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "qui/layout.h"
#include "qui/value_curve/value_curve.h"
#include "qui/window.h"
#include "qui/widget_fixture.h"
#include "support/test_support.h"

namespace {

using namespace widget_test;
using graph::Curve_Interpolation;
using qui_value_curve::Value_Curve_State;

std::string reals(const std::vector<double>& v) {
  std::ostringstream o;
  // Seventeen significant digits are enough to restore a double exactly, so the reference program
  // works on the same inputs.
  o.precision(17);
  for (double x : v) o << x << ' ';
  return o.str();
}

// The reference program's table, or nothing when python3 cannot run.
std::vector<std::string> reference(int mode, const std::vector<double>& positions, const std::vector<double>& values) {
  const auto path = test_support::temp_dir() / "points.txt";
  // The script gets three lines: the mode, the positions and the values. The temporary stream is
  // closed at the end of the statement, so the file is complete before the command runs.
  std::ofstream(path) << mode << '\n' << reals(positions) << '\n' << reals(values) << '\n';
  const auto r = test_support::run_command("python3 " + test_support::source_dir() +
                                           "/tests/qui/value_curve/value_curve_ref.py " + path.string());
  std::vector<std::string> lines;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Point_Set {
  const char* name;
  std::vector<double> positions, values;
};

TEST(UpdateCurveValues, MatchesTheReference) {
  const Point_Set sets[] = {
      {"one", {0.4}, {0.7}},
      {"unsorted", {0.9, 0.1, 0.55, 0.3, 0.7}, {0.2, 0.8, 0.4, 0.1, 0.95}},
      {"both_ends", {1, 0, 0.5}, {0.1, 0.2, 0.9}},
  };
  for (const Point_Set& set : sets)
    for (int mode : {0, 1, 2, 3, 7}) {
      auto state = std::make_unique<Value_Curve_State>();
      qui_value_curve::update_curve_values(state.get(), set.positions, set.values, Curve_Interpolation(mode));
      const auto want = reference(mode, set.positions, set.values);
      // A reference that did not run gives too few lines. Stopping here keeps want[j] within
      // bounds and makes a missing python3 a failure, not a silent pass.
      ASSERT_EQ(want.size(), 256u) << "python3 did not answer";
      for (size_t j = 0; j < 256; ++j) {
        double x = 0, y = 0;
        ASSERT_EQ(std::sscanf(want[j].c_str(), "%lf %lf", &x, &y), 2) << set.name << " " << mode << " " << j;
        EXPECT_NEAR(state->table[j].x, x, 1e-12) << set.name << " mode " << mode << " sample " << j;
        EXPECT_NEAR(state->table[j].y, y, 1e-12) << set.name << " mode " << mode << " sample " << j;
      }
    }
}

TEST(UpdateCurveValues, OnePointIsFlat) {
  auto state = std::make_unique<Value_Curve_State>();
  const std::vector<double> p{0.4}, v{0.7};
  qui_value_curve::update_curve_values(state.get(), p, v, Curve_Interpolation::Cubic);
  // The table spans -1 to 1 while points span 0 to 1, so the value 0.7 becomes 2 * 0.7 - 1 = 0.4.
  // That the point's position is also 0.4 has no part in it.
  for (const auto& s : state->table) EXPECT_NEAR(s.y, 0.4, 1e-12);
  EXPECT_EQ(state->table[0].x, -1);
  EXPECT_EQ(state->table[255].x, 1);
}

// Points from project files: far outside 0..1, not numbers, tied, or with
// fewer values than positions. Every write stays in the table (the state is
// a heap object of its own, so ASan sees a stray write) and every sample
// written is finite.
TEST(UpdateCurveValues, UncheckedPointsStayInsideTheTable) {
  const Point_Set sets[] = {
      {"outside", {-1, 5, 0.5}, {0.3, 0.6, 0.9}},
      {"nan", {NAN, 0.3, 0.6}, {0.5, 0.2, 0.8}},
      {"nan_value", {0.1, 0.3, 0.6}, {0.5, NAN, 0.8}},
      {"short_values", {0.1, 0.5, 0.9}, {0.2, 0.4}},
      {"tied", {0.2, 0.2, 0.8}, {0.1, 0.9, 0.5}},
      {"tied_last", {0.1, 0.2, 0.2}, {0.1, 0.9, 0.5}},
      {"huge", {-1e300, 1e300}, {0, 1}},
  };
  for (const Point_Set& set : sets)
    for (int mode : {0, 1, 2, 3}) {
      auto state = std::make_unique<Value_Curve_State>();
      // The two arrays are passed just as they are, even with three positions and two values; the
      // function itself has to cope with the difference.
      qui_value_curve::update_curve_values(state.get(), set.positions, set.values, Curve_Interpolation(mode));
      for (const auto& s : state->table) {
        EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y)) << set.name << " mode " << mode;
      }
    }
}

// ---------------------------------------------------------------- the widget

struct Curve : testing::Test {
  Ui ui;
  std::vector<double> positions, values;
  Rect plot;
  // The area is set before the first frame, since the plot's place on screen follows from it.
  void SetUp() override { ui.area = {100, 50, 400, 600}; }
  void frame() {
    ui.frame([&] {
      qui_value_curve::value_curve(ui.ctx(), "curve", &positions, &values, Curve_Interpolation::Linear);
    });
    // The plot draws its background first.
    for (const auto& r : ui.h.records)
      if (r.kind == qr::Prim_Kind::Rect_Rounded && r.color == ui.color(Color_Id::Background4)) {
        plot = {int32_t(r.rect.x), int32_t(r.rect.y), int32_t(r.rect.w), int32_t(r.rect.h)};
        break;
      }
  }
  // Where a point lies on the plot.
  Vec2i at(double p, double v) const {
    // Turns a point in 0..1 into a pixel, with value 1 at the top. The fraction is cut off, so
    // points added by a press are compared within 0.01.
    return {plot.x + int32_t(plot.w * p), plot.y + int32_t(plot.h * (1 - v))};
  }
  // Computes the state's id from the same "curve" name that frame() passes to the widget.
  Value_Curve_State* state() {
    push_id_raw(ui.ctx(), "curve");
    const uint64_t id = get_id(ui.ctx(), "##value_curve_ctx");
    pop_id(ui.ctx());
    return get_state_object_by_id<Value_Curve_State>(ui.ctx(), id).object;
  }
  // The button is left down, so a test can go on to drag; the two frames before the press let the
  // hover settle.
  void press_at(Vec2i p, qui::Mouse_Button b = qui::Mouse_Button::Left) {
    ui.h.move(p);
    frame();
    frame();
    ui.h.press(b);
    frame();
  }
  void release(qui::Mouse_Button b = qui::Mouse_Button::Left) {
    ui.h.release(b);
    frame();
  }
  void click(Vec2i p) {
    press_at(p);
    release();
  }
  Vec2i text_point(std::string_view text) {
    const auto* t = ui.h.text(text);
    EXPECT_NE(t, nullptr) << text;
    // A missing text has already been reported by the EXPECT; the point outside the window lets
    // the test continue without reading a null record.
    return t ? Vec2i{int32_t(t->pen.x) + 3, int32_t(t->pen.y) - 4} : Vec2i{-100, -100};
  }
};

// The plot's rect is the one that drew the background (first rounded rect).
TEST_F(Curve, EmptyArraysBecomeTheRampAndTheRulerIsLabelled) {
  frame();
  // The widget writes the default points into the caller's arrays, so the caller sees them too.
  EXPECT_EQ(positions, (std::vector<double>{0, 1}));
  EXPECT_EQ(values, (std::vector<double>{0, 1}));
  Value_Curve_State* s = state();
  EXPECT_NEAR(s->table[0].y, -1, 1e-12);
  EXPECT_NEAR(s->table[255].y, 1, 1e-12);
  // Position and value are equal on the ramp, so sample j is simply 2j / 255 - 1; sample 128 is
  // just above the middle, at about 0.004.
  EXPECT_NEAR(s->table[128].y, 2 * 128 / 255.0 - 1, 1e-12);
  // Left labels: "100" above "50" above "0"; bottom labels 0 to 100 from left.
  std::vector<const ui_harness::Text_Record*> hundreds, zeros;
  for (const auto& t : ui.h.texts) {
    if (t.text == "100") hundreds.push_back(&t);
    if (t.text == "0") zeros.push_back(&t);
  }
  ASSERT_EQ(hundreds.size(), 2u);
  ASSERT_EQ(zeros.size(), 2u);
  const auto* fifty = ui.h.text("50");
  ASSERT_NE(fifty, nullptr);
  // Both rulers carry a "100". The one further left belongs to the value ruler, which has its 100
  // at the top, while the other ends the bottom ruler.
  const auto* left100 = hundreds[0]->pen.x < hundreds[1]->pen.x ? hundreds[0] : hundreds[1];
  const auto* bottom100 = left100 == hundreds[0] ? hundreds[1] : hundreds[0];
  EXPECT_LT(left100->pen.y, bottom100->pen.y) << "the left 100 sits at the top";
  for (int label = 10; label <= 90; label += 10)
    EXPECT_NE(ui.h.text(std::to_string(label)), nullptr) << label;
  const auto* ten = ui.h.text("10");
  const auto* ninety = ui.h.text("90");
  EXPECT_LT(ten->pen.x, ninety->pen.x);
}

TEST_F(Curve, TableIsRebuiltOnlyWhenTheInputsChange) {
  positions = {0, 1};
  values = {0.5, 0.5};
  frame();
  Value_Curve_State* s = state();
  // 42 lies outside the table's range, so it marks a sample: it survives a frame that keeps the
  // table and disappears in a rebuild.
  s->table[10].y = 42;
  frame();
  EXPECT_EQ(s->table[10].y, 42) << "same inputs: no rebuild";
  values[0] = 0.25;
  frame();
  EXPECT_NE(s->table[10].y, 42);
}

TEST_F(Curve, LeftPressOnThePlotAddsAPointAndDragsIt) {
  positions = {0, 1};
  values = {0, 1};
  frame();
  press_at(at(0.5, 0.8));
  ASSERT_EQ(positions.size(), 3u);
  // The new point is appended at index 2 even though it lies between the other two; the arrays are
  // not kept sorted.
  EXPECT_NEAR(positions[2], 0.5, 0.01);
  EXPECT_NEAR(values[2], 0.8, 0.01);
  EXPECT_EQ(state()->selected, 2);
  // The button is still held from press_at, so this move drags the new point.
  ui.h.move(at(0.25, 0.3));
  frame();
  EXPECT_NEAR(positions[2], 0.25, 0.01);
  EXPECT_NEAR(values[2], 0.3, 0.01);
  // Beyond the plot the handle stops at its edges.
  ui.h.move({plot.x + plot.w + 50, plot.y + plot.h + 50});
  frame();
  // The edges are reached exactly: too far right gives position 1, and too far down gives value 0.
  EXPECT_EQ(positions[2], 1.0);
  EXPECT_EQ(values[2], 0.0);
  release();
  EXPECT_EQ(positions.size(), 3u);
}

TEST_F(Curve, DoubleClickRemovesMovingTheLastPointIntoTheSlot) {
  positions = {0.1, 0.5, 0.9};
  values = {0.2, 0.5, 0.7};
  frame();
  click(at(0.1, 0.2));
  click(at(0.1, 0.2));
  // The last point, 0.9 with value 0.7, fills slot 0 and the arrays shrink by one. Indices
  // therefore change on removal, which is why the selection is cleared to -1.
  EXPECT_EQ(positions, (std::vector<double>{0.9, 0.5}));
  EXPECT_EQ(values, (std::vector<double>{0.7, 0.5}));
  EXPECT_EQ(state()->selected, -1);
}

TEST_F(Curve, DeleteRemovesTheSelectedPointButNeverTheLast) {
  positions = {0.1, 0.9};
  values = {0.2, 0.7};
  frame();
  // A single click on an existing point selects it without adding another; Delete then acts on
  // that selection.
  click(at(0.9, 0.7));
  EXPECT_EQ(state()->selected, 1);
  ui.h.tap(Key::Delete);
  frame();
  EXPECT_EQ(positions, (std::vector<double>{0.1}));
  ui.h.move({plot.x + plot.w + 40, plot.y});  // away, so the next press is a single click
  frame();
  click(at(0.1, 0.2));
  ui.h.tap(Key::Delete);
  frame();
  EXPECT_EQ(positions, (std::vector<double>{0.1})) << "the last point stays";
}

TEST_F(Curve, FlipHorizontallyKeepsTheArrayOrder) {
  positions = {0.2, 0.9};
  values = {0.1, 0.6};
  frame();
  // The right press is aimed at empty plot, away from both points.
  press_at(at(0.55, 0.9), qui::Mouse_Button::Right);
  release(qui::Mouse_Button::Right);
  // These frames let the menu open and be drawn, since text_point looks for its row in the last
  // frame's texts.
  frame();
  frame();
  click(text_point("Flip Horizontally"));
  // Each position p becomes 1 - p in its own slot: 0.2 turns into 0.8 and 0.9 into 0.1. The values
  // stay in place, so every point keeps its own value although the positions now run backwards.
  EXPECT_NEAR(positions[0], 0.8, 1e-12);
  EXPECT_NEAR(positions[1], 0.1, 1e-12);
  EXPECT_EQ(values, (std::vector<double>{0.1, 0.6}));
}

}  // namespace
