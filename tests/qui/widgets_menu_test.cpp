// Labels, menus, tabs and tree rows, driven through the UI harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "qui/renderer/font.h"
#include "widget_fixture.h"

namespace {

using namespace widget_test;

TEST(LabelWithDivider, DashedRuleAfterTheTextUnlessItReachesTheEdge) {
  struct Case {
    std::string text;
    bool line;
  };
  for (const Case& c : {Case{"Speed", true}, Case{std::string(60, 'W'), false}}) {
    Ui ui;
    ui.frame([&] { label_with_divider(ui.ctx(), c.text); });
    const auto lines = ui.h.of_kind(qr::Prim_Kind::Dashed_Line);
    if (!c.line) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    qr::Font* font = ui.ctx()->style.font(Font_Id::Font);
    const float text_w = float(int32_t(qr::measure_text(c.text, font)));
    const float x0 = text_w + 8 + float(int32_t(qr::measure_text(" ", font)));
    const float y = std::floor(font->character_height * 1.4f) - 1;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rect, (FRect{x0, y, 300 - x0, 0}));
    EXPECT_EQ(lines[0].color, ui.color(Color_Id::Dimmer));
  }
}

// A label wider than its cell is shortened with an ellipsis inside the
// cell (it was cut mid-letter at the cell's edge); a highlighted match
// keeps the part that is still shown.
TEST(LabelWithDivider, ALabelTooWideEndsInAnEllipsisInsideItsCell) {
  const std::string text = "Auto-Favorite Changed Parameters Of Every Selected Node";
  for (const bool highlighted : {false, true}) {
    SCOPED_TRACE(highlighted);
    Ui ui;
    ui.area = {0, 0, 200, 400};
    const Text_Range ranges[] = {{14, 21}, {40, 48}};  // "Changed", and one beyond the cut
    ui.frame([&] {
      label_with_divider(ui.ctx(), text, highlighted ? std::span<const Text_Range>(ranges) : std::span<const Text_Range>{});
    });
    std::string shown;
    float right = 0;
    for (const auto& t : ui.h.texts) {
      shown += t.text;
      right = std::max(right, t.pen.x + float(qr::measure_text(t.text, t.font)));
    }
    EXPECT_TRUE(shown.ends_with("...")) << shown;
    EXPECT_TRUE(text.starts_with(shown.substr(0, shown.size() - 3))) << shown;
    EXPECT_LE(right, 200.0f - 8) << "within the cell and its padding";
    if (highlighted) {
      EXPECT_NE(ui.h.text("Changed"), nullptr) << "the match before the cut stays highlighted";
    }
  }
}

TEST(AttentionLabel, WarningButtonExplainsItselfOnHover) {
  Ui ui;
  auto run = [&] {
    ui.frame([&] { attention_label(ui.ctx(), "Grid too large", "512^3", {}, "Check the grid size"); });
  };
  run();
  ASSERT_NE(ui.h.text("Grid too large"), nullptr);
  EXPECT_EQ(ui.h.text("Grid too large")->font, ui.ctx()->style.font(Font_Id::Font2));
  ASSERT_NE(ui.h.text("512^3"), nullptr);
  EXPECT_EQ(ui.h.text("512^3")->color, ui.color(Color_Id::Text_Dim));
  EXPECT_EQ(ui.h.text("Check the grid size"), nullptr) << "no tooltip before the hover";
  ui.h.move({270 + 15, 16 + 15});  // the 30 x 30 button, centred on the 62-high row
  run();
  run();
  EXPECT_NE(ui.h.text("Check the grid size"), nullptr);
  EXPECT_TRUE(ui.ctx()->id_stack.empty());
}

