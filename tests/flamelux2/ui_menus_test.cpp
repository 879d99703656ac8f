// The main window's menu bar and the commands at the end of its frame, on
// the null back end at 1700 x 900 with the real `ui_main`: menus, the
// title, the drag region, the global commands, the zoom and the simulation
// looping check.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/layouts.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/recent.h"
#include "flamelux2/resources/builtin_resources.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_commands.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_home_actions.h"
#include "flamelux2/ui_info_windows.h"
#include "flamelux2/ui_menubar.h"
#include "flamelux2/ui_overlays.h"
#include "graph/node.h"
#include "main_window_state.h"
#include "qui/renderer/font.h"
#include "project_fixture.h"
#include "flamelux2/undo/undo.h"
#include "flamelux2/update_frame.h"
#include "qui/cheatcode.h"
#include "qui/common.h"
#include "qui/layout.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qts/context.h"
#include "qts/version.h"
#include "qui/app_hooks.h"
#include "qui/dialog_box/dialog_box.h"
#include "qui/home_screen/endpoints/endpoints.h"
#include "qui/home_screen/home_screen.h"
#include "qui/onboarding/onboarding.h"
#include "qui/renderer/backend.h"
#include "qui/renderer/font.h"
#include "qui/palette/palette.h"
#include "qui/sdl/app.h"
#include "qui/shortcuts.h"
#include "qui/window.h"
#include "support/test_support.h"
#include "support/main_window/stand_in_parts.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
using flamelux_simulator::Sim_Request;
using qui::Vec2i;
namespace fs = std::filesystem;

// The time that the fixture's `utc_clock_ns` returns. It lives at namespace scope, like the two
// variables below it, because the fakes are plain function pointers: a lambda converts to one only
// when it captures nothing, so it can reach no member of the fixture.
int64_t fake_now_ns = 0;
// Each value passed to the fake `set_fullscreen`, in order. The fixture clears it before every
// test, so a test can compare the whole list.
std::vector<bool> fullscreen_calls;
// What the fake `is_fullscreen` answers. The fake `set_fullscreen` writes it, so a second toggle
// sees the result of the first: two toggles from false record true, then false.
bool fake_fullscreen = false;

// Runs the real `ui_main` on a harness context. The window code keeps its state in globals, so
// `SetUp` points them at this fixture's project, app and context and `TearDown` puts them back. A
// test that needs one more real part assigns it to `main_window_parts` after `SetUp`; a test that
// changes a further global has to reset that itself.
class Menus : public Project_Test {
 protected:
  ui_harness::Harness h{{.window_size = {1700, 900}}};
  qui_sdl::App app;

  // The base set-up comes first because `project` is used right after it. Every global that a
  // frame may read or change gets a known value here, so that a test does not depend on the one
  // that ran before it in the same process.
  void SetUp() override {
    Project_Test::SetUp();
    make_unedited();
    current_project = project;
    test_support::reset_main_window_state();
    config::ui_context = h.ctx;
    update_available = false;
    queued_dialog.reset();
    pending_action = nullptr;
    sim_request = Sim_Request::None;
    recent_projects_menu_width = 0;
    last_seen_node_id = previous_node_id = 0;
    // All parts start from the set in the test support and the real menu bar is then laid over it.
    // The order matters: assigning the whole struct afterwards would drop `ui_menu_bar` again.
    main_window_parts = stand_in_main_window_parts();
    main_window_parts.menu_bar = ui_menu_bar;
    g_app = &app;
    app.ctx = h.ctx;
    saved_clock = utc_clock_ns;
    fake_now_ns = 1'700'000'000'000'000'000;
    // A fixed clock keeps whatever is read through `utc_clock_ns` the same on every day the tests
    // run. The previous function is kept in `saved_clock` on the line before last, before this
    // line replaces it.
    utc_clock_ns = [] { return fake_now_ns; };
    fullscreen_calls.clear();
    fake_fullscreen = false;
    // The comma operator runs both halves: the call is recorded and the new state is kept for
    // `is_fullscreen`. No window is touched, and the app pointer is ignored.
    command_hooks.set_fullscreen = [](qui_sdl::App*, bool on) { fullscreen_calls.push_back(on), fake_fullscreen = on; };
    command_hooks.is_fullscreen = [](qui_sdl::App*) { return fake_fullscreen; };
  }
  // Undoes `SetUp` before the harness goes: `h` is a member, so its context still exists here and
  // is destroyed after this method. That is why `config::ui_context` and `g_app` are cleared now,
  // before they could point at objects that have ended.
  void TearDown() override {
    main_window_parts = stand_in_main_window_parts();
    command_hooks = default_command_hooks();
    utc_clock_ns = saved_clock;
    g_app = nullptr;
    project = current_project;  // the fixture frees whatever is current now
    current_project = nullptr;
    config::ui_context = nullptr;
    // Tests write recent projects, quality, layout and debug flags straight into the preferences.
    // Assigning a fresh value drops all of them at once, so a new preference needs no line of its
    // own here.
    config::preferences = {};
    config::pending_window.clear();
    queued_dialog.reset();
    pending_action = nullptr;
    sim_request = Sim_Request::None;
    fullscreen_panel = FULLSCREEN_NONE;
    show_home_screen = show_onboarding_panel = show_debug_panel = false;
    use_software_cursor = show_input_feedback = false;
    update_available = false;
    Project_Test::TearDown();
  }

  // Draws one frame of the main window. `before` runs inside the frame, ahead of `ui_main`, so a
  // command performed there is pending when `ui_main` gets to its commands in the same frame. The
  // result is what `ui_main` returned, whether the clock runs in this frame, which can differ from
  // `project->playing`.
  bool frame(std::function<void()> before = {}) {
    bool playing = false;
    h.frame([&] {
      // The top 38 pixels are taken out of the bounds for the bar. Both values change together so
      // that the lower edge stays put: 38 + 862 = 900. The tests' points on the bar, at y = 10,
      // lie in this strip.
      h.ctx->window_bounds.y += 38;
      h.ctx->window_bounds.h -= 38;
      if (before) before();
      playing = ui_main(h.ctx);
    });
    return playing;
  }
  // Performs a command by name in a frame of its own, so no key binding has to be registered. The
  // return value is that of `frame`, which lets a test check in one line that the clock stood
  // still.
  bool command(std::string_view name) {
    return frame([&] { qui::perform_shortcut(h.ctx, name); });
  }
  const ui_harness::Text_Record* text(std::string_view t) { return h.text(t); }
  // Gives a point inside a drawn text. The pen is at the left end of the baseline, so 4 to the
  // right and 3 up falls on the letters. A text that is not found fails the test without stopping
  // it, and {0, 0} keeps the caller from reading through null.
  Vec2i text_at(std::string_view t) {
    if (h.text(t) == nullptr) frame();  // not drawn yet, or drawn before a change
    const ui_harness::Text_Record* r = h.text(t);
    EXPECT_NE(r, nullptr) << t;
    return r ? Vec2i{int32_t(r->pen.x) + 4, int32_t(r->pen.y) - 3} : Vec2i{0, 0};
  }
  // The pointer comes to rest first, so the widget and the window under it
  // (a pop-up takes its size in its second frame) are hovered.
  void click(Vec2i at) {
    h.move(at);
    frame();
    frame();
    // The press and release are queued here and take effect in the frame that follows. A result
    // that shows one frame later still, such as a menu's items, needs a further `frame()` from the
    // caller, or `text_at`, which draws one if the text is not there yet.
    h.click();
    frame();
  }
  void click_text(std::string_view t) { click(text_at(t)); }
  // A window that the context does not have gives null, which counts as closed. A test can
  // therefore ask about a window that was not opened before.
  bool window_open(std::string_view title) {
    const qui::Window* w = qui::get_window(h.ctx, title, {qui::Widget_Opt::Closed});
    return w != nullptr && w->open;
  }

  int64_t (*saved_clock)() = nullptr;
};

// ------------------------------------------------------------ names and dates

TEST(Menu_Bar_Names, PathFileName) {
  // The edge cases are the paths without a plain last part: a trailing slash is ignored, so
  // "/p/dir/" gives "dir"; an empty path gives "."; a path of slashes alone gives "/".
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"/p/dir/", "dir"}, {"", "."}, {"///", "/"}, {"/p/b.flare", "b.flare"}, {"plain", "plain"}, {"/x", "x"},
  };
  for (const auto& [path, name] : rows) EXPECT_EQ(qui_palette::path_file_name(path), name) << path;
}

