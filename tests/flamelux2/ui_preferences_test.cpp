// The Preferences window drawn on the headless toolkit: its sections' rows,
// what each control writes, the shortcut editor and the user variables.
#include "flamelux2/ui_preferences.h"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <string>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/layouts.h"
#include "flamelux2/path_textbox.h"
#include "flamelux2/startup.h"
#include "graph/midi_handler.h"
#include "project_fixture.h"
#include "qio/context.h"
#include "qio/dialog.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/window.h"
#include "qui/renderer/font.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
using qui::Vec2i;

// What the recording dialog provider saw and answers.
struct Dialog_Record {
  // Each opening of the dialog appends one entry to all three, so the same index in each describes
  // one call and the size of any of them tells how often the dialog was opened.
  std::vector<std::string> titles, dirs, files;
  std::string answer;  // empty: the dialog is cancelled
};
// File scope, because the providers hold record_open as a plain function that can capture nothing.
// SetUp empties it so one test's openings are not counted in the next.
Dialog_Record dialog_record;

// The out string is written before the result is known, so a cancelled dialog hands back an empty
// path together with false. A caller that ignored the result would wipe its own text, which the
// browse test below checks for.
bool record_open(void*, std::string_view title, std::string_view dir, std::string_view file,
                 const std::vector<qio::File_Filter>&, std::string* out) {
  dialog_record.titles.emplace_back(title);
  dialog_record.dirs.emplace_back(dir);
  dialog_record.files.emplace_back(file);
  *out = dialog_record.answer;
  return !dialog_record.answer.empty();
}
// record_open ignores its first argument, so there is no state to make here and no_fini has
// nothing to free.
bool no_init(qio::Context*, void** user) {
  *user = nullptr;
  return true;
}
void no_fini(void*) {}

// Every provider made here writes to the same dialog_record. The name is all that tells them
// apart, and a record does not say which one was asked.
qio::Dialog_Provider recording_provider(const char* name) {
  return {name, no_init, no_fini, record_open, nullptr, nullptr};
}

// Most of what the window reads and writes is global: the config, the layout tree, the MIDI ports
// and the dialog providers. The fixture therefore puts these into a known state before each test,
// and a test that touches another global needs it reset here too.
class Preferences_Window : public Project_Test {
 protected:
  ui_harness::Harness h{{.window_size = {1280, 720}}};
  std::vector<qio::Registered_Dialog_Provider> saved_providers;
  // An index into the provider list, so it means something only next to the list it was saved
  // with. SetUp and TearDown handle the two together.
  int64_t saved_in_use = 0;
  bool saved_pending = false;

  // The base class goes first, since current_project is taken from what it leaves in project.
  void SetUp() override {
    Project_Test::SetUp();
    current_project = project;
    config::preferences = {};
    config::ui_preferences = {};
    preferences_search_text.clear();
    restart_note_pending = false;
    pending_shortcut_command.clear();
    queued_dialog.reset();
    // Builds the layout that the layout row reports as "Default", which several tests below rely
    // on as their starting point.
    ui_set_default_layout();
    graph::midi_state().port_names.clear();
    dialog_record = {};
    // The three provider values must be copied before the lines below overwrite them, or TearDown
    // would put the fakes back.
    saved_providers = qio::g_ctx.dialog_providers;
    saved_in_use = qio::g_ctx.dialog_provider;
    saved_pending = qio::g_ctx.dialog_providers_pending;
    qio::g_ctx.dialog_providers_pending = false;  // these stand in for the desktop's
    qio::g_ctx.dialog_providers = {{recording_provider("fake-a"), nullptr},
                                   {recording_provider("fake-b"), nullptr},
                                   {qio::null_dialog_provider, nullptr}};
    // Index 0 is "fake-a", the name the File Dialog row shows until a test chooses another.
    qio::g_ctx.dialog_provider = 0;
    qui::add_default_shortcuts(&h.ctx->io.shortcuts);
    // The window is found by this name and its open flag is kept between frames, so setting it
    // once is enough. ClosedWindowDrawsNothing clears the same flag.
    qui::get_window(h.ctx, "Preferences", {})->open = true;
  }
  // Restores the list, the index into it and the pending flag as one set. current_project is
  // cleared before the base class tears down, so it is not left pointing at a project that may be
  // gone.
  void TearDown() override {
    qio::g_ctx.dialog_providers = saved_providers;
    qio::g_ctx.dialog_provider = saved_in_use;
    qio::g_ctx.dialog_providers_pending = saved_pending;
    graph::midi_state().port_names.clear();
    queued_dialog.reset();
    current_project = nullptr;
    config::preferences = {};
    Project_Test::TearDown();
  }