TEST(MenuItem, PressOnTitleDraggedOntoItemSubmitsAndClosesMenus) {
  Ui ui;
  Widget_Result item;
  Rect item_rect;
  auto run = [&] {
    ui.frame([&] {
      Context* ctx = ui.ctx();
      if (dropdown_button(ctx, "File", {}, false).has(F::Submit)) open_popup(ctx, "file_menu");
      const bool open = begin_popup(ctx, "file_menu");
      item = {};
      if (open) {
        item = menu_item(ctx, "Open", "Ctrl+O");
        item_rect = ctx->last_rect;
      }
      end_popup(ctx, open);
    });
  };
  ui.h.move({10, 10});
  run();
  ui.h.press();
  run();
  run();
  run();
  const Window* menu = get_window(ui.ctx(), "file_menu", {Widget_Opt::Closed});
  ASSERT_TRUE(menu && menu->open);
  ASSERT_GT(item_rect.w, 0);
  ui.h.move({item_rect.x + 40, item_rect.y + 12});
  run();
  EXPECT_FALSE(item.has(F::Submit));
  ASSERT_NE(ui.h.text("Ctrl+O"), nullptr) << "the hint";
  ui.h.release();
  run();
  EXPECT_TRUE(item.has(F::Submit));
  EXPECT_FALSE(menu->open);
}

// A "File" title in a full-screen window, whose click opens the menu of
// "Open" and "Save" under it; what the last frame did to "Save".
struct File_Menu {
  Harness h;
  Rect title{}, save{};
  const Window* menu = nullptr;
  int chosen = 0;

  void run() {
    h.frame([&] {
      Context* ctx = h.ctx;
      if (!begin_window(ctx, "#root", {0, 0, 1280, 720}, {Widget_Opt::No_Title})) return;
      const Unit widths[] = {Unit(80)};
      layout_row(ctx, widths, {}, true);
      if (dropdown_button(ctx, "File", {}, false).has(F::Submit)) toggle_popup(ctx, "File");
      title = ctx->last_rect;
      menu = get_window(ctx, "File", {Widget_Opt::Closed});
      const bool open = begin_attached_popup(ctx, "File");
      if (open) {
        menu_item(ctx, "Open");
        if (menu_item(ctx, "Save").has(F::Submit)) chosen++;
        save = ctx->last_rect;
      }
      end_popup(ctx, open);
      end_window(ctx);
    });
  }
  // Hovers the title, then clicks it: the menu opens in that frame.
  void open() {
    run();
    h.move({title.x + title.w / 2, title.y + title.h / 2});
    run();
    h.click();
    run();
  }
  // Whether the last frame drew the row's fill inside a clip that shows it.
  bool save_on_screen() const {
    for (const auto& r : h.with_rect({float(save.x), float(save.y), float(save.w), float(save.h)}))
      if (r.clip && r.clip->w > 0 && r.clip->h > 0) return true;
    return false;
  }
};

// On a slow machine the move onto a row, the press and the release each
// land in whatever frame comes next: a row of a menu that has just opened
// takes the click from the first frame it is on screen.
TEST(MenuItem, AClickOnAFreshlyShownRowChoosesItOnSlowFrames) {
  // The frames after the click on the title until "Save" is first on screen
  // (the menu lays its rows out at once but takes their size over the frames
  // that follow), from a run that leaves the pointer on the title.
  int until_shown = 0;
  {
    File_Menu dry;
    dry.open();
    ASSERT_TRUE(dry.menu && dry.menu->open);
    for (; until_shown < 4 && !dry.save_on_screen(); until_shown++) dry.run();
    ASSERT_TRUE(dry.save_on_screen());
  }
  struct Case {
    const char* name;
    int press_after;    // frames after the row's first on screen
    int release_after;  // frames after the press
  };
  for (const Case& c : {Case{"move, press and release in one frame", 0, 0}, Case{"release in the next frame", 0, 1},
                        Case{"press in the frame after the move, release in the next", 1, 1}}) {
    SCOPED_TRACE(c.name);
    File_Menu m;
    m.open();
    for (int i = 1; i < until_shown; i++) m.run();
    ASSERT_GT(m.save.w, 0);
    m.h.move({m.save.x + m.save.w / 2, m.save.y + m.save.h / 2});
    for (int i = 0; i < c.press_after; i++) m.run();
    m.h.press();
    for (int i = 0; i < c.release_after; i++) m.run();
    m.h.release();
    m.run();
    EXPECT_EQ(m.chosen, 1);
    EXPECT_FALSE(m.menu->open);
  }
}

