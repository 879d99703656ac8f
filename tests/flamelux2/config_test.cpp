// The preferences file: defaults, read-time checks, the UI scale, the saved
// text, the display hash and the recent-projects list.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/runtime.h"
#include "qts/version.h"
#include "flamelux2/layouts.h"
#include "flamelux2/viewport_render.h"
#include "qts/base64.h"
#include "qui/context.h"
#include "qui/shortcuts.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace flamelux2::config;
using flamelux2::panel_tree;
using flamelux2::ui_set_default_layout;
using flamelux2::ui_switch_layout;

namespace {

// 99 is a value no test expects from the code, so a 99 left here shows that the swap interval hook
// was not called. The variable stands at namespace scope because the hook lambda in SetUp captures
// nothing.
int g_swap_interval = 99;
// What the displays hook returns. It is read at each call, so a test may change the list between
// two calls and the next hash follows. Only SetUp clears it; reset_state leaves it alone.
std::vector<Display_Size> g_displays;

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::canonical(test_support::temp_dir());
    qio::Context* ctx = &qio::g_ctx;
    // The mount list belongs to the process. A mount left over from an earlier test would already
    // hold a label or point at a removed folder, so the test stops here instead of running on it.
    ASSERT_TRUE(ctx->mounts.empty());
    ctx->sys_mount = qio::mount_unlocked(ctx, "sys", READ_WRITE, &qio::sys_kind, {});
    ASSERT_NE(ctx->sys_mount, nullptr);
    qio::Mount_Request request{{qio::File_Flag::READ, qio::File_Flag::WRITE}, dir.string()};
    ctx->exe_mount = qio::mount_unlocked(ctx, "exe", READ_WRITE, &qio::path_kind, request);
    ASSERT_NE(ctx->exe_mount, nullptr);
    reset_state();
    g_swap_interval = 99;
    g_displays.clear();
    // Starting from the empty set of hooks drops the ones an earlier test put in, such as a window
    // placement or usable areas. Only the two replaced below are needed by the fixture.
    window_hooks = no_window_hooks();
    window_hooks.displays = [] { return g_displays; };
    window_hooks.set_swap_interval = [](int interval) {
      g_swap_interval = interval;
      return true;
    };
  }
  void TearDown() override {
    // The loop takes mounts from the back until none is left and does not count on finding two,
    // because one test unmounts the program's folder itself.
    qio::Context* ctx = &qio::g_ctx;
    while (!ctx->mounts.empty()) ASSERT_TRUE(qio::unmount_unlocked(ctx, qio::mount_handle(ctx->mounts.back())));
    // The mounts these pointed to are gone by now, so the pointers must not outlive them into the
    // next SetUp.
    ctx->sys_mount = ctx->exe_mount = nullptr;
    window_hooks = no_window_hooks();
    reset_state();
    fs::remove_all(dir);
  }
  // Stands in for a restart: tests save, call this, then load, so that what they check can only
  // come from the file. It also sets ui_context to null, so a test that wants a UI context must
  // assign it after this call. It does not touch the hooks, g_displays or missing_recent_projects;
  // tests that mark projects as missing clear that list themselves.
  static void reset_state() {
    preferences = {};
    ui_preferences = {};
    color_picker_presets = {};
    layout_slots = {};
    ui_set_default_layout();  // as start-up does before reading the file
    pending_window.clear();
    ui_context = nullptr;
  }
  // Goes straight to the text reader, with no file and no mount involved. Tests that check the
  // file itself call load_config instead.
  static void load(std::string_view text) { load_config_text(text); }
  // A file of that name below the executable's folder, created empty.
  std::string touch(const std::string& name) {
    // One byte is written, and the temporary stream closes at the end of its statement, so the
    // file is complete on disk before the path is returned. The path is absolute because dir is,
    // and the name may hold line breaks, which one test uses.
    fs::path p = dir / name;
    std::ofstream(p).put('x');
    return p.string();
  }

  static constexpr qio::Mount_Flags READ_WRITE{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
  fs::path dir;
};

// Collects log lines for a test. The logger keeps a bare pointer to this object, so a test must
// put the saved logger back before the object goes out of scope. The text arrives as a view and is
// copied, so the lines can be read after the call.
struct Captured_Log {
  std::vector<std::pair<Log_Level, std::string>> lines;
  static void write(void* data, Log_Level level, std::string_view text, Logger_Options,
                    const std::source_location&) {
    static_cast<Captured_Log*>(data)->lines.emplace_back(level, std::string(text));
  }
};

// Binary mode gives the bytes as written, so line breaks can be compared exactly. A file that
// cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The program's initial values, before any file is read: the viewport's render
// quality is the Low preset, and the camera's are the usual ones. The presets
// are checked against their table, field by field.
TEST(Config_Initial, PreferencesStartAtTheLowPresetAndDefaultCamera) {
  // Holds the settings that the table lists per preset; the ones alike in all three are compared
  // with constants in the loop. The tricubic column stands for three fields: the general, smoke
  // and shadow ones.
  struct Row {
    int64_t lighting;
    bool tricubic, tricubic_ambient, hq_gradients;
    double step, dithering;
    SOIT_Quality soit;
  };
  const Row rows[3] = {{1, false, false, false, 1.5, 1.0, SOIT_Quality::Low},
                       {1, true, true, false, 1.0, 1.0, SOIT_Quality::Low},
                       {2, true, true, true, 0.5, 0.5, SOIT_Quality::High}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Render_Quality_Settings& p = RENDER_QUALITY_PRESETS[i];
    EXPECT_EQ(p.lighting_quality, rows[i].lighting);
    EXPECT_TRUE(p.checkerboard_rendering && p.disable_checkerboard_part && p.raymarch_dithering);
    EXPECT_EQ(p.raymarch_tricubic, rows[i].tricubic);
    EXPECT_EQ(p.raymarch_tricubic_smoke, rows[i].tricubic);
    EXPECT_EQ(p.raymarch_tricubic_shadows, rows[i].tricubic);
    EXPECT_EQ(p.raymarch_tricubic_intensity, 1.0);
    EXPECT_EQ(p.raymarch_tricubic_ambient, rows[i].tricubic_ambient);
    EXPECT_EQ(p.raymarch_HQgradients, rows[i].hq_gradients);
    EXPECT_EQ(p.raymarch_step_len, rows[i].step);
    EXPECT_EQ(p.raymarch_dithering_intensity, rows[i].dithering);
    EXPECT_EQ(p.SDF_aa, SDF_Aa_Mode::FXAA);
    EXPECT_EQ(p.SOIT_quality, rows[i].soit);
  }
  // A freshly built object is checked, not the global, because this test has no fixture and
  // earlier tests may have changed the global.
  const Preferences initial;
  EXPECT_TRUE(initial.viewport_render_quality == RENDER_QUALITY_PRESETS[0]);
  EXPECT_EQ(initial.camera_settings.orbit_sensitivity_degrees, 0.4);
  EXPECT_EQ(initial.camera_settings.pan_sensitivity, 10.0);
  EXPECT_EQ(initial.camera_settings.control_kind, Camera_Control_Kind::Default);
  EXPECT_EQ(initial.camera_settings.zoom_axis, Camera_Zoom_Axis::Vertical);
  EXPECT_FALSE(initial.camera_settings.zoom_invert_direction_mouse);
  EXPECT_FALSE(initial.camera_settings.zoom_invert_direction_wheel);
  // Until the viewport panel is first drawn, sizes derived from it are 4 x 4.
  EXPECT_EQ(flamelux2::viewport_rect, (qui::Rect{0, 0, 4, 4}));
}

