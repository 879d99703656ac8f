// Buttons, toggles and drop-downs, and the one corner rule of widget
// backgrounds, driven through the UI harness.
#include <gtest/gtest.h>

#include "widget_fixture.h"

namespace {

using namespace widget_test;

// The underlying type is 64 bits wide, so the test with odd values below can hold numbers such as
// 1 << 40 in it. Enumerator values equal their positions in the description, so index 1 and FXAA
// go together.
enum class Aa_Mode : int64_t { None = 0, FXAA = 1 };
GRAPH_DESCRIBE_ENUM(Aa_Mode, "qui_test", {"None", Aa_Mode::None}, {"FXAA", Aa_Mode::FXAA})

TEST(WidgetBackground, OneCornerRuleForBackgroundFrameAndHover) {
  using RC = qr::Rounded_Corner;
  struct Case {
    Widget_Opts opts;
    qr::Prim_Kind kind;
    qr::Rounded_Corners corners;
    float rounding;  // 2 x radius / min(w, h), cell 300 x 22
  };
  // The first two options of the second case contradict each other on purpose: with right and top
  // both asked for, the right corners win. A wide corner doubles the radius, from 8 / 22 to 16 /
  // 22 of the cell's short side.
  const Case cases[] = {
      {{}, qr::Prim_Kind::Rect_Rounded, qr::ALL_CORNERS, 8.0f / 22},
      {{Widget_Opt::Round_Right_Corners_Only, Widget_Opt::Round_Top_Corners_Only}, qr::Prim_Kind::Rect_Rounded,
       {RC::Top_Right, RC::Bottom_Right}, 8.0f / 22},
      {{Widget_Opt::Round_Left_Corners_Only}, qr::Prim_Kind::Rect_Rounded, {RC::Top_Left, RC::Bottom_Left}, 8.0f / 22},
      // No radius: a plain rect whatever the corners.
      {{Widget_Opt::Round_Bottom_Corners_Only, Widget_Opt::No_Round_Corners}, qr::Prim_Kind::Rect, {}, 0},
      {{Widget_Opt::Round_Top_Corners_Only, Widget_Opt::Wide_Round_Corners}, qr::Prim_Kind::Rect_Rounded,
       {RC::Top_Left, RC::Top_Right}, 16.0f / 22},
      {{Widget_Opt::No_Round_Corners}, qr::Prim_Kind::Rect, {}, 0},
  };
  for (const Case& c : cases) {
    Ui ui;
    Color widget = ui.color(Color_Id::Widget);
    ui.h.move({10, 10});
    // The pointer is already over the cell; the second frame is the one examined, after hover has
    // had a frame to settle.
    for (int f = 0; f < 2; f++) ui.frame([&] { button(ui.ctx(), "OK", {}, c.opts); });
    const auto back = ui.h.with_color(widget);
    ASSERT_EQ(back.size(), 1u) << c.opts.bits;
    EXPECT_EQ(back[0].kind, c.kind) << c.opts.bits;
    EXPECT_EQ(back[0].rect, (FRect{0, 0, 300, 22}));
    // The hover tint over the same cell follows the same rule.
    const auto hover = ui.h.with_color({255, 255, 255, 10});
    ASSERT_EQ(hover.size(), 1u) << c.opts.bits;
    EXPECT_EQ(hover[0].kind, c.kind) << c.opts.bits;
    // A plain rect has no corners or rounding to compare, so its kind settles the case.
    if (c.kind != qr::Prim_Kind::Rect_Rounded) continue;
    EXPECT_EQ(back[0].corners, c.corners) << c.opts.bits;
    // The tolerance is one step of an 8-bit value, so a ratio stored that coarsely still matches.
    EXPECT_NEAR(back[0].rounding, c.rounding, 1.0 / 255) << c.opts.bits;
    EXPECT_EQ(hover[0].corners, c.corners) << c.opts.bits;
  }
  Ui ui;
  ui.frame([&] { button(ui.ctx(), "OK", {}, {Widget_Opt::No_Frame}); });
  EXPECT_TRUE(ui.h.with_color(ui.color(Color_Id::Widget)).empty());
}

// A label that starts with ## has no visible part, yet the whole of it, marks included, is hashed
// into the id.
TEST(Button, IconOnlyLabelAndIdFromHiddenPart) {
  Ui ui;
  ui.h.add_icon("reset", Icon_Scale::x100, {16, 16});
  uint64_t id = 0;
  ui.frame([&] {
    button(ui.ctx(), "##reset", "reset", {Widget_Opt::Hand_Cursor});
    // Read directly after the button, while it is still the last widget of the frame.
    id = ui.ctx()->last_id;
  });
  EXPECT_TRUE(no_visible_text(ui.h));
  EXPECT_EQ(ui.h.with_texture(ICONS).size(), 1u);
  EXPECT_EQ(id, hash_label(ID_SEED, "##reset"));
}

TEST(Button, SubmitOnlyOnReleaseOverIt) {
  struct Case {
    Vec2i release_at;
    int submits;
  };
  // The button is 22 high, so a release at y = 10 is on it and one at y = 200 is well below it.
  for (const Case& c : {Case{{10, 10}, 1}, Case{{10, 200}, 0}}) {
    Ui ui;
    // The frame number starts at -1, which no run uses, so a submit has to set it before it can
    // equal 3.
    int submits = 0, submit_frame = -1;
    // Frame 0 hovers, 1 presses, 2 moves, 3 releases. Frame 4 has no new input and would catch a
    // submit that came late or twice.
    auto run = [&](int f) {
      ui.frame([&] {
        if (button(ui.ctx(), "Go").has(F::Submit)) submits++, submit_frame = f;
      });
    };
    ui.h.move({10, 10});
    run(0);
    ui.h.press();
    run(1);
    ui.h.move(c.release_at);
    run(2);
    ui.h.release();
    run(3);
    run(4);
    EXPECT_EQ(submits, c.submits) << c.release_at[1];
    if (c.submits) {
      EXPECT_EQ(submit_frame, 3);
    }
  }
}

TEST(PulsingButton, PulseAtTimeZero) {
  Ui ui;
  ui.frame([&] { pulsing_button(ui.ctx(), "Update"); }, 0.0);
  const Color a = ui.color(Color_Id::Attention);
  std::vector<uint8_t> fills, outlines;
  // Matched by red, green and blue alone, since alpha is what the pulse changes. Rounded outlines
  // go to one list and everything else in this colour to the other.
  for (const auto& r : ui.h.records) {
    if (r.color.r != a.r || r.color.g != a.g || r.color.b != a.b) continue;
    (r.kind == qr::Prim_Kind::Rect_Rounded_Outline ? outlines : fills).push_back(r.color.a);
  }
  // Comparing whole vectors also checks the counts: one fill and one outline, each with its alpha
  // at time 0.
  EXPECT_EQ(fills, std::vector<uint8_t>{17});
  EXPECT_EQ(outlines, std::vector<uint8_t>{89});
  ASSERT_NE(ui.h.text("Update"), nullptr);
}

TEST(ToggleButton, ClickFlipsAndShowsTheNewIconInThatFrame) {
  Ui ui;
  ui.h.add_icon("eye_off", Icon_Scale::x100, {16, 16});
  ui.h.add_icon("eye_on", Icon_Scale::x100, {16, 16});
  // Both icons share one texture, so the left texture coordinate is what tells them apart. It can
  // be looked up once the icons have been added.
  const float on_u = float(get_icon(ui.ctx(), "eye_on").uv1[0]);
  bool value = false;
  Widget_Result last;
  ui.h.move({10, 10});
  ui.frame([&] { toggle_button(ui.ctx(), "##visible", &value, "eye_off", "eye_on"); });
  ui.h.press();
  ui.frame([&] { toggle_button(ui.ctx(), "##visible", &value, "eye_off", "eye_on"); });
  ui.h.release();
  // The release frame does everything: it flips the value, reports both flags and already draws
  // the icon for the new state.
  ui.frame([&] { last = toggle_button(ui.ctx(), "##visible", &value, "eye_off", "eye_on"); });
  EXPECT_TRUE(value);
  EXPECT_TRUE(last.has(F::Submit) && last.has(F::Change));
  const auto icons = ui.h.with_texture(ICONS);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_FLOAT_EQ(icons[0].uv[0], on_u);
  EXPECT_FALSE(ui.h.with_color(ui.color(Color_Id::Widget_Selected)).empty()) << "an on toggle fills selected";
  EXPECT_TRUE(no_visible_text(ui.h));
}

TEST(Checkbox, HiddenLabelDrawsOnlyTheBox) {
  Ui ui;
  ui.h.add_icon("checkbox_false", Icon_Scale::x100, {13, 13});
  bool v = false;
  ui.frame([&] { checkbox(ui.ctx(), "##checkbox", &v); });
  EXPECT_TRUE(no_visible_text(ui.h));
  EXPECT_EQ(ui.h.with_texture(ICONS).size(), 1u);
  // The point (5, 5) lies inside the 13 x 13 box. The label now has a visible part, "Loop", which
  // must be drawn without the text after ##.
  const Widget_Result r = ui.click_at({5, 5}, [&] { return checkbox(ui.ctx(), "Loop##checkbox", &v); });
  EXPECT_TRUE(v);
  EXPECT_TRUE(r.has(F::Change));
  ASSERT_NE(ui.h.text("Loop"), nullptr);
  EXPECT_EQ(ui.h.text("Loop")->pen.x, 13 + 8) << "after the box, padded";
}

TEST(DropdownButton, OpensOnTheLeftPressOnly) {
  struct Case {
    Mouse_Button button;
    bool submit;
  };
  // Unlike a plain button, which submits on release, this one submits in the frame of the press,
  // and the right button has no such effect.
  for (const Case& c : {Case{Mouse_Button::Left, true}, Case{Mouse_Button::Right, false}}) {
    Ui ui;
    Widget_Result r;
    auto run = [&] { ui.frame([&] { r = dropdown_button(ui.ctx(), "Linear", {}, true); }); };
    ui.h.move({10, 10});
    run();
    ui.h.press(c.button);
    run();
    EXPECT_EQ(r.has(F::Submit), c.submit);
    ui.h.release(c.button);
    run();
    EXPECT_FALSE(r.has(F::Submit)) << "not again on the release";
  }
}

// The text here is a value, not a label, so ## does not start a hidden part as it does for
// buttons.
TEST(DropdownButton, ShowsTheChoiceWhole) {
  Ui ui;
  ui.frame([&] { dropdown_button(ui.ctx(), "take##2", {}, false); });
  ASSERT_EQ(ui.h.texts.size(), 1u);
  EXPECT_EQ(ui.h.texts[0].text, "take##2");
}

// A drop-down over three items, opened by a frame that opens its popup.
struct Dropdown : Ui {
  int selected = 0;
  Widget_Result result;
  const std::string_view items[3] = {"Low", "Medium", "High"};
  void run(bool open = false) {
    frame([&] {
      // The popup is opened before the button is drawn, and its contents come after the button,
      // which is the widget the list attaches to.
      if (open) open_popup(ctx(), "#dropdown");
      dropdown_button(ctx(), items[size_t(selected)], {}, true);
      // This keeps the list's result; the button's own result is dropped.
      result = dropdown_popup(ctx(), &selected, items);
    });
  }
  // Rows are 26 high from the top of the list, so row 2 starts 52 below it. The window is used
  // without a null check, so the popup must have been opened once before this is called.
  Rect row(int i) {
    const Window* w = get_window(ctx(), "#dropdown", {Widget_Opt::Closed});
    return {w->rect.x, w->rect.y + 26 * i, w->rect.w, 26};
  }
};

TEST(DropdownPopup, ChoosingTheSelectedRowSubmitsWithoutChange) {
  struct Case {
    int row;
    bool change;
  };
  // The selection starts at 0. Row 0 therefore submits without a change, while row 2 gives both
  // flags.
  for (const Case& c : {Case{0, false}, Case{2, true}}) {
    Dropdown d;
    // Well below the button and the three rows, so the pointer touches neither while the list
    // opens.
    d.h.move({10, 300});
    d.run(true);
    d.run();
    EXPECT_EQ(d.row(0).y, 22 + 1) << "attached under the button";
    EXPECT_EQ(d.row(0).w, 300) << "as wide as the button";
    // Taken while the list is open. Row 2 starts at 23 + 52 = 75, which puts the pointer at y =
    // 85.
    const Rect r = d.row(c.row);
    d.h.move({r.x + 10, r.y + 10});
    d.run();  // the list becomes the hover window
    d.run();  // the row takes the hover
    d.h.press();
    d.run();
    d.h.release();
    d.run();
    EXPECT_TRUE(d.result.has(F::Submit));
    EXPECT_EQ(d.result.has(F::Change), c.change);
    EXPECT_EQ(d.selected, c.row);
    EXPECT_FALSE(get_window(d.ctx(), "#dropdown", {Widget_Opt::Closed})->open) << "choosing closes the list";
  }
}

TEST(DropdownPopup, KeyboardWrapsAndIgnoresModifiedKeys) {
  struct Case {
    int from;
    std::vector<Key> hold;
    Key key;
    int to;
  };
  // With three items, Up from 0 wraps to 2 and Down from 2 wraps to 0. Down with Shift held leaves
  // 1 as it is.
  const Case cases[] = {
      {0, {}, Key::Up, 2},
      {2, {}, Key::Down, 0},
      {1, {}, Key::Down, 2},
      {1, {Key::Left_Shift}, Key::Down, 1},
  };
  for (const Case& c : cases) {
    Dropdown d;
    d.selected = c.from;
    d.h.move({10, 300});
    d.run(true);
    for (Key k : c.hold) d.h.key_down(k);
    d.h.tap(c.key);
    d.run();
    EXPECT_EQ(d.selected, c.to) << c.from << " " << int(c.key);
    EXPECT_TRUE(d.result.empty()) << "the keyboard adds no flag";
  }
}

TEST(DropdownPopup, KeyboardCursorOnlyAfterAKeyPress) {
  Dropdown d;
  d.h.move({10, 300});
  d.run(true);
  d.run();
  const Color cursor = d.color(Color_Id::Widget_Highlight);
  EXPECT_TRUE(d.h.with_color(cursor).empty());
  // Down moves the selection from 0 to 1, so the highlight is expected on row 1, at y = 23 + 26 =
  // 49.
  d.h.tap(Key::Down);
  d.run();
  d.run();
  const auto rows = d.h.with_color(cursor);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rect.y, float(d.row(1).y));
  d.h.press(Mouse_Button::Right);  // a newer mouse press hides it
  d.h.release(Mouse_Button::Right);
  d.run();
  EXPECT_TRUE(d.h.with_color(cursor).empty());
}

