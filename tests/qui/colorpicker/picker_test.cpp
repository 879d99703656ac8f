/*
 * Drives the colour picker popup and its swatch buttons through simulated mouse and keyboard
 * frames, then checks the edited colour, the window and the drawn records. Input queued on the
 * harness takes effect when the next frame runs, so the helpers pair each input step with frames,
 * and a test reads state only after a frame. The ring is located from its draw record and
 * converted to mouse positions. The colour, the preset lists and the last frame's result live in
 * the fixture, while the eyedropper sampler is a global that has to be restored after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qui/colorpicker/colorpicker.h"
#include "qui/layout.h"
#include "qui/widgets.h"
#include "qui/window.h"
#include "qui/widget_fixture.h"

namespace {

using namespace widget_test;
using namespace qui_colorpicker;
using ui_harness::Record;

// Hue in turns, 0 to 1. The fixture's {0.2, 0.4, 0.8} gives (4 - 0.2 / 0.6) / 6, about 0.611. A
// grey has no hue and reports 0, so compare hues only for colours with some saturation.
double hue_of(const Rgb& c) { return color_gradient::rgb_to_hsv(c[0], c[1], c[2]).h; }

// A swatch (or two) in a 40 x 20 cell at the top left, driving the picker.
struct Picker : testing::Test {
  Ui ui;
  Rgb color{0.2, 0.4, 0.8};
  Rgb second{0, 0, 0};
  Color_Picker_Presets presets;
  Color_Picker_Presets* presets_ptr = &presets;
  bool two = false;
  Widget_Result result, second_result;

  void SetUp() override { ui.area = {0, 0, 1280, 720}; }
  // The sampler is a global and outlives the fixture, so a replacement set by one test would
  // otherwise leak into the next.
  void TearDown() override { eyedropper_sampler = sample_screen; }

  // Each call overwrites result, so flags that last a single frame must be checked before another
  // frame is run.
  void frame() {
    ui.frame([&] {
      const Unit w[] = {Unit(-40), Unit(-40)};
      const Unit h[] = {Unit(-20)};
      layout_row(ui.ctx(), w, h, true);
      result = color_picker_button(ui.ctx(), "swatch", &color, presets_ptr);
      if (two) second_result = color_picker_button(ui.ctx(), "other", &second, presets_ptr);
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Leaves the button held, so a following move acts as a drag. The two frames between move and
  // press let the picker see the mouse at p before the button goes down.
  void press_at(Vec2i p) {
    ui.h.move(p);
    frames(2);
    ui.h.press();
    frame();
  }
  void release() {
    ui.h.release();
    frame();
  }
  void click_at(Vec2i p) {
    press_at(p);
    release();
  }
  void open(Vec2i at = {10, 10}) {
    click_at(at);
    frames(3);  // sized to its content
  }
  // The window's id is scoped by its swatch's id, so the same scope is pushed here, and popped
  // again to keep the id stack balanced. Closed keeps the lookup from opening the window it asks
  // about.
  Window* window(std::string_view swatch = "swatch") {
    push_id_value(ui.ctx(), get_id(ui.ctx(), swatch));
    Window* w = get_window(ui.ctx(), "Color Picker", {Widget_Opt::Closed});
    pop_id(ui.ctx());
    return w;
  }
  // Centre, inner and outer radius of the hue ring drawn last frame.
  struct Ring {
    double cx = 0, cy = 0, ri = 0, ro = 0;
  };
  // Needs a frame in which the picker was drawn. With no ring it records a failure and returns
  // zeros instead of indexing an empty list.
  Ring ring() {
    const auto rings = ui.h.of_kind(qr::Prim_Kind::Color_Ring);
    EXPECT_EQ(rings.size(), 1u);
    if (rings.empty()) return {};
    const Record& r = rings[0];
    return {r.rect.x + r.rect.w / 2.0, r.rect.y + r.rect.h / 2.0, r.inner_radius, r.rect.w / 2.0};
  }
  Vec2i at_angle(double turns, double radius) { return at_angle(ring(), turns, radius); }
  // Angles run counter-clockwise from the right, and the minus sign is there because screen y
  // grows downwards: 0.25 turns gives (cx, cy - radius), straight up. Taking the ring as an
  // argument lets a caller reuse one measurement while the picker is closed.
  static Vec2i at_angle(const Ring& g, double turns, double radius) {
    const double t = -2 * M_PI * turns;
    return {int32_t(std::lround(g.cx + radius * std::cos(t))), int32_t(std::lround(g.cy + radius * std::sin(t)))};
  }
  Vec2i text_point(std::string_view text) {
    const auto* t = ui.h.text(text);
    EXPECT_NE(t, nullptr) << text;
    // The pen sits at the left end of the baseline, so +3 and -4 land on the letters. A missing
    // text yields a point off the screen, where a later click hits nothing.
    return t ? Vec2i{int32_t(t->pen.x) + 3, int32_t(t->pen.y) - 4} : Vec2i{-100, -100};
  }
};

TEST_F(Picker, ClickOpensAtTheMouseAndPressOutsideCloses) {
  frame();
  EXPECT_EQ(result.bits, 0u);
  open({12, 8});
  Window* w = window();
  ASSERT_TRUE(w && w->open);
  EXPECT_EQ(w->rect.x, 12);
  EXPECT_EQ(w->rect.y, 8);
  EXPECT_GT(w->rect.w, 200);
  EXPECT_EQ(result.bits, 0u) << "open and untouched";
  press_at({1200, 700});
  EXPECT_FALSE(w->open);
  // Both low bits are set even though the colour was not edited. They last one frame, so the check
  // comes before release() runs another.
  EXPECT_EQ(result.bits, 0x03u) << "the closing frame";
  release();
  frames(1);
  EXPECT_EQ(result.bits, 0u);
}

// A component above 1 makes the picker edit the colour divided by its largest component, here {1,
// 0.5, 0.25}, and multiply the result back by 2.
TEST_F(Picker, BrightColoursAreEditedAtUnitBrightness) {
  color = {2, 1, 0.5};
  open();
  // The G row shows the edited value: 0.5 x 255.
  EXPECT_NE(ui.h.text("128"), nullptr);
  // The B row: 0.5 / 2 = 0.25, times 255 is 63.75, shown rounded.
  EXPECT_NE(ui.h.text("64"), nullptr);
  EXPECT_EQ(color, (Rgb{2, 1, 0.5})) << "written back scaled";
}

TEST_F(Picker, SecondSwatchOpensWhereTheFirstWas) {
  two = true;
  open({12, 8});
  const Rect first = window()->rect;
  press_at({1200, 700});
  release();
  // x = 55 is past the first 40 pixel cell, so this click hits the second swatch. Its window still
  // takes the first one's place and not the mouse position.
  open({55, 10});
  Window* w2 = window("other");
  ASSERT_TRUE(w2 && w2->open);
  EXPECT_FALSE(window()->open) << "separate windows";
  EXPECT_EQ(w2->rect, first);
}

TEST_F(Picker, HsvModeCarriesOverToTheNextPicker) {
  two = true;
  open();
  click_at(text_point("HSV"));
  frames(1);
  EXPECT_NE(ui.h.text("H"), nullptr);
  press_at({1200, 700});
  release();
  open({55, 10});
  EXPECT_NE(ui.h.text("S"), nullptr);
  EXPECT_EQ(ui.h.text("R"), nullptr);
  // The mode is kept in the context's picker state, not per swatch, which is why the second picker
  // starts in it.
  EXPECT_EQ(color_picker_state(ui.ctx())->mode, 1);
}

TEST_F(Picker, RingPressSetsTheHue) {
  open();
  const Ring g = ring();
  // The middle of the band leaves room for rounding to whole pixels without missing the ring.
  const double mid = (g.ri + g.ro) / 2;
  for (const auto& [turns, want] : {std::pair{0.0, 0.0}, {0.25, 0.25}}) {
    press_at(at_angle(turns, mid));
    EXPECT_NEAR(hue_of(color), want, 0.01) << turns;
    const auto hsv = color_gradient::rgb_to_hsv(color[0], color[1], color[2]);
    // Saturation and value stay above a small floor, because a grey or black RGB colour could no
    // longer give its hue back.
    EXPECT_GE(hsv.s, 0.0001);
    EXPECT_GE(hsv.v, 0.0001);
    release();
  }
}

TEST_F(Picker, TriangleBlackCornerKeepsTheHue) {
  open();
  const double hue = hue_of(color);
  const Ring g = ring();
  press_at({int32_t(g.cx), int32_t(g.cy)});  // the triangle holds the centre
  // Far beyond the black corner (value 0): clamped to the floor.
  const double rt = g.ri - (g.ro - g.ri) / 2;
  // The black corner lies a third of a turn past the hue corner: 0.611 + 0.333 = 0.944 turns. The
  // drag began in the triangle, so it goes on outside it.
  ui.h.move(at_angle(hue + 1.0 / 3, rt + 40));
  frame();
  const auto hsv = color_gradient::rgb_to_hsv(color[0], color[1], color[2]);
  EXPECT_NEAR(hsv.v, 0.0001, 1e-9);
  release();
  // With the drag over, the hue must still be recoverable from a nearly black colour, which works
  // because the value stopped at 0.0001 and not at 0.
  frames(2);
  EXPECT_NEAR(hue_of(color), hue, 1e-6);
}

TEST_F(Picker, PressOutsideRingAndTriangleStartsNoDrag) {
  open();
  const Ring g = ring();
  const Rgb before = color;
  // Inside the wheel cell, between the triangle's edge and the ring.
  press_at(at_angle(hue_of(color) + 0.5, g.ri - 3));
  // A ring drag would take hue 0.3 from this move, far from the starting 0.611, so a wrongly
  // started drag would show in the colour.
  ui.h.move(at_angle(0.3, g.ri - 30));
  frame();
  EXPECT_EQ(color, before);
  EXPECT_FALSE(color_picker_state(ui.ctx())->dragging_ring);
  EXPECT_FALSE(color_picker_state(ui.ctx())->dragging_triangle);
}

TEST_F(Picker, HexFieldRoundsWhileDrawingTruncates) {
  color = {0.5, 0.5, 0.5};
  open();
  // 0.5 x 255 = 127.5 is written as 128, hex 80, while the preview below is filled with 127.
  EXPECT_NE(ui.h.text("#808080"), nullptr);
  EXPECT_FALSE(ui.h.with_color({127, 127, 127, 255}).empty()) << "the preview's bytes";
}

TEST_F(Picker, TypedHexColours) {
  struct Row {
    const char* typed;
    Rgb want;
  };
  // A full code sets all three components, a three-digit code is refused and leaves the colour
  // alone, and a pair that is not hex counts as 0 while the other pairs still apply.
  const Row rows[] = {
      {"#ff8000", {1, 128 / 255.0, 0}},
      {"#fff", {0.2, 0.4, 0.8}},
      {"#zz8000", {0, 128 / 255.0, 0}},
  };
  for (const Row& row : rows) {
    color = {0.2, 0.4, 0.8};
    open();
    const Vec2i hex = text_point("HEX");
    click_at({hex[0] + 60, hex[1]});
    // Ctrl+A selects the old text so that the typed code replaces it. Return then commits the
    // field.
    ui.h.key_down(Key::Left_Ctrl);
    ui.h.tap(Key::A);
    ui.h.key_up(Key::Left_Ctrl);
    ui.h.type(row.typed);
    ui.h.tap(Key::Return);
    frames(2);
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(color[k], row.want[k], 1e-12) << row.typed << " " << k;
    // Closes the picker so that the next row's open() starts from a closed window.
    press_at({1200, 700});
    release();
  }
}

TEST_F(Picker, RemoveTakesExactlyThatSavedColour) {
  presets.show_saved = 1;
  presets.saved_colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
  open();
  // Swatch 2 (index 1) is the second square of the saved row.
  const auto greens = ui.h.with_color({0, 255, 0, 255});
  ASSERT_FALSE(greens.empty());
  // The last record in this green is taken as the saved square, since records are in drawing
  // order.
  const FRect g = greens.back().rect;
  click_at({int32_t(g.x + 4), int32_t(g.y + 4)});
  EXPECT_NEAR(color[1], 1, 1e-12) << "a left click takes the colour";
  // Right click: press and release the right button.
  ui.h.move({int32_t(g.x + 4), int32_t(g.y + 4)});
  frames(2);
  ui.h.press(qui::Mouse_Button::Right);
  frame();
  ui.h.release(qui::Mouse_Button::Right);
  frames(3);
  click_at(text_point("Remove"));
  frames(1);
  ASSERT_EQ(presets.saved_colors.size(), 3u);
  EXPECT_EQ(presets.saved_colors[0], (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(presets.saved_colors[1], (Rgba{0, 0, 1, 1}));
  EXPECT_EQ(presets.saved_colors[2], (Rgba{1, 1, 0, 1}));
}

TEST_F(Picker, ClosingMovesAMatchingRecentColourLast) {
  // The third entry differs from the current colour by 0.003 in red, less than one byte step (1 /
  // 255 is about 0.0039), and counts as the same colour.
  presets.recent_colors = {{0, 0, 0, 1}, {1, 1, 1, 1}, {0.2 + 0.003, 0.4, 0.8, 1}, {0.5, 0.5, 0.5, 1}};
  open();
  press_at({1200, 700});
  ASSERT_EQ(presets.recent_colors.size(), 4u) << "moved, not copied";
  // The entry that ends up last holds the current colour's exact 0.2, not the old 0.203, and the
  // grey behind it moves up to index 2.
  EXPECT_EQ(presets.recent_colors.back(), (Rgba{0.2, 0.4, 0.8, 1}));
  EXPECT_EQ(presets.recent_colors[2], (Rgba{0.5, 0.5, 0.5, 1}));
}

TEST_F(Picker, TheOldestRecentColourGoesAtTen) {
  // Nine entries with red 0 to 0.8, none matching the current colour. Closing appends a tenth, so
  // the front one, red 0, is dropped and red 0.1 becomes the first.
  for (int i = 0; i < 9; ++i) presets.recent_colors.push_back({i / 10.0, 0, 0, 1});
  open();
  press_at({1200, 700});
  ASSERT_EQ(presets.recent_colors.size(), 9u);
  EXPECT_EQ(presets.recent_colors.front(), (Rgba{0.1, 0, 0, 1}));
  EXPECT_EQ(presets.recent_colors.back(), (Rgba{0.2, 0.4, 0.8, 1}));
}

TEST_F(Picker, ResultFlagsReportChanges) {
  open();
  const Ring g = ring();
  ui.h.move(at_angle(0.6, (g.ri + g.ro) / 2));
  frames(2);
  ui.h.press();
  frame();
  // Only the change bit is set while the picker stays open; the closing frame reports 0x03.
  EXPECT_EQ(result.bits, 0x02u);
  release();
}

TEST_F(Picker, EyedropperSamplesOrLeavesTheColour) {
  open();
  const Window* w = window();
  // The eyedropper sits left of the reset button in the title bar.
  const int32_t th = ui.ctx()->style.size(Size_Id::Title_Height);
  // Comes to th + 32 pixels left of the window's right edge, halfway down the title bar. It
  // repeats the title bar's button layout and has to follow it.
  const Vec2i eyedrop{w->rect.x + w->rect.w - 24 - th - 24 + 16, w->rect.y + th / 2};
  eyedropper_sampler = [](Context*, Vec2i) -> std::optional<std::array<uint8_t, 3>> { return std::nullopt; };
  const Rgb before = color;
  press_at(eyedrop);
  frame();
  EXPECT_EQ(color, before) << "no screen capture: no change";
  EXPECT_EQ(ui.ctx()->io.mouse_cursor, Mouse_Cursor::Crosshair);
  release();
  eyedropper_sampler = [](Context*, Vec2i) -> std::optional<std::array<uint8_t, 3>> {
    return std::array<uint8_t, 3>{255, 0, 51};
  };
  press_at(eyedrop);
  // Already taken on the press, before the release: 51 / 255 = 0.2.
  EXPECT_EQ(color, (Rgb{1, 0, 0.2}));
  release();
}

// Random presses and drags over the wheel keep every component finite and
// inside 0..1.
TEST_F(Picker, RandomWheelInputStaysInRange) {
  open();
  // Measured once, because a random press may close the picker and ring() fails when no ring is
  // drawn.
  const Ring g = ring();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> angle(0, 1), radius(0, g.ro + 30);
  std::uniform_int_distribution<int> action(0, 3);
  for (int i = 0; i < 10000; ++i) {
    switch (action(rng)) {
      case 0: ui.h.press(); break;
      case 1: ui.h.release(); break;
      case 2: ui.h.move({int32_t(g.cx), int32_t(g.cy)}); break;
      default: ui.h.move(at_angle(g, angle(rng), radius(rng))); break;
    }
    ui.frame([&] {
      const Unit w[] = {Unit(-40)};
      const Unit h[] = {Unit(-20)};
      layout_row(ui.ctx(), w, h, true);
      // Null presets: the picker has to work without any saved or recent lists.
      color_picker_button(ui.ctx(), "swatch", &color, nullptr);
    });
    // NaN fails both comparisons, so this catches non-finite values too.
    for (double c : color) ASSERT_TRUE(c >= 0 && c <= 1) << "frame " << i << ": " << c;
    Window* w = window();
    if (!w->open) open();
  }
}

// ---------------------------------------------------------------- swatches

TEST(Swatch, AlphaHalvesAndSeam) {
  struct Row {
    int32_t width;
    double alpha;
  };
  // An odd width splits 20 and 21, an even one 20 and 20. Alpha 0 checks that the right half is
  // still recorded when fully transparent.
  for (const Row row : {Row{41, 0.0}, Row{40, 1.0}}) {
    Ui ui;
    Rgba c{1.5, -0.1, 0.5, row.alpha};
    ui.frame([&] {
      const Unit w[] = {Unit(-row.width)};
      const Unit h[] = {Unit(-20)};
      layout_row(ui.ctx(), w, h, true);
      color_picker_button_alpha(ui.ctx(), "a", &c, nullptr, {Widget_Opt::No_Round_Corners});
    });
    const auto opaque = ui.h.with_color({255, 0, 127, 255});
    ASSERT_FALSE(opaque.empty()) << "clamped bytes";
    EXPECT_EQ(opaque[0].rect, (FRect{0, 0, float(row.width / 2), 20}));
    // With alpha 1 both halves have the same colour, so the left one is read from the front of the
    // list and the right one from the back.
    const auto right = ui.h.with_color({255, 0, 127, uint8_t(row.alpha * 255)});
    ASSERT_FALSE(right.empty());
    const Record& fill = right.back();
    EXPECT_EQ(fill.kind, qr::Prim_Kind::Rect);
    EXPECT_EQ(fill.rect, (FRect{float(row.width / 2), 0, float(row.width - row.width / 2), 20}))
        << "the extra pixel goes right";
    // Six vertices are two triangles, one quad.
    EXPECT_EQ(ui.h.with_color({0, 0, 0, 255}).size(), 6u) << "the seam's quad";
  }
}

TEST(Swatch, NoInteractNeverOpens) {
  Ui ui;
  Rgba c{0.1, 0.2, 0.3, 1};
  Widget_Result r;
  const Widget_Result all = ui.click_at({10, 10}, [&] {
    const Unit w[] = {Unit(-40)};
    const Unit h[] = {Unit(-20)};
    layout_row(ui.ctx(), w, h, true);
    r = color_picker_button_alpha(ui.ctx(), "a", &c, nullptr, {Widget_Opt::No_Interact});
    return r;
  });
  EXPECT_EQ(all.bits, 0u);
  push_id_value(ui.ctx(), get_id(ui.ctx(), "a"));
  const Window* w = get_window(ui.ctx(), "Color Picker", {Widget_Opt::Closed});
  pop_id(ui.ctx());
  // A window that was never created and one that exists but is closed both count as not opened.
  EXPECT_TRUE(w == nullptr || !w->open);
}

}  // namespace
