// The home screen's frame over the UI harness: the first frame, section
// tabs, the empty state, My Projects' sorting and the tag chips.
#include <gtest/gtest.h>

#include <cmath>

#include "http/http.h"
#include "qui/home_screen/home_fixture.h"
#include "qui/window.h"

namespace {

using namespace home_test;
using hs::Item;
using hs::Item_Type;
using Tag = hs::Home_Screen_Result_Tag;
using ui_harness::Record;

// Runs whole frames of the home screen and judges them by what the harness recorded: texts,
// rectangles and icon coordinates. Positions found in one frame become the mouse input of the
// next, and the results then show in the home context's section, filters and sort order or in a
// Refresh tag. The first frame resets the section and the search, so tests that set these usually
// run one frame beforehand. Icons are entered during set-up, since the lookups recognise them by
// their place in the icon texture.
class Home_Frames : public Home_Fixture {
 protected:
  void SetUp() override {
    Home_Fixture::SetUp();
    for (const char* icon : {"animation_curve_point", "sort_arrow_big_descending", "sort_arrow_big_ascending",
                             "nav_tab_home", "nav_tab_files", "nav_tab_presets"})
      h.add_icon(icon, qui::Icon_Scale::x100, {12, 12});
  }

  hs::Home_Screen_Result run() {
    hs::Home_Screen_Result r;
    frame([&] { r = hs::home_screen(h.ctx, home); });
    return r;
  }
  // The first drawn record of an icon the harness entered.
  std::optional<Record> icon(std::string_view name) const {
    // An icon is recognised by the icon texture and the first corner of its texture coordinates,
    // compared with a small tolerance. The result is empty both for an unknown name and for an
    // icon that was not drawn.
    const auto& map = h.ctx->icons.texture_data[size_t(qui::Icon_Scale::x100)];
    const auto it = map.find(name);
    if (it == map.end()) return std::nullopt;
    for (const Record& r : h.records)
      if (r.texture == uint32_t(qui::Texture_Id::Icons) && std::abs(r.uv[0] - it->second.uv1[0]) < 1e-6 &&
          std::abs(r.uv[1] - it->second.uv1[1]) < 1e-6)
        return r;
    return std::nullopt;
  }
  int icon_count(std::string_view name) const {
    // at() throws for a name that was never entered, so a count of 0 means the icon was not drawn
    // and cannot come from a misspelt name.
    const auto& icon_uv = h.ctx->icons.texture_data[size_t(qui::Icon_Scale::x100)].at(std::string(name)).uv1;
    int n = 0;
    for (const Record& r : h.records)
      n += r.texture == uint32_t(qui::Texture_Id::Icons) && std::abs(r.uv[0] - icon_uv[0]) < 1e-6 &&
           std::abs(r.uv[1] - icon_uv[1]) < 1e-6;
    return n;
  }
  // Hover, press and release at p; the result of each frame, in order.
  std::vector<hs::Home_Screen_Result> click(qui::Vec2i p, bool ctrl = false) {
    // Four frames run in all: two to settle the hover, one with the button down and one after its
    // release. Ctrl is held through both of the last two, so it counts whether a widget acts on
    // the press or on the release.
    std::vector<hs::Home_Screen_Result> out;
    h.move(p);
    // A widget drawn before the one hovered last takes the hover a frame
    // later.
    out.push_back(run());
    out.push_back(run());
    if (ctrl) h.key_down(qui::Key::Left_Ctrl);
    h.press();
    out.push_back(run());
    h.release();
    out.push_back(run());
    if (ctrl) h.key_up(qui::Key::Left_Ctrl);
    return out;
  }
  // Gives a point just inside the text's start, 8 right of the pen and 4 above the baseline, not
  // its exact middle. ASSERT cannot be used in a function that returns a value, so a missing text
  // is reported and {0, 0} returned.
  qui::Vec2i centre_of_text(std::string_view text) const {
    const ui_harness::Text_Record* t = h.text(text);
    EXPECT_NE(t, nullptr) << text;
    if (t == nullptr) return {0, 0};
    return {int32_t(t->pen.x) + 8, int32_t(t->pen.y) - 4};
  }
  bool drawn_containing(std::string_view part) const {
    for (const ui_harness::Text_Record& t : h.texts)
      if (t.text.find(part) != std::string::npos) return true;
    return false;
  }
  // The tag may come from any frame of a click, so all of its results are searched.
  static bool refreshed(const std::vector<hs::Home_Screen_Result>& rs) {
    for (const hs::Home_Screen_Result& r : rs)
      if (r.tag == Tag::Refresh) return true;
    return false;
  }
  // The panel's id depends on the id stack, so the lookup repeats the screen's own "#home_screen"
  // scope and pops it again. It is usable even before the first frame.
  qui::Panel* main_panel() {
    qui::push_id_raw(h.ctx, "#home_screen");
    const uint64_t id = qui::get_id(h.ctx, "#main_panel");
    qui::pop_id(h.ctx);
    return qui::get_panel_by_id(h.ctx, id);
  }
};

TEST_F(Home_Frames, TheFirstFrameOpensHomeAtTheTop) {
  // The scroll and its target are both moved, so that resetting only one of them would be caught.
  main_panel()->scroll = {0, 120};
  main_panel()->scroll_target = {0, 120};
  home->search = "left over";
  const hs::Home_Screen_Result r = run();
  EXPECT_EQ(r.tag, Tag::Refresh);
  EXPECT_EQ(home->section, hs::Home_Section::Home);
  EXPECT_EQ(main_panel()->scroll[1], 0);
  EXPECT_EQ(main_panel()->scroll_target[1], 0);
  EXPECT_EQ(home->search, "");
  EXPECT_EQ(run().tag, Tag::None) << "only the first frame refreshes";
}

TEST_F(Home_Frames, PressingTheShownTabRefreshesAndClearsTheFilters) {
  run();
  // Gives the list something to lose, so that the later check for an empty list means something.
  hs::add_guided_tour_items(home);
  home->search = "fire";
  home->tag_mask = 4;
  run();
  // The tab's label is drawn with a leading space, which tells it apart from other texts with the
  // same word.
  const std::vector<hs::Home_Screen_Result> rs = click(centre_of_text(" Home"));
  EXPECT_TRUE(refreshed(rs));
  EXPECT_EQ(home->section, hs::Home_Section::Home);
  EXPECT_TRUE(home->items.empty());
  EXPECT_EQ(home->search, "");
  EXPECT_EQ(home->tag_mask, 0u);
  EXPECT_TRUE(refreshed(click(centre_of_text(" My Projects"))));
  EXPECT_EQ(home->section, hs::Home_Section::My_Projects);
}

// A section with nothing to list says so at once, with where its items
// come from (it never shows a loading indicator that nothing will end);
// while a download is on its way the panel stays blank.
TEST_F(Home_Frames, AnEmptySectionSaysSoAndWhereItsItemsComeFrom) {
  const fs::path empty_folder = dir / "templates";
  fs::create_directories(empty_folder);
  struct Case {
    hs::Home_Section section;
    std::string_view words;  // of the text, naming where the items come from
  };
  // Home has to be the first case: the context's first frame opens Home whatever section was set,
  // and the later sections stay as set only after that frame.
  for (const Case c : {Case{hs::Home_Section::Home, "\"templates\""},
                       Case{hs::Home_Section::Presets, "\"presets_1_0_0\""},
                       Case{hs::Home_Section::My_Projects, "No projects yet"}}) {
    SCOPED_TRACE(int(c.section));
    home->section = c.section;
    hs::clear_items(home);
    hs::add_project_items_from_directory(home, Item_Type::Template, "sys://" + empty_folder.string());
    ASSERT_TRUE(home->items.empty());
    run();
    EXPECT_EQ(icon_count("animation_curve_point"), 0) << "no loading indicator";
    EXPECT_TRUE(drawn_containing(c.words)) << "the empty state says where items come from";
  }
  // A future that nobody completes keeps the pending list occupied, which is all the blank state
  // depends on.
  http::Future never_done;
  home->pending.push_back({&never_done, hs::Download_Kind::Json_Video_List});
  run();
  EXPECT_FALSE(drawn_containing("No projects yet")) << "blank while a download is pending";
  // Emptied by hand before never_done goes out of scope; otherwise tearing down the home context
  // would meet a pointer to a dead local.
  home->pending.clear();
  hs::add_guided_tour_items(home);
  home->section = hs::Home_Section::Learn;
  run();
  EXPECT_NE(h.text("Basic Overview"), nullptr) << "items are shown instead";
  EXPECT_FALSE(drawn_containing("Nothing to show"));
}

TEST_F(Home_Frames, MyProjectsSortByDateNewestFirstAndTheArrowFlipsIt) {
  run();
  home->section = hs::Home_Section::My_Projects;
  // The files do not exist, so the times are set by hand below. With b = 2, a = 1 and c = 3 the
  // order newest first is C, B, A, which differs from both the insertion order and the order by
  // name.
  for (const char* n : {"b", "a", "c"}) hs::add_project_item(home, Item_Type::Project, "/nowhere/" + std::string(n));
  home->items[0].modification_time = 2;
  home->items[1].modification_time = 1;
  home->items[2].modification_time = 3;
  run();
  // Reads the cards row by row: y is weighted by 10000, so x only decides within a row. If a card
  // is missing the result is empty, and the comparison fails.
  const auto order = [&] {
    std::vector<std::string> out;
    const ui_harness::Text_Record* a = h.text("A");
    const ui_harness::Text_Record* b = h.text("B");
    const ui_harness::Text_Record* c = h.text("C");
    if (!a || !b || !c) return out;
    std::vector<std::pair<float, std::string>> xs = {{a->pen.x + a->pen.y * 10000, "A"},
                                                     {b->pen.x + b->pen.y * 10000, "B"},
                                                     {c->pen.x + c->pen.y * 10000, "C"}};
    std::sort(xs.begin(), xs.end());
    for (const auto& [_, n] : xs) out.push_back(n);
    return out;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"C", "B", "A"}));
  const std::optional<Record> arrow = icon("sort_arrow_big_descending");
  ASSERT_TRUE(arrow);
  click({int32_t(arrow->rect.x + arrow->rect.w / 2), int32_t(arrow->rect.y + arrow->rect.h / 2)});
  EXPECT_FALSE(home->descending);
  run();
  EXPECT_EQ(order(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(icon("sort_arrow_big_ascending"));

  // The drop-down: Name sorts ascending, a date descending.
  click(centre_of_text("Modified Date"));
  click(centre_of_text("Name"));
  EXPECT_EQ(home->sort_field, hs::Item_Sort_Field::Name);
  EXPECT_FALSE(home->descending);
  home->descending = true;
  run();
  // The closed drop-down shows the current field, so it is now opened by clicking "Name" and no
  // longer "Modified Date".
  click(centre_of_text("Name"));
  click(centre_of_text("Creation Date"));
  EXPECT_EQ(home->sort_field, hs::Item_Sort_Field::Creation_Date);
  EXPECT_TRUE(home->descending);
}

// Chip n owns bit n. A plain click on an unselected chip leaves only that one (0b100 becomes
// 0b10), and on a selected chip it clears everything (0b110 becomes 0). With Ctrl only the chip's
// own bit flips. Chip 40 has no bit in a 32-bit mask, where such a shift would be undefined: Ctrl
// leaves the mask alone and a plain click clears it.
TEST(Home_Chips, PlainClicksSelectOneCtrlClicksToggle) {
  struct Case {
    uint32_t mask;
    size_t chip;
    bool ctrl;
    uint32_t after;
  };
  const Case cases[] = {
      {0, 1, false, 0b10},     {0b10, 1, false, 0},      {0b100, 1, false, 0b10},  {0b110, 1, false, 0},
      {0b100, 1, true, 0b110}, {0b110, 1, true, 0b100},  {0b1, 40, true, 0b1},     {0b1, 40, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hs::tag_mask_after_click(c.mask, c.chip, c.ctrl), c.after) << c.mask << " " << c.chip << " " << c.ctrl;
}

// Fire is bit 1 and Smoke bit 2, so adding Smoke with Ctrl gives 0b110; "All" drops every bit.
TEST_F(Home_Frames, ChipsFilterPresets) {
  run();
  home->section = hs::Home_Section::Presets;
  run();
  click(centre_of_text("Fire"));
  EXPECT_EQ(home->tag_mask, 0b10u);
  click(centre_of_text("Smoke"), true);
  EXPECT_EQ(home->tag_mask, 0b110u);
  click(centre_of_text("All"));
  EXPECT_EQ(home->tag_mask, 0u);
}

TEST_F(Home_Frames, TheCurrentLearnTabIsUnderlinedInTheAccentColour) {
  const qui::Color accent = h.ctx->style.color(qui::Color_Id::Accent);
  const qui::Color dimmer = h.ctx->style.color(qui::Color_Id::Dimmer);
  // Counts the tab underlines, known by their height of 2 and their colour.
  const auto bars = [&](qui::Color c) {
    int n = 0;
    for (const Record& r : h.records) n += r.rect.h == 2 && r.color == c;
    return n;
  };
  // Draws the three tabs alone, without the rest of the screen, so no other bar of that height can
  // enter the counts.
  const auto tabs = [&] {
    frame([&] {
      for (const hs::Learn_Section s :
           {hs::Learn_Section::Guided_Tours, hs::Learn_Section::Tutorials, hs::Learn_Section::Live_Streams})
        hs::learn_section_tab(h.ctx, home, s);
    });
  };
  tabs();
  EXPECT_EQ(bars(accent), 1);
  EXPECT_EQ(bars(dimmer), 0);
  EXPECT_NE(h.text("Guided Tours"), nullptr);
  const ui_harness::Text_Record* streams = h.text("Live Streams");
  ASSERT_NE(streams, nullptr);
  h.move({int32_t(streams->pen.x) + 10, int32_t(streams->pen.y) - 4});
  tabs();
  // The second frame is needed because the hover may settle one frame after the mouse has moved.
  tabs();
  EXPECT_EQ(bars(dimmer), 1) << "a hovered tab gets a dim bar";
  h.press();
  tabs();
  EXPECT_EQ(home->learn_section, hs::Learn_Section::Live_Streams) << "the press selects";
  h.release();
  tabs();
}

TEST_F(Home_Frames, ASelectedChipIsTheAccentAtAFifth) {
  qui::Color accent = h.ctx->style.color(qui::Color_Id::Accent);
  // The product is cut to a whole number, so an alpha of 255 becomes 51; the colours are then
  // compared exactly.
  accent.a = uint8_t(accent.a * 0.2);
  frame([&] {
    hs::tag_button(h.ctx, "Fire", "home_screen_fire", true);
    hs::tag_button(h.ctx, "Smoke", "home_screen_smoke", false);
  });
  EXPECT_EQ(h.with_color(accent).size(), 1u);
  EXPECT_FALSE(h.with_color(h.ctx->style.color(qui::Color_Id::Widget)).empty());
}

}  // namespace