TEST(Menu_Bar_Names, LogoFollowsTheUtcDateWhateverTheZone) {
  // Los Angeles is still on 24 December at 00:30 UTC on the 25th: the date
  // must not come from the local zone.
  const char* old = std::getenv("TZ");
  // The value is copied before `setenv` runs, because the pointer from `getenv` may no longer be
  // valid once the environment changes. `old` is used afterwards only to tell an unset variable
  // from a set one.
  const std::string saved = old ? old : "";
  setenv("TZ", "America/Los_Angeles", 1);
  // Makes the C library take up the new TZ value now, so that code using local time would really
  // get the Los Angeles date.
  tzset();
  constexpr int64_t DAY = 86'400'000'000'000;
  // 2026-01-01 00:00 UTC.
  constexpr int64_t Y2026 = 1'767'225'600'000'000'000;
  // Days count from 1, hence the minus one: `at(359, 30)` is 358 whole days and 30 minutes after
  // the start of the year. The year has 365 days, so day 359 is 25 December and day 304 is 31
  // October.
  const auto at = [&](int day_of_year, int64_t minutes) { return Y2026 + (day_of_year - 1) * DAY + minutes * 60'000'000'000; };
  const std::pair<int64_t, std::string_view> rows[] = {
      {at(359, 30), "logo_christmas"},         // 25 December 00:30
      {at(358, 0), "logo_christmas"},          // 24 December 00:00
      {at(360, 23 * 60 + 59), "logo_christmas"},  // 26 December 23:59
      {at(361, 0), "logo"},                    // 27 December
      {at(357, 23 * 60 + 59), "logo"},         // 23 December 23:59
      {at(304, 12 * 60), "logo_halloween"},    // 31 October
      {at(303, 12 * 60), "logo"},              // 30 October
      {at(305, 0), "logo"},                    // 1 November
  };
  for (const auto& [ns, icon] : rows) EXPECT_EQ(logo_icon_for(ns), icon) << ns;
  // The zone belongs to the whole process, so later tests would inherit it. A variable that was
  // not set is removed again rather than set to an empty string, which the C library treats
  // differently.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

// ------------------------------------------------------------ the strip

// The bar's bare strip moves the window. A press is judged by where it is
// over the bar as the last frame drew it, wherever the pointer rested while
// that frame ran: between the passes of the Render tab's preview the pointer
// goes from the strip to a tab or a menu and clicks before the next frame,
// and that click is the tab's or the menu's.
TEST_F(Menus, DragRegionIsTheBareStripWhereverThePointerRested) {
  // The positions of the two titles are read before the loop, while `text_at` can draw the bar for
  // the first time. Each pass then tests the same four points and changes only where the pointer
  // rests.
  const Vec2i bare{800, 10}, file = text_at("File"), help = text_at("Help"), below{800, 200};
  for (const Vec2i rest : {bare, file, below}) {
    SCOPED_TRACE(testing::Message() << "the pointer at " << rest[0] << "," << rest[1]);
    h.move(rest);
    frame();
    frame();
    // The four questions are asked after the frames, without moving the pointer there. An answer
    // that was stored for the resting pointer instead of worked out for the given point would come
    // out wrong in at least one of the three passes.
    EXPECT_TRUE(qui::in_drag_region(h.ctx, bare));
    EXPECT_FALSE(qui::in_drag_region(h.ctx, file));
    EXPECT_FALSE(qui::in_drag_region(h.ctx, help));
    EXPECT_FALSE(qui::in_drag_region(h.ctx, below));
  }
}

TEST_F(Menus, TitleShowsTheProjectState) {
  struct Row {
    std::string path;
    bool edited;
    std::string_view name;  // empty: no title
  };
  const Row rows[] = {{"", false, ""}, {"", true, "Untitled"}, {"/p/scene.flare", false, "scene.flare"},
                      {"/p/scene.flare", true, "scene.flare"}};
  for (const Row& row : rows) {
    project->file_path = row.path;
    // A project counts as edited when its saved version differs from the undo version. Adding 1
    // makes them differ without a real change to the graph.
    project->saved_version = project->undo.version + (row.edited ? 1 : 0);
    frame();
    const ui_harness::Text_Record* edited = text(" (Edited)");
    // The mark must be there exactly when the project is edited. The untitled and unedited row
    // stops after this and the check for "Untitled", as it has no name to look for.
    EXPECT_EQ(edited != nullptr, row.edited) << row.path;
    if (row.name.empty()) {
      EXPECT_EQ(text("Untitled"), nullptr);
      continue;
    }
    const ui_harness::Text_Record* t = text(row.name);
    ASSERT_NE(t, nullptr) << row.name;
    // Centred over the whole window, not the space the menus leave.
    const float width = edited ? edited->pen.x - t->pen.x : 0;
    if (edited) {
      EXPECT_NEAR(t->pen.x + width / 2, 850, 8);
    }
    // These bounds hold with and without the suffix: the name starts left of the window's centre
    // but not far from it. A name centred in the space beside the menus would start elsewhere.
    EXPECT_GT(t->pen.x, 700);
    EXPECT_LT(t->pen.x, 850);
  }
}

TEST_F(Menus, MovingAlongTheBarSwitchesTheOpenMenu) {
  // A menu is open while its first item is drawn.
  click_text("File");
  frame();
  EXPECT_NE(text("Open Project..."), nullptr);
  const Vec2i edit = text_at("Edit");
  // The pointer first stops one pixel short and then moves on to the point itself. No button is
  // pressed in between: with a menu already open, hovering is what has to switch it.
  h.move({edit[0] - 1, edit[1]});
  frame();
  h.move(edit);
  frame();
  frame();
  EXPECT_NE(text("Undo"), nullptr);
  EXPECT_EQ(text("Open Project..."), nullptr);
  // Without an open menu, hovering a title opens nothing.
  h.move({800, 10});
  frame();
  // A click on the bare strip, away from the titles, closes the Edit menu. This is needed for the
  // second half, which checks that hovering "Help" does nothing while no menu is open.
  h.click();
  frame();
  frame();
  EXPECT_EQ(text("Undo"), nullptr);
  h.move(text_at("Help"));
  frame();
  frame();
  EXPECT_EQ(text("About..."), nullptr);
}

TEST_F(Menus, EscapeClosesTheOpenMenu) {
  click_text("File");
  frame();
  ASSERT_NE(text("Open Project..."), nullptr);
  // The key is seen in the next frame. The second frame is drawn without the menu, so the text
  // records no longer hold its items when they are checked.
  h.tap(qui::Key::Escape);
  frame();
  frame();
  EXPECT_EQ(text("Open Project..."), nullptr);
}

// Every File and Settings item with a key binding shows its key stroke, as
// the Edit and Simulation items do, on its row and clear of its label.
TEST_F(Menus, FileAndSettingsItemsShowTheirKeyStrokes) {
  // The defaults are added only to an empty list. Adding them to one that is filled would register
  // every binding twice.
  if (h.ctx->io.shortcuts.registered.empty()) qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  struct Row {
    std::string_view menu, label, command;
  };
  const Row rows[] = {
      {"File", "New Project", "project-new"},
      {"File", "Open Project...", "project-open"},
      {"File", "Save", "project-save"},
      {"File", "Save As...", "project-save-as"},
      {"File", "Increment and Save", "project-increment-and-save"},
      {"File", "Import...", "import-file"},
      {"Settings", "Project Settings...", "open-project-settings"},
      {"Settings", "Preferences...", "open-preferences"},
  };
  // The menu that is open now, empty before the first row. The rows are grouped by menu, so the
  // bar is used just twice: a click opens File, and moving to Settings switches to it. Another
  // click on a title would not be the same step, since a menu is already open.
  std::string_view shown_menu;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    if (r.menu != shown_menu) {
      if (shown_menu.empty()) {
        click_text(r.menu);
      } else {  // an open menu follows the pointer along the bar
        h.move(text_at(r.menu));
        frame();
      }
      frame();
      frame();
      shown_menu = r.menu;
    }
    const std::string key = qui::command_key_text(h.ctx->io.shortcuts, r.command);
    // An unbound command gives an empty key text. The check has to stop the test here, because an
    // empty string could match an empty text record below.
    ASSERT_FALSE(key.empty());
    const ui_harness::Text_Record* label = text(r.label);
    ASSERT_NE(label, nullptr);
    const ui_harness::Text_Record* stroke = nullptr;
    // The same key text may be drawn elsewhere in the window, so a record counts only if its
    // baseline is within 1 pixel of the label's. If several match, the last one drawn is taken.
    for (const ui_harness::Text_Record& t : h.texts)
      if (t.text == key && std::abs(t.pen.y - label->pen.y) < 1) stroke = &t;
    ASSERT_NE(stroke, nullptr) << key;
    // The label's right end is its pen plus its measured width. It must lie left of the stroke's
    // start, or the two texts would overlap in the row.
    EXPECT_LT(label->pen.x + float(qui_renderer::measure_text(label->text, label->font)), stroke->pen.x);
  }
}

TEST_F(Menus, SettingsAndHelpItemsOpenTheirWindows) {
  // The Help menu lists "Project Notes..." only for a project that has notes, so the row for it
  // below depends on this text.
  project->settings.notes_text = "notes";
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"Project Settings...", "Project Settings"}, {"Preferences...", "Preferences"},
  };
  for (const auto& [item, window] : rows) {
    click_text("Settings");
    click_text(item);
    // Choosing the item puts a name into `pending_window`, and the window code takes it out again
    // before the frame ends. An empty string together with an open window shows that the request
    // was used up in that same frame.
    EXPECT_EQ(config::pending_window, "") << "opened at the end of the frame";
    EXPECT_TRUE(window_open(window)) << item;
    // The window is closed by hand before the next round, so that it cannot lie over the menus and
    // take the next click.
    qui::get_window(h.ctx, window, {})->open = false;
  }
  const std::pair<std::string_view, std::string_view> help[] = {
      {"Release Notes...", "Release Notes"}, {"Project Notes...", "Project Notes"},
      {"3rd Party Licenses...", "3rd Party Licenses"}, {"About...", "About"},
  };
  for (const auto& [item, window] : help) {
    click_text("Help");
    click_text(item);
    frame();
    EXPECT_TRUE(window_open(window)) << item;
    qui::get_window(h.ctx, window, {})->open = false;
  }
  click_text("Help");
  click_text("Guided Tours...");
  EXPECT_TRUE(show_onboarding_panel);
}

TEST_F(Menus, ProjectNotesOnlyWithNotes) {
  click_text("Help");
  frame();
  EXPECT_NE(text("About..."), nullptr);
  EXPECT_EQ(text("Project Notes..."), nullptr);
  // The menu stays open while the notes are set. The item has to appear in the next frame, which
  // shows that the condition is tested as the menu is drawn and not when it is opened.
  project->settings.notes_text = "x";
  frame();
  EXPECT_NE(text("Project Notes..."), nullptr);
}

TEST_F(Menus, RecentProjectsNewestFirstElevenThenMore) {
  // The list is kept oldest first, so `project_14` is the newest. With 15 entries and eleven rows,
  // the menu shows 14 down to 4, leaves out 3 to 0 and ends with "More...".
  for (int i = 0; i < 15; i++) config::preferences.recent_projects.push_back(fmt::format("/p/{:02}/project_{:02}.flare", i, i));
  click_text("File");
  // Opening the File menu alone does not measure anything: the width stays 0 until the sub-menu
  // itself has been drawn.
  EXPECT_EQ(recent_projects_menu_width, 0);
  h.move(text_at("Recent Projects..."));
  // Several frames, because the sub-menu first has to open under the resting pointer and is then
  // drawn again with the width it measured.
  for (int i = 0; i < 5; i++) frame();
  // The first drawing took the remaining width; it measured the widest entry.
  const int32_t pad = h.ctx->style.size(qui::Size_Id::Padding_X);
  const int32_t widest = qui::text_width(h.ctx, "project_14.flare", qui::Font_Id::Font) + 2 * pad;
  // The width is the widest name plus a padding on both sides, but not less than 90. Taking the
  // maximum here keeps the check right for a font in which the names come out narrower than that.
  EXPECT_EQ(recent_projects_menu_width, std::max(widest, 90));
  for (int i = 14; i >= 4; i--) EXPECT_NE(text(fmt::format("project_{:02}.flare", i)), nullptr) << i;
  EXPECT_EQ(text("project_03.flare"), nullptr);
  ASSERT_NE(text("More..."), nullptr);
  const float y14 = text("project_14.flare")->pen.y, y4 = text("project_04.flare")->pen.y;
  EXPECT_LT(y14, y4);
  EXPECT_LT(y4, text("More...")->pen.y);
  click_text("More...");
  frame();
  EXPECT_TRUE(window_open(qui_palette::PROJECT_PALETTE));
}

// Escape in the Recent Projects sub-menu closes the sub-menu alone, the
// innermost first as everywhere: the File menu stays until the next one.
TEST_F(Menus, EscapeInTheRecentProjectsSubMenuClosesItAlone) {
  config::preferences.recent_projects = {"/p/a/first.flare", "/p/b/second.flare"};
  click_text("File");
  h.move(text_at("Recent Projects..."));
  for (int i = 0; i < 3; i++) frame();
  // With the pointer inside the sub-menu, it is the innermost open one. Each Escape must close one
  // level, which is why the test presses it twice and looks at both menus after each press.
  h.move(text_at("second.flare"));  // into the sub-menu
  frame();
  ASSERT_NE(text("second.flare"), nullptr);
  h.tap(qui::Key::Escape);
  frame();
  frame();
  EXPECT_EQ(text("second.flare"), nullptr) << "the sub-menu stays open";
  EXPECT_NE(text("Open Project..."), nullptr) << "the File menu closed with it";
  h.tap(qui::Key::Escape);
  frame();
  frame();
  EXPECT_EQ(text("Open Project..."), nullptr);
}

// Escape with the pointer resting on the Recent Projects row closes the
// sub-menu, which stays closed while the pointer rests there and opens
// again once the pointer comes back onto the row.
TEST_F(Menus, EscapeOnTheRecentProjectsRowKeepsTheSubMenuShutUntilThePointerComesBack) {
  config::preferences.recent_projects = {"/p/a/first.flare", "/p/b/second.flare"};
  click_text("File");
  const auto row = text_at("Recent Projects...");
  h.move(row);
  for (int i = 0; i < 3; i++) frame();
  ASSERT_NE(text("second.flare"), nullptr);
  h.tap(qui::Key::Escape);
  // The pointer does not move during these eight frames. It still hovers the row that normally
  // opens the sub-menu, so each frame has to confirm that the hover alone does not bring it back
  // after Escape.
  for (int i = 0; i < 8; i++) {
    frame();
    EXPECT_EQ(text("second.flare"), nullptr) << "frame " << i;
  }
  EXPECT_NE(text("Open Project..."), nullptr) << "the File menu stays";
  // Resting on another item for a frame takes the hover off the row. Coming back is then a new
  // arrival, which must open the sub-menu again.
  h.move(text_at("Open Project..."));
  frame();
  h.move(row);
  for (int i = 0; i < 3; i++) frame();
  EXPECT_NE(text("second.flare"), nullptr);
}

TEST_F(Menus, NoRecentProjectsNoRow) {
  click_text("File");
  EXPECT_EQ(text("Recent Projects..."), nullptr);
  // This item proves that the File menu is open, so the missing row above is not merely a menu
  // that was not drawn.
  EXPECT_NE(text("Save"), nullptr);
}

TEST_F(Menus, HomeButtonAndReturnToProjectToggleTheHomeScreen) {
  // The home screen's content does not matter here. The replacement takes one place in the layout
  // and draws nothing, so the texts in the frame come from the bar alone.
  main_window_parts.home_screen = [](qui::Context* ctx) { qui::layout_next(ctx); };
  show_home_screen = true;
  frame();
  EXPECT_EQ(text("File"), nullptr);
  click_text("Return to Project");
  EXPECT_FALSE(show_home_screen);
  frame();
  EXPECT_NE(text("File"), nullptr);
}