// A menu row's label never runs into its key stroke: one that does not fit
// beside it is shortened with an ellipsis, one that fits is drawn whole.
TEST(MenuItem, TheLabelKeepsClearOfTheKeyStroke) {
  for (const std::string label : {"Create Comment", "Create Comment Around The Selected Nodes"}) {
    SCOPED_TRACE(label);
    Ui ui;
    ui.frame([&] {
      const Unit widths[] = {Unit(-260)};
      layout_row(ui.ctx(), widths, {}, false);
      menu_item(ui.ctx(), label, "Ctrl+Shift+G");
    });
    const ui_harness::Text_Record* key = ui.h.text("Ctrl+Shift+G");
    ASSERT_NE(key, nullptr);
    const ui_harness::Text_Record* shown = nullptr;
    for (const auto& t : ui.h.texts)
      if (t.text != "Ctrl+Shift+G") shown = &t;
    ASSERT_NE(shown, nullptr);
    const float end = shown->pen.x + float(qr::measure_text(shown->text, shown->font));
    EXPECT_LT(end, key->pen.x) << shown->text;
    if (label.size() < 20) {
      EXPECT_EQ(shown->text, label);
    } else {
      EXPECT_TRUE(shown->text.ends_with("...")) << shown->text;
    }
  }
}

// A menu of two rows, "First" and the sub-menu "More" holding "Deep".
struct Submenu_Frames {
  Ui ui;
  bool sub_open = false;  // whether the last frame drew the sub-menu
  // Opens the menu first when asked, at the pointer or at `at`.
  void run(bool open_menu = false, std::optional<Vec2i> at = std::nullopt) {
    ui.frame([&] {
      Context* ctx = ui.ctx();
      if (open_menu) open_popup(ctx, "menu");
      if (open_menu && at) {
        Window* w = get_window(ctx, "menu", {});
        w->rect.x = (*at)[0];
        w->rect.y = (*at)[1];
      }
      const bool open = begin_popup(ctx, "menu");
      sub_open = false;
      if (open) {
        menu_item(ctx, "First");
        sub_open = submenu_item(ctx, "More");
        if (sub_open) {
          menu_item(ctx, "Deep");
          end_popup(ctx, true);
        }
      }
      end_popup(ctx, open);
    });
  }
};

TEST(SubmenuItem, NearTheRightEdgeOpensLeftAndFollowsTheMouse) {
  Submenu_Frames f;
  Ui& ui = f.ui;
  const bool& sub_open = f.sub_open;
  const auto run = [&f](bool open_menu = false) { f.run(open_menu); };
  ui.h.move({1100, 100});
  run(true);
  run();
  run();
  const Window* menu = get_window(ui.ctx(), "menu", {});
  const Rect item{menu->rect.x, menu->rect.y + 26, menu->rect.w, 26};
  ui.h.move({item.x + 20, item.y + 10});
  run();
  run();
  run();
  // Ids inside the menu are under the menu's id.
  const Window* sub =
      get_window_by_id(ui.ctx(), hash_label(hash_label(ID_SEED, "menu"), "More"), {Widget_Opt::Closed});
  ASSERT_TRUE(sub && sub->open);
  EXPECT_TRUE(sub_open);
  EXPECT_EQ(sub->rect.x + sub->rect.w + 1, item.x) << "on the left side";
  EXPECT_EQ(sub->rect.y, item.y);
  ui.h.move({item.x - 5, item.y + 30});  // on its way towards the sub-menu
  run();
  EXPECT_TRUE(sub->open);
  ui.h.move({item.x + item.w + 20, item.y + 200});  // away from both
  run();
  run();
  EXPECT_FALSE(sub->open);
}