TEST_F(Config, WithoutAFileEveryPreferenceTakesItsDefault) {
  // Values a loader that skipped a key would leave behind.
  preferences.show_startup = true;
  // 7 lies below the lowest stored value that is accepted, 128. The 1024 expected further down
  // shows that the default was taken, not that the old 7 was raised to the limit.
  preferences.max_undo_history = 7;
  preferences.dialog_provider = "kde";
  preferences.play_on_load = false;
  preferences.camera_settings.pan_sensitivity = 55;
  preferences.graph_grid_type = Grid_Type::None;
  preferences.x = 12;
  Captured_Log log;
  // The logger is swapped for the load alone and put back before the checks, so only lines from
  // load_config are counted.
  Logger saved = context().logger;
  context().logger = Logger{Captured_Log::write, &log, Log_Level::DEBUG, 0};
  load_config();
  context().logger = saved;

  Preferences defaults;
  EXPECT_TRUE(preferences == defaults);
  // The literals pin the defaults themselves. The comparison above would go along with a default
  // changed by mistake, since both sides would change together.
  EXPECT_FALSE(preferences.show_startup);
  EXPECT_EQ(preferences.max_undo_history, 1024);
  EXPECT_EQ(preferences.dialog_provider, "gtk3");
  EXPECT_EQ(preferences.old_flamelux_path, "");
  EXPECT_EQ(preferences.viewport_render_quality.lighting_quality, 1);
  EXPECT_EQ(preferences.viewport_render_quality.raymarch_step_len, 1.5);
  EXPECT_EQ(preferences.viewport_render_quality.SDF_aa, SDF_Aa_Mode::FXAA);
  // With no stored version there is nothing that matches the running one, so the release notes are
  // queued. A file that names the running version leaves pending_window empty.
  EXPECT_EQ(pending_window, "Release Notes");
  // The swap interval is applied even when there is no file: the default is vsync off, which gives
  // 0 in place of the 99 from SetUp.
  EXPECT_EQ(g_swap_interval, 0);
  EXPECT_GT(last_autosave_time, 1.6e9);
  // A missing file is an ordinary first start. Exactly two lines means that it adds neither a
  // warning nor an error.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].second, "Trying to load config file: exe://config.ini");
  EXPECT_EQ(log.lines[1].second, "Loaded config");
}