// "Return to Project" keeps a padding after its text: a click just past the
// text's end, within that padding, is still the button's.
TEST_F(Menus, ReturnToProjectLeavesRoomAfterItsText) {
  main_window_parts.home_screen = [](qui::Context* ctx) { qui::layout_next(ctx); };
  // The padding grows with the interface scale, so the click is worked out again for 1.5. The home
  // screen has to be switched on in each pass, because the click at the end of the pass switches
  // it off.
  for (const double scale : {1.0, 1.5}) {
    qui::set_ui_scale(h.ctx, scale);
    show_home_screen = true;
    frame();
    frame();
    const ui_harness::Text_Record* r = text("Return to Project");
    ASSERT_NE(r, nullptr);
    // The right end of the text: pen position plus measured width. Both checks below start from
    // it, one for the room after the text and one for a click in that room.
    const int32_t end = int32_t(r->pen.x) + qui_renderer::measure_text(r->text, r->font);
    const int32_t pad = h.ctx->style.size(qui::Size_Id::Padding_X);
    // The button's own background holds the text and a padding after it.
    const qui::Color widget = h.ctx->style.color(qui::Color_Id::Widget);
    // Looks for the widget-coloured rectangle that contains the text's pen, which is the button's
    // background. It stays -1 if there is none, and the comparison below then fails instead of
    // passing on an unset value.
    float right = -1;
    for (const ui_harness::Record& b : h.records)
      if (b.color == widget && b.rect.x <= r->pen.x && r->pen.x < b.rect.x + b.rect.w && b.rect.y <= r->pen.y &&
          r->pen.y <= b.rect.y + b.rect.h)
        right = b.rect.x + b.rect.w;
    EXPECT_GE(right, float(end + pad)) << scale;
    // Half a padding beyond the last letter: outside the text but still on the button. A button
    // only as wide as its text would miss this click.
    click({end + pad / 2, int32_t(r->pen.y) - 3});
    EXPECT_FALSE(show_home_screen) << scale;
  }
}

TEST_F(Menus, UpdateWithUnsavedChangesAsksFirst) {
  update_available = true;
  project->saved_version = project->undo.version + 1;
  click_text("Update Available");
  ASSERT_TRUE(queued_dialog.has_value());
  EXPECT_EQ(queued_dialog->title, "Save Project");
  // The action is kept until the question is answered. `answer_dialog` runs it later, so at this
  // point the app must not have quit yet.
  EXPECT_EQ(pending_action, &launch_updater);
  EXPECT_FALSE(app.quit);
}

// ------------------------------------------------------------ commands

TEST_F(Menus, StepOnceStepsOneSimulationStep) {
  struct Row {
    int simulations;
    double timestep;
    double step;
  };
  // One step of the simulation's rate, below 1 Hz too; 1 Hz where it cannot
  // step at its rate, 60 Hz without one simulation.
  const Row rows[] = {{2, 24, 1.0 / 60}, {1, 24, 1.0 / 24}, {1, 30, 1.0 / 30}, {1, 0.5, 2.0},
                      {1, 0, 1.0},       {1, -5, 1.0},      {0, 0, 1.0 / 60}};
  for (const Row& row : rows) {
    // The loop walks a copy of the node list, because `remove_node` takes each node out of the
    // graph's own list while the loop is running.
    for (graph::Node* n : std::vector<graph::Node*>(project->graph->nodes.begin(), project->graph->nodes.end()))
      graph::remove_node(project->graph, n);
    for (int i = 0; i < row.simulations; i++) add<nodes::Node_Simulation>()->timestep = row.timestep;
    project->time = 0;
    project->playing = false;
    EXPECT_FALSE(command("step-once"));
    // The step is the inverse of the rate of a single simulation: 24 gives 1/24 s and 0.5 gives 2
    // s. A rate of 0 or below gives 1 s. With none or two simulations there is no single rate to
    // follow, so the step is 1/60 s.
    EXPECT_DOUBLE_EQ(project->time, row.step) << row.simulations << " " << row.timestep;
    EXPECT_EQ(sim_request.load(), Sim_Request::Step_Once);
    EXPECT_FALSE(project->playing);
  }
}

// Presses of step-once held through a render step (or typed within one slow
// frame) step once each, a frame apiece, in the frames after it.
TEST_F(Menus, EachPressOfStepOnceStepsOnce) {
  qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  hold_commands_during_step(&h.ctx->io.shortcuts);
  project->time = 0;
  project->playing = false;
  // These frames count as drawn from within a render step. The four presses of Z arrive in them,
  // one a frame, and must be held back: neither the time nor the request may change until the flag
  // is off again.
  h.ctx->nested_frame = true;
  for (int i = 0; i < 4; i++) {
    h.key_down(qui::Key::Z);
    h.key_up(qui::Key::Z);
    frame();
  }
  h.ctx->nested_frame = false;
  EXPECT_EQ(project->time, 0);
  EXPECT_EQ(sim_request.load(), Sim_Request::None);
  for (int i = 1; i <= 6; i++) {
    // The request is cleared before every frame so that each frame shows its own effect. The four
    // held presses are handed out in frames 1 to 4, and frames 5 and 6 must leave the request at
    // `None`.
    sim_request = Sim_Request::None;
    frame();
    EXPECT_EQ(sim_request.load(), i <= 4 ? Sim_Request::Step_Once : Sim_Request::None) << "frame " << i;
    EXPECT_FALSE(project->playing);
  }
}

// A burst of chords typed within one slow frame: every press acts, in the
// order typed; a toggle pressed twice ends where it began; of the commands
// that set one thing, the last pressed wins.
TEST_F(Menus, EveryChordOfABurstInOneFrameActs) {
  qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  // Input now goes into the context's event queue, which keeps the order of all the presses made
  // between two frames. The tests on the order within a burst depend on that.
  h.queue_input(true);
  config::Preferences& prefs = config::preferences;
  struct Row {
    std::vector<std::string_view> strokes;
    std::function<void()> check;
  };
  // Each row starts at scale 1.0 with all panels off, and one zoom step is 0.2, so three steps in
  // give 1.6. The longest row reads: alt+4 shows the node details, alt+3 replaces them, the second
  // alt+3 switches that off, and alt+4 shows the node details again.
  const Row rows[] = {
      {{"ctrl+=", "ctrl+=", "ctrl+="}, [&] { EXPECT_NEAR(h.ctx->style.scale, 1.6, 1e-9); }},
      {{"ctrl+-", "ctrl+-"}, [&] { EXPECT_NEAR(h.ctx->style.scale, 0.6, 1e-9); }},
      {{"ctrl+=", "ctrl+0", "ctrl+="}, [&] { EXPECT_NEAR(h.ctx->style.scale, 1.2, 1e-9); }},
      {{"ctrl+shift+v"}, [&] { EXPECT_TRUE(prefs.show_floating_viewport); }},
      {{"ctrl+shift+v", "ctrl+shift+v"}, [&] { EXPECT_FALSE(prefs.show_floating_viewport); }},
      {{"ctrl+shift+v", "ctrl+shift+v", "ctrl+shift+v"}, [&] { EXPECT_TRUE(prefs.show_floating_viewport); }},
      {{"alt+1"}, [&] { EXPECT_EQ(fullscreen_panel, FULLSCREEN_VIEWPORT); }},
      {{"alt+1", "alt+1"}, [&] { EXPECT_EQ(fullscreen_panel, FULLSCREEN_NONE); }},
      {{"alt+2", "alt+1"}, [&] { EXPECT_EQ(fullscreen_panel, FULLSCREEN_VIEWPORT); }},
      {{"alt+3", "alt+4", "alt+4"}, [&] { EXPECT_EQ(fullscreen_panel, FULLSCREEN_NONE); }},
      {{"alt+4", "alt+3", "alt+3", "alt+4"}, [&] { EXPECT_EQ(fullscreen_panel, FULLSCREEN_NODE_DETAILS); }},
      {{"ctrl+3", "ctrl+1"},
       [&] { EXPECT_EQ(prefs.viewport_render_quality, config::RENDER_QUALITY_PRESETS[0]); }},
      {{"ctrl+f4", "ctrl+f2"}, [&] { EXPECT_EQ(prefs.layout_index, 1); }},
  };
  for (const Row& row : rows) {
    std::string name;
    for (std::string_view s : row.strokes) name += std::string(s) + " ";
    SCOPED_TRACE(name);
    // Every row must start from the same state, as the previous one has changed some of it. A
    // lighting quality of 7 is in none of the three presets, so a quality command that did nothing
    // would be noticed.
    qui::set_ui_scale(h.ctx, 1.0);
    prefs.show_floating_viewport = false;
    prefs.viewport_render_quality = {.lighting_quality = 7};
    prefs.layout_index = 0;
    fullscreen_panel = FULLSCREEN_NONE;
    for (std::string_view text : row.strokes) {
      const std::optional<qui::Key_Stroke> stroke = qui::parse_key_stroke(text);
      ASSERT_TRUE(stroke.has_value());
      using M = qui::Modifier_Key;
      // A parsed stroke gives its modifiers as a set, while the harness works with single keys.
      // The modifiers are therefore pressed before the main key and released after it, as a hand
      // would do, and a stroke leaves no modifier down for the next one.
      const std::pair<M, qui::Key> mods[] = {
          {M::Ctrl, qui::Key::Left_Ctrl}, {M::Alt, qui::Key::Left_Alt}, {M::Shift, qui::Key::Left_Shift}};
      for (const auto& [m, key] : mods)
        if (stroke->modifiers.has(m)) h.key_down(key);
      h.tap(stroke->key);
      for (const auto& [m, key] : mods)
        if (stroke->modifiers.has(m)) h.key_up(key);
    }
    frame();
    EXPECT_TRUE(h.ctx->io.queued_events.empty());  // the whole burst went to the one frame
    row.check();
  }
}

TEST_F(Menus, ResetsStopTheClockForTheirFrame) {
  project->playing = true;
  project->time = 3;
  // Both resets arrive in one frame and the hard one is left as the request. The frame reports
  // that the clock stands still although `project->playing` stays true, so the very next frame
  // reports running again. That is why the return value is checked and not the flag.
  EXPECT_FALSE(frame([&] {
    qui::perform_shortcut(h.ctx, "reset");
    qui::perform_shortcut(h.ctx, "hard-reset");
  }));
  EXPECT_EQ(sim_request.load(), Sim_Request::Hard_Reset);
  EXPECT_EQ(project->time, 0);
  EXPECT_TRUE(frame());
  // "pause" then "step-once": not playing, one step, and not playing this frame.
  EXPECT_FALSE(frame([&] {
    // The project is still playing here, so "pause" switches it off first. "step-once" then leaves
    // it off, and the frame reports no running clock.
    qui::perform_shortcut(h.ctx, "pause");
    qui::perform_shortcut(h.ctx, "step-once");
  }));
  EXPECT_FALSE(project->playing);
}

TEST_F(Menus, PauseIsIgnoredOnTheExportTab) {
  command("switch-tab-to-export");
  ASSERT_EQ(project->viewport_tab, VIEWPORT_TAB_EXPORT);
  // Elsewhere "pause" toggles, so it would turn this false into true. Staying false shows that the
  // command has no effect on this tab.
  project->playing = false;
  command("pause");
  EXPECT_FALSE(project->playing);
  // "force-play" still works on the tab and makes this frame count as playing. The "pause" in
  // front of it does not cancel it.
  EXPECT_TRUE(frame([&] {
    qui::perform_shortcut(h.ctx, "pause");
    qui::perform_shortcut(h.ctx, "force-play");
  }));
}

TEST_F(Menus, ZoomIsClampedAndRebuildsTheStyle) {
  // The unscaled height, read from the default style. The scaled sizes are compared with this
  // value, not with an earlier scaled one, so rounding from the zoom steps in between must not add
  // up.
  const int32_t height = h.ctx->default_style.sizes[size_t(qui::Size_Id::Height)];
  // Twelve steps of 0.2 would lead from 1.0 to 3.4, but the scale stops at 2.4. Twelve steps back
  // from there would lead to 0, and it stops at 0.4.
  for (int i = 0; i < 12; i++) command("zoom-in");
  EXPECT_DOUBLE_EQ(h.ctx->style.scale, 2.4);
  for (int i = 0; i < 12; i++) command("zoom-out");
  EXPECT_NEAR(h.ctx->style.scale, 0.4, 1e-9);
  // A size of 1 stays 1 at the smallest zoom.
  EXPECT_EQ(h.ctx->style.sizes[size_t(qui::Size_Id::Divider)], 1);
  // Two commands in one frame: the reset must be applied first and the step then added to 1.0. The
  // height becomes 26, since a default of 22 times 1.2 is 26.4 and is rounded to the nearest whole
  // pixel.
  frame([&] {
    qui::perform_shortcut(h.ctx, "reset-zoom");
    qui::perform_shortcut(h.ctx, "zoom-in");
  });
  EXPECT_DOUBLE_EQ(h.ctx->style.scale, 1.2);
  EXPECT_EQ(h.ctx->style.sizes[size_t(qui::Size_Id::Height)], std::lround(height * 1.2));
  EXPECT_EQ(h.ctx->style.sizes[size_t(qui::Size_Id::Height)], 26);
}

