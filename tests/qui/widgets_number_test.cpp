// Number widgets, the power map and number formatting, driven through the UI
// harness.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qui/shortcuts.h"
#include "widget_fixture.h"

namespace {

using namespace widget_test;

TEST(FormatNumber, OneConversionOfAReal) {
  struct Case {
    std::string_view format;
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {"%v", 0.1, "0.1"},
      {"%v", 2.0, "2"},
      {"%v", 1.0 / 3, "0.3333333333333333"},
      {"%v", -1e21, "-1e+21"},
      {"%.0f", 2.5, "2"},
      {"%.0f%%", 125, "125%"},
      {"(%v)", 3, "(3)"},
      {"%5.2f fps", 3.14159, " 3.14 fps"},
      {"%d", 3.9, "3"},
      {"%d", 1e30, "9223372036854775807"},
      {"%d", NAN, "nan"},
      {"%s", 1.5, "1.5"},       // not a real's conversion: shown as %v
      {"%f %f", 1.5, "1.5"},    // two conversions: shown as %v
      {"%123f", 1.5, "1.5"},    // absurd width: shown as %v
      {"no conversion", 2, "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_number(c.format, c.value), c.text) << c.format;
  // "%v" reads back exactly.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 1000; i++) {
    const double v = std::ldexp(double(rng() >> 11), int(rng() % 80) - 60) * (rng() % 2 ? 1 : -1);
    EXPECT_EQ(std::strtod(format_number("%v", v).c_str(), nullptr), v);
  }
}

// What a number widget shows of a real: a dragged or computed value reads as
// a number, not as its seventeen digits; typed entry still starts exact.
TEST(DisplayNumber, RealsReadAsNumbers) {
  struct Case {
    std::string_view format;
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {"%v", 23.0 / 6, "3.833"},
      {"%v", 2.0, "2"},
      {"%v", 1500, "1500"},
      {"%v", 0.1 + 0.2, "0.3"},
      {"%v", 1234.56789, "1234.568"},
      {"%v", 0.123456, "0.123"},
      {"%v", 0.0025, "0.0025"},
      {"%v", 0.000123456, "0.000123"},
      {"%v", -1.0 / 3, "-0.333"},
      {"%v", -0.0000000001, "-0.0000000001"},
      {"%v", 1e-20, "0"},
      {"%.0f", 2.5, "2"},  // other conversions as format_number has them
      {"%.3f s", 1.0 / 3, "0.333 s"},
      // Values far beyond any field's range (read from a file) are short.
      {"%v", 1e14, "100000000000000"},
      {"%v", 1e40, "1e+40"},
      {"%v", -2.5e20, "-2.5e+20"},
      {"%.2f s", 1e40, "1e+40 s"},
      {"%d", 1e30, "1e+30"},
      {"%v", INFINITY, "inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_number(c.format, c.value), c.text) << c.format << " " << c.value;

  Ui ui;
  double v = 23.0 / 6;
  auto run = [&] { ui.frame([&] { drag_number_format(ui.ctx(), "#burst", &v, "s", 0, 10, "%v"); }); };
  run();
  EXPECT_NE(ui.h.text("3.833"), nullptr);
  EXPECT_EQ(ui.h.text("3.8333333333333335"), nullptr);
  ui.h.move({20, 10});
  run();
  ui.h.key_down(Key::Left_Ctrl);  // Ctrl and a press open typed entry
  ui.h.press();
  run();
  ui.h.release();
  run();
  run();
  ASSERT_NE(ui.ctx()->text_edit_state.id, 0u);
  EXPECT_NE(ui.h.text("3.8333333333333335"), nullptr);  // the exact value to edit
}

TEST(PowerMap, RoundTripsWithinATrillionthOfTheRange) {
  struct Range {
    double min, max;
  };
  const Range ranges[] = {{0, 1}, {2, 10}, {0, 2.5}, {-1, 1}, {-5, 2}, {-0.5, 30}};
  std::mt19937_64 rng(20);
  for (const Range& r : ranges)
    for (double p : {0.5, 1.0, 2.0, 3.0}) {
      const double range = r.max - r.min;
      // With a power below 1 over a range holding zero the curve is vertical
      // at zero: positions there (doubles near z, ~1e-16 apart) resolve values
      // only to ~1e-8 of the range. Outside a band of 1e-3 of the range around
      // zero the trillionth holds.
      const bool steep_zero = p < 1 && r.min < 0;
      std::uniform_real_distribution<double> dist(r.min, r.max);
      double worst = 0, worst_v = 0, worst_band = 0;
      for (int i = 0; i < 10000; i++) {
        const double v = dist(rng);
        const double t = power_norm(v, r.min, r.max, p);
        ASSERT_TRUE(t >= 0 && t <= 1) << v;
        const double e = std::fabs(power_denorm(t, r.min, r.max, p) - v);
        if (steep_zero && std::fabs(v) < 1e-3 * range) {
          worst_band = std::max(worst_band, e);
        } else if (e > worst) {
          worst = e, worst_v = v;
        }
      }
      EXPECT_LE(worst, 1e-12 * range) << r.min << ".." << r.max << " power " << p << " at " << worst_v;
      EXPECT_LE(worst_band, 1e-7 * range) << r.min << ".." << r.max << " power " << p;
    }
  // Zero sits where the range puts it; the ends map to the ends.
  EXPECT_DOUBLE_EQ(power_norm(0, -1, 3, 2), 0.25);
  EXPECT_DOUBLE_EQ(power_norm(-1, -1, 3, 2), 0);
  EXPECT_DOUBLE_EQ(power_norm(3, -1, 3, 2), 1);
  EXPECT_DOUBLE_EQ(power_norm(0.25, 0, 1, 2), 0.5);
  EXPECT_DOUBLE_EQ(power_denorm(0.5, 0, 1, 2), 0.25);
  // Outside the range: the nearer end, never NaN.
  EXPECT_EQ(power_norm(-3, 0, 1, 0.5), 0);
  EXPECT_EQ(power_norm(7, -1, 1, 3), 1);
}

struct Slider_Ui : Ui {
  double value = 1.0;
  double min = 0, max = 2.5, power = 1;
  Widget_Opts opts;
  Widget_Result result;
  void run() {
    frame([&] { result = slider(ctx(), "Density", &value, "kg", min, max, power, "%v", opts); });
  }
  // Press at x = 100, then move right by dx once per frame.
  void drag(std::vector<int32_t> steps, std::vector<Key> held = {}) {
    h.move({100, 10});
    run();
    for (Key k : held) h.key_down(k);
    h.press();
    run();
    int32_t x = 100;
    for (int32_t dx : steps) {
      x = ctx()->io.mouse_pos[0] + dx;
      h.move({x, 10});
      run();
    }
  }
};

TEST(Slider, DragRateAndModifiers) {
  struct Case {
    std::vector<Key> held;
    double per_pixel;
  };
  const Case cases[] = {
      {{}, 2.5 / 300},
      {{Key::Left_Shift}, 2.5 / 3000},
      {{Key::Left_Ctrl, Key::Left_Shift}, 2.5 / 300},
  };
  for (const Case& c : cases) {
    Slider_Ui s;
    s.drag({30, 30}, c.held);
    EXPECT_NEAR(s.value, 1.0 + 60 * c.per_pixel, 1e-12) << c.held.size();
    EXPECT_TRUE(s.result.has(F::Change));
    // The pointer goes back to the press position each dragged frame.
    EXPECT_EQ(s.h.pointer_warps, (std::vector<Vec2i>{{100, 10}, {100, 10}}));
    EXPECT_EQ(s.ctx()->io.mouse_cursor, Mouse_Cursor::None);
  }
  Slider_Ui s;
  s.ctx()->io.use_mouse_compatibility_mode = true;
  s.drag({30});
  EXPECT_NEAR(s.value, 1.25, 1e-12);
  EXPECT_TRUE(s.h.pointer_warps.empty());
}

TEST(Slider, PowerTwoZeroFillsHalf) {
  Slider_Ui s;
  s.min = -1, s.max = 1, s.power = 2, s.value = 0;
  s.run();
  const auto fill = s.h.with_color(s.color(Color_Id::Widget_Highlight));
  ASSERT_EQ(fill.size(), 1u);
  EXPECT_EQ(fill[0].rect, (FRect{0, 0, 150, 22}));
  ASSERT_NE(s.h.text("0"), nullptr);
  ASSERT_NE(s.h.text("kg"), nullptr);
  EXPECT_EQ(s.h.text("kg")->color, s.color(Color_Id::Text_Dim));
}

TEST(Slider, ClickWithoutDragAsksForTypedEntry) {
  const uint64_t id = hash_label(ID_SEED, "Density");
  struct Case {
    std::vector<int32_t> moves;
    uint64_t active_after_release;
  };
  for (const Case& c : {Case{{}, id}, Case{{30}, 0}}) {
    Slider_Ui s;
    s.drag(c.moves);
    s.h.release();
    s.run();
    EXPECT_EQ(s.ctx()->active_id, c.active_after_release) << c.moves.size();
  }
}

TEST(Slider, CallerValueOutsideTheRange) {
  struct Case {
    double value;
    Widget_Opts opts;
    double shown;
  };
  const Case cases[] = {
      {3, {}, 2.5},
      {3, {Widget_Opt::Allow_Out_Of_Upper_Bounds}, 3},
      {-1, {Widget_Opt::Allow_Out_Of_Upper_Bounds}, 0},
      {-1, {Widget_Opt::Allow_Out_Of_Lower_Bounds}, -1},
      {3, {Widget_Opt::Allow_Out_Of_Lower_Bounds}, 2.5},
  };
  for (const Case& c : cases) {
    Slider_Ui s;
    s.value = c.value, s.opts = c.opts;
    s.run();
    EXPECT_EQ(s.value, c.shown) << c.value << " " << c.opts.bits;
    EXPECT_EQ(s.result.has(F::Change), c.value != c.shown);
  }
}

TEST(DragNumber, UnboundedAndSpeedZero) {
  struct Case {
    double min, max, speed, after;
  };
  // Dragged 30 pixels from 5.
  for (const Case& c : {Case{0, 0, 0, 35}, Case{0, 10, 0, 10}, Case{3, 3, 0.5, 20}}) {
    Ui ui;
    double v = 5;
    auto run = [&] { ui.frame([&] { drag_number(ui.ctx(), "#pan", &v, "px", c.min, c.max, c.speed); }); };
    ui.h.move({100, 10});
    run();
    ui.h.press();
    run();
    ui.h.move({130, 10});
    run();
    EXPECT_EQ(v, c.after) << c.min << " " << c.max << " " << c.speed;
    EXPECT_EQ(ui.h.pointer_warps.size(), 1u);
  }
}

TEST(DragNumberFormat, ClampsOnEveryCallOnTheSidesNotFreed) {
  struct Case {
    double value, min, max;
    Widget_Opts opts;
    double after;
  };
  const Case cases[] = {
      {50, 0, 10, {}, 10},
      {-5, 0, 10, {}, 0},
      {50, 0, 10, {Widget_Opt::Allow_Out_Of_Upper_Bounds}, 50},
      {-5, 0, 10, {Widget_Opt::Allow_Out_Of_Upper_Bounds}, 0},
      {-5, 0, 10, {Widget_Opt::Allow_Out_Of_Lower_Bounds}, -5},
      {50, 4, 4, {}, 50},
  };
  for (const Case& c : cases) {
    Ui ui;
    double v = c.value;
    Widget_Result r;
    ui.frame([&] { r = drag_number_format(ui.ctx(), "#frame", &v, "f", c.min, c.max, "%.0f", c.opts); });
    EXPECT_EQ(v, c.after) << c.value << " " << c.opts.bits;
    EXPECT_EQ(r.has(F::Change), c.value != c.after);
  }
  Ui ui;
  double v = 12.75;
  ui.frame([&] { drag_number_format(ui.ctx(), "#fps", &v, "fps", 1, 999, "%.0f"); });
  ASSERT_NE(ui.h.text("13"), nullptr) << "shown with the format";
  ASSERT_NE(ui.h.text("fps"), nullptr);
  EXPECT_GT(ui.h.text("fps")->pen.x, ui.h.text("13")->pen.x);
}

TEST(NumberField, PressAsksForTypedEntryAndValueIsClamped) {
  Ui ui;
  double v = 40000;
  Number_Field_Result r;
  auto run = [&] { ui.frame([&] { r = number_field(ui.ctx(), "#undo_history", &v, "steps", 256, 32000, "%.0f"); }); };
  ui.h.move({10, 10});
  run();
  EXPECT_EQ(v, 32000);
  EXPECT_EQ(r.value, 32000);
  EXPECT_EQ(ui.ctx()->io.mouse_cursor, Mouse_Cursor::I_Beam);
  ASSERT_NE(ui.h.text("40000"), nullptr) << "drawn before the clamp, as given";
  ui.h.press();
  run();
  EXPECT_TRUE(r.result.has(F::Active_In));
}

struct Range_Ui : Ui {
  std::array<double, 2> value{0.2, 0.6};
  Widget_Result result;
  void run() { frame([&] { result = range_slider(ctx(), "Age", &value, "s", 0, 1, "%v"); }); }
  void drag(Vec2i from, int32_t dx) {
    h.move(from);
    run();
    h.press();
    run();
    h.move({from[0] + dx, from[1]});
    run();
    h.release();
    run();
  }
};

TEST(RangeSlider, MovesAsAWholeUnlessItSpansTheRange) {
  struct Case {
    std::array<double, 2> from;
    int32_t dx;
    std::array<double, 2> to;
  };
  const Case cases[] = {
      {{0.2, 0.6}, 30, {0.3, 0.7}},
      {{0.8, 0.95}, 60, {0.85, 1.0}},  // stops at the end, keeping its width
      {{0, 1}, 30, {0, 1}},
  };
  for (const Case& c : cases) {
    Range_Ui r;
    r.value = c.from;
    r.drag({150, 5}, c.dx);
    EXPECT_NEAR(r.value[0], c.to[0], 1e-12) << c.from[0];
    EXPECT_NEAR(r.value[1], c.to[1], 1e-12) << c.from[0];
  }
}

TEST(RangeSlider, LeftHandleStopsAtTheRightValue) {
  Range_Ui r;
  // Fill {60, 0, 120, 22}; the left handle is {48, 11, 16, 22}.
  r.drag({55, 20}, 200);
  EXPECT_DOUBLE_EQ(r.value[0], 0.6);
  EXPECT_DOUBLE_EQ(r.value[1], 0.6);
}

TEST(RangeSlider, NarrowFillStillDividerWide) {
  Range_Ui r;
  r.value = {0.5, 0.5};
  r.run();
  const auto fill = r.h.with_color(r.color(Color_Id::Widget_Highlight));
  ASSERT_EQ(fill.size(), 1u);
  EXPECT_EQ(fill[0].rect, (FRect{150, 0, 1, 22}));
  ASSERT_NE(r.h.text(" min"), nullptr);
  ASSERT_NE(r.h.text("max "), nullptr);
}

TEST(ScalingFactorStepper, StepTable) {
  struct Case {
    double from, down, up;
  };
  const Case cases[] = {
      {125, 100, 150}, {100, 90, 125}, {200, 175, 250}, {1, 0.9, 2}, {0.5, 0.4, 0.6}, {0.001, 0.001, 0.006},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(scaling_factor_step_down(c.from), c.down) << c.from;
    EXPECT_DOUBLE_EQ(scaling_factor_step_up(c.from), c.up) << c.from;
  }
}

TEST(ScalingFactorStepper, ButtonsStepAndNeverLeaveTheRange) {
  struct Case {
    double from;
    int32_t x;  // minus at the left, plus at the right
    double min, to;
  };
  const Case cases[] = {{125, 5, 0.001, 100}, {100, 295, 0.001, 125}, {50, 5, 50, 50}};
  for (const Case& c : cases) {
    Ui ui;
    double v = c.from;
    const Widget_Result r = ui.click_at({c.x, 10}, [&] {
      return scaling_factor_stepper(ui.ctx(), "##display_scale_multiplier", &v, c.min, 500);
    });
    EXPECT_DOUBLE_EQ(v, c.to) << c.from;
    EXPECT_EQ(r.has(F::Change), c.from != c.to);
    EXPECT_EQ(r.has(F::Submit), c.from != c.to);
  }
  Ui ui;
  double v = 150;
  ui.frame([&] { scaling_factor_stepper(ui.ctx(), "##display_scale_multiplier", &v, 0.001, 500); });
  ASSERT_NE(ui.h.text("150%"), nullptr);
  EXPECT_TRUE(ui.ctx()->id_stack.empty());
}

}  // namespace

namespace {

TEST(TypedEntry, SliderClickThenTypeAnExpression) {
  Slider_Ui s;
  const uint64_t id = hash_label(ID_SEED, "Density");
  s.drag({});
  s.h.release();
  s.run();
  s.run();
  EXPECT_EQ(s.ctx()->text_edit_state.id, id) << "the text box took the cell";
  EXPECT_EQ(s.ctx()->text_edit_state.text, "1");
  s.h.type("2*0.75");
  s.run();
  s.h.tap(Key::Return);
  s.run();
  EXPECT_EQ(s.value, 1.5);
  EXPECT_TRUE(s.result.has(F::Submit));
}

TEST(TypedEntry, DragNumberOpensOnAClickNotOnADrag) {
  struct Case {
    bool ctrl;
    int presses;
    int32_t drag;  // pixels moved while held
    bool opens;
  };
  const Case cases[] = {
      {true, 1, 0, true},
      {false, 2, 0, true},
      // A plain click opens it too: the keys typed next are the box's, not
      // the bindings' (it used to open only on Ctrl or a double press).
      {false, 1, 0, true},
      {false, 1, 40, false},
  };
  for (const Case& c : cases) {
    Ui ui;
    double v = 5;
    auto run = [&] { ui.frame([&] { drag_number(ui.ctx(), "#pan", &v, {}, 0, 0, 1); }); };
    ui.h.move({100, 10});
    run();
    if (c.ctrl) ui.h.key_down(Key::Left_Ctrl);
    for (int i = 0; i < c.presses; i++) {
      ui.h.press();
      run();
      if (c.drag != 0) {
        ui.h.move({100 + c.drag, 10});
        run();
      }
      ui.h.release();
      run();
    }
    run();
    EXPECT_EQ(ui.ctx()->text_edit_state.id == hash_label(ID_SEED, "#pan"), c.opens)
        << c.ctrl << c.presses << " " << c.drag;
    EXPECT_EQ(v != 5, c.drag != 0);
  }
}

// A click on a number box and letters typed at once, as a slow frame takes
// them from the queue: the letters go into the box, which refuses them in
// words and keeps its value, and no binding of theirs acts.
TEST(TypedEntry, LettersTypedAfterAClickGoIntoTheBox) {
  Ui ui({.queued = true});
  add_default_shortcuts(&ui.ctx()->io.shortcuts);
  double v = 2;
  bool autokey = false;
  auto run = [&] {
    ui.frame([&] {
      drag_number_format(ui.ctx(), "Lighting quality", &v, {}, 0, 3, "%.0f");
      autokey = autokey || ui.ctx()->io.shortcuts.performed.contains("toggle-timeline-autokey");
    });
  };
  ui.h.move({100, 10});
  run();
  ui.h.press();
  ui.h.release();
  ui.h.key_down(Key::A);  // as the platform sends a letter: its key, its text
  ui.h.type("a");
  ui.h.key_up(Key::A);
  ui.h.tap(Key::Return);
  for (int i = 0; i < 8; i++) run();
  EXPECT_FALSE(autokey);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(ui.ctx()->text_edit_state.id, hash_label(ID_SEED, "Lighting quality")) << "still editing the refused text";
  bool told = false;
  for (const auto& t : ui.h.texts) told = told || t.text.starts_with("Not a number");
  EXPECT_TRUE(told);
}

// Two number boxes one above the other, as in a settings panel: the note
// a refusal raises under the upper one lies over the lower one.
struct Two_Rows {
  Ui ui;
  double upper = 7, lower = 60;
  Rect upper_rect{}, lower_rect{};  // as the first frame drew them, neither edited
  void run() {
    const bool first = upper_rect.w == 0;
    ui.frame([&] {
      drag_number_format(ui.ctx(), "Upper", &upper, {}, 0, 100, "%.0f");
      if (first) upper_rect = ui.ctx()->last_rect;
      drag_number_format(ui.ctx(), "Lower", &lower, {}, 0, 100, "%.0f");
      if (first) lower_rect = ui.ctx()->last_rect;
    });
  }
  uint64_t editing() const { return ui.h.ctx->text_edit_state.id; }
  bool noted() const {
    for (const auto& t : ui.h.texts)
      if (t.text.starts_with("Not a number")) return true;
    return false;
  }
  // `abc` and Return typed into the upper box, opened from the keyboard
  // with the pointer resting at `pointer`.
  void refuse_upper(Vec2i pointer) {
    ui.h.move(pointer);
    run();
    ui.ctx()->text_edit_state.pending_number_edit = hash_label(ID_SEED, "Upper");
    ui.ctx()->active_id = hash_label(ID_SEED, "Upper");
    run();
    ui.h.type("abc");
    run();
    ui.h.tap(Key::Return);
    run();
    run();
  }
};

// The note under a refused box covers the row below, yet the pointer, a
// click and the keys that follow are that row's: its box opens and takes
// the typed value.
TEST(TypedEntry, ARefusalsNoteTakesNothingMeantForTheRowUnderIt) {
  Two_Rows t;
  t.run();
  t.refuse_upper({280, 390});  // from the keyboard, the pointer far below
  ASSERT_TRUE(t.noted());
  const Vec2i lower{t.lower_rect.x + 20, t.lower_rect.y + t.lower_rect.h / 2};
  t.ui.h.move(lower);
  t.run();
  t.run();
  ASSERT_TRUE(t.noted()) << "the pointer never was in the refused row: the note stays for now";
  qui::Window* note = qui::get_window(t.ui.ctx(), "#number_note", {qui::Widget_Opt::Closed});
  ASSERT_NE(note, nullptr);
  ASSERT_TRUE(note->rect.x <= lower[0] && lower[0] < note->rect.x + note->rect.w && note->rect.y <= lower[1] &&
              lower[1] < note->rect.y + note->rect.h)
      << "the note must lie over the lower box for this to show anything";
  EXPECT_EQ(t.ui.ctx()->hover_id, hash_label(ID_SEED, "Lower"));
  t.ui.h.click();
  t.run();
  t.run();
  EXPECT_EQ(t.editing(), hash_label(ID_SEED, "Lower"));
  EXPECT_FALSE(t.noted()) << "the click went elsewhere: the note goes";
  t.ui.h.tap(Key::A);
  t.ui.h.type("9");
  t.run();
  t.ui.h.tap(Key::Return);
  t.run();
  EXPECT_EQ(t.lower, 9);
  EXPECT_EQ(t.upper, 7);
}

// The note stays while the user is at its row and goes once they go on.
TEST(TypedEntry, ARefusalsNoteGoesWhenThePointerOrTheFocusLeavesItsRow) {
  struct Case {
    const char* how;
    bool pointer_in_row;              // where the pointer rests as the text is refused
    std::function<Vec2i(const Two_Rows&)> then;  // where it goes next (no move: stays)
    bool click;                       // and a click there
    bool told;
  };
  const auto beside = [](const Two_Rows& t) { return Vec2i{t.upper_rect.x + t.upper_rect.w - 5, t.upper_rect.y + 3}; };
  const auto below = [](const Two_Rows& t) { return Vec2i{t.lower_rect.x + 5, t.lower_rect.y + t.lower_rect.h + 40}; };
  const Case cases[] = {
      {"the pointer stays on the row", true, nullptr, false, true},
      {"the pointer moves along the row", true, beside, false, true},
      {"the pointer leaves the row", true, below, false, false},
      {"from the keyboard, the pointer elsewhere", false, nullptr, false, true},
      {"from the keyboard, then a click elsewhere", false, below, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Two_Rows t;
    t.run();
    t.refuse_upper(c.pointer_in_row ? Vec2i{t.upper_rect.x + 10, t.upper_rect.y + 5} : Vec2i{280, 390});
    ASSERT_TRUE(t.noted());
    ASSERT_EQ(t.editing(), hash_label(ID_SEED, "Upper"));
    if (c.then) t.ui.h.move(c.then(t));
    t.run();
    if (c.click) t.ui.h.click();
    t.run();
    t.run();
    EXPECT_EQ(t.noted(), c.told);
    EXPECT_EQ(t.upper, 7);
  }
  // A box no longer drawn (its panel closed) takes its note with it.
  Two_Rows t;
  t.run();
  t.refuse_upper({280, 390});
  t.ui.h.tap(Key::Escape);
  t.run();
  ASSERT_TRUE(t.noted());
  t.ui.frame([] {});
  t.run();
  EXPECT_FALSE(t.noted());
}

TEST(TypedEntry, RangeMinTypedAboveMaxSwapsThePair) {
  Ui ui;
  std::array<double, 2> v{2, 5};
  auto run = [&] { ui.frame([&] { range_slider(ui.ctx(), "Age", &v, "s", 0, 10, "%v"); }); };
  ui.h.move({20, 5});  // left half, away from the handles
  run();
  ui.h.press();
  run();
  ui.h.release();
  run();
  run();
  EXPECT_EQ(ui.ctx()->text_edit_state.id, hash_label(hash_label(ID_SEED, "Age"), "#text-edit-min"));
  ui.h.type("8");
  run();
  ASSERT_NE(ui.h.text(" min"), nullptr);
  ui.h.tap(Key::Return);
  run();
  EXPECT_EQ(v, (std::array<double, 2>{5, 8}));
}

}  // namespace