TEST(CompactDropdown, ClickTogglesThePopup) {
  Ui ui;
  auto run = [&] {
    ui.frame([&] {
      compact_dropdown_button(ui.ctx(), "View", "view_menu", {});
      // The result of begin_popup goes straight into end_popup, so the pair can be called whether
      // or not the menu is open.
      end_popup(ui.ctx(), begin_popup(ui.ctx(), "view_menu"));
    });
  };
  auto is_open = [&] {
    const Window* w = get_window(ui.ctx(), "view_menu", {Widget_Opt::Closed});
    return w && w->open;
  };
  ui.h.move({12, 7});
  run();
  ui.h.press();
  run();
  EXPECT_TRUE(is_open());
  EXPECT_EQ(get_window(ui.ctx(), "view_menu", {})->rect.x, 12) << "opened at the mouse";
  ui.h.release();
  run();
  // A button that merely opened its menu on a press would leave it open here; the second press has
  // to close it.
  ui.h.press();
  run();
  EXPECT_FALSE(is_open()) << "a click while open closes it";
  ui.h.release();
  run();
  // Moved by 2 pixels so that the reopened menu shows whether it takes the new pointer position or
  // keeps the old x of 12.
  ui.h.move({14, 9});
  ui.h.press();
  run();
  EXPECT_TRUE(is_open());
  EXPECT_EQ(get_window(ui.ctx(), "view_menu", {})->rect.x, 14);
  // Sized to its text in the small font, not to the layout's full width.
  qr::Font* small = ui.ctx()->style.font(Font_Id::Font_Small);
  // The text width is cut to whole pixels before the fixed parts are added: a width of 30.6 would
  // give 30 + 32 + 22 = 84. The comparison below is exact, so the order of rounding matters.
  const float want = float(int32_t(qr::measure_text("View", small)) + 4 * 8 + 22);
  bool found = false;
  for (const auto& r : ui.h.records) found |= r.rect == FRect{0, 0, want, 22};
  EXPECT_TRUE(found);
}