  void frame() {
    h.frame([&] { ui_preferences(h.ctx); });
  }
  void click(Vec2i at) { h.click_at(at, [&] { frame(); }); }
  // The result points into the harness's list of texts, so use it before the next frame is drawn.
  // Matching on a part serves labels that are drawn with a number or other words around them.
  const ui_harness::Text_Record* text_containing(std::string_view part) const {
    for (const ui_harness::Text_Record& t : h.texts)
      if (t.text.find(part) != std::string::npos) return &t;
    return nullptr;
  }
  // A point inside the text, which may be drawn shortened with "...".
  Vec2i at(std::string_view text) {
    // An exact match wins, otherwise the first shortened text whose visible part begins the wanted
    // one. "Frame Li..." loses its last three characters and "Frame Li" then matches "Frame
    // Limiter". Requiring more than 4 characters leaves out a bare "..." or a single letter before
    // the dots, which could match almost anything.
    const ui_harness::Text_Record* t = h.text(text);
    for (const ui_harness::Text_Record& r : h.texts)
      if (!t && r.text.size() > 4 && r.text.ends_with("...") && text.starts_with(r.text.substr(0, r.text.size() - 3)))
        t = &r;
    EXPECT_NE(t, nullptr) << text;
    // The glyphs stand mostly above the pen position, so 4 right and 3 up falls inside the word. A
    // missing text is recorded as a failure, yet the test goes on with {0, 0}, because a fatal
    // assertion cannot be used in a function that returns a value.
    return t ? Vec2i{int32_t(t->pen.x) + 4, int32_t(t->pen.y) - 3} : Vec2i{0, 0};
  }
  // Ctrl and a press open typed entry in the number at `where`; `typed`
  // replaces its text and Return submits it.
  void type_number(Vec2i where, std::string_view typed) {
    // A frame is drawn with the pointer already over the number, so the press that follows lands
    // on a widget that has seen it there.
    h.move(where);
    frame();
    h.key_down(qui::Key::Left_Ctrl);
    h.press();
    frame();
    h.release();
    frame();
    frame();
    // A zero id means no text box is being edited. This assertion leaves only the helper and not
    // the calling test, so callers check the stored value themselves.
    ASSERT_NE(h.ctx->text_edit_state.id, 0u);
    h.tap(qui::Key::A);  // select all
    // Ctrl stays down from the press up to here because the tap on A needs it for select all. It
    // has to be up before typing, or the characters would arrive as shortcuts.
    h.key_up(qui::Key::Left_Ctrl);
    h.type(typed);
    frame();
    h.tap(qui::Key::Return);
    frame();
    frame();
  }
  // Draws once first, since at() can find the section's name only among texts already drawn.
  void open_section(std::string_view name) {
    frame();
    click(at(name));
  }
  // Copies the strings, so the list stays valid after further frames.
  std::vector<std::string> drawn() const {
    std::vector<std::string> out;
    for (const ui_harness::Text_Record& t : h.texts) out.push_back(t.text);
    return out;
  }
  // Whether `labels` were drawn in this order (other texts between them).
  bool drawn_in_order(std::span<const std::string_view> labels) const {
    // One iterator moves forward through all the labels, each search starting after the previous
    // hit. With A, X, B drawn, {A, B} passes and {B, A} fails. A label listed twice must also be
    // drawn twice.
    const std::vector<std::string> all = drawn();
    auto it = all.begin();
    for (std::string_view l : labels) {
      it = std::find(it, all.end(), std::string(l));
      if (it == all.end()) return false;
      ++it;
    }
    return true;
  }
};

// ------------------------------------------------------------ window and General

TEST_F(Preferences_Window, ClosedWindowDrawsNothing) {
  qui::get_window(h.ctx, "Preferences", {})->open = false;
  frame();
  EXPECT_EQ(h.text("General"), nullptr);
  EXPECT_EQ(h.text("UI Scale"), nullptr);
}

// Every General label shows whole with room left for its divider before
// the controls (the longest ones were cut mid-word at the column's edge).
TEST_F(Preferences_Window, GeneralLabelsShowWholeWithTheirDividers) {
  frame();
  // The dividers are dashed lines, so collecting that kind once gives every candidate for the
  // labels below.
  const std::vector<ui_harness::Record> rules = h.of_kind(qui_renderer::Prim_Kind::Dashed_Line);
  for (std::string_view label : {"Graph Background Grid Type", "Mouse Compatibility Mode", "Recovery Autosave Interval",
                                 "Create Key When Parameter Exposed", "Show Modulator Output On Timeline"}) {
    SCOPED_TRACE(label);
    const ui_harness::Text_Record* t = h.text(label);
    ASSERT_NE(t, nullptr) << "drawn whole";
    // The right end of the label: its pen position plus the measured width in the font it was
    // drawn with.
    const float end = t->pen.x + float(qui_renderer::measure_text(t->text, t->font));
    bool rule = false;
    // A divider belongs to the label when it is less than 12 pixels away vertically and starts
    // less than 20 pixels after its end. For a label ending at x = 200, that means a start between
    // 200 and 220.
    for (const ui_harness::Record& r : rules)
      rule = rule || (std::abs(r.rect.y - t->pen.y) < 12 && r.rect.x > end && r.rect.x < end + 20);
    EXPECT_TRUE(rule) << "the divider follows the label";
  }
}