// The pointer reaches the sub-menu's row while its menu still shows for the
// first time (a slow frame takes the opening and the way down) and then
// rests there: the sub-menu opens within a few frames, paused or in frames
// nested in a render step, without another move.
TEST(SubmenuItem, APointerRestingOnItsRowOpensIt) {
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested" : "paused");
    Submenu_Frames f;
    Ui& ui = f.ui;
    const bool& sub_open = f.sub_open;
    const auto run = [&f](bool open_menu = false) { f.run(open_menu); };
    ui.h.move({100, 100});
    run(true);
    ui.ctx()->nested_frame = nested;
    ui.h.move({120, 100 + 26 + 10});  // on the second row, before the menu showed whole
    bool opened = false;
    for (int i = 0; i < 5 && !opened; ++i) {
      run();
      opened = sub_open;
    }
    EXPECT_TRUE(opened);
  }
}

// Escape with the pointer resting on the sub-menu's row shuts the sub-menu
// at once, and it stays shut while the pointer stays there, paused or in
// frames nested in a render step; it opens again when the pointer comes
// onto the row anew, and a menu opened again later opens it as before.
TEST(SubmenuItem, ShutByEscapeItOpensAgainOnlyWhenThePointerComesBack) {
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested" : "paused");
    Submenu_Frames f;
    Ui& ui = f.ui;
    const auto run = [&f](bool open_menu = false) { f.run(open_menu); };
    const auto opens_within = [&](int frames) {
      for (int i = 0; i < frames; ++i) {
        run();
        if (f.sub_open) return true;
      }
      return false;
    };
    const Vec2i row{120, 100 + 26 + 10}, first{120, 100 + 10};
    ui.h.move({100, 100});
    run(true);
    ui.ctx()->nested_frame = nested;
    ui.h.move(row);
    ASSERT_TRUE(opens_within(5));
    ui.h.tap(Key::Escape);
    run();
    EXPECT_FALSE(f.sub_open) << "shut in the frame that took the Escape";
    EXPECT_FALSE(opens_within(10)) << "opened again under a resting pointer";
    const Window* menu = get_window(ui.ctx(), "menu", {Widget_Opt::Closed});
    ASSERT_TRUE(menu != nullptr && menu->open) << "the menu stays";
    ui.h.move(first);
    run();
    ui.h.move(row);
    EXPECT_TRUE(opens_within(5)) << "the pointer came back onto the row";

    // Shut by Escape, then the menu closed by Escape too: opened again where
    // its row comes under the resting pointer, the sub-menu opens.
    ui.h.tap(Key::Escape);
    run();
    ui.h.tap(Key::Escape);
    run();
    run();
    ASSERT_FALSE(menu->open);
    run();
    f.run(true, Vec2i{100, 100});
    EXPECT_TRUE(opens_within(5)) << "in a menu opened anew";
    ui.ctx()->nested_frame = false;
  }
}

const std::string_view FIVE[] = {"A", "B", "C", "D", "E"};