TEST(DropdownEnum, ShowsPrettyNamesAndWritesTheChoiceBack) {
  Ui ui;
  Aa_Mode mode = Aa_Mode::FXAA;
  int index = -1;
  auto run = [&] { ui.frame([&] { index = dropdown_enum(ui.ctx(), &mode, "#SDF_aa"); }); };
  ui.h.move({10, 10});
  run();
  ASSERT_NE(ui.h.text("FXAA"), nullptr);
  EXPECT_EQ(index, 1);
  ui.h.press();
  run();
  ui.h.release();
  run();
  run();
  // The popup's id is hashed within the scope of the enum's own label, so two such drop-downs with
  // different labels do not share one list.
  const uint64_t scope = hash_label(ID_SEED, "#SDF_aa");
  const Window* w = get_window_by_id(ui.ctx(), hash_label(scope, "#dropdown"), {Widget_Opt::Closed});
  ASSERT_TRUE(w && w->open) << "the drop-down's popup is its own";
  ASSERT_NE(ui.h.text("None"), nullptr);
  // Five pixels down is inside the first row, "None". The two frames after it let the list, then
  // the row, take the hover before the press.
  ui.h.move({w->rect.x + 5, w->rect.y + 5});
  run();
  run();
  ui.h.press();
  run();
  ui.h.release();
  run();
  EXPECT_EQ(mode, Aa_Mode::None);
  EXPECT_EQ(index, 0);
}