TEST_F(Preferences_Window, GeneralRowsInOrder) {
  frame();
  const std::string_view sections[] = {"General", "Viewport Quality", "Shortcuts", "Camera", "User Variables"};
  EXPECT_TRUE(drawn_in_order(sections));
  // This proves the order and presence of these rows, not that they are the only ones: a row added
  // between two of them still passes. The search starts again from the first text, apart from the
  // section check above.
  const std::string_view rows[] = {"UI Scale",
                                   "Vsync",
                                   "Unlit",
                                   "File Dialog",
                                   "Smooth UI",
                                   "Play Project On Load",
                                   "Export Warn On Overwrite",
                                   "UI Layout",
                                   "Graph Background Grid Type",
                                   "Mouse Compatibility Mode",
                                   "Middle-Click Emulation",
                                   "Scroll-Wheel Emulation",
                                   "Max Undo History",
                                   "Recovery Autosave Interval",
                                   "Frame Limiter",
                                   "Show Floating Viewport",
                                   "Create Key When Parameter Exposed",
                                   "Show Modulator Output On Timeline",
                                   "Manipulator scale",
                                   "Template Project",
                                   "Post-Export Command",
                                   "Enable MIDI support"};
  EXPECT_TRUE(drawn_in_order(rows));
  EXPECT_EQ(h.text("MIDI port"), nullptr);  // only while MIDI support is on
  EXPECT_EQ(h.text("Some changes require flamelux to be restarted to take effect."), nullptr);
  EXPECT_NE(h.text("Default"), nullptr);  // the layout start-up built
}

TEST_F(Preferences_Window, UiScaleIsRecomputedFromTheDefaultStyle) {
  qui::Style& def = h.ctx->default_style;
  // Small values show the rounding and the lower limit: at 50 percent 3 becomes 1.5 and then 2,
  // while 1 becomes 0.5 and must not reach 0.
  def.sizes[0] = 3;
  def.sizes[1] = 1;
  def.font_sizes[0] = 14;
  set_preferences_ui_scale(h.ctx, 50);
  EXPECT_EQ(h.ctx->style.sizes[0], 2);  // 1.5 rounds away from zero
  EXPECT_EQ(h.ctx->style.sizes[1], 1);
  // The function takes a percentage but the config stores a fraction, so 50 is kept as 0.5.
  EXPECT_EQ(config::ui_preferences.ui_scale, 0.5);
  set_preferences_ui_scale(h.ctx, 150);
  // 14 * 1.5 = 21. Scaling the current style instead would start from the 7 left by the 50 percent
  // call and give about half of this.
  EXPECT_EQ(h.ctx->style.font_sizes[0], 21);
  set_preferences_ui_scale(h.ctx, 100);
  // Going back to 100 percent restores the default sizes after two other scales, so no rounding
  // error builds up. A default of 0 still comes out as 1, hence the max.
  for (size_t i = 0; i < def.sizes.size(); ++i)
    EXPECT_EQ(h.ctx->style.sizes[i], std::max(def.sizes[i], 1)) << i;
  EXPECT_EQ(h.ctx->style.font_sizes, def.font_sizes);
  EXPECT_EQ(config::ui_preferences.ui_scale, 1.0);
}