// Zoom steps in and as many out come back to the very scale they left,
// wherever they start, one press a frame or all in one frame.
TEST_F(Menus, ZoomStepsInAndOutComeBackToTheScaleTheyLeft) {
  // Three kinds of start: 12 steps out run into the lower limit, 0 begins at 1.0, and 3 walk down
  // to about 0.4 without being cut off. Three steps in from any of them stay below 2.4; at the
  // upper limit a step would be lost and the way back would end elsewhere.
  for (const int out_first : {12, 0, 3}) {
    for (const bool one_frame : {false, true}) {
      SCOPED_TRACE(out_first);
      SCOPED_TRACE(one_frame);
      command("reset-zoom");
      for (int i = 0; i < out_first; i++) command("zoom-out");
      const double start = h.ctx->style.scale;
      const std::vector<std::string> steps = {"zoom-in", "zoom-in", "zoom-in", "zoom-out", "zoom-out", "zoom-out"};
      if (one_frame)
        frame([&] {
          for (const std::string& c : steps) qui::perform_shortcut(h.ctx, c);
        });
      else
        for (const std::string& c : steps) command(c);
      // An exact comparison, on purpose. 0.2 has no exact binary form, so adding it and taking it
      // away again can leave a tiny difference, which a comparison with a tolerance would hide.
      EXPECT_EQ(h.ctx->style.scale, start);
    }
  }
}

TEST_F(Menus, QualityPresetsFieldByField) {
  using config::SDF_Aa_Mode;
  using config::SOIT_Quality;
  struct Row {
    std::string_view command;
    // The whole struct is compared with `==`, so a field that a row does not name takes part too,
    // with its default value.
    config::Render_Quality_Settings want;
  };
  const Row rows[] = {
      {"set-viewport-quality-low",
       {.lighting_quality = 1, .checkerboard_rendering = true, .disable_checkerboard_part = true,
        .raymarch_tricubic = false, .raymarch_tricubic_smoke = false, .raymarch_tricubic_shadows = false,
        .raymarch_tricubic_intensity = 1.0, .raymarch_tricubic_ambient = false, .raymarch_HQgradients = false,
        .raymarch_step_len = 1.5, .raymarch_dithering = true, .raymarch_dithering_intensity = 1.0,
        .SDF_aa = SDF_Aa_Mode::FXAA, .SOIT_quality = SOIT_Quality::Low}},
      {"set-viewport-quality-medium",
       {.lighting_quality = 1, .checkerboard_rendering = true, .disable_checkerboard_part = true,
        .raymarch_tricubic = true, .raymarch_tricubic_smoke = true, .raymarch_tricubic_shadows = true,
        .raymarch_tricubic_intensity = 1.0, .raymarch_tricubic_ambient = true, .raymarch_HQgradients = false,
        .raymarch_step_len = 1.0, .raymarch_dithering = true, .raymarch_dithering_intensity = 1.0,
        .SDF_aa = SDF_Aa_Mode::FXAA, .SOIT_quality = SOIT_Quality::Low}},
      {"set-viewport-quality-high",
       {.lighting_quality = 2, .checkerboard_rendering = true, .disable_checkerboard_part = true,
        .raymarch_tricubic = true, .raymarch_tricubic_smoke = true, .raymarch_tricubic_shadows = true,
        .raymarch_tricubic_intensity = 1.0, .raymarch_tricubic_ambient = true, .raymarch_HQgradients = true,
        .raymarch_step_len = 0.5, .raymarch_dithering = true, .raymarch_dithering_intensity = 0.5,
        .SDF_aa = SDF_Aa_Mode::FXAA, .SOIT_quality = SOIT_Quality::High}},
  };
  for (const Row& row : rows) {
    // Starts from a value that no preset has. A command that failed to write the settings, or that
    // left the previous row's preset in place, could not match.
    config::preferences.viewport_render_quality = {.lighting_quality = 7};
    command(row.command);
    EXPECT_EQ(config::preferences.viewport_render_quality, row.want) << row.command;
  }
}

TEST_F(Menus, WindowsLayoutsAndSwitches) {
  command("switch-to-layout-3");
  // Layouts are numbered from 1 in the command names and from 0 in the preferences, so layout 3 is
  // index 2.
  EXPECT_EQ(config::preferences.layout_index, 2);
  command("toggle-profiler");
  EXPECT_TRUE(window_open(PROFILER_WINDOW));
  command("toggle-profiler");
  EXPECT_FALSE(window_open(PROFILER_WINDOW));
  // Full screen toggles replace each other.
  command("toggle-fullscreen-viewport");
  EXPECT_EQ(fullscreen_panel, FULLSCREEN_VIEWPORT);
  command("toggle-fullscreen-graph");
  EXPECT_EQ(fullscreen_panel, FULLSCREEN_GRAPH);
  command("toggle-fullscreen-graph");
  EXPECT_EQ(fullscreen_panel, FULLSCREEN_NONE);
  command("toggle-application-fullscreen");
  command("toggle-application-fullscreen");
  // The second toggle asks the fake `is_fullscreen` before it acts. It gets true from the first
  // one, so it asks for false.
  EXPECT_EQ(fullscreen_calls, (std::vector<bool>{true, false}));
  command("open-command-palette");
  // The palette appears in the frame after its command, because the command is handled when the
  // floating windows of that frame have already been drawn.
  frame();
  EXPECT_TRUE(window_open(qui_palette::COMMAND_PALETTE));
  command("toggle-input-feedback");
  EXPECT_TRUE(show_input_feedback);
}

TEST_F(Menus, ToggleDebugOnlyWhileDebugging) {
  command("toggle-debug");
  EXPECT_FALSE(show_debug_panel);
  // Not consumed: it is still pending for its other owners.
  bool pending = false;
  // This frame does not run `ui_main`. It asks directly for the command that the frame before left
  // alone, and consuming it also removes it, so the `command` call further down starts with
  // nothing pending.
  h.frame([&] { pending = qui::consume_shortcut(h.ctx, "toggle-debug"); });
  EXPECT_TRUE(pending);
  config::preferences.debug = true;
  command("toggle-debug");
  EXPECT_TRUE(show_debug_panel);
}

TEST_F(Menus, QuitAsksOnlyWithUnsavedChanges) {
  command("quit");
  EXPECT_TRUE(app.quit);
  EXPECT_FALSE(queued_dialog.has_value());
  app.quit = false;
  // Makes the project count as edited. From here on the command may only queue the question, and
  // the quit waits for the answer.
  project->saved_version = project->undo.version + 1;
  command("quit");
  EXPECT_FALSE(app.quit);
  ASSERT_TRUE(queued_dialog.has_value());
  EXPECT_EQ(queued_dialog->buttons, (std::vector<std::string>{"Save", "Cancel", "Don't Save"}));
  // Index 2 is "Don't Save" in the list checked above. This answer runs the waiting action without
  // saving, so the app quits now.
  answer_dialog(2);
  EXPECT_TRUE(app.quit);
}

TEST_F(Menus, SwitchToPreviousNodeAlternates) {
  command("switch-to-previous-node");
  // With no node seen before, the previous id is 0 and the command leaves the active node as it
  // was.
  EXPECT_EQ(project->graph->active_node_id, 0u);
  graph::Node* a = add<nodes::Node_Simulation>();
  graph::Node* b = add<nodes::Node_Force_Vorticles>();
  project->graph->active_node_id = a->id;
  // A change of the active node is noticed when a frame is drawn. Without a frame after each
  // assignment, node a would not be recorded as the one before b. The switch itself counts as a
  // change too, so the second command leads back to b.
  frame();
  project->graph->active_node_id = b->id;
  frame();
  command("switch-to-previous-node");
  EXPECT_EQ(project->graph->active_node_id, a->id);
  command("switch-to-previous-node");
  EXPECT_EQ(project->graph->active_node_id, b->id);
}

// ------------------------------------------------------------ looping check