TEST(DropdownEnum, ValueOutsideTheEnumeratorsShowsNothing) {
  // One value above the range, one below it, and 1 << 40, whose low 32 bits are 0: cut to 32 bits
  // it would pass for None.
  for (int64_t raw : {int64_t(2), int64_t(-1), int64_t(1) << 40}) {
    Ui ui;
    Aa_Mode mode = Aa_Mode(raw);
    ui.frame([&] { dropdown_enum(ui.ctx(), &mode, "#SDF_aa"); });
    EXPECT_TRUE(no_visible_text(ui.h)) << raw;
    EXPECT_EQ(int64_t(mode), raw) << "kept until a row is chosen";
  }
}

TEST(TogglePopup, ClosesWhenOpenElseOpensAtTheMouse) {
  Ui ui;
  ui.h.move({40, 50});
  ui.frame([&] { toggle_popup(ui.ctx(), "menu"); });
  Window* w = get_window(ui.ctx(), "menu", {Widget_Opt::Closed});
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->open);
  // The size is zero because nothing has laid out the popup's contents yet; only the position
  // comes from the mouse.
  EXPECT_EQ(w->rect, (Rect{40, 50, 0, 0}));
  // Kept from the first opening. The third toggle reopens the same window, and its order must have
  // risen above this.
  const int32_t z = w->z_index;
  ui.frame([&] { toggle_popup(ui.ctx(), "menu"); });
  EXPECT_FALSE(w->open);
  ui.frame([&] { toggle_popup(ui.ctx(), "menu"); });
  EXPECT_TRUE(w->open);
  EXPECT_GT(w->z_index, z) << "raised above all windows";
}

}  // namespace