TEST_F(Preferences_Window, LimiterAndAutosaveUnits) {
  struct Case {
    double typed, stored;
  };
  // Zero is a value of its own here, meaning unlimited, so it is kept while anything between 0 and
  // 20 is raised to 20. Negative input becomes 0 and not 20, and 5000 is cut to 1000.
  const Case cases[] = {{10, 20}, {0, 0}, {19.5, 20}, {20, 20}, {60, 60}, {1000, 1000}, {-5, 0}, {5000, 1000}};
  for (const Case& c : cases) EXPECT_EQ(frame_limit_after_edit(c.typed), c.stored) << c.typed;
  // The same pattern with other limits: 0 turns autosave off, 0.5 is raised to 1 and 900 is cut to
  // 600.
  const Case intervals[] = {{-5, 0}, {0, 0}, {0.5, 1}, {60, 60}, {900, 600}};
  for (const Case& c : intervals) EXPECT_EQ(autosave_interval_after_edit(c.typed), c.stored) << c.typed;

  // Written straight into the config, as a loaded file might do. Drawing the row is enough to
  // correct 10 to 20, with no edit made.
  config::preferences.frame_limit = 10;
  config::preferences.recovery_autosave_interval = 0;
  frame();
  EXPECT_EQ(config::preferences.frame_limit, 20);
  config::preferences.frame_limit = 0;
  frame();
  EXPECT_NE(text_containing("fps (unlimited)"), nullptr);
  EXPECT_NE(text_containing("s (disabled)"), nullptr);
  config::preferences.recovery_autosave_interval = 60;
  config::preferences.frame_limit = 60;
  frame();
  EXPECT_EQ(text_containing("(unlimited)"), nullptr);
  EXPECT_EQ(text_containing("(disabled)"), nullptr);
}

// A value the row corrects says why under the row, until the row is changed
// to a value it keeps.
TEST_F(Preferences_Window, CorrectedValuesAreTold) {
  struct Case {
    const char* typed;
    double stored;
    const char* note;
  };
  // The cases run in one window, each starting from the value the one before left behind. The
  // valid 60 comes last so that there is a note on screen for it to remove.
  const Case cases[] = {
      {"-5", 0, "-5 fps is below 0, which turns it off: 0 fps is used."},
      {"5", 20, "5 fps is below the lowest value allowed: 20 fps is used."},
      {"5000", 1000, "5000 fps is above the highest value allowed: 1000 fps is used."},
      {"60", 60, nullptr},
  };
  config::preferences.frame_limit = 60;
  frame();
  frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The limiter's value, right of its label's column (a note may have
    // scrolled the panel).
    const Vec2i label = at("Frame Limiter");
    type_number({label[0] + 300, label[1]}, c.typed);
    EXPECT_EQ(config::preferences.frame_limit, c.stored);
    if (c.note != nullptr) {
      EXPECT_NE(h.text(c.note), nullptr);
    } else {
      EXPECT_EQ(text_containing("is used."), nullptr);
    }
  }
}

// A note raised under the last row the window shows is scrolled into view:
// every glyph of it lies inside its clip rectangle and the window.
TEST_F(Preferences_Window, ANoteRaisedAtTheWindowsBottomEdgeShowsWhole) {
  config::preferences.frame_limit = 60;
  frame();
  frame();
  const Vec2i label = at("Frame Limiter");
  // The window ends just under the limiter's row: the row below is hidden.
  qui::Window* window = qui::get_window(h.ctx, "Preferences", {});
  // Puts the bottom edge 12 pixels below the point at() returned. With the label at y = 400 and
  // the window's top at 50, the height becomes 362.
  window->rect.h = label[1] + 12 - window->rect.y;
  frame();
  frame();
  // The resize must not have moved the row, because the click below still uses the position
  // measured before it.
  ASSERT_EQ(at("Frame Limiter"), label);
  type_number({label[0] + 300, label[1]}, "-5");
  ASSERT_EQ(config::preferences.frame_limit, 0);
  const std::string note = "-5 fps is below 0, which turns it off: 0 fps is used.";
  // The scroll eases in over a few frames.
  for (int i = 0; i < 30; ++i) frame();

  const ui_harness::Text_Record* t = h.text(note);
  ASSERT_NE(t, nullptr);
  const qui::Rect w = window->rect;
  int glyphs = 0;
  for (const ui_harness::Record& r : h.records) {
    // The note's glyphs: small textured quads on its line, along its width.
    if (r.kind != qui_renderer::Prim_Kind::Rect_Textured || r.rect.w <= 0 || r.rect.h > 16 ||
        r.rect.x < t->pen.x - 1 || r.rect.x > t->pen.x + 420 || r.rect.y + r.rect.h < t->pen.y - 16 ||
        r.rect.y > t->pen.y + 6)
      continue;
    ++glyphs;
    SCOPED_TRACE(testing::Message() << "glyph at " << r.rect.x << "," << r.rect.y);
    ASSERT_TRUE(r.clip.has_value());
    const ui_harness::FRect c = *r.clip;
    // Checked against both the clip rectangle and the window, since a glyph inside one of them
    // could still be cut off by the other.
    EXPECT_GE(r.rect.y, c.y);
    EXPECT_LE(r.rect.y + r.rect.h, c.y + c.h);
    EXPECT_GE(r.rect.y, float(w.y));
    EXPECT_LE(r.rect.y + r.rect.h, float(w.y + w.h));
  }
  // Without a lower bound the loop would pass having matched nothing. The note has 41 characters
  // besides its spaces, so 30 leaves room for a few that the filter misses.
  EXPECT_GE(glyphs, 30);  // the whole sentence, not a stray quad
}