TEST(TabBar, FiveNarrowTabsInThreeRowsOfTwo) {
  Ui ui;
  Tab_Result t;
  Rect after;
  auto run = [&] {
    ui.frame([&] {
      t = tab_bar(ui.ctx(), FIVE);
      after = layout_next(ui.ctx());
    });
  };
  run();
  const Color widget = ui.color(Color_Id::Widget), accent = ui.color(Color_Id::Accent);
  std::vector<FRect> tabs;
  for (const auto& r : ui.h.records)
    if (r.kind == qr::Prim_Kind::Rect && (r.color == widget || r.color == accent)) tabs.push_back(r.rect);
  const std::vector<FRect> want = {{0, 0, 149, 22},   {150, 0, 149, 22}, {0, 23, 149, 22},
                                   {150, 23, 149, 22}, {0, 46, 149, 22}};
  EXPECT_EQ(tabs, want);
  ASSERT_FALSE(ui.h.with_color(accent).empty());
  EXPECT_EQ(ui.h.with_color(accent)[0].rect, want[0]) << "tab 0 selected";
  ASSERT_TRUE(ui.h.with_color(accent)[0].clip.has_value());
  EXPECT_EQ(*ui.h.with_color(accent)[0].clip, (FRect{0, 0, 299, 68})) << "the strip";
  EXPECT_EQ(after.y, 68 + 8) << "the layout moved past the strip";
  // A press selects at once, before any release.
  ui.h.move({160, 30});
  run();
  ui.h.press();
  run();
  EXPECT_EQ(t.selected, 3);
  EXPECT_EQ(t.result, Widget_Result{F::Change});
  ui.h.release();
  run();
  EXPECT_EQ(t.selected, 3);
  EXPECT_TRUE(t.result.empty()) << "nothing on the release";
}

TEST(TabBar, GivenSelectionOverridesAndIsStored) {
  Ui ui;
  Tab_Result t;
  ui.frame([&] { t = tab_bar(ui.ctx(), FIVE, {}, 2); });
  EXPECT_EQ(t.selected, 2);
  ui.frame([&] { t = tab_bar(ui.ctx(), FIVE); });
  EXPECT_EQ(t.selected, 2);
  ui.frame([&] { t = tab_bar(ui.ctx(), FIVE, {}, 9); });
  EXPECT_EQ(t.selected, 4) << "clamped to the last tab";
}

TEST(TabBar, IconAndCountExtras) {
  Ui ui;
  ui.h.add_icon("smoke", Icon_Scale::x100, {16, 16});
  const Tab_Extra extras[] = {{"smoke", 3}, {{}, 0}};
  const std::string_view names[] = {"Smoke", "Fire"};
  ui.frame([&] { tab_bar(ui.ctx(), names, extras); });
  const auto icons = ui.h.with_texture(ICONS);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].color, ui.color(Color_Id::Text)) << "selected tab";
  ASSERT_NE(ui.h.text("(3)"), nullptr);
  EXPECT_EQ(ui.h.text("(3)")->color, ui.color(Color_Id::Text));
}

TEST(TabBar, NoNamesDrawsNothing) {
  Ui ui;
  Tab_Result t;
  ui.frame([&] { t = tab_bar(ui.ctx(), {}, {}, 0); });
  EXPECT_TRUE(ui.h.records.empty());
  EXPECT_TRUE(ui.h.texts.empty());
  EXPECT_EQ(t.selected, -1);
  EXPECT_TRUE(ui.ctx()->id_stack.empty());
}

TEST(SectionTabBar, PressSelectsAndIsRemembered) {
  Ui ui;
  const std::string_view names[] = {"Viewport", "Export", "Capture"};
  Tab_Result t;
  auto run = [&](int sel = -1) { ui.frame([&] { t = section_tab_bar(ui.ctx(), "#view_tabs", names, sel); }); };
  run();
  EXPECT_EQ(t.selected, 0);
  ASSERT_NE(ui.h.text("Export"), nullptr);
  EXPECT_EQ(ui.h.text("Export")->color, ui.color(Color_Id::Text_Dim)) << "unselected tabs are dim";
  EXPECT_EQ(ui.h.text("Viewport")->font, ui.ctx()->style.font(Font_Id::Font_Small_Bold));
  ui.h.move({int32_t(ui.h.text("Export")->pen.x) + 2, 10});
  run();
  ui.h.press();
  run();
  EXPECT_EQ(t.selected, 1);
  EXPECT_TRUE(t.result.has(F::Change));
  // The frame of the press draws the new tab selected, as its content is.
  const qr::Font* bold = ui.ctx()->style.font(Font_Id::Font_Small_Bold);
  EXPECT_EQ(ui.h.text("Export")->font, bold);
  EXPECT_EQ(ui.h.text("Viewport")->color, ui.color(Color_Id::Text_Dim));
  ui.h.release();
  run();
  run();
  EXPECT_EQ(t.selected, 1);
}