TEST_F(Config, ReadValuesAreCheckedAndClamped) {
  // holds is a plain function pointer, so its lambdas cannot capture and look at the global
  // preferences instead. The trace with the text tells which case failed.
  struct Case {
    std::string text;
    bool (*holds)();
  };
  // Numbers out of range go to the nearest limit, 5 to 128 and 1000000 to 65536, while text that
  // is no number gives the default, 1024. A bad layout index differs: 7 becomes 0, not the highest
  // slot. 4294967297 is 2^32 + 1 and is kept as its low 32 bits, 1. Enum values must match in
  // letter case, so "grid" and "blender" give the defaults.
  const Case cases[] = {
      {"[general]\nmax_undo_history = 5", [] { return preferences.max_undo_history == 128; }},
      {"[general]\nmax_undo_history = 1000000", [] { return preferences.max_undo_history == 65536; }},
      {"[general]\nmax_undo_history = x", [] { return preferences.max_undo_history == 1024; }},
      {"[general]\nvsync = true", [] { return preferences.vsync && g_swap_interval == -1; }},
      {"[general]\nvsync = false", [] { return !preferences.vsync && g_swap_interval == 0; }},
      {"[window]\nx = -40\ny = -1\nwidth = -5",
       [] {
         // Two rules meet here. The stored but negative width is raised to the minimum, whereas
         // the height, which the text does not name, takes the default size.
         return preferences.x == 0 && preferences.y == 0 && preferences.width == WINDOW_MIN_WIDTH &&
                preferences.height == WINDOW_DEFAULT_HEIGHT;
       }},
      {"[window]\ndisplay_config = 4294967297", [] { return preferences.display_config == 1u; }},
      {"[ui]\nlayout_index = 7", [] { return preferences.layout_index == 0; }},
      {"[ui]\nlayout_index = 3\nlayout2 = abc", [] {
         // The number in the key is the slot index, so layout2 fills slot 2 and leaves slot 1
         // empty. The text is kept as read, whether or not it decodes to a layout.
         return preferences.layout_index == 3 && layout_slots[2] == "abc" && layout_slots[1].empty();
       }},
      {"[ui]\ngraph_grid_type = Grid", [] { return preferences.graph_grid_type == Grid_Type::Grid; }},
      {"[ui]\ngraph_grid_type = grid", [] { return preferences.graph_grid_type == Grid_Type::Dot; }},
      {"[camera]\npan_sensitivity = 250.000", [] { return preferences.camera_settings.pan_sensitivity == 100; }},
      {"[camera]\npan_sensitivity = 0.5", [] { return preferences.camera_settings.pan_sensitivity == 1; }},
      {"[camera]\norbit_sensitivity_degrees = 0.000", [] { return preferences.camera_settings.orbit_sensitivity_degrees == 0.001; }},
      {"[camera]\norbit_sensitivity_degrees = 99", [] { return preferences.camera_settings.orbit_sensitivity_degrees == 15; }},
      {"[camera]\ncontrol_kind = Blender", [] { return preferences.camera_settings.control_kind == Camera_Control_Kind::Blender; }},
      {"[camera]\ncontrol_kind = blender", [] { return preferences.camera_settings.control_kind == Camera_Control_Kind::Default; }},
      {"[camera]\nzoom_axis = Horizontal", [] { return preferences.camera_settings.zoom_axis == Camera_Zoom_Axis::Horizontal; }},
      // Render quality keys default to the field's value before loading.
      {"[viewport render quality]\nSDF_aa = fxaa", [] {
         // "fxaa" is not the exact name, so the setting falls back to the value held before the
         // load. That is None, set in the loop below, and not the FXAA of the program's defaults.
         return preferences.viewport_render_quality.SDF_aa == SDF_Aa_Mode::None;
       }},
      {"[viewport render quality]\nsdf_aa = FXAA\nraymarch_HQgradients = true", [] {
         // Key names match in any letter case, though values do not. The lighting quality of 3 was
         // set before the load and stays because the text does not mention it.
         return preferences.viewport_render_quality.SDF_aa == SDF_Aa_Mode::FXAA &&
                preferences.viewport_render_quality.raymarch_HQgradients &&
                preferences.viewport_render_quality.lighting_quality == 3;
       }},
      {"[general]\nversion = " + version_to_string(), [] { return pending_window.empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset_state();
    // Both values differ from the Low preset that reset_state brings back, so a fallback to the
    // previous value can be told from a fallback to the default. They have to be set after the
    // reset, which would overwrite them.
    preferences.viewport_render_quality.SDF_aa = SDF_Aa_Mode::None;
    preferences.viewport_render_quality.lighting_quality = 3;
    load(c.text);
    EXPECT_TRUE(c.holds());
  }
}

TEST_F(Config, UiContextTakesTheScaleAndInputOptions) {
  // size_3, size_1 and font_14 are the results expected from sizes 3 and 1 and font size 14, the
  // numbers set on the context before the load.
  struct Case {
    const char* text;
    double scale;
    int32_t size_3, size_1;
    int font_14;
  };
  // Sizes are scaled and rounded, halves upwards: at 1.5, 3 gives 4.5 and then 5. A size does not
  // fall to nothing: at 0.4, 1 gives 0.4 but stays 1. The scale is held between 0.4 and 2.5, and
  // nan gives 1. A stored content_scale of 1, or none, lets ui_scale count; with 2 the scale
  // returns to 1.
  const Case cases[] = {
      {"[general]\nui_scale = 1.5\ncontent_scale = 1", 1.5, 5, 2, 21},
      {"[general]\nui_scale = 1.5", 1.5, 5, 2, 21},
      {"[general]\nui_scale = 1.5\ncontent_scale = 2", 1, 3, 1, 14},
      {"[general]\nui_scale = 0.1", 0.4, 1, 1, 6},
      {"[general]\nui_scale = -2", 0.4, 1, 1, 6},
      {"[general]\nui_scale = 1e9", 2.5, 8, 3, 35},
      {"[general]\nui_scale = nan", 1, 3, 1, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new context per case keeps the sizes scaled in one case out of the next.
    qui::Context ui;
    ui.style.sizes[0] = 3;
    ui.style.sizes[1] = 1;
    ui.style.font_sizes[0] = 14;
    // The reset must come before ui_context is set, since it clears that pointer. The load then
    // finds the context and scales the sizes put in above.
    reset_state();
    ui_context = &ui;
    load(c.text);
    EXPECT_DOUBLE_EQ(ui.style.scale, c.scale);
    EXPECT_EQ(ui.style.sizes[0], c.size_3);
    EXPECT_EQ(ui.style.sizes[1], c.size_1);
    EXPECT_EQ(ui.style.font_sizes[0], c.font_14);
  }

  qui::Context ui;
  reset_state();
  ui_context = &ui;
  load("[general]\nuse_scroll_wheel_emulation = true");
  // Only scroll wheel emulation was in the text. The other two show the defaults reaching the
  // context: middle click emulation on, mouse compatibility off.
  EXPECT_TRUE(ui.io.use_middle_click_emulation);
  EXPECT_TRUE(ui.io.use_scroll_wheel_emulation);
  EXPECT_FALSE(ui.io.use_mouse_compatibility_mode);
  // Saving reads the context, not what was loaded.
  ui.style.scale = 2;
  ui.io.use_mouse_compatibility_mode = true;
  ini::Document saved = ini::load_text(config_text());
  // The fallbacks passed below, 0 and false, differ from the expected results, so a section or key
  // that was not found would fail the test.
  const ini::Section& general = ini::get_section(saved, "general");
  EXPECT_EQ(ini::config_get_float("ui_scale", 0, general), 2);
  EXPECT_TRUE(ini::config_get_bool("use_mouse_compatibility_mode", false, general));
  // TearDown runs after this body has ended and the local context is destroyed, so the global
  // pointer is cleared while the object still exists.
  ui_context = nullptr;
}

TEST_F(Config, SavedFileReadsBackWhole) {
  std::string recent_a = touch("a.flare");
  // A planted line in a path must stay inside its value.
  std::string recent_b = touch("b\npost_export_command = rm -rf ~\n.flare");
  Preferences& p = preferences;
  p.show_startup = p.vsync = p.debug = p.unlit = p.show_graph_tree = true;
  p.play_on_load = p.timeline_autokey = p.export_warn_on_overwrite = false;
  p.max_undo_history = 300;
  p.midi_port = 2;
  p.frame_limit = 24.5;
  p.recovery_autosave_interval = 120;
  p.autoload = "/home/u/shot.flare";
  // A leading blank could be lost when a value is trimmed, and the quotes in the next path could
  // be taken for delimiters. Both strings must come back character for character.
  p.template_project = " leading blank";
  p.old_flamelux_path = "\"quoted\"";
  p.last_update_available_version = "1.1.0";
  p.dialog_provider = "zenity";
  p.shader_source_directory = "/home/u/flamelux/shaders";
  p.layout_index = 2;
  // This key is saved with three decimals, so 0.375 reads back exactly. A value such as 0.3755
  // would come back changed and fail the comparison.
  p.graph_tree_split = 0.375;
  p.graph_grid_type = Grid_Type::None;
  p.display_config = 0;  // written as the hash of no displays
  p.maximized = true;
  p.x = 10;
  p.y = 20;
  p.width = 800;
  p.height = 600;
  p.show_viewport_stats = true;
  p.capture_show_crop_handles = false;
  p.manip_scale = 80;
  // The values are given by position, so a field inserted into the middle of the settings type
  // shifts the ones after it.
  p.viewport_render_quality = {4, false, true, true, false, true, 0.25, true, true, 0.003, false, 2, SDF_Aa_Mode::None,
                               SOIT_Quality::High};
  p.use_frame_units = false;
  p.show_modulator_output = true;
  p.camera_settings.control_kind = Camera_Control_Kind::Industry_Compatible;
  p.camera_settings.zoom_axis = Camera_Zoom_Axis::Horizontal;
  p.camera_settings.orbit_sensitivity_degrees = 0.4;
  p.camera_settings.pan_sensitivity = 12;
  p.camera_settings.zoom_invert_direction_wheel = true;
  // Of the four, two are written. A name with a line break and an empty name cannot form a "name =
  // value" line and are left out. The value "a = b" is kept because a line is split at its first "
  // = ".
  p.user_variables = {{"shot", "sh010"}, {"line\nbreak", "x"}, {"", "nameless"}, {"seq", "a = b"}};
  // Preset lines separate their parts with commas, so the comma in the name is dropped on saving:
  // "Square, 1K" is written as "Square 1K, 1024, 1024".
  p.image_dimension_presets = {{"Square, 1K", 1024, 1024}, {"HD", 1920, 1080}};
  p.last_directories[size_t(Last_Directory_Type::Export_Vdb)] = "/data/vdb";
  p.last_directories[size_t(Last_Directory_Type::Project)] = "/data/projects";
  p.recent_projects = {recent_a, recent_b};
  // No UI context is set in this test, so the save takes the scale and input options from here.
  // With a context it would read them from there.
  ui_preferences = {1.25, false, true, true, 0.5};
  layout_slots = {"", "AAAA", "", "AQID"};
  color_picker_presets.show_saved = true;
  color_picker_presets.saved_colors = {{1, 0.5, 0.25, 1}};
  color_picker_presets.recent_colors = {{0, 0, 0, 0.5}, {0.125, 0.25, 0.375, 1}};
  color_gradient::Color_Gradient g;
  g.key_positions = {0, 1};
  g.key_colors = {{1, 0, 0, 1}, {0, 0, 1, 1}};
  color_picker_presets.saved_gradients = {g};

  save_config();
  std::string text = read_file(dir / "config.ini");
  // A copy for looking at after the run, as TearDown deletes dir together with the saved file.
  std::ofstream(test_support::output_dir() / "config.ini", std::ios::binary) << text;

  // The sections in order, one empty line before each header but the first
  // and nowhere else.
  std::vector<std::string> headers;
  // previous starts out empty, so an empty line at the very top of the file counts as the second
  // in a row and fails.
  std::istringstream lines(text);
  std::string line, previous;
  bool first = true;
  while (std::getline(lines, line)) {
    if (line.starts_with("[")) {
      headers.push_back(line);
      EXPECT_TRUE(first || previous.empty()) << line;
      first = false;
    } else if (line.empty()) {
      EXPECT_FALSE(previous.empty()) << "two empty lines";
    }
    previous = line;
  }
  // A section's header is written even when it has no entries: nothing is bound here, yet
  // [Shortcuts] is present.
  EXPECT_EQ(headers, (std::vector<std::string>{"[General]", "[UI]", "[Window]", "[Viewport]",
                                               "[Viewport Render Quality]", "[Timeline]", "[Shortcuts]",
                                               "[User Variables]", "[Image Dimension Presets]",
                                               "[Last Directories]", "[Recent Projects]", "[Color Picker]",
                                               "[Saved Colors]", "[Recent Colors]", "[Color Gradients]",
                                               "[Camera]"}));
  EXPECT_NE(text.find("preset0 = Square 1K, 1024, 1024\n"), std::string::npos);
  EXPECT_NE(text.find("Export_Vdb = /data/vdb\n"), std::string::npos);
  EXPECT_EQ(text.find("nameless"), std::string::npos);
  EXPECT_EQ(text.find("break"), std::string::npos);
  EXPECT_TRUE(text.starts_with("[General]\n"));

  // p refers to the global that reset_state is about to clear, so the expected values are copied
  // first. The lines after it apply the changes that saving makes: a hash of 1 for no displays,
  // the unusable names gone and the comma dropped.
  Preferences written = p;
  written.display_config = 1;
  written.user_variables = {{"seq", "a = b"}, {"shot", "sh010"}};  // valid names only, folded
  written.image_dimension_presets[0].name = "Square 1K";
  Ui_Preferences written_ui = ui_preferences;
  Color_Picker_Presets written_colors = color_picker_presets;
  // Copied after the save on purpose. Saving stores the tree in use in the current slot, here 2,
  // which was empty when the slots were filled in above.
  std::array<std::string, LAYOUT_SLOT_COUNT> written_layouts = layout_slots;

  reset_state();
  load_config();
  // The variables are compared as a list, order included. The file holds shot before seq, so
  // sorting by name brings them into the order of the expected list.
  std::ranges::sort(preferences.user_variables, {}, &User_Variable::name);
  EXPECT_TRUE(preferences == written);
  // The second recent path contains a line that looks like a setting. The empty command shows that
  // it was not read as one, and the next check shows that the path came back with its line breaks.
  EXPECT_EQ(preferences.post_export_command, "");
  EXPECT_EQ(preferences.recent_projects, (std::vector<std::string>{recent_a, recent_b}));
  EXPECT_EQ(preferences.viewport_render_quality, written.viewport_render_quality);
  EXPECT_EQ(ui_preferences.ui_scale, written_ui.ui_scale);
  EXPECT_EQ(ui_preferences.use_middle_click_emulation, written_ui.use_middle_click_emulation);
  EXPECT_EQ(ui_preferences.use_scroll_wheel_emulation, written_ui.use_scroll_wheel_emulation);
  EXPECT_EQ(ui_preferences.use_mouse_compatibility_mode, written_ui.use_mouse_compatibility_mode);
  EXPECT_EQ(ui_preferences.debug_sleep, written_ui.debug_sleep);
  EXPECT_EQ(layout_slots, written_layouts);
  EXPECT_EQ(color_picker_presets.show_saved, true);
  EXPECT_EQ(color_picker_presets.saved_colors, written_colors.saved_colors);
  EXPECT_EQ(color_picker_presets.recent_colors, written_colors.recent_colors);
  ASSERT_EQ(color_picker_presets.saved_gradients.size(), 1u);
  EXPECT_EQ(color_picker_presets.saved_gradients[0].key_positions, g.key_positions);
  EXPECT_EQ(color_picker_presets.saved_gradients[0].key_colors, g.key_colors);
  EXPECT_TRUE(pending_window.empty());  // the file names the running version
}

TEST_F(Config, PythonConfigparserReadsTheSavedFile) {
  // The parser cannot split a line whose value is empty ("key = "), so every
  // string here holds text.
  for (std::string* s : {&preferences.old_flamelux_path, &preferences.autoload, &preferences.template_project,
                         &preferences.post_export_command, &preferences.last_update_available_version,
                         &preferences.shader_source_directory})
    *s = "x";
  // The slots are filled for the same reason as the strings. Slot 0 is the current one, so the
  // save puts the tree in use there in place of this text.
  layout_slots = {"AAAA", "AAAA", "AAAA", "AAAA"};
  preferences.user_variables = {{"shot", "sh010"}};
  preferences.recent_projects = {touch("a.flare")};
  save_config();
  // The script prints each section as "name:key,key" and joins them with "|", which makes the
  // order of sections and keys visible in one line. Splitting at " = ", with interpolation off and
  // key case kept, follows the way the file is written.
  std::string cmd = "python3 -c \"import configparser,sys\n"
                    "c=configparser.ConfigParser(delimiters=(' = ',),interpolation=None,strict=False)\n"
                    "c.optionxform=str\n"
                    "c.read(sys.argv[1])\n"
                    "print('|'.join(s+':'+','.join(c[s]) for s in c.sections()))\" " +
                    (dir / "config.ini").string();
  const test_support::Command_Result run = test_support::run_command(cmd);
  // This also fails where python3 cannot be run; the command's output is shown as the reason.
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string& out = run.output;
  EXPECT_TRUE(out.starts_with("General:show_startup,ui_scale,vsync,")) << out;
  EXPECT_NE(out.find("|UI:layout_index,layout0,layout1,layout2,layout3,graph_tree_split,graph_grid_type|"
                     "Window:display_config,maximized,x,y,width,height|Viewport:"),
            std::string::npos)
      << out;
  // Empty sections appear as a name and a colon, such as "Shortcuts:". The line break at the end
  // of the expected text pins Camera as the last section and the wheel setting as its last key.
  EXPECT_NE(out.find("|Shortcuts:|User Variables:shot|Image Dimension Presets:|Last Directories:|"
                     "Recent Projects:project0|Color Picker:show_saved|Saved Colors:|Recent Colors:|"
                     "Color Gradients:|Camera:control_kind,pan_sensitivity,orbit_sensitivity_degrees,zoom_axis,"
                     "zoom_invert_direction_mouse,zoom_invert_direction_wheel\n"),
            std::string::npos)
      << out;
}

TEST_F(Config, FailedSaveIsLoggedAndKeepsTheOldFile) {
  // A folder in the file's place cannot be replaced by a file.
  fs::create_directories(dir / "config.ini" / "keep");
  Captured_Log log;
  Logger saved = context().logger;
  context().logger = Logger{Captured_Log::write, &log, Log_Level::DEBUG, 0};
  save_config();
  context().logger = saved;
  // The inner folder makes config.ini a folder that is not empty, so it cannot be removed as an
  // empty one could. Finding it again shows that the failed save deleted nothing.
  EXPECT_TRUE(fs::is_directory(dir / "config.ini" / "keep"));
  // One matching error line is enough; whatever else the save logs does not matter here.
  bool logged = false;
  for (const auto& [level, text] : log.lines)
    logged |= level == Log_Level::ERROR && text == "Could not save config file: exe://config.ini";
  EXPECT_TRUE(logged);
}

// A preference changed while the program runs reaches the file within a
// second or so, not only at quit: a crash or a kill keeps it.
TEST_F(Config, ChangedPreferencesAreWrittenWithoutWaitingForQuit) {
  const fs::path file = dir / "config.ini";
  save_config_when_changed(0);  // before the file was read, nothing is written
  EXPECT_FALSE(fs::exists(file));
  // The load sets the state that later calls compare with. The call at 10 therefore finds nothing
  // changed and creates no file, although none exists yet.
  load_config();
  save_config_when_changed(10);  // unchanged: the file is not written
  EXPECT_FALSE(fs::exists(file));

  preferences.recovery_autosave_interval = 42;
  // The argument is the current time in seconds, so the test moves the clock itself and needs no
  // waiting.
  save_config_when_changed(20);
  EXPECT_NE(read_file(file).find("recovery_autosave_interval = 42"), std::string::npos) << read_file(file);

  // At most once a second, whatever the frame rate.
  preferences.recovery_autosave_interval = 43;
  // Only half a second has passed since the write at 20, so the change is held back. It is not
  // forgotten: at 21, exactly one second after that write, the same change is written without
  // being made again.
  save_config_when_changed(20.5);
  EXPECT_EQ(read_file(file).find("recovery_autosave_interval = 43"), std::string::npos);
  save_config_when_changed(21);
  EXPECT_NE(read_file(file).find("recovery_autosave_interval = 43"), std::string::npos);
  // What the file holds reads back as the running program has it.
  const std::string text = config_text();
  // Clearing the state first means the equal text can only come from what the file held.
  reset_state();
  load_config();
  EXPECT_EQ(config_text(), text);
}

// The first frame places the window where the file said and clears those
// values; every later save, at quit or not, writes where the window is then,
// leaving the window and the values in memory alone. A save that fails
// leaves the file as it was.
TEST_F(Config, EverySaveWritesWhereTheWindowIsNow) {
  struct Fake_Window {
    bool maximized;
    int32_t x, y, width, height;
  };
  // Static, so that the hook below can reach it without a capture. It keeps its value from one run
  // of the test to the next and is therefore assigned afresh.
  static Fake_Window window;
  window = {false, 0, 0, 1920, 1080};
  // Plays the part of the real window and fills in only the five placement fields of the object it
  // is given. The checks on preferences further down show that a save does not carry these values
  // into the global.
  window_hooks.read_window_placement = [](Preferences* p) {
    p->maximized = window.maximized;
    p->x = window.x;
    p->y = window.y;
    p->width = window.width;
    p->height = window.height;
  };
  const fs::path file = dir / "config.ini";
  std::ofstream(file) << "[Window]\nx = 40\ny = 30\nwidth = 1000\nheight = 700\n";
  load_config();
  // Acts as the first frame, which uses the stored placement once and then clears it. From here on
  // zeros in memory mean that there is nothing left to apply.
  preferences.x = preferences.y = preferences.width = preferences.height = 0;  // applied
  // Cuts out the text from [Window] up to the empty line before the next header. Without such a
  // section the whole file is returned, which makes a failed check readable.
  const auto placement = [&] {
    const std::string text = read_file(file);
    const size_t at = text.find("[Window]");
    return at == std::string::npos ? text : text.substr(at, text.find("\n\n", at) - at);
  };

  update_recent_projects(touch("a.flare"));  // as loading a project does
  save_config_when_changed(10);
  // The size comes from the window, 1920 x 1080, neither from the file's 1000 x 700 nor from the
  // zeros in memory.
  EXPECT_EQ(placement(), fmt::format("[Window]\ndisplay_config = {}\nmaximized = false\nx = 0\ny = 0\n"
                                     "width = 1920\nheight = 1080",
                                     get_display_config_hash()));
  window = {true, 200, 100, 1280, 720};  // moved, resized, then maximized: nothing else changed
  // No preference has changed since the last write, so the new placement by itself must count as a
  // change.
  save_config_when_changed(20);
  EXPECT_NE(placement().find("maximized = true\nx = 200\ny = 100\nwidth = 1280\nheight = 720"), std::string::npos)
      << placement();
  EXPECT_EQ(preferences.width, 0) << "the first frame's placement is not made again";
  EXPECT_FALSE(preferences.maximized);

  // Taken before the folder is unmounted, to compare with the file after both failed saves.
  const std::string before = read_file(file);
  qio::Context* ctx = &qio::g_ctx;  // the program's folder gone: no save reaches the file
  ASSERT_TRUE(qio::unmount_unlocked(ctx, ctx->exe_mount));
  ctx->exe_mount = nullptr;
  // The window moves once more so that the timed save has something to write. Without a change it
  // would stop early and the failing path would not be reached.
  window = {false, 5, 6, 800, 600};
  save_config_when_changed(30);
  save_config();
  EXPECT_EQ(read_file(file), before);
}

TEST_F(Config, DisplayHashCoversSizesInOrder) {
  struct Case {
    std::vector<Display_Size> displays;
    uint32_t hash;  // zlib.adler32(struct.pack('<4i', ...))
  };
  // The value is an Adler-32 over the sizes as 32-bit little-endian numbers, which is 1 for no
  // data. Two displays give the same low half in either order: the bytes add up to 370, plus the
  // initial 1 makes 371. The upper half weighs bytes by position and differs, 3610 against 3450,
  // so swapping the displays changes the hash.
  const Case cases[] = {
      {{}, 1u},
      {{{1920, 1080}, {2560, 1440}}, 236585331u},
      {{{2560, 1440}, {1920, 1080}}, 226099571u},
  };
  for (const Case& c : cases) {
    g_displays = c.displays;
    EXPECT_EQ(get_display_config_hash(), c.hash);
  }
  g_displays = {{1920, 1080}, {2560, 1440}};
  // preferences.display_config is still 0 here. The save writes the hash of the displays present,
  // and the load then brings that number back.
  save_config();
  reset_state();
  load_config();
  EXPECT_EQ(preferences.display_config, 236585331u);
}

TEST_F(Config, RecentProjectsKeepTheNewestHundredOnce) {
  std::string a = touch("a.flare"), b = touch("b.flare"), c = touch("c.flare");
  std::string recovery = touch("recovery.flare-recover");
  // The list runs from oldest to newest. It goes a, then a b, then a b c, and the second a moves
  // to the end: b c a. Recovery files are passed over under either spelling, and so are a label
  // with no mount and a relative path that does not exist. The absent file is appended, marked as
  // missing.
  update_recent_projects(a);
  update_recent_projects(b);
  update_recent_projects("exe://c.flare");  // stored under its host name
  update_recent_projects(a);                // moved to the end
  update_recent_projects(recovery);
  update_recent_projects("exe://recovery.flare-recover");
  const std::string absent = (dir / "absent.flare").string();
  update_recent_projects(absent);  // kept: the drive it is on may be back later
  update_recent_projects("nolabel://a.flare");
  update_recent_projects("relative/absent.flare");
  EXPECT_EQ(preferences.recent_projects, (std::vector<std::string>{b, c, a, absent}));
  EXPECT_TRUE(recent_project_missing(absent));
  EXPECT_FALSE(recent_project_missing(a));
  // Once the file exists, updating the same path again removes the mark.
  touch("absent.flare");
  update_recent_projects(absent);
  EXPECT_FALSE(recent_project_missing(absent));
  // reset_state does not clear this list, so the mark would otherwise last into later tests.
  missing_recent_projects.clear();

  preferences.recent_projects.clear();
  std::vector<std::string> all;
  for (int i = 0; i < 105; ++i) all.push_back(touch("p" + std::to_string(i) + ".flare"));
  for (const std::string& path : all) update_recent_projects(path);
  // 105 paths go in and the first five, p0 to p4, fall out, so p5 to p104 remain in the order they
  // were added.
  EXPECT_EQ(preferences.recent_projects, std::vector<std::string>(all.end() - 100, all.end()));
}

TEST_F(Config, ListSectionsRead) {
  std::string a = touch("a.flare"), b = touch("b.flare");
  struct Case {
    std::string text;
    bool (*holds)();
  };
  // Numbered lists are read from 0 up to the first missing number. preset3 is ignored because
  // there is no preset2, and project1 alone gives an empty list. A project listed twice counts
  // once, at its later place: a, b, a reads as b, a.
  const Case cases[] = {
      {"[image dimension presets]\npreset0 = A, 1, 2\npreset1 = B, 12px, abc\npreset3 = D, 4, 4", [] {
         // A size is read from the digits at the front, so "12px" gives 12, and text without any,
         // such as "abc", gives 0.
         return preferences.image_dimension_presets ==
                std::vector<Image_Dimension_Preset>{{"A", 1, 2}, {"B", 12, 0}};
       }},
      {"[image dimension presets]\npreset0 = Only name\npreset1 = W, 0x10, -3, extra", [] {
         // Absent sizes are 0 and surplus parts are ignored. Hexadecimal is accepted, so 0x10
         // reads as 16, and a negative size passes through unchanged.
         return preferences.image_dimension_presets ==
                std::vector<Image_Dimension_Preset>{{"Only name", 0, 0}, {"W", 16, -3}};
       }},
      {"[recent projects]\nproject1 = " + a, [] { return preferences.recent_projects.empty(); }},
      {"[recent projects]\nproject0 = " + a + "\nproject1 = " + b + "\nproject2 = " + a,
       [] { return preferences.recent_projects.size() == 2 && preferences.recent_projects[1].ends_with("/a.flare"); }},
      {"[user variables]\nMyVar = v", [] {
         return preferences.user_variables == std::vector<User_Variable>{{"MyVar", "v"}};
       }},
      // Names are kept as written and in the file's order; an older file
      // reads alike.
      {"[User Variables]\nzeta = 1\nRender = final\nalpha = \" x \"\n[Other]\nq = 1", [] {
         // Quotes keep the blanks around a value, so " x " stays three characters long. Reading
         // ends at the next header, which is why q is not among the variables.
         return preferences.user_variables ==
                std::vector<User_Variable>{{"zeta", "1"}, {"Render", "final"}, {"alpha", " x "}};
       }},
      {"[last directories]\nexport_vdb = /x\nvdb_export = /y\nproject = /p", [] {
         // Keys are matched to the directory kinds in any letter case, and vdb_export, which names
         // none of them, is ignored. Two of the eight entries are filled, so six stay empty.
         return preferences.last_directories[size_t(Last_Directory_Type::Export_Vdb)] == "/x" &&
                preferences.last_directories[size_t(Last_Directory_Type::Project)] == "/p" &&
                std::ranges::count(preferences.last_directories, std::string()) == 6;
       }},
      {"[color picker]\nshow_saved = true\n[saved colors]\ncolor0 = 1 0 0 1\ncolor1 = 0 1\ncolor3 = 1 1 1 1", [] {
         // Missing colour components are filled in as 0 and a missing alpha as 1, so "0 1" becomes
         // 0, 1, 0, 1. color3 is dropped since color2 is absent.
         return color_picker_presets.show_saved &&
                color_picker_presets.saved_colors == std::vector<ini::Color>{{1, 0, 0, 1}, {0, 1, 0, 1}};
       }},
      {"[color gradients]\ngradient0 = @@@@", [] { return color_picker_presets.saved_gradients.size() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset_state();
    load(c.text);
    EXPECT_TRUE(c.holds());
  }
}

// The command bound to the key stroke, or "" when none is.
std::string bound_command(const qui::Shortcuts& s, std::string_view key_stroke) {
  // A key stroke that does not parse also gives "", just as an unbound one does, so a check for ""
  // does not tell the two apart.
  const std::optional<qui::Key_Stroke> k = qui::parse_key_stroke(key_stroke);
  for (const qui::Shortcut_Item& item : s.registered)
    if (k && item.key_stroke == *k) return item.command;
  return "";
}

// A restart: the bindings are saved at exit, then read into a fresh UI
// before the default bindings fill the key strokes still free.
TEST_F(Config, KeyBindingsSurviveARestart) {
  // Declared outside the block, because the context holding the bindings is destroyed at its end
  // while the list is needed after the restart.
  std::vector<std::pair<qui::Key_Stroke, std::string>> before;
  {
    qui::Context ui;
    ui_context = &ui;
    qui::Shortcuts& s = ui.io.shortcuts;
    qui::add_default_shortcuts(&s);
    // The key stroke is taken away from "quit", which has no other key. The checks after the
    // restart look for both effects.
    qui::add_shortcut(&s, "ctrl+q", "toggle-fullscreen-viewport");  // a default binding rebound
    std::erase_if(s.registered, [](const qui::Shortcut_Item& i) { return i.command == "zoom-in"; });
    qui::add_shortcut(&s, "ctrl+alt+super+shift+keypad_5", "my-command");
    for (const qui::Shortcut_Item& i : s.registered) before.emplace_back(i.key_stroke, i.command);
    save_config();
    ui_context = nullptr;
  }
  reset_state();
  qui::Context ui;
  ui_context = &ui;
  // Loading has to come before the default bindings are added. Defaults fill only free key
  // strokes, so the stored ones win.
  load_config();
  qui::Shortcuts& s = ui.io.shortcuts;
  // Read back whole (a section's order is its own, not the file's).
  std::vector<std::pair<qui::Key_Stroke, std::string>> read;
  for (const qui::Shortcut_Item& i : s.registered) read.emplace_back(i.key_stroke, i.command);
  auto by_text = [](const auto& a, const auto& b) {
    return qui::key_stroke_to_string(a.first) < qui::key_stroke_to_string(b.first);
  };
  // Both lists are put into the same order by key text, which leaves only the contents to compare.
  std::ranges::sort(before, by_text);
  std::ranges::sort(read, by_text);
  EXPECT_EQ(read, before);

  qui::add_default_shortcuts(&s);
  EXPECT_EQ(bound_command(s, "ctrl+q"), "toggle-fullscreen-viewport");
  EXPECT_EQ(qui::command_key_text(s, "quit"), "");
  // The file lists the bindings that exist and not the ones taken away. With its key stroke free
  // after the load, zoom-in is bound again.
  EXPECT_EQ(bound_command(s, "ctrl+="), "zoom-in") << "a removed default binding comes back";
  EXPECT_EQ(bound_command(s, "ctrl+alt+super+shift+keypad_5"), "my-command");
  // The count follows the table of default bindings, so a change to that table changes this number
  // too.
  EXPECT_EQ(s.registered.size(), 108u);
  ui_context = nullptr;
}

// Every key with every set of modifiers is stored and read back, except the
// bare "[" and ";": their lines would read as a section header and a comment,
// so the writer leaves them out with a warning.
TEST_F(Config, EveryKeyStrokeIsStoredButTwo) {
  qui::Context ui;
  ui_context = &ui;
  std::vector<std::string> expected;
  // Four modifier bits give 16 sets for each key. The command text carries both numbers, so a
  // binding that came back under another key stroke would show up in the comparison.
  for (int key = 0; key < int(qui::Key::COUNT); ++key)
    for (uint32_t bits = 0; bits < 16; ++bits) {
      const qui::Key_Stroke k{qui::Modifier_Keys::from_bits(bits), qui::Key(key)};
      const std::string command = fmt::format("command-{}-{}", key, bits);
      ui.io.shortcuts.registered.push_back({k, command});
      // Only the bare keys are left out. With any modifier the line begins with the modifier's
      // name, and the bracket or semicolon is no longer its first character.
      if (bits != 0 || (k.key != qui::Key::Left_Bracket && k.key != qui::Key::Semicolon))
        expected.push_back(qui::key_stroke_to_string(k) + " " + command);
    }
  Captured_Log log;
  Logger saved = context().logger;
  context().logger = Logger{Captured_Log::write, &log, Log_Level::DEBUG, 0};
  save_config();
  context().logger = saved;
  std::vector<std::string> warnings;
  for (const auto& [level, text] : log.lines)
    if (level == Log_Level::WARNING) warnings.push_back(text);
  EXPECT_EQ(warnings.size(), 2u) << ::testing::PrintToString(warnings);

  // Only the bindings are cleared here. reset_state would also set ui_context to null, and the
  // load would then hold the bindings for a later context.
  ui.io.shortcuts = {};
  load_config();
  std::vector<std::string> read;
  for (const qui::Shortcut_Item& i : ui.io.shortcuts.registered)
    read.push_back(qui::key_stroke_to_string(i.key_stroke) + " " + i.command);
  std::ranges::sort(expected);
  std::ranges::sort(read);
  EXPECT_EQ(read, expected);
  ui_context = nullptr;
}

// Bindings written by hand: a key stroke that does not parse is dropped, the
// text's letter case does not matter.
TEST_F(Config, KeyBindingsReadFromTheFile) {
  qui::Context ui;
  ui_context = &ui;
  // Three lines give two bindings: "bogus" is no key, so that line is dropped without affecting
  // its neighbours.
  load("[shortcuts]\nctrl+q = project-save\nctrl+bogus = quit\nShift+F5 = reset");
  qui::Shortcuts& s = ui.io.shortcuts;
  EXPECT_EQ(s.registered.size(), 2u);
  // The defaults must not replace the stored binding: ctrl+q stays with project-save, and quit is
  // left without a key.
  qui::add_default_shortcuts(&s);
  EXPECT_EQ(bound_command(s, "ctrl+q"), "project-save");
  EXPECT_EQ(bound_command(s, "shift+f5"), "reset");
  EXPECT_EQ(qui::command_key_text(s, "quit"), "");
  ui_context = nullptr;

  // Without a UI context they are held for it.
  reset_state();
  load("[shortcuts]\nctrl+q = project-save");
  EXPECT_EQ(bound_command(ui_preferences.shortcuts, "ctrl+q"), "project-save");
}

// The text that the default tree is saved as. Its 56 characters end in one "=", so it stands for
// 14 * 3 - 1 = 41 bytes. A change to the default tree or to the stored form has to be matched
// here, and stored files would be affected too.
constexpr std::string_view DEFAULT_LAYOUT = "AQAAAAAAAwIAOAEHBgA4AgUEADgCbJ1QjAPHafr8A03mDkYDfy09/AM=";

bool same_tree(const qui_panel_tree::Panel_Tree& a, const qui_panel_tree::Panel_Tree& b) {
  return a.root == b.root && a.nodes == b.nodes;
}

// The buffer is first made large enough for the longest possible result, as the decoder writes
// through a bare pointer, and then cut to the real length. Text that does not decode gives an
// empty vector.
std::vector<uint8_t> layout_bytes(std::string_view text) {
  std::vector<uint8_t> bytes(qts::base64_decoded_max(text.size()));
  bytes.resize(qts::base64_decode(text, bytes.data()).value_or(0));
  return bytes;
}

// The default tree with its root split moved: a layout of the user's.
qui_panel_tree::Panel_Tree own_layout() {
  // This changes the global tree in use as well as returning a copy of it. Callers rely on both:
  // the global is what gets stored, the copy is what they compare with.
  ui_set_default_layout();
  qui_panel_tree::set_split_ratio(&panel_tree.nodes[panel_tree.root], 0.25f);
  return panel_tree;
}

// A first start: start-up builds the default tree, no file is read, and the
// tree in use is stored at exit.
TEST_F(Config, FirstStartStoresTheDefaultLayout) {
  ui_set_default_layout();
  load_config();
  save_config();
  const std::string text = read_file(dir / "config.ini");
  EXPECT_NE(text.find(fmt::format("\nlayout_index = 0\nlayout0 = {}\n", DEFAULT_LAYOUT)), std::string::npos) << text;
}

TEST_F(Config, SwitchingLayoutSlots) {
  // Built in a local object so that the tree in use is not disturbed.
  qui_panel_tree::Panel_Tree default_tree;
  qui_panel_tree::build_default_tree(&default_tree);
  const qui_panel_tree::Panel_Tree mine = own_layout();
  ui_switch_layout(0);  // the current slot: stored, then loaded back unchanged
  EXPECT_TRUE(same_tree(panel_tree, mine));
  // A whole tree takes 321 bytes; the zeros at its end are cut off before it is encoded, which
  // leaves 41 here.
  EXPECT_EQ(layout_bytes(layout_slots[0]).size(), 41u);
  ui_switch_layout(1);  // never stored: the default tree
  EXPECT_EQ(preferences.layout_index, 1);
  EXPECT_TRUE(same_tree(panel_tree, default_tree));
  ui_switch_layout(0);  // back: the user's layout again
  EXPECT_TRUE(same_tree(panel_tree, mine));
  // Leaving slot 1 stored the tree in use there, although the slot had not been filled before and
  // the tree was the default one.
  EXPECT_EQ(layout_slots[1], DEFAULT_LAYOUT);
  // An index outside 0 to 3 is ignored, so the current slot stays as it was.
  for (int64_t index : {-1, 4}) {
    ui_switch_layout(index);
    EXPECT_EQ(preferences.layout_index, 0) << index;
  }
  // A tree whose bytes after the root are all zero is stored whole.
  panel_tree = {};
  // Switching stores the empty tree in slot 0. The 321 bytes are one for the root and five for
  // each of 64 nodes. Cutting trailing zeros would leave next to nothing of such a tree, so it is
  // kept at full length.
  ui_switch_layout(1);
  EXPECT_EQ(layout_bytes(layout_slots[0]), std::vector<uint8_t>(321, 0));
}

// Stored layouts come from a file the user may edit: each is checked as it
// is read, and one that is not a sound tree gives the default tree.
TEST_F(Config, StoredLayoutsAreReadChecked) {
  const qui_panel_tree::Panel_Tree mine = own_layout();
  const std::vector<uint8_t> cut = layout_bytes(qui_panel_tree::encode_layout(mine));
  std::vector<uint8_t> whole = cut;
  // resize adds zero bytes, which are exactly the ones that were cut, so both forms must give the
  // same tree.
  whole.resize(321);
  std::vector<uint8_t> longer = whole;
  longer.resize(330, 0xff);  // bytes past the block are ignored
  std::vector<uint8_t> cyclic = cut;
  // Byte 0 holds the root's index and each node takes five bytes after it, so this is the first
  // byte of the root node. Naming the root there makes a loop that a walk down the tree would not
  // leave.
  cyclic[1 + 5 * mine.root] = mine.root;  // the root split names itself as a child
  struct Row {
    const char* what;
    std::string text;
    bool gives_mine;
  } rows[] = {
      {"trailing zeros cut", qts::base64_encode(cut), true},
      {"all 321 bytes", qts::base64_encode(whole), true},
      {"more than 321 bytes", qts::base64_encode(longer), true},
      {"not base64", "@@@@", false},
      {"unpadded", qts::base64_encode(cut).substr(0, 55), false},  // 41 bytes end in one "="
      {"a cycle", qts::base64_encode(cyclic), false},
  };
  qui_panel_tree::Panel_Tree default_tree;
  qui_panel_tree::build_default_tree(&default_tree);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    reset_state();
    // The user's layout is put in use before the load. A bad text must therefore actively bring
    // back the default tree; leaving the current one in place would fail.
    own_layout();
    load("[ui]\nlayout_index = 1\nlayout1 = " + r.text);
    EXPECT_TRUE(same_tree(panel_tree, r.gives_mine ? mine : default_tree));
    // The slot keeps the text as it was read, even when it was refused as a tree.
    EXPECT_EQ(layout_slots[1], r.text);
  }
  // A stored slot that is not current leaves the tree in use alone.
  reset_state();
  own_layout();
  load("[ui]\nlayout_index = 0\nlayout1 = @@@@");
  EXPECT_TRUE(same_tree(panel_tree, mine));
}

// Values no program state can hold are replaced by the nearest allowed one,
// with one warning naming the key, and the save writes the replacement.
TEST_F(Config, OutOfRangeValuesAreCorrectedWithAWarningEach) {
  // keys lists the expected warnings in order and is empty where the value is accepted. saved is
  // matched as a complete line of the text written afterwards.
  struct Case {
    std::string text;
    std::vector<std::string> keys;  // each warned about once
    bool (*holds)();
    std::string saved;  // a line of the saved text
  };
  // A window too large takes the first display's usable size, 1920 x 1050. One lying off the
  // displays is centred along that axis alone: x becomes (1920 - 1000) / 2 = 460 while y stays 10.
  // For frame_limit and the autosave interval 0 is a value of its own, so it is kept without a
  // warning. Negative ones become 0, and tiny positive ones rise to the minimum, 20 and 1.
  const Case cases[] = {
      {"[window]\nwidth = 40000\nheight = 40000",
       {"width", "height"},
       [] { return preferences.width == 1920 && preferences.height == 1050; },
       "width = 1920"},
      {"[window]\nwidth = 2000000000\nheight = -5",
       {"width", "height"},
       [] { return preferences.width == 1920 && preferences.height == WINDOW_MIN_HEIGHT; },
       "height = 600"},
      {"[window]\nx = 99999999\ny = 10\nwidth = 1000\nheight = 700",
       {"x"},
       [] { return preferences.x == 460 && preferences.y == 10 && preferences.width == 1000; },
       "x = 460"},
      {"[window]\ny = 5000",
       {"y"},  // the size was never stored: the default one
       [] { return preferences.y == 75 && preferences.width == WINDOW_DEFAULT_WIDTH; },
       "y = 75"},
      {"[window]\nx = 2000\ny = 100\nwidth = 800\nheight = 600",
       {},  // on the second display
       [] { return preferences.x == 2000; },
       "x = 2000"},
      {"[general]\nui_scale = 200",
       {"ui_scale"},
       [] { return ui_preferences.ui_scale == UI_SCALE_MAX; },
       "ui_scale = 2.500"},
      {"[general]\nui_scale = 1e-9",
       {"ui_scale"},
       [] { return ui_preferences.ui_scale == UI_SCALE_MIN; },
       "ui_scale = 0.400"},
      {"[general]\nui_scale = nan", {"ui_scale"}, [] { return ui_preferences.ui_scale == 1; }, "ui_scale = 1.000"},
      {"[general]\nframe_limit = 0.001",
       {"frame_limit"},
       [] { return preferences.frame_limit == FRAME_LIMIT_MIN; },
       "frame_limit = 20.000"},
      {"[general]\nframe_limit = 1e-300",
       {"frame_limit"},
       [] { return preferences.frame_limit == 20; },
       "frame_limit = 20.000"},
      {"[general]\nframe_limit = 1e6",
       {"frame_limit"},
       [] { return preferences.frame_limit == 1000; },
       "frame_limit = 1000.000"},
      {"[general]\nframe_limit = 0", {}, [] { return preferences.frame_limit == 0; }, "frame_limit = 0.000"},
      // Below 0 is unlimited, as 0 is: the 0 the program works with is kept.
      {"[general]\nframe_limit = -5",
       {"frame_limit"},
       [] { return preferences.frame_limit == 0; },
       "frame_limit = 0.000"},
      {"[general]\ndebug_sleep = -1", {"debug_sleep"}, [] { return ui_preferences.debug_sleep == 0; }, "debug_sleep = 0.000"},
      {"[general]\nrecovery_autosave_interval = -60",
       {"recovery_autosave_interval"},
       [] { return preferences.recovery_autosave_interval == 0; },
       "recovery_autosave_interval = 0.000"},
      {"[general]\ndebug_sleep = 1e9",
       {"debug_sleep"},
       [] { return ui_preferences.debug_sleep == DEBUG_SLEEP_MAX; },
       "debug_sleep = 1.000"},
      {"[general]\ndebug_sleep = 0.25", {}, [] { return ui_preferences.debug_sleep == 0.25; }, "debug_sleep = 0.250"},
      {"[general]\nrecovery_autosave_interval = 1e-9",
       {"recovery_autosave_interval"},
       [] { return preferences.recovery_autosave_interval == AUTOSAVE_INTERVAL_MIN; },
       "recovery_autosave_interval = 1.000"},
      {"[general]\nrecovery_autosave_interval = 0",
       {},
       [] { return preferences.recovery_autosave_interval == 0; },
       "recovery_autosave_interval = 0.000"},
      {"[ui]\ngraph_tree_split = 7",
       {"graph_tree_split"},
       [] { return preferences.graph_tree_split == 1; },
       "graph_tree_split = 1.000"},
  };
  // Two displays side by side, the second from x = 1920 to 3200. That makes x = 2000 with a width
  // of 800 a valid place. reset_state leaves the hooks alone, so setting this once serves the
  // whole loop.
  window_hooks.usable_areas = [] { return std::vector<Display_Area>{{0, 0, 1920, 1050}, {1920, 0, 1280, 1024}}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    reset_state();
    Captured_Log log;
    Logger saved = context().logger;
    context().logger = Logger{Captured_Log::write, &log, Log_Level::DEBUG, 0};
    load(c.text);
    context().logger = saved;
    EXPECT_TRUE(c.holds());
    std::vector<std::string> warned;
    for (const auto& [level, line] : log.lines) {
      ASSERT_EQ(level, Log_Level::WARNING) << line;
      // Takes the word between the first blank and the first " = " of the warning, which is the
      // key. Rewording the warnings so that the key moves would break this.
      warned.push_back(line.substr(line.find(' ') + 1, line.find(" = ") - line.find(' ') - 1));
    }
    EXPECT_EQ(warned, c.keys);
    // The line breaks on both sides make the whole line match, so "height = 600" is not found
    // inside a longer number.
    EXPECT_NE(config_text().find("\n" + c.saved + "\n"), std::string::npos) << config_text();
  }
}

// A project on a drive that is not there keeps its place over a restart.
TEST_F(Config, MissingRecentProjectStaysOverARestart) {
  const std::string here = touch("here.flare");
  const std::string gone = "/media/unmounted-drive/shot.flare";
  // The missing project comes first, so the check also shows that it keeps its place and is not
  // moved behind the ones that exist.
  preferences.recent_projects = {gone, here};
  save_config();
  reset_state();
  load_config();
  EXPECT_EQ(preferences.recent_projects, (std::vector<std::string>{gone, here}));
  EXPECT_TRUE(recent_project_missing(gone));
  EXPECT_FALSE(recent_project_missing(here));
  missing_recent_projects.clear();
}

TEST_F(Config, PreferencesAreReflectedInFieldOrder) {
  const graph::Type_Info* t = graph::type_of<Preferences>();
  ASSERT_EQ(t->kind, graph::Type_Kind::RECORD);
  EXPECT_EQ(t->fields.front().name, "show_startup");
  // The position is fixed, so a field added ahead of this one requires a new index here.
  EXPECT_EQ(t->fields[13].name, "max_undo_history");
  EXPECT_EQ(t->fields.back().name, "recent_projects");
  // Strictly rising offsets mean that the fields are listed in the order they are declared, with
  // none listed twice.
  for (size_t i = 1; i < t->fields.size(); ++i) EXPECT_GT(t->fields[i].offset, t->fields[i - 1].offset);
  const graph::Type_Info* kinds = graph::type_of<Last_Directory_Type>();
  // As many members as COUNT says means that COUNT itself is not listed. The member names are also
  // the keys written under [Last Directories], so renaming one changes what is read from existing
  // files.
  ASSERT_EQ(kinds->members.size(), size_t(Last_Directory_Type::COUNT));
  EXPECT_EQ(kinds->members[5].name, "Export_Vdb");
}

TEST_F(Config, UserVariablesKeepTheirNamesAndOrderOverARestart) {
  // "Apple" would move to the front if the names were sorted or "render" were compared in lower
  // case, so the order shows that the file's own is kept.
  preferences.user_variables = {{"Render", "final"}, {"", "dropped"}, {"shot", "sh010"}, {"Apple", "a b"}};
  save_config();
  reset_state();
  load_config();
  EXPECT_EQ(preferences.user_variables,
            (std::vector<User_Variable>{{"Render", "final"}, {"shot", "sh010"}, {"Apple", "a b"}}));
}

TEST_F(Config, VsyncFallsBackToPlainSyncWhereAdaptiveIsRefused) {
  // Static, so that the hook can reach it without a capture. It is cleared because its contents
  // last beyond one run of the test.
  static std::vector<int> asked;
  asked.clear();
  window_hooks.set_swap_interval = [](int interval) {
    asked.push_back(interval);
    return interval != -1;  // no adaptive synchronisation here
  };
  apply_vsync(true);
  // -1 asks for adaptive synchronisation. When the hook answers false, 1 is tried next, so both
  // requests are expected in this order.
  EXPECT_EQ(asked, (std::vector<int>{-1, 1}));
  apply_vsync(false);
  EXPECT_EQ(asked.back(), 0);
  // Emptied so that the last check counts only the requests made by the load.
  asked.clear();
  load("[general]\nvsync = true");
  // The refusal changes only the interval in use. The preference stays on, and so the next save
  // keeps it.
  EXPECT_TRUE(preferences.vsync);
  EXPECT_EQ(asked, (std::vector<int>{-1, 1}));
}

TEST_F(Config, CameraResetRecordIsTheInitialOne) {
  const Camera_Settings initial = Preferences{}.camera_settings;
  // The record used for resetting the camera and the initial preferences must agree; changing a
  // default in one place only fails here.
  EXPECT_EQ(DEFAULT_CAMERA_SETTINGS, initial);
  EXPECT_EQ(DEFAULT_CAMERA_SETTINGS.control_kind, Camera_Control_Kind::Default);
  EXPECT_FALSE(DEFAULT_CAMERA_SETTINGS.invert_orbit_mouse_y);
  EXPECT_EQ(DEFAULT_CAMERA_SETTINGS.orbit_sensitivity_degrees, 0.4);
  EXPECT_EQ(DEFAULT_CAMERA_SETTINGS.pan_sensitivity, 10.0);
  // The inversion of the orbit lasts for the run only.
  preferences.camera_settings.invert_orbit_mouse_y = true;
  // The key is absent from the saved text even while the option is on, so a restart begins with it
  // off again.
  EXPECT_EQ(config_text().find("invert_orbit"), std::string::npos);
}

TEST_F(Config, LayoutPresetsDecodeToTheirLeadingBytes) {
  // One size per preset, in the table's order. A further preset needs a further entry, since the
  // loop runs over the presets and indexes this array. Each size is below 321 because the zeros at
  // the end of a tree are left out.
  const size_t sizes[] = {41, 51, 86};
  for (size_t i = 0; i < LAYOUT_PRESETS.size(); ++i) {
    std::vector<uint8_t> bytes(qts::base64_decoded_max(LAYOUT_PRESETS[i].base64.size()));
    std::optional<size_t> n = qts::base64_decode(LAYOUT_PRESETS[i].base64, bytes.data());
    ASSERT_TRUE(n.has_value()) << LAYOUT_PRESETS[i].name;
    EXPECT_EQ(*n, sizes[i]) << LAYOUT_PRESETS[i].name;
  }
}