// A word typed into Max Undo History is refused, its note under the row,
// over Recovery Autosave Interval. A second click on the refused box starts
// it over from its value, so the number typed replaces the word; after
// another refusal a click on the box below opens it, and what is typed
// there lands.
TEST_F(Preferences_Window, AfterARefusedValueTheBoxesTakeTheirClicksAndValues) {
  config::preferences.max_undo_history = 1024;
  config::preferences.recovery_autosave_interval = 7;
  frame();
  frame();
  // The value right of its label's column, where the rows are now (a row's
  // note moves those below it).
  const auto box = [&](std::string_view label) {
    const Vec2i l = at(label);
    return Vec2i{l[0] + 300, l[1]};
  };
  const auto enter = [&](std::string_view typed) { h.enter(typed, [&] { frame(); }); };
  click(box("Max Undo History"));
  // A plain click opens typed entry in this box, whereas type_number needs Ctrl for the limiter.
  ASSERT_NE(h.ctx->text_edit_state.id, 0u);
  enter("abc");
  ASSERT_NE(text_containing("Not a number"), nullptr);
  click(box("Max Undo History"));
  // Had the click kept the refused word, the text would now be "abc500" and be refused again. 500
  // is also above the row's minimum of 256, so it is stored unchanged.
  enter("500");
  EXPECT_EQ(config::preferences.max_undo_history, 500);
  EXPECT_EQ(text_containing("Not a number"), nullptr);

  click(box("Max Undo History"));
  enter("abc");
  ASSERT_NE(text_containing("Not a number"), nullptr);
  // The box is located while the note is still drawn above it. The note then goes away during the
  // click, which can shift this row, and the entry must open all the same.
  click(box("Recovery Autosave Interval"));
  EXPECT_EQ(text_containing("Not a number"), nullptr) << "the note goes with the pointer";
  enter("9");
  EXPECT_EQ(config::preferences.recovery_autosave_interval, 9);
  click(box("Recovery Autosave Interval"));
  enter("8");
  EXPECT_EQ(config::preferences.recovery_autosave_interval, 8);
  // Guards against a number typed in the lower box landing in the row whose value was refused.
  EXPECT_EQ(config::preferences.max_undo_history, 500);
}

TEST_F(Preferences_Window, UndoHistoryChangeKeepsTheRestartNote) {
  config::preferences.max_undo_history = 100;  // below the row's range: clamped, a change
  frame();
  EXPECT_EQ(config::preferences.max_undo_history, 256);
  EXPECT_TRUE(restart_note_pending);
  // The row accepts this value as it is, yet the flag stays set: once a change has asked for a
  // restart, nothing done in the row takes that back.
  config::preferences.max_undo_history = 1024;
  frame();
  frame();
  EXPECT_TRUE(restart_note_pending);
  EXPECT_NE(h.text("Some changes require flamelux to be restarted to take effect."), nullptr);
}

TEST_F(Preferences_Window, LayoutPresetsAreRecognisedAndApplied) {
  EXPECT_EQ(current_layout_preset_name(), "Default");
  apply_layout_preset(1);
  EXPECT_EQ(current_layout_preset_name(), "Legacy");
  apply_layout_preset(2);
  EXPECT_EQ(current_layout_preset_name(), "Flipped");
  // The name comes from comparing the live tree with the presets, not from remembering which was
  // applied last, so moving one split is enough to lose it.
  qui_panel_tree::set_split_ratio(&panel_tree.nodes[panel_tree.root], 0.3f);  // a moved split
  EXPECT_EQ(current_layout_preset_name(), "Custom");
  frame();
  EXPECT_NE(h.text("Custom"), nullptr);
  apply_layout_preset(3);  // no such preset: nothing changes
  EXPECT_EQ(current_layout_preset_name(), "Custom");
}