// In the frame of a press, exactly the pressed tab is highlighted, wherever
// it lies from the one selected before.
TEST(TabBar, PressedTabIsTheOnlyOneHighlightedInItsFrame) {
  struct Case {
    int before, pressed;
  };
  for (const Case c : {Case{3, 0}, Case{0, 3}}) {
    Ui ui;
    Tab_Result t;
    int selected = c.before;
    auto run = [&] {
      ui.frame([&] {
        t = tab_bar(ui.ctx(), FIVE, {}, selected);
        selected = t.selected;
      });
    };
    run();
    const std::vector<FRect> tabs = {{0, 0, 149, 22},   {150, 0, 149, 22}, {0, 23, 149, 22},
                                     {150, 23, 149, 22}, {0, 46, 149, 22}};
    const FRect at = tabs[size_t(c.pressed)];
    ui.h.move({int32_t(at.x) + 10, int32_t(at.y) + 10});
    run();
    ui.h.press();
    run();
    EXPECT_EQ(t.selected, c.pressed);
    const auto lit = ui.h.with_color(ui.color(Color_Id::Accent));
    std::vector<FRect> lit_tabs;
    for (const auto& r : lit)
      if (r.kind == qr::Prim_Kind::Rect) lit_tabs.push_back(r.rect);
    EXPECT_EQ(lit_tabs, std::vector<FRect>{at}) << c.before << " -> " << c.pressed;
  }
}

struct Tree : Ui {
  bool open = false;
  Rect child;
  void run(Widget_Opts opts = {}, bool default_open = false, std::string_view popup = {}) {
    frame([&] {
      open = tree_node(ctx(), "Emitters", {}, default_open, {}, 0, 0, popup, opts);
      if (open) child = layout_next(ctx());
      end_tree_node(ctx(), open);
      if (!popup.empty()) end_popup(ctx(), begin_popup(ctx(), popup));
    });
  }
  void click(Widget_Opts opts = {}, bool default_open = false, Mouse_Button b = Mouse_Button::Left,
             std::string_view popup = {}) {
    h.move({100, 10});
    run(opts, default_open, popup);
    h.press(b);
    run(opts, default_open, popup);
    h.release(b);
    run(opts, default_open, popup);
  }
};

TEST(TreeNode, DefaultOpenThenClickClosesAndStays) {
  Tree t;
  t.run({}, true);
  EXPECT_TRUE(t.open);
  EXPECT_EQ(t.child.x, 6 + 8) << "children indented";
  t.click({}, true);
  EXPECT_FALSE(t.open);
  t.run({}, true);
  EXPECT_FALSE(t.open) << "the state survives";
  EXPECT_TRUE(t.ctx()->id_stack.empty());
}

TEST(TreeNode, NoToggleShowsBlankAndNeverOpens) {
  Tree t;
  t.h.add_icon("blank", Icon_Scale::x100, {16, 16});
  t.h.add_icon("expand_cell", Icon_Scale::x100, {16, 16});
  const float blank_u = float(get_icon(t.ctx(), "blank").uv1[0]);
  t.click({Widget_Opt::No_Toggle}, true);
  EXPECT_FALSE(t.open);
  const auto icons = t.h.with_texture(ICONS);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_FLOAT_EQ(icons[0].uv[0], blank_u);
}

TEST(TreeNode, RightClickOpensItsPopupAtTheMouse) {
  Tree t;
  t.click({}, false, Mouse_Button::Right, "node_menu");
  const Window* w = get_window(t.ctx(), "node_menu", {Widget_Opt::Closed});
  ASSERT_TRUE(w && w->open);
  EXPECT_EQ(w->rect.x, 100);
  EXPECT_FALSE(t.open) << "a right click does not toggle";
}

}  // namespace