TEST_F(Menus, LoopingCheckNamesTheFirstReason) {
  using flamelux_simulator::Simulation_Looping_Mode;
  using flamelux_simulator::Upscaler_Setting;
  // One graph with a single simulation node and the things that keep it from looping. `reason` is
  // the text the dialog must show.
  struct Row {
    std::string_view what;
    Upscaler_Setting upscaling;
    bool emitter_on_pin;
    bool emitter_elsewhere;
    bool shape_particles_disabled;
    bool vorticles;
    Simulation_Looping_Mode mode;
    std::string_view reason;  // empty: looping stays
  };
  const auto L = Simulation_Looping_Mode::Loop_Simulation;
  // The first row has both upscaling and an emitter on the pin, and only upscaling may be named:
  // the reasons are tried in a fixed order and the first one ends the search. The "repeat" row has
  // upscaling as well but no dialog, since the check is for `Loop_Simulation` alone.
  const Row rows[] = {
      {"upscaling first", Upscaler_Setting::X2, true, false, false, false, L, "Upscaling is enabled on simulation node"},
      {"emitter", Upscaler_Setting::None, true, false, false, false, L, "Particles in use"},
      {"emitter not on the pin", Upscaler_Setting::None, false, true, false, false, L, ""},
      {"disabled shape", Upscaler_Setting::None, false, false, true, false, L, "Shape: Particles node in use"},
      {"vorticles", Upscaler_Setting::None, false, false, false, true, L, "Force: Vorticles node in use"},
      {"repeat", Upscaler_Setting::X2, false, false, false, false, Simulation_Looping_Mode::Repeat_Simulation, ""},
      {"nothing", Upscaler_Setting::None, false, false, false, false, L, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (graph::Node* n : std::vector<graph::Node*>(project->graph->nodes.begin(), project->graph->nodes.end()))
      graph::remove_node(project->graph, n);
    queued_dialog.reset();
    auto* sim = add<nodes::Node_Simulation>();
    sim->looping_mode = row.mode;
    sim->upscaling = row.upscaling;
    if (row.emitter_elsewhere) add<nodes::Node_Particles_Emitter>();  // in the graph, not on the pin
    if (row.emitter_on_pin) {
      auto* emitter = add<nodes::Node_Particles_Emitter>();
      graph::Input_Pin* pin = nullptr;
      // Pins are found by their label, not by a fixed index, so the test does not depend on the
      // order of the node's inputs. The first pin with the label is used.
      for (graph::Input_Pin* in : sim->inputs)
        if (pin == nullptr && in->info->label == "Emitters") pin = in;
      ASSERT_NE(pin, nullptr);
      ASSERT_FALSE(emitter->outputs.empty());
      graph::link_pin(emitter->info->registry, emitter->outputs[0], pin);
    }
    // The node is disabled on purpose: its mere presence in the graph is enough for the dialog.
    if (row.shape_particles_disabled) add<nodes::Node_Shape_Particles>()->disabled = true;
    if (row.vorticles) add<nodes::Node_Force_Vorticles>();
    frame();
    if (row.reason.empty()) {
      EXPECT_FALSE(queued_dialog.has_value());
      EXPECT_EQ(sim->looping_mode, row.mode);
      continue;
    }
    ASSERT_TRUE(queued_dialog.has_value());
    EXPECT_EQ(queued_dialog->title, "Simulation Looping Error");
    EXPECT_EQ(queued_dialog->detail, row.reason);
    EXPECT_EQ(queued_dialog->buttons, std::vector<std::string>{"Continue"});
    // The check itself switches looping off, without waiting for the one button to be pressed.
    // This is also what keeps the next frame from asking again.
    EXPECT_EQ(sim->looping_mode, Simulation_Looping_Mode::No_Looping);
    // Told once: looping is off now.
    queued_dialog.reset();
    frame();
    EXPECT_FALSE(queued_dialog.has_value());
  }
}

TEST_F(Menus, LoopingCheckSkipsUnlessOneEnabledSimulation) {
  using flamelux_simulator::Simulation_Looping_Mode;
  auto* a = add<nodes::Node_Simulation>();
  a->looping_mode = Simulation_Looping_Mode::Loop_Simulation;
  a->upscaling = flamelux_simulator::Upscaler_Setting::X3;
  auto* b = add<nodes::Node_Simulation>();
  frame();
  EXPECT_FALSE(queued_dialog.has_value());
  // Disabling both leaves no simulation to check, although node a still asks for looping with
  // upscaling. The mode must be left untouched as well.
  a->disabled = true;
  b->disabled = true;
  frame();
  EXPECT_FALSE(queued_dialog.has_value());
  EXPECT_EQ(a->looping_mode, Simulation_Looping_Mode::Loop_Simulation);
  b->disabled = false;  // the one enabled is not the looping one
  frame();
  EXPECT_FALSE(queued_dialog.has_value());
  // Now exactly one simulation is enabled and it is the looping one, so the same settings that
  // were passed over three times bring up the dialog.
  a->disabled = false;
  b->disabled = true;
  frame();
  EXPECT_TRUE(queued_dialog.has_value());
}

// ------------------------------------------------------------ overlays

class Overlays : public Menus {
 protected:
  // Puts the real shake, cursor and feedback overlays over the parts that `Menus::SetUp` has
  // chosen, so it has to run after it.
  void SetUp() override {
    Menus::SetUp();
    main_window_parts.screen_shake = ui_screen_shake;
    main_window_parts.software_cursor = ui_software_cursor;
    main_window_parts.input_feedback = ui_input_feedback;
    // A fixed value instead of a random one, so that every run shakes in the same way.
    shake_random = [] { return 0.5; };
    shake_count = 0;
    // Puts the last shake 10 s before time 0. A shake is over after 0.2 s, so none is in progress
    // when a test draws its first frame.
    shake_time = -10;
    h.add_icon("software_cursor", qui::Icon_Scale::x100, {16, 16});
  }
  void TearDown() override {
    // `Menus::TearDown` does not reset this flag, so it is done here, or the effect would stay on
    // in the tests that follow.
    shake_effect = false;
    Menus::TearDown();
  }
  // The text records of the feedback list, top to bottom: the overlay is the
  // 200 pixels at the right.
  std::vector<const ui_harness::Text_Record*> listed() {
    // Texts are picked by place: x from 1492 on, and y between 116 and 842. The window's other
    // texts must stay outside these bounds, or they would be taken for strokes. The pointers refer
    // to the harness's records and are read before the next frame is drawn.
    std::vector<const ui_harness::Text_Record*> out;
    for (const ui_harness::Text_Record& t : h.texts)
      if (t.pen.x >= 1700 - 8 - 200 && t.pen.y > 38 + 34 + 2 * 22 && t.pen.y < 900 - 24 - 34) out.push_back(&t);
    return out;
  }
};

TEST_F(Overlays, FeedbackKeepsTheSixNewestStrokesWithTheirCommands) {
  show_input_feedback = true;
  // The only binding that is registered here, so Ctrl+Z is the one stroke with a command. The six
  // letters before it have none.
  h.ctx->io.shortcuts.registered.push_back({{{qui::Modifier_Key::Ctrl}, qui::Key::Z}, "undo"});
  const qui::Key keys[] = {qui::Key::A, qui::Key::B, qui::Key::C, qui::Key::D, qui::Key::E, qui::Key::F};
  for (qui::Key k : keys) {
    h.tap(k);
    frame();
  }
  h.key_down(qui::Key::Left_Ctrl);
  // The tap falls between the press and the release of Ctrl and is therefore recorded as one
  // stroke with its modifier. It is the seventh stroke, which pushes out the "A".
  h.tap(qui::Key::Z);
  h.key_up(qui::Key::Left_Ctrl);
  frame();
  frame();  // a frame without a stroke changes nothing
  const std::string ctrl_z = qui::key_stroke_to_string({{qui::Modifier_Key::Ctrl}, qui::Key::Z});
  std::vector<std::string> shown;
  for (const ui_harness::Text_Record* t : listed())
    if (!t->text.empty()) shown.push_back(t->text);
  // Unbound strokes list an empty command.
  EXPECT_EQ(shown, (std::vector<std::string>{ctrl_z, "undo", "F", "E", "D", "C", "B"}));
  // The command sits on its stroke's row.
  ASSERT_NE(h.text("undo"), nullptr);
  // Both texts must share a baseline. A list with the right texts in the right order could still
  // have the command on a neighbouring row.
  EXPECT_EQ(h.text("undo")->pen.y, h.text(ctrl_z)->pen.y);
  EXPECT_EQ(h.text("A"), nullptr) << "the oldest was pushed out";
}

TEST_F(Overlays, FeedbackFadesToAFifth) {
  show_input_feedback = true;
  const uint8_t alpha = h.ctx->style.color(qui::Color_Id::Text_Dim).a;
  h.tap(qui::Key::K);
  // The frames in this test go straight to the harness, because the age of a stroke depends on the
  // time passed in and the fixture's `frame` has no such argument.
  h.frame([&] { ui_main(h.ctx); }, 10.0);
  // The strength falls by half of its full value per second and stops at a fifth: 0.5 s gives
  // 0.75, and 1.6 s gives 0.2. At 10 s it is still 0.2, so an old stroke stays readable.
  const std::pair<double, double> rows[] = {{10.0, 1.0}, {10.5, 0.75}, {11.6, 0.2}, {20.0, 0.2}};
  for (const auto& [time, factor] : rows) {
    h.frame([&] { ui_main(h.ctx); }, time);
    const ui_harness::Text_Record* k = h.text("K");
    ASSERT_NE(k, nullptr) << time;
    EXPECT_EQ(k->color.a, uint8_t(double(alpha) * factor)) << time;
  }
}

TEST_F(Overlays, ShakeBarFollowsThePointer) {
  shake_effect = true;
  // The bar's place comes from this position: x = 500 for a vertical bar and y = 300 for a
  // horizontal one.
  h.move({500, 300});
  h.frame([&] { ui_main(h.ctx); }, 5.0);
  h.press();
  h.frame([&] { ui_main(h.ctx); }, 6.0);
  EXPECT_EQ(shake_count, 1);
  // The mouse press also floods the screen in the bar's colour.
  const std::vector<ui_harness::Record> flood = h.with_rect({0, 0, 1000000, 1000000});
  ASSERT_FALSE(flood.empty());
  h.release();
  // The strength falls evenly from 1 to 0 in 0.2 s, so 0.1 s after the press a bar of 8 is down to
  // 4. Centred on x = 500, it starts at 498.
  h.frame([&] { ui_main(h.ctx); }, 6.1);
  // 0.1 s after the press: half intensity, a bar 4 thick, vertical for an
  // odd count, and no flood without a press.
  const std::vector<ui_harness::Record> bar = h.with_rect({500 - 2, 0, 4, 1000000});
  ASSERT_EQ(bar.size(), 1u);
  EXPECT_EQ(bar[0].color, flood[0].color);
  EXPECT_TRUE(h.with_rect({0, 0, 1000000, 1000000}).empty());
  // A key press sets off a shake as a mouse press does. The count becomes 2, which turns the bar
  // horizontal, and the frame at the same moment shows the full thickness of 8, from y = 296.
  h.tap(qui::Key::Space);
  h.frame([&] { ui_main(h.ctx); }, 7.0);
  EXPECT_EQ(shake_count, 2);
  EXPECT_EQ(h.with_rect({0, 300 - 4, 1000000, 8}).size(), 1u) << "even count: a horizontal bar at full strength";
  h.frame([&] { ui_main(h.ctx); }, 7.25);
  // A bar that has shrunk to nothing must not be left as a rectangle without height either, so
  // both forms are looked for.
  EXPECT_TRUE(h.with_rect({0, 300, 1000000, 0}).empty());
  EXPECT_TRUE(h.with_rect({0, 300 - 4, 1000000, 8}).empty()) << "calm after 0.2 s";
}

TEST_F(Overlays, SoftwareCursorAboveEveryWindowUnlessHidden) {
  h.move({321, 123});
  // Each of the two switches alone must bring up the cursor, so each pass turns one on and the
  // other off.
  for (const bool feedback_only : {false, true}) {
    use_software_cursor = !feedback_only;
    show_input_feedback = feedback_only;
    frame();
    bool found = false;
    for (const ui_harness::Record& r : h.records)
      if (r.rect == ui_harness::FRect{321, 123, 16, 16} && r.texture != 0) {
        found = true;
        EXPECT_EQ(r.z, 268435455);
      }
    EXPECT_TRUE(found) << feedback_only;
  }
  // The last pass of the loop left the input feedback on. Hiding the pointer must take away the
  // cursor picture but not the rest of that overlay, which the text below confirms.
  frame([&] { h.ctx->io.mouse_cursor = qui::Mouse_Cursor::None; });
  for (const ui_harness::Record& r : h.records) EXPECT_FALSE(r.rect == (ui_harness::FRect{321, 123, 16, 16}));
  EXPECT_NE(h.text("Left"), nullptr) << "the overlay is still drawn";
}

TEST_F(Overlays, TypedSequencesFlipTheSameSwitchesAsTheCommands) {
  // The sequences are added to this context and ended by `fini_cheat_code` as the test closes,
  // while the context still exists.
  register_key_sequences(h.ctx);
  using K = qui::Key;
  struct Row {
    std::string_view what;
    std::vector<K> keys;
    bool* flag;
    std::string_view command;  // empty: the sequence alone
  };
  const Row rows[] = {
      {"input feedback", {K::I, K::N, K::P, K::U, K::T}, &show_input_feedback, "toggle-input-feedback"},
      {"software cursor",
       {K::S, K::O, K::F, K::T, K::W, K::A, K::R, K::E, K::P, K::T, K::R},
       &use_software_cursor,
       "toggle-software-cursor"},
      {"shake", {K::Up, K::Up, K::Down, K::Down, K::Left, K::Right, K::Left, K::Right, K::B, K::A}, &shake_effect, ""},
  };
  for (const Row& row : rows) {
    // All keys of a sequence are tapped before a single frame is drawn, so the detector has to
    // follow every press of a frame, in order, and not just the last one.
    auto type = [&] {
      for (const K k : row.keys) h.tap(k);
      frame();
    };
    *row.flag = false;
    type();
    EXPECT_TRUE(*row.flag) << row.what;
    // The sequence and the command flip the same variable, so they are used in turn: on by typing,
    // off by the command, and the same once more. The shake has no command and is switched off by
    // typing it again.
    if (!row.command.empty()) {
      command(row.command);
      EXPECT_FALSE(*row.flag) << row.what << ": the command flips it back";
      type();
      EXPECT_TRUE(*row.flag) << row.what;
      command(row.command);
      EXPECT_FALSE(*row.flag) << row.what;
    } else {
      type();
      EXPECT_FALSE(*row.flag) << row.what << ": typed again";
    }
    // Everything but the last key. This shows that the switch waits for the complete sequence and
    // does not flip on a long enough beginning.
    for (const K k : std::span(row.keys).first(row.keys.size() - 1)) h.tap(k);
    frame();
    EXPECT_FALSE(*row.flag) << row.what << ": a sequence without its last key";
  }
  qui::fini_cheat_code(&h.ctx->io.cheat_code);
}

// ------------------------------------------------------------ palettes

std::vector<std::string> opened_paths;

// Connects the palettes to this window through `qui::app_hooks`, a set of functions shared by the
// whole process. The old set is saved and put back, because hooks left behind would reach for a
// context and a project that are gone.
class Palettes : public Menus {
 protected:
  void SetUp() override {
    Menus::SetUp();
    saved_hooks = qui::app_hooks;
    qui::app_hooks.ui = h.ctx;
    qui::app_hooks.graph_context = [] { return current_project->graph; };
    qui::app_hooks.recent_projects = [] { return std::span<const std::string>(config::preferences.recent_projects); };
    // Opening a project is recorded and nothing more, so the paths in these tests need not exist
    // on disk.
    qui::app_hooks.open_project = [](std::string_view path) { opened_paths.emplace_back(path); };
    opened_paths.clear();
    qui::parameter_reveal_request = {};
  }
  void TearDown() override {
    qui::app_hooks = saved_hooks;
    qui::parameter_reveal_request = {};
    Menus::TearDown();
  }
  qui::App_Hooks saved_hooks;
};

TEST_F(Palettes, ChoosingAParameterSelectsRaisesAndRevealsIt) {
  graph::Node* a = add<nodes::Node_Simulation>();
  graph::Node* b = add<nodes::Node_Force_Vorticles>();
  b->label = "Swirl";
  project->graph->active_node_id = a->id;
  // Node b starts below the highest z index of 5. Raising it must give 6, one above the highest,
  // and not merely a value above node a.
  a->z_index = project->graph->max_z_index = 5;
  b->z_index = 1;
  node_details_tab = 1;  // Favorites
  // The item of b's first listed parameter.
  const std::vector<qui_palette::Palette_Item> items = qui_palette::parameter_palette_items(project->graph);
  const qui_palette::Palette_Item* chosen = nullptr;
  for (const qui_palette::Palette_Item& item : items) {
    const auto* np = static_cast<const qui_palette::Node_Parameter*>(item.data);
    // Takes the first item that belongs to b and has an index of 0 or more. Items with a negative
    // index are passed over, as the index is compared with the reveal request later.
    if (chosen == nullptr && np->node == b && np->index >= 0) chosen = &item;
  }
  ASSERT_NE(chosen, nullptr);
  // The label and the index are copied out before the palette opens, so the later checks do not
  // depend on the item they came from.
  const std::string label(chosen->label);
  const int64_t index = static_cast<const qui_palette::Node_Parameter*>(chosen->data)->index;
  // `rfind` with position 0 can match only at the very start, so this is a test for a prefix: the
  // node's own label comes before the parameter's name.
  EXPECT_EQ(label.rfind("Swirl \u203a ", 0), 0u) << label;

  command("open-parameter-palette");
  frame();
  // Typing the full label narrows the list to the chosen item, so that Return takes this one and
  // not the first of the whole list.
  h.type(label);
  frame();
  h.tap(qui::Key::Return);
  frame();
  EXPECT_EQ(project->graph->active_node_id, b->id);
  EXPECT_EQ(b->z_index, 6) << "raised above the rest";
  EXPECT_TRUE(qui::parameter_reveal_request.set);
  EXPECT_EQ(qui::parameter_reveal_request.index, index);
  EXPECT_DOUBLE_EQ(qui::parameter_reveal_request.time, h.ctx->current_time);
  // The choice leaves a request and the section takes it up while drawing. The tab therefore
  // changes from 1 to 0 one frame later than the selection.
  frame();
  EXPECT_EQ(node_details_tab, 0) << "the node-details section shows Node Details";
}

TEST_F(Palettes, ProjectPaletteListsEveryRecentNewestFirst) {
  for (int i = 0; i < 100; i++) config::preferences.recent_projects.push_back(fmt::format("/r/{}/p{}.flare", i, i));
  command("open-project-palette");
  frame();
  frame();
  // The first row is the newest; Return opens it.
  const ui_harness::Text_Record* newest = h.text("p99.flare");
  const ui_harness::Text_Record* next = h.text("p98.flare");
  ASSERT_NE(newest, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_LT(newest->pen.y, next->pen.y);
  // Nothing has been typed, so Return takes the row that is selected at the start, the first one.
  h.tap(qui::Key::Return);
  frame();
  EXPECT_EQ(opened_paths, std::vector<std::string>{"/r/99/p99.flare"});
}

TEST_F(Palettes, CommandPaletteOpensInTheNextFrameAndPerforms) {
  command("open-command-palette");
  EXPECT_FALSE(window_open(qui_palette::COMMAND_PALETTE)) << "the command comes after the floating windows";
  frame();
  EXPECT_TRUE(window_open(qui_palette::COMMAND_PALETTE));
  h.type("Toggle Fullscreen Graph");
  frame();
  h.tap(qui::Key::Return);
  frame();
  frame();
  EXPECT_EQ(fullscreen_panel, FULLSCREEN_GRAPH);
}

// ------------------------------------------------------------ information windows

int textures_made = 0;
// Both counters are filled by the replaced back-end functions and set to 0 by `attach`, so they
// count from the last attachment on.
int textures_destroyed = 0;
// The About banner as made, drawn with the texture id BANNER_TEXTURE_ID.
qui_renderer::Image banner_image;
qui_renderer::Texture* banner_texture = nullptr;
char banner_placeholder;  // the banner's own stand-in: the null back end has one for all textures
constexpr uint32_t BANNER_TEXTURE_ID = 100;

// The null back end, counting the textures made and destroyed, with the
// asset manager the picture decoding needs. It must outlive the context it
// is attached to, or be detached first.
struct Counting_Renderer {
  // This object's own function table: a copy of the context's table with three entries replaced.
  // The context holds a pointer to it, which is why this object has to outlive the context or be
  // detached.
  qui_renderer::Backend backend;
  qam::Context assets;
  qui::Context* ctx = nullptr;
  // The table that was in use before `attach`. `detach` puts it back, so the context can still
  // release its textures afterwards.
  const qui_renderer::Backend* original = nullptr;
  Counting_Renderer() {
    // Pictures are decoded by the task system's workers.
    if (qts::g_ctx.threads.empty()) {
      // The task system is shared by the whole process, so its workers are started once, by the
      // first test that needs them, and are not stopped here.
      EXPECT_TRUE(qts::resize(2));
    }
    EXPECT_TRUE(qam::init(&assets, &qts::g_ctx, &qio::g_ctx));
  }
  void attach(qui::Context* c) {
    ctx = c;
    original = ctx->renderer.backend;
    // The whole table is copied first and single entries are changed after that. Functions that
    // are not replaced keep working as before.
    backend = *original;
    backend.texture_create = [](void* r, const qui_renderer::Image& image, qui_renderer::Texture_Filter f,
                                qui_renderer::Texture_Wrap w, std::string_view label) {
      textures_made++;
      // Everything is counted, but only the banner gets a handle of its own. All other textures go
      // on to the null back end, which gives them one shared handle, so they could not be told
      // apart later.
      if (label != "About banner") return qui_renderer::null_backend.texture_create(r, image, f, w, label);
      banner_image = image;
      // The address of a variable serves as a handle: it is unique and not null. Nothing in this
      // struct reads a texture through it.
      banner_texture = reinterpret_cast<qui_renderer::Texture*>(&banner_placeholder);
      return qui_renderer::Texture_Result{banner_texture, true};
    };
    backend.texture_reference = [](void* r, qui_renderer::Texture* t) {
      // The test for null is needed: before the banner is made `banner_texture` is null itself,
      // and a null handle would match it.
      if (t != nullptr && t == banner_texture) return qui_renderer::Texture_Id_Result{BANNER_TEXTURE_ID, true};
      return qui_renderer::null_backend.texture_reference(r, t);
    };
    backend.texture_destroy = [](void* r, qui_renderer::Texture* t) {
      // Forgets the banner before the call is passed on, so that a handle that has ended is not
      // given the banner's id any more.
      if (t == banner_texture) banner_texture = nullptr;
      textures_destroyed++;
      qui_renderer::null_backend.texture_destroy(r, t);
    };
    ctx->renderer.backend = &backend;
    ctx->renderer.qio_ctx = &qio::g_ctx;
    ctx->renderer.qam_ctx = &assets;
    textures_made = textures_destroyed = 0;
    banner_image = {};
    banner_texture = nullptr;
  }
  // Puts the context back as it was. It does nothing without a context, so it can be called again,
  // by hand or from the destructor.
  void detach() {
    if (ctx == nullptr) return;
    ctx->renderer.backend = original;
    ctx->renderer.qam_ctx = nullptr;
    ctx = nullptr;
  }
  ~Counting_Renderer() {
    // The context must let go of the asset manager before it is ended on the next line, since
    // `renderer.qam_ctx` points at it.
    detach();
    qam::fini(&assets);
  }
};

TEST_F(Menus, AboutShowsTheVersionAndMakesItsBannerOnce) {
  Counting_Renderer counting;
  counting.attach(h.ctx);
  config::pending_window = std::string(ABOUT_WINDOW);
  // The picture is decoded by worker threads and may take a few frames to arrive. The many frames
  // also show that it is not made again in each of them, which the count of 1 confirms.
  for (int i = 0; i < 100; i++) frame();
  EXPECT_EQ(textures_made, 1);
  EXPECT_NE(text(fmt::format("v{}", version_to_string())), nullptr);
  EXPECT_NE(text("Flamelux\u2122"), nullptr);
  click_text("Close");
  frame();
  EXPECT_FALSE(window_open(ABOUT_WINDOW));
  // Opened again: the same texture.
  config::pending_window = std::string(ABOUT_WINDOW);
  frame();
  frame();
  EXPECT_TRUE(window_open(ABOUT_WINDOW));
  EXPECT_EQ(textures_made, 1);
}

// WCAG's contrast ratio of two sRGB colours.
double contrast_ratio(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  const auto luminance = [](const std::array<double, 3>& c) {
    double l[3];
    for (int i = 0; i < 3; i++) {
      const double v = c[size_t(i)] / 255;
      // The sRGB curve: a short straight part near black and a power curve above it. It turns a
      // stored value into an amount of light, which is what the weights on the next lines apply
      // to.
      l[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * l[0] + 0.7152 * l[1] + 0.0722 * l[2];
  };
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter. The result runs
  // from 1 for equal colours to 21 for white on black, as 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The paragraphs of About lie over the banner's art: every text keeps at
// least 3:1 against each pixel of art behind it, what dim text has over the
// window's own background.
TEST_F(Menus, AboutTextStaysReadableOverItsBanner) {
  Counting_Renderer counting;
  counting.attach(h.ctx);
  config::pending_window = std::string(ABOUT_WINDOW);
  // The banner is made in the window's first frame; the window takes its
  // content's size in the frames after.
  for (int i = 0; i < 6; i++) frame();
  const qui_renderer::Image& art = banner_image;
  ASSERT_EQ(art.width, 1282);
  // Four bytes a pixel. This has to hold before the loop below indexes into the data.
  ASSERT_EQ(art.data.size(), size_t(art.width) * size_t(art.height) * 4);
  const ui_harness::Record* banner = nullptr;
  for (const ui_harness::Record& r : h.records)
    if (r.texture == BANNER_TEXTURE_ID && r.clip) banner = &r;
  ASSERT_NE(banner, nullptr);
  // Both rectangles matter: the banner may be larger than the part of it that the window lets
  // through, and only the visible art lies behind a text.
  const ui_harness::FRect b = banner->rect, clip = *banner->clip;
  // Itself a check of the criterion: dim text on the window's background.
  const qui_renderer::Color bg = h.ctx->style.color(qui::Color_Id::Background);
  const qui_renderer::Color dim = h.ctx->style.color(qui::Color_Id::Text_Dim);
  // Blends the text over a colour by its alpha. Dim text is partly transparent, so the colour that
  // is seen depends on what is behind it: at an alpha of 128 it is about half of each.
  const auto over = [](const std::array<double, 3>& under, qui_renderer::Color text) {
    const double a = text.a / 255.0;
    return std::array<double, 3>{under[0] + (text.r - under[0]) * a, under[1] + (text.g - under[1]) * a,
                                 under[2] + (text.b - under[2]) * a};
  };
  const std::array<double, 3> window{double(bg.r), double(bg.g), double(bg.b)};
  EXPECT_GE(contrast_ratio(over(window, dim), window), 3.0);

  bool in_about = false;
  int texts_over_art = 0;
  for (const ui_harness::Text_Record& t : h.texts) {
    // The records cover the whole window, in drawing order. Those from the title "About" up to the
    // button "Close" are the ones of this window's content.
    in_about = in_about || t.text == "About";
    if (t.text == "Close") break;  // drawn on its button's own fill
    if (!in_about || t.text.empty() || t.font == nullptr) continue;
    const float ch = float(t.font->character_height), w = float(qui_renderer::measure_text(t.text, t.font));
    // A ratio cannot be above 21, so 100 marks a text for which no pixel of art was found.
    double worst = 100;
    // Covers the height of a line around its baseline: at a character height of 20, from 16 above
    // to 4 below. Going over every pixel finds the worst place, which an average would hide.
    for (float y = std::floor(t.pen.y - 0.8f * ch); y < t.pen.y + 0.2f * ch; y += 1)
      for (float x = t.pen.x; x < t.pen.x + w; x += 1) {
        if (x < std::max(b.x, clip.x) || x >= std::min(b.x + b.w, clip.x + clip.w) || y < std::max(b.y, clip.y) ||
            y >= std::min(b.y + b.h, clip.y + clip.h))
          continue;
        // Maps the centre of a screen pixel to the art. For a banner drawn 641 wide, a pixel 100
        // from its left edge gives 100.5 / 641 * 1282 = 201. The clamp keeps rounding at the right
        // edge inside the picture.
        const int px = std::clamp(int((x + 0.5f - b.x) / b.w * float(art.width)), 0, art.width - 1);
        const int py = std::clamp(int((y + 0.5f - b.y) / b.h * float(art.height)), 0, art.height - 1);
        const uint8_t* p = &art.data[(size_t(py) * size_t(art.width) + size_t(px)) * 4];
        const std::array<double, 3> under{double(p[0]), double(p[1]), double(p[2])};
        worst = std::min(worst, contrast_ratio(over(under, t.color), under));
      }
    if (worst == 100) continue;  // not over the art
    texts_over_art++;
    EXPECT_GE(worst, 3.0) << t.text;
  }
  // Texts that are not over the art are passed over, so without this count the test would also
  // succeed if the banner had moved away from all of them.
  EXPECT_GE(texts_over_art, 4) << "the paragraphs lie over the art";
}

TEST(Built_In_Texts, ReleaseNotesAndPictures) {
  const std::string_view notes = release_notes_text();
  EXPECT_TRUE(notes.starts_with("# 1.0.8\n")) << "the current version first";
  EXPECT_TRUE(notes.starts_with(fmt::format("# {}\n", version_to_string())));
  EXPECT_EQ(notes.find("://"), std::string_view::npos) << "no links";
  EXPECT_EQ(notes.find("]("), std::string_view::npos) << "no links";
  // PNG headers: width and height big-endian at bytes 16 and 20.
  const auto size_of = [](std::span<const uint8_t> png) {
    // Puts four bytes together, highest first. A width of 718 is stored as 0, 0, 2, 206, and 2 *
    // 256 + 206 = 718.
    const auto be = [&](size_t at) { return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]; };
    // The last byte that is read is number 23. Data too short for that gives {0, 0} and fails the
    // comparison, instead of being read past its end.
    return png.size() > 24 ? std::pair{be(16), be(20)} : std::pair{0, 0};
  };
  EXPECT_EQ(size_of(tour_header_png()), (std::pair{718, 285}));
  EXPECT_EQ(size_of(about_banner_png()), (std::pair{1282, 706}));
  EXPECT_TRUE(library_notices_text().starts_with("This text holds the licence notices"));
}

// The file system is set up once for the suite.
class Information_Windows : public Project_Test {};

TEST_F(Information_Windows, PicturesAreDestroyedWithTheContext) {
  struct Row {
    std::string_view what;
    void (*draw)(qui::Context* ctx);
  };
  const Row rows[] = {
      {"nothing", [](qui::Context*) {}},  // what the renderer itself destroys
      {"About banner",
       [](qui::Context* ctx) {
         qui::get_window(ctx, ABOUT_WINDOW, {})->open = true;
         ui_about_window(ctx);
       }},
      {"tour header", ui_onboarding_panel},
  };
  // The number of textures destroyed in the first row, which draws no picture. The renderer has
  // some of its own, so a picture shows up as one more than this, whatever their number is.
  int baseline = 0;
  for (const Row& row : rows) {
    int made = 0;
    // Declared outside the block that holds the harness, because the context calls the replaced
    // functions while it is being destroyed.
    Counting_Renderer counting;
    {
      ui_harness::Harness h;
      counting.attach(h.ctx);
      for (int i = 0; i < 100; i++)
        h.frame([&] {
          ASSERT_TRUE(qui::begin_window(h.ctx, "#root", {0, 0, 1280, 720}, {qui::Widget_Opt::No_Title}));
          qui::layout_queue_rect(h.ctx, {1000, 40, 280, 600});
          row.draw(h.ctx);
          qui::end_window(h.ctx);
        });
      // The counts are read while the harness still exists: a picture must have been made by now,
      // and nothing may have been destroyed yet.
      made = textures_made;
      EXPECT_EQ(textures_destroyed, 0) << row.what;
    }
    // The context ended with the block above. Clearing the pointer turns the `detach` in the
    // destructor into a step that does nothing, instead of a write to freed memory.
    counting.ctx = nullptr;  // gone with its harness
    // The first row is recognised by its function. It has to stay first in the table, since the
    // others are compared with its result.
    if (row.draw == rows[0].draw) {
      EXPECT_EQ(made, 0);
      baseline = textures_destroyed;
      continue;
    }
    EXPECT_EQ(made, 1) << row.what;
    EXPECT_EQ(textures_destroyed, baseline + 1) << row.what;
  }
}

TEST_F(Menus, StartOnboardingOnlyWhileTheReleaseNotesAreOpen) {
  const Project* before = current_project;
  command("start-onboarding");
  for (int i = 0; i < 3; i++) frame();
  // The command is sent with the window closed and the project must stay the same over the next
  // frames. Comparing the pointer is enough, as a tutorial starts with a new project object.
  EXPECT_EQ(current_project, before) << "not consumed while the window is closed";
  config::pending_window = std::string(RELEASE_NOTES_WINDOW);
  frame();
  ASSERT_TRUE(window_open(RELEASE_NOTES_WINDOW));
  EXPECT_NE(text("Basic Overview"), nullptr) << "the link's text";
  command("start-onboarding");
  frame();
  EXPECT_NE(current_project, before) << "a new project for the tutorial";
  EXPECT_FALSE(window_open(RELEASE_NOTES_WINDOW)) << "starting a tutorial closes the windows";
}

TEST_F(Menus, LicencesTakeTheirSizeOnEveryRequest) {
  qui::set_ui_scale(h.ctx, 1.5);
  for (int request = 0; request < 2; request++) {
    config::pending_window = std::string(LICENSES_WINDOW);
    frame();
    frame();
    const qui::Window* w = qui::get_window(h.ctx, LICENSES_WINDOW, {qui::Widget_Opt::Closed});
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->rect.w, 1050);
    EXPECT_EQ(w->rect.h, 900) << "as tall as it may be, clamped to the screen";
    // Makes the window small before the second request. The request has to give it the full size
    // again, so the size cannot be something that is set only when the window is first made.
    qui::get_window(h.ctx, LICENSES_WINDOW, {})->rect = {10, 10, 300, 200};  // the user resized it
  }
}

TEST_F(Menus, GuidedTourPanelClosesWithItsButton) {
  show_onboarding_panel = true;
  main_window_parts.onboarding_panel = ui_onboarding_panel;
  frame();
  ASSERT_NE(text("Flamelux Guided Tours"), nullptr);
  EXPECT_EQ(text("Flamelux Guided Tours")->font, h.ctx->style.font(qui::Font_Id::Font2_Bold)) << "the bold title font";
  EXPECT_NE(text("Basic Overview"), nullptr);
  EXPECT_NE(text("Image Export"), nullptr);
  // The panel takes the right fifth.
  EXPECT_GT(text("Flamelux Guided Tours")->pen.x, 1700 * 0.8);
  // The close button is the square in the header's top-right corner.
  const ui_harness::Text_Record* title = text("Flamelux Guided Tours");
  // x = 1658 lies 42 pixels from the window's right edge, and the height is taken from the title's
  // baseline, so the click follows the header if it moves.
  h.move({1700 - 24 - 18, int32_t(title->pen.y) - 60});
  frame();
  frame();
  h.click();
  frame();
  EXPECT_FALSE(show_onboarding_panel);
}

// An `xdg-open` put first on PATH for the test's length: each run writes
// its argv (the program's file name, then the arguments), one per line, to a
// file of its own.
class Fake_Opener {
 public:
  // Writes the script, makes it executable and puts its folder in front of PATH. The members below
  // are initialised before this body runs, so the old PATH is already saved. It stays behind the
  // new folder, because the script itself needs `mktemp` and `mv`.
  Fake_Opener() {
    fs::create_directories(dir_ / "runs");
    const fs::path script = dir_ / "xdg-open";
    // Each run writes to a temporary file and renames it to ".done" at the end. A rename is a
    // single step, so a reader that looks for ".done" cannot see half a list of arguments. The
    // stream is a temporary object, so the script is written and closed when this statement ends.
    std::ofstream(script) << fmt::format(
        "#!/bin/sh\nf=$(mktemp '{0}/runs/.XXXXXX')\nfor a in \"$0\" \"$@\"; do echo \"$a\" >> \"$f\"; done\n"
        "mv \"$f\" \"$f.done\"\n",
        dir_.string());
    fs::permissions(script, fs::perms::owner_all);
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~Fake_Opener() { setenv("PATH", old_path_.c_str(), 1); }
  // The argv of every finished run, sorted, once there are at least n (or
  // after 60 s); the program's name as its file name.
  std::vector<std::vector<std::string>> runs(size_t n) const {
    std::vector<std::vector<std::string>> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      // Each round reads the folder afresh, so the results of the last round must go, or finished
      // runs would be counted twice.
      out.clear();
      for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "runs")) {
        if (e.path().extension() != ".done") continue;
        std::vector<std::string> argv;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) argv.push_back(line);
        // The shell gives the program's full path as its first word. Only the file name is kept,
        // since the folder differs from run to run.
        if (!argv.empty()) argv[0] = fs::path(argv[0]).filename().string();
        out.push_back(argv);
      }
      if (out.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    // The opener runs in processes of their own that may finish in any order, and the file names
    // are random. Sorting gives the tests one order to compare with.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  fs::path dir_ = test_support::temp_dir() / "opener";
  // Read twice so that a missing variable gives an empty string: building a string from null is
  // not allowed.
  std::string old_path_ = getenv("PATH") != nullptr ? getenv("PATH") : "";
};

// The Help menu's two links come from the home screen's addresses; an empty
// one opens nothing.
TEST_F(Menus, HelpLinksOpenTheHomeScreensAddresses) {
  Fake_Opener opener;
  h.ctx->qio_ctx = &qio::g_ctx;
  qui_home_screen::Endpoints& e = qui_home_screen::endpoints();
  // `e` refers to the addresses that the whole process uses, so this is a copy to put back at the
  // end.
  const qui_home_screen::Endpoints saved = e;
  e.website_link.clear();
  e.documentation_host.clear();
  auto choose = [&](std::string_view item) {
    click_text("Help");
    frame();
    click_text(item);
    frame();
  };
  choose(WEBSITE_MENU_LABEL);
  choose("Documentation...");
  e.website_link = "https://flamelux.test/";
  e.documentation_host = "docs.test";
  choose(WEBSITE_MENU_LABEL);
  choose("Documentation...");
  // Put back before the check, as the links have been opened by now and the check needs only the
  // opener's files. The first two of the four choices had empty addresses, so two runs are
  // expected.
  e = saved;
  EXPECT_EQ(opener.runs(2), (std::vector<std::vector<std::string>>{
                                {"xdg-open", "https://docs.test/flamelux/pages/getting_started.html"},
                                {"xdg-open", "https://flamelux.test/"}}));
}

// The tour runner's halves in the main window: the registry emptied when the
// frame begins, the gate withholding the mouse, the runner acting at the end.
TEST_F(Menus, TheTourRunnerGatesTheMouseAndActsAtTheEndOfTheFrame) {
  const Main_Window_Parts program = program_main_window_parts();
  // Only the gate and the runner are taken from the program's parts. The other parts remain those
  // of the fixture, so what happens to the mouse comes from these two.
  main_window_parts.tutorial_gate = program.tutorial_gate;
  main_window_parts.tutorial_runner = program.tutorial_runner;
  qui_onboarding::Onboarding_State& tour = qui_onboarding::onboarding_state;
  tour = {};
  frame();
  // The title's place is read before the tour starts. Both clicks below go to the same point, so
  // the difference between them is the tour alone.
  const Vec2i file = text_at("File");
  // An entry that no widget of this window registers. It can disappear only if the registry is
  // emptied at the start of a frame.
  tour.rects["stale"] = {1, 2, 3, 4};
  const std::vector<qui_onboarding::Entry> steps{qui_onboarding::shortcut_step("toggle-input-feedback"),
                                                  qui_onboarding::item_step("", "Welcome", "The box's text")};
  qui_onboarding::start_tutorial(steps);
  frame();
  EXPECT_FALSE(tour.rects.contains("stale")) << "emptied when the frame began";
  EXPECT_TRUE(show_input_feedback) << "the first step's command ran";
  EXPECT_EQ(tour.current, 1);
  frame();
  frame();  // the box takes its size from its content in its first frame
  EXPECT_NE(text("Welcome"), nullptr) << "the second step shows its box";
  click(file);
  frame();
  EXPECT_EQ(text("Open Project..."), nullptr) << "the menu bar never saw the click";
  // Ends the tour by resetting its state. The same click must now get through, which shows that
  // the gate and not a wrong position stopped the first one.
  tour = {};
  click(file);
  frame();
  EXPECT_NE(text("Open Project..."), nullptr) << "without a tour the click opens the menu";
}

// The program's home screen in the main window.
class Home_Screen : public Menus {
 protected:
  void SetUp() override {
    Menus::SetUp();
    main_window_parts.home_screen = ui_home_screen;
    main_window_parts.home_screen_release = release_home_screen;
    home_screen_procs = program_home_screen_procs();
    h.ctx->qio_ctx = &qio::g_ctx;  // the home screen lists folders through it
  }
  // Copies the paths out of the home screen's items in their order, so that a test can compare the
  // whole list at once.
  static std::vector<std::string> item_paths(const qui_home_screen::Context* home) {
    std::vector<std::string> out;
    for (const qui_home_screen::Item& item : home->items) out.emplace_back(item.path);
    return out;
  }
};

TEST_F(Home_Screen, StaysFillsItsFirstTabAndIsReleasedWhileTheProjectShows) {
  config::preferences.recent_projects = {"/p/old.flare", "/p/new.flare"};
  show_home_screen = true;
  frame();
  frame();
  EXPECT_TRUE(show_home_screen) << "it stays until the user leaves it";
  EXPECT_EQ(text("File"), nullptr) << "no menus over the home screen";
  qui_home_screen::Context* home = shown_home_screen();
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(home_screen_procs.current_tab(), 1);
  const std::vector<std::string> recent = {"/p/new.flare", "/p/old.flare"};
  EXPECT_EQ(item_paths(home), recent) << "the recent projects, newest first";

  // An entry put in by hand serves as a mark. It must survive a frame of the home screen and be
  // gone after one frame of the project, which shows when the release function is called.
  home->meta_cache.items["/p/new.flare"] = {"fire"};
  frame();
  EXPECT_FALSE(home->meta_cache.items.empty()) << "kept while the home screen shows";
  show_home_screen = false;
  frame();
  EXPECT_TRUE(home->meta_cache.items.empty()) << "released while the project shows";
  EXPECT_NE(text("File"), nullptr);
}

TEST_F(Home_Screen, ItsProceduresForgetAnEndedUiContext) {
  {
    // A second harness with its own context, which ends with the block. The procedures remember
    // the context they last drew in, so they must notice that it is gone.
    ui_harness::Harness other{{.window_size = {1280, 720}}};
    other.ctx->qio_ctx = &qio::g_ctx;
    other.frame([&] {
      ASSERT_TRUE(qui::begin_window(other.ctx, "#root", {0, 0, 1280, 720}, {qui::Widget_Opt::No_Title}));
      ui_home_screen(other.ctx);
      qui::end_window(other.ctx);
    });
    ASSERT_NE(shown_home_screen(), nullptr);
    EXPECT_EQ(home_screen_procs.current_tab(), 1);
  }
  EXPECT_EQ(shown_home_screen(), nullptr);
  // Nothing is left to act on: these reach no freed context.
  home_screen_procs.add_project_item(Item_Type::Recent_Project, "/p/a.flare");
  home_screen_procs.add_youtube_items_from_channel_feed("UC123");
  home_screen_procs.sort_items_by_name();
  // With no home screen left there is no chosen section, and the answer is the first kind, the
  // guided tours.
  EXPECT_EQ(home_screen_procs.learn_section(), Learn_Section::Guided_Tours);
  release_home_screen(h.ctx);
}

// ------------------------------------------------------------ project notes

class Notes : public Menus {
 protected:
  void SetUp() override {
    Menus::SetUp();
    dialog_box = {};
    // Makes the context ask through this dialog box before a command from a link runs. `TearDown`
    // removes the function first and clears the box after that.
    qui_dialog_box::ask_before_running_commands(h.ctx, &dialog_box);
    pending_open_path.clear();
  }
  void TearDown() override {
    h.ctx->confirm_command = nullptr;
    dialog_box = {};
    Menus::TearDown();
  }
  // Frames with the dialog box drawn after the main window, as the program
  // draws it.
  void frame_with_dialog() {
    h.frame([&] {
      h.ctx->window_bounds.y += 38;
      h.ctx->window_bounds.h -= 38;
      ui_main(h.ctx);
      qui_dialog_box::draw_dialog(h.ctx, &dialog_box);
    });
  }
  // The same steps as `click`, but every frame also draws the dialog box. With plain frames a
  // question raised by the link would not be on screen.
  void click_link(std::string_view label) {
    h.move(text_at(label));
    frame_with_dialog();
    frame_with_dialog();
    h.click();
    frame_with_dialog();
  }
};

TEST_F(Notes, CommandLinksAskBeforeTheyRun) {
  // A link line has its target before "##" and its visible text after it, so the test clicks "Quit
  // now" and the command is "quit".
  project->settings.notes_text = "# Read me\nshortcut://quit##Quit now\n";
  config::pending_window = std::string(PROJECT_NOTES_WINDOW);
  frame();
  frame();
  click_link("Quit now");
  EXPECT_FALSE(app.quit) << "not before the answer";
  EXPECT_EQ(dialog_box.title, "Run Command");
  frame_with_dialog();
  ASSERT_NE(text("Run"), nullptr);
  h.tap(qui::Key::Return);  // the first button
  frame_with_dialog();
  frame_with_dialog();
  EXPECT_TRUE(app.quit);
}

TEST_F(Notes, CancelledCommandLinksRunNothing) {
  project->settings.notes_text = "shortcut://quit##Quit now\n";
  config::pending_window = std::string(PROJECT_NOTES_WINDOW);
  frame();
  frame();
  click_link("Quit now");
  ASSERT_EQ(dialog_box.title, "Run Command");
  frame_with_dialog();
  frame_with_dialog();  // centred once it knows its size
  const ui_harness::Text_Record* cancel = text("Cancel");
  ASSERT_NE(cancel, nullptr);
  h.move({int32_t(cancel->pen.x) + 4, int32_t(cancel->pen.y) - 3});
  frame_with_dialog();
  frame_with_dialog();
  // Press and release fall in separate frames here, so the box is drawn once with the button held
  // down. The question must still be answered by a single click.
  h.press();
  frame_with_dialog();
  h.release();
  for (int i = 0; i < 3; i++) frame_with_dialog();
  EXPECT_FALSE(app.quit);
  EXPECT_EQ(text("Run"), nullptr) << "the question is gone";
  EXPECT_TRUE(window_open(PROJECT_NOTES_WINDOW)) << "the notes stay";
}

TEST_F(Notes, WebLinksReachTheDesktopOpenerAsItsOneArgument) {
  Fake_Opener opener;
  h.ctx->qio_ctx = &qio::g_ctx;
  project->settings.notes_text = "https://example.com/x##The site\n";
  config::pending_window = std::string(PROJECT_NOTES_WINDOW);
  frame();
  frame();
  click_link("The site");
  EXPECT_TRUE(dialog_box.title.empty()) << "a web link asks nothing";
  EXPECT_EQ(opener.runs(1), (std::vector<std::vector<std::string>>{{"xdg-open", "https://example.com/x"}}));
}

TEST_F(Notes, ProjectLinksOpenTheProjectAfterTheQuestion) {
  project->settings.notes_text = "project:///p/b.flare##Next scene";
  project->saved_version = project->undo.version + 1;
  config::pending_window = std::string(PROJECT_NOTES_WINDOW);
  frame();
  frame();
  click_link("Next scene");
  EXPECT_EQ(pending_open_path, "/p/b.flare");
  ASSERT_TRUE(queued_dialog.has_value());
  EXPECT_EQ(queued_dialog->title, "Save Project");
}

// ------------------------------------------------------------ home-screen actions

// What the recorded home screen was asked, in order.
std::vector<std::string> home_calls;
// What the recorded `current_tab` and `learn_section` answer. Tests set the two variables and then
// ask for the items of that tab.
int home_tab = 1;
Learn_Section home_section = Learn_Section::Guided_Tours;

// Replaces the home screen's procedures by ones that write each call into `home_calls`, so the
// tests see what an action asks for without a home screen being drawn. The host names are replaced
// as well, to make the addresses in the calls predictable.
class Home_Actions : public Menus {
 protected:
  void SetUp() override {
    Menus::SetUp();
    home_calls.clear();
    home_tab = 1;
    saved_endpoints = qui_home_screen::endpoints();
    qui_home_screen::endpoints().video_site_host = "videos.test";
    qui_home_screen::endpoints().video_channel_id = "UC123";
    qui_home_screen::endpoints().video_list_host = "lists.test";
    // The values follow the order of the struct's members, so an entry added in the middle of that
    // struct must be added at the same place here.
    home_screen_procs = {
        "recorded",
        [](qui::Context*) { return Home_Screen_Result{}; },
        [] { return home_tab; },
        [] { return home_section; },
        [](Item_Type k, std::string_view path) { home_calls.push_back(fmt::format("item {} {}", int(k), path)); },
        [](Item_Type k, std::string_view dir) { home_calls.push_back(fmt::format("dir {} {}", int(k), dir)); },
        [](std::string_view url) { home_calls.push_back(fmt::format("json {}", url)); },
        [](std::string_view id, std::string_view title, std::string_view) {
          home_calls.push_back(fmt::format("tour {} {}", id, title));
        },
        [](std::string_view channel) { home_calls.push_back(fmt::format("feed {}", channel)); },
        [] { home_calls.push_back("sort"); },
    };
  }
  void TearDown() override {
    home_screen_procs = program_home_screen_procs();
    qui_home_screen::endpoints() = saved_endpoints;
    Menus::TearDown();
  }
  // Carries out an action as if the home screen had just returned it. It does so inside a frame
  // but without `ui_main`, so what an action leaves for the main window stays to be looked at
  // until the test calls `frame()`.
  void act(Home_Screen_Result r) {
    h.frame([&] { perform_home_action(h.ctx, r); });
  }
  // One undo commit with a new node: the project now has unsaved changes.
  void change() {
    graph::Node* n = graph::new_node(node_registry(), graph::type_of<nodes::Node_Ground>());
    ASSERT_TRUE(graph::add_node_without_selecting(current_project->graph, n));
    undo::commit(&current_project->undo, current_project->graph);
    ASSERT_TRUE(project_has_unsaved_changes(current_project));
  }
  qui_home_screen::Endpoints saved_endpoints;
};

TEST_F(Home_Actions, EachTabGetsItsItems) {
  config::preferences.recent_projects = {"/a/old.flare", "/a/new.flare"};
  struct Row {
    int tab;
    Learn_Section section;
    std::vector<std::string> calls;
  };
  // The order of the calls is part of the check. On tab 1 the recent projects come first, newest
  // at the top, then the templates and the feed. On tab 2 the section decides, and tab 5 asks for
  // nothing.
  const Row rows[] = {
      {1, Learn_Section::Guided_Tours,
       {"item 1 /a/new.flare", "item 1 /a/old.flare", "dir 3 exe://templates",
        "feed UC123"}},
      {2, Learn_Section::Live_Streams, {"json https://lists.test/meta/flamelux/stream_videos.json"}},
      {2, Learn_Section::Tutorials, {"json https://lists.test/meta/flamelux/tutorial_videos.json"}},
      {2, Learn_Section::Guided_Tours, {"tour basic_overview Basic Overview", "tour export_image Image Export"}},
      {3, Learn_Section::Guided_Tours, {"dir 2 exe://presets_1_0_0", "sort"}},
      {4, Learn_Section::Guided_Tours, {"item 1 /a/new.flare", "item 1 /a/old.flare"}},
      {5, Learn_Section::Guided_Tours, {}},
  };
  for (const Row& row : rows) {
    home_calls.clear();
    home_tab = row.tab;
    home_section = row.section;
    act({Home_Action::Fill_Items, {}, ""});
    EXPECT_EQ(home_calls, row.calls) << row.tab << " " << int(row.section);
  }
}

TEST_F(Home_Actions, NewProjectAsksOnlyWithUnsavedChanges) {
  const Project* before = current_project;
  act({Home_Action::New_Project, {}, ""});
  // With no unsaved changes the new project takes the old one's place at once. The fixture frees
  // whatever is current at the end, so this test has nothing to free.
  EXPECT_NE(current_project, before) << "created at once";
  EXPECT_FALSE(queued_dialog.has_value());
  EXPECT_EQ(pending_action, nullptr);
  change();
  before = current_project;
  act({Home_Action::New_Project, {}, ""});
  EXPECT_EQ(current_project, before);
  ASSERT_TRUE(queued_dialog.has_value());
  EXPECT_EQ(queued_dialog->buttons, (std::vector<std::string>{"Save", "Cancel", "Don't Save"}));
  // The question only stores the callback. The project from before is still the current one, and a
  // new one would be made after the answer.
  EXPECT_EQ(pending_action, &app_new_project_callback);
}

TEST_F(Home_Actions, TemplatesOpenWithoutAFile) {
  // A template on disk.
  const std::string file = path("template.flare");
  // The template is the fixture's project, which has no nodes at this point. The empty graph is
  // how the last check recognises that the template was opened in place of the changed project.
  ASSERT_TRUE(save_project_in_place(current_project, file));
  act({Home_Action::Open_Item, Item_Type::Template, file});
  ASSERT_EQ(queued_dialog.has_value(), false);
  EXPECT_EQ(current_project->file_path, "") << "untitled: saving asks for a name";
  // With unsaved changes, after the question's "Don't Save".
  current_project->file_path = "/elsewhere/mine.flare";
  change();
  act({Home_Action::Open_Item, Item_Type::Template, file});
  ASSERT_TRUE(queued_dialog.has_value());
  EXPECT_EQ(current_project->file_path, "/elsewhere/mine.flare") << "the open project keeps its path meanwhile";
  answer_dialog(2);
  // After the answer it takes one more frame of the main window until the opened template is the
  // current project.
  frame();
  EXPECT_EQ(current_project->file_path, "");
  EXPECT_EQ(current_project->graph->nodes.size(), 0u) << "the template's graph";
}

TEST_F(Home_Actions, RecentProjectsAndUnknownToursAndKinds) {
  act({Home_Action::Open_Item, Item_Type::Recent_Project, "/nowhere/missing.flare"});
  EXPECT_EQ(pending_open_path, "/nowhere/missing.flare");
  pending_open_path.clear();
  const Project* before = current_project;
  act({Home_Action::Open_Item, Item_Type::Guided_Tour, "no_such_tour"});
  // A kind of item that the open action does not handle. Neither this nor the unknown tour name
  // may change the project or leave a path waiting to be opened.
  act({Home_Action::Open_Item, Item_Type(4), "/x.flare"});
  EXPECT_EQ(current_project, before);
  EXPECT_EQ(pending_open_path, "");
}

}  // namespace