TEST_F(Preferences_Window, MidiPortStaysInsideThePortsAndPrintsTheChoice) {
  config::preferences.enable_midi_support = true;
  // Port 5 with two ports falls back to the first one, index 0, and not to the nearest valid
  // index, 1.
  config::preferences.midi_port = 5;
  graph::midi_state().port_names = {"Port A", "Port B"};
  frame();
  EXPECT_EQ(config::preferences.midi_port, 0);
  EXPECT_NE(h.text("MIDI port"), nullptr);
  EXPECT_NE(h.text("Port A"), nullptr);
  testing::internal::CaptureStdout();
  choose_midi_port(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Selected port  1\n");
  EXPECT_EQ(config::preferences.midi_port, 1);

  graph::midi_state().port_names.clear();
  frame();
  EXPECT_NE(h.text("No MIDI port detected"), nullptr);
}

TEST_F(Preferences_Window, FileDialogRowChoosesAndStoresTheProvider) {
  frame();
  EXPECT_NE(h.text("fake-a"), nullptr);
  // Providers are chosen by name. The index serves the running program, while the config stores
  // the name, which still fits if the list is ordered differently.
  choose_file_dialog("fake-b");
  EXPECT_EQ(qio::g_ctx.dialog_provider, 1);
  EXPECT_EQ(config::preferences.dialog_provider, "fake-b");
  frame();
  EXPECT_NE(h.text("fake-b"), nullptr);
  choose_file_dialog("gone");  // no longer registered: nothing changes
  EXPECT_EQ(qio::g_ctx.dialog_provider, 1);
  EXPECT_EQ(config::preferences.dialog_provider, "fake-b");
  // With "null" in use the row shows "None" and reads nothing past the list.
  qio::g_ctx.dialog_provider = 2;
  frame();
  EXPECT_NE(h.text("None"), nullptr);
}

// ------------------------------------------------------------ the path box

TEST(Path_Textbox, BrowseStartsInThePathsDirectory) {
  struct Case {
    std::string_view path, start;
    Browse_Start want;
  };
  // The path is split after its last slash, which stays with the directory. The start directory
  // counts only when the path is empty: "a.flare" with "/start" gives an empty directory, not
  // "/start".
  const Case cases[] = {
      {"projects/fire/a.flare", "", {"projects/fire/", "a.flare"}},
      {"a.flare", "/start", {"", "a.flare"}},
      {"", "/start", {"/start", ""}},
      {"", "", {"", ""}},
      {"/abs/dir/", "", {"/abs/dir/", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(browse_start(c.path, c.start), c.want) << c.path;
}

TEST_F(Preferences_Window, BrowseReplacesThePathOnlyWhenAFileIsChosen) {
  std::string text = dir + "/fire/a.flare";
  qui::Widget_Result last;
  // Draws the path box alone in a window of its own and keeps the result of the latest frame in
  // last, so the flags checked below belong to the frame that handled the click.
  const auto box = [&] {
    h.frame([&] {
      qui::begin_window(h.ctx, "box", {0, 0, 400, 100}, {});
      last = path_textbox_with_browse(h.ctx, &text, "Open Mesh", {{"Mesh", {"obj"}}}, {});
      qui::end_window(h.ctx);
    });
  };
  box();
  const ui_harness::FRect button = [&] {
    // The browse button is the last 22-pixel cell of the box's row.
    const qui::Rect r = h.ctx->last_rect;
    return ui_harness::FRect{float(r.x), float(r.y), float(r.w), float(r.h)};
  }();
  const Vec2i centre{int32_t(button.x + button.w / 2), int32_t(button.y + button.h / 2)};
  h.move(centre);
  box();
  h.click();
  box();  // cancelled
  ASSERT_EQ(dialog_record.titles.size(), 1u);
  EXPECT_EQ(dialog_record.titles[0], "Open Mesh");
  EXPECT_EQ(dialog_record.dirs[0], dir + "/fire/");
  EXPECT_EQ(dialog_record.files[0], "a.flare");
  // The provider wrote an empty string and returned false, so this shows that a cancelled dialog
  // leaves the path as it was.
  EXPECT_EQ(text, dir + "/fire/a.flare");
  EXPECT_FALSE(last.has(qui::Widget_Result_Flag::Submit));

  dialog_record.answer = "/chosen/b.flare";
  h.move(centre);
  box();
  h.click();
  box();
  EXPECT_EQ(text, "/chosen/b.flare");
  // Choosing a file reports Submit just as a typed path would, so callers can treat both as a
  // finished edit.
  EXPECT_TRUE(last.has(qui::Widget_Result_Flag::Submit));
}

// ------------------------------------------------------------ Shortcuts

TEST_F(Preferences_Window, ShortcutRowsFollowTheDefaultTable) {
  const qui::Shortcuts& s = h.ctx->io.shortcuts;
  const std::vector<Shortcut_Row> all = shortcut_rows(s, "");
  // One row for each command, not for each key: the default registry holds 107 items, as
  // ResetAllAsksFirst checks. The keys of a command are joined with five spaces, as in zoom-in
  // below.
  ASSERT_EQ(all.size(), 99u);
  EXPECT_EQ(all[0].command, "quit");
  EXPECT_EQ(all[1].command, "zoom-in");
  EXPECT_EQ(all[2].command, "zoom-out");
  EXPECT_EQ(all[1].key_text, "Ctrl+=     Ctrl+Keypad_add");

  std::vector<std::string_view> zoom;
  for (const Shortcut_Row& r : shortcut_rows(s, "zoom")) {
    zoom.push_back(r.command);
    // The range gives where the search text was found in the command, for highlighting. It starts
    // at 0 in "zoom-in", at 6 in "reset-zoom" and at 7 in "camera-zoom-in".
    ASSERT_EQ(r.ranges.size(), 1u);
    EXPECT_EQ(r.command.substr(size_t(r.ranges[0].start), 4), "zoom");
  }
  EXPECT_EQ(zoom, (std::vector<std::string_view>{"zoom-in", "zoom-out", "reset-zoom", "reset-graph-zoom",
                                                 "camera-zoom-in", "camera-zoom-out"}));
}

std::string keys_of(const qui::Shortcuts& s, std::string_view command) {
  for (const Shortcut_Row& r : shortcut_rows(s, command))
    if (r.command == command) return r.key_text;
  return "<none>";
}

TEST_F(Preferences_Window, AddResetAndDeleteEditTheRegistry) {
  qui::Shortcuts& s = h.ctx->io.shortcuts;
  // A key stroke belongs to one command at a time: giving Ctrl+Y to undo takes it from redo, and
  // resetting redo takes it back from undo.
  qui::add_shortcut(&s, "ctrl+y", "undo");
  EXPECT_EQ(keys_of(s, "undo"), "Ctrl+Z     Ctrl+Y");
  EXPECT_EQ(keys_of(s, "redo"), "Ctrl+Shift+Z");
  reset_shortcut_to_default(&s, "redo");
  // Ctrl+Y comes back in the place it held in the registry.
  EXPECT_EQ(keys_of(s, "redo"), "Ctrl+Y     Ctrl+Shift+Z");
  EXPECT_EQ(keys_of(s, "undo"), "Ctrl+Z");
  clear_mapping_for_command(&s, "quit");
  EXPECT_EQ(keys_of(s, "quit"), "");
}

TEST_F(Preferences_Window, AddPopupTakesTheNextKeyStroke) {
  open_section("Shortcuts");
  preferences_search_text = "undo";
  frame();
  frame();
  // The one listed row's band spans the list; its last three 22-pixel cells
  // are add, reset and delete.
  const std::vector<ui_harness::Record> bands = h.with_color(h.ctx->style.color(qui::Color_Id::Background3));
  ASSERT_FALSE(bands.empty());
  const ui_harness::FRect band = bands.back().rect;
  // The add cell is the third from the right, so its centre is 3 * 22 - 11 = 55 pixels left of the
  // band's right edge.
  click({int32_t(band.x + band.w) - 3 * 22 + 11, int32_t(band.y + band.h / 2)});
  ASSERT_EQ(pending_shortcut_command, "undo");
  EXPECT_NE(text_containing("Press shortcut to map to \"Undo\"..."), nullptr);
  // Both keys go down before the frame is drawn, so the popup sees Y with Ctrl already held and
  // maps the whole stroke.
  h.key_down(qui::Key::Left_Ctrl);
  h.key_down(qui::Key::Y);
  frame();
  h.key_up(qui::Key::Y);
  h.key_up(qui::Key::Left_Ctrl);
  frame();
  EXPECT_EQ(keys_of(h.ctx->io.shortcuts, "undo"), "Ctrl+Z     Ctrl+Y");
  // The popup must let go of the input when it closes, or the other widgets would stay blocked.
  EXPECT_EQ(h.ctx->active_id, 0u);
  EXPECT_EQ(text_containing("Press shortcut to map to"), nullptr);
}

TEST_F(Preferences_Window, ResetAllAsksFirst) {
  qui::Shortcuts& s = h.ctx->io.shortcuts;
  // Two changes of different kinds, a command without keys and a key moved to another command, so
  // that both the cancelled and the confirmed reset have something to show.
  clear_mapping_for_command(&s, "quit");
  qui::add_shortcut(&s, "ctrl+y", "undo");
  const std::vector<qui::Shortcut_Item> before = s.registered;
  open_section("Shortcuts");
  click(at("Reset To Defaults"));
  ASSERT_TRUE(queued_dialog.has_value());
  EXPECT_EQ(queued_dialog->title, "Reset To Default");
  EXPECT_EQ(queued_dialog->message, "Are you sure you want to reset all the keyboard shortcuts to the defaults?");
  EXPECT_EQ(queued_dialog->buttons, (std::vector<std::string>{"Confirm", "Cancel"}));
  // The argument is the index into the buttons checked above: 1 is Cancel and 0 is Confirm. The
  // click alone only queues the question, so the registry has to match the copy item by item here.
  answer_dialog(1);
  ASSERT_EQ(s.registered.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(s.registered[i].command, before[i].command);
    EXPECT_EQ(s.registered[i].key_stroke, before[i].key_stroke);
  }
  click(at("Reset To Defaults"));
  answer_dialog(0);
  EXPECT_EQ(s.registered.size(), 107u);
  EXPECT_EQ(keys_of(s, "quit"), "Ctrl+Q");
  EXPECT_EQ(keys_of(s, "undo"), "Ctrl+Z");
}

// ------------------------------------------------------------ Viewport Quality and Camera

TEST_F(Preferences_Window, QualityPresetsAndSearch) {
  open_section("Viewport Quality");
  click(at("High"));
  EXPECT_EQ(config::preferences.viewport_render_quality, config::RENDER_QUALITY_PRESETS[2]);
  frame();
  const qui::Color accent = h.ctx->style.color(qui::Color_Id::Accent);
  // The accent colour marks the preset whose values equal the current ones. Changing a single
  // value, as below, leaves none marked.
  EXPECT_EQ(h.with_color(accent).size(), 1u);
  config::preferences.viewport_render_quality.raymarch_step_len = 0.6;
  frame();
  EXPECT_TRUE(h.with_color(accent).empty());

  // Upper case on purpose: the search ignores case.
  preferences_search_text = "TRICUBIC";
  frame();
  // The matched word is drawn apart, highlighted.
  EXPECT_EQ(std::ranges::count(drawn(), std::string("Tricubic")), 5);
  // These stay visible although their labels lack the searched word, so a row is not hidden by its
  // own label alone.
  const std::string_view shown[] = {"Low", "Medium", "High", "SDF antialiasing", "Particles + volume blending quality"};
  for (std::string_view label : shown) EXPECT_NE(h.text(label), nullptr) << label;
  for (std::string_view hidden : {"Lighting quality", "Use Checkerboard", "HQ gradients", "Raymarch step length"})
    EXPECT_EQ(h.text(hidden), nullptr) << hidden;

  // The search has to be cleared first, since it hides the lighting row and the value is clamped
  // when that row is drawn.
  preferences_search_text.clear();
  config::preferences.viewport_render_quality.lighting_quality = 7;  // clamped by the row
  frame();
  EXPECT_EQ(config::preferences.viewport_render_quality.lighting_quality, 3);
}

TEST_F(Preferences_Window, CameraRowsAndReset) {
  // The rows depend on the control kind: the first person row is left out for Blender and returns
  // with Default.
  config::preferences.camera_settings.control_kind = config::Camera_Control_Kind::Blender;
  open_section("Camera");
  EXPECT_NE(h.text("Orbit/Rotation Sensitivity"), nullptr);
  EXPECT_EQ(h.text("First Person Pan Sensitivity"), nullptr);
  EXPECT_NE(h.text("Zoom Axis"), nullptr);
  config::preferences.camera_settings.control_kind = config::Camera_Control_Kind::Default;
  frame();
  EXPECT_NE(h.text("First Person Pan Sensitivity"), nullptr);

  config::preferences.camera_settings = {config::Camera_Control_Kind::Industry_Compatible, true, 3, 50,
                                         config::Camera_Zoom_Axis::Horizontal, true, true};
  frame();
  EXPECT_NE(text_containing("Reset To"), nullptr);
  // Called directly, so this covers the reset itself and not the click on its button.
  reset_camera_settings();
  EXPECT_EQ(config::preferences.camera_settings, config::DEFAULT_CAMERA_SETTINGS);
  EXPECT_FALSE(config::preferences.camera_settings.invert_orbit_mouse_y);
}

// ------------------------------------------------------------ User Variables

TEST_F(Preferences_Window, VariablesAreAddedDeletedAndMoved) {
  open_section("User Variables");
  click(at("Add Variable"));
  ASSERT_EQ(config::preferences.user_variables.size(), 1u);
  // The position is looked up again because the variable just added may have moved the button.
  click(at("Add Variable"));
  ASSERT_EQ(config::preferences.user_variables.size(), 2u);
  EXPECT_NE(h.text("Variable Name"), nullptr);
  EXPECT_EQ(config::preferences.user_variables[0], (config::User_Variable{}));
  // Nameless variables are not kept over a restart.
  const std::string text = config::config_text();
  // Looks only at the text between the two headers, where a stored variable would show as a line
  // with "=". If the first header were absent, find would return the largest value and the
  // assertion below would fail.
  const size_t from = text.find("[User Variables]"), to = text.find("[Image Dimension Presets]");
  ASSERT_LT(from, to);
  EXPECT_EQ(text.substr(from, to - from).find('='), std::string::npos) << text.substr(from, to - from);
}

}  // namespace
