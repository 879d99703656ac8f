#pragma once
// The preferences of one installation and their file "exe://config.ini":
// `load_config` reads it once at start-up, `save_config` writes it whole at
// exit. In between the preferences live in memory only.
//
// The simulation set-up still reads a narrower record of the same name of
// its own (simulator_setup.h); these records live in `flamelux2::config`
// until the two are joined.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "color_gradient/color_gradient.h"
#include "graph/type_info.h"
#include "ini/ini.h"
#include "qui/graph/graph/graph_options.h"
#include "qui/graph/parameters/image_dimension_preset.h"
#include "qui/colorpicker/colorpicker.h"
#include "qui/io.h"

namespace qui {
struct Context;
struct Style;
}  // namespace qui

namespace flamelux2::config {

enum class SDF_Aa_Mode : int64_t { None = 0, FXAA = 1 };
enum class SOIT_Quality : int64_t { Low = 0, High = 1 };
enum class Camera_Control_Kind : int64_t { Default = 0, Blender = 1, Industry_Compatible = 2 };
enum class Camera_Zoom_Axis : int64_t { Vertical = 0, Horizontal = 1 };
// Kinds of file dialog that remember their last directory.
enum class Last_Directory_Type : int64_t {
  Project,
  Backplate,
  Vector_Field,
  Animation,
  Export_Image,
  Export_Vdb,
  Color_Gradient,
  Export_Particles,
  COUNT
};
// Background grid of the node graph, declared by the graph widget.
using Grid_Type = qui_graph_graph::Grid_Type;

// Quality switches of the volume rendering: the viewport's live in the
// preferences, a project keeps its own for export. The initial values are
// the program's before any file is read.
struct Render_Quality_Settings {
  int64_t lighting_quality = 1;
  bool checkerboard_rendering = true;
  bool disable_checkerboard_part = true;
  bool raymarch_tricubic = false;
  bool raymarch_tricubic_smoke = false;
  bool raymarch_tricubic_shadows = false;
  double raymarch_tricubic_intensity = 1.0;
  bool raymarch_tricubic_ambient = false;
  bool raymarch_HQgradients = false;
  double raymarch_step_len = 1.5;
  bool raymarch_dithering = true;
  double raymarch_dithering_intensity = 1.0;
  SDF_Aa_Mode SDF_aa = SDF_Aa_Mode::FXAA;
  SOIT_Quality SOIT_quality = SOIT_Quality::Low;

  bool operator==(const Render_Quality_Settings&) const = default;
};

// The viewport quality presets, Low, Medium and High: the program's initial
// viewport quality is the Low one.
inline const std::array<Render_Quality_Settings, 3> RENDER_QUALITY_PRESETS = {{
    {1, true, true, false, false, false, 1.0, false, false, 1.5, true, 1.0, SDF_Aa_Mode::FXAA, SOIT_Quality::Low},
    {1, true, true, true, true, true, 1.0, true, false, 1.0, true, 1.0, SDF_Aa_Mode::FXAA, SOIT_Quality::Low},
    {2, true, true, true, true, true, 1.0, true, true, 0.5, true, 0.5, SDF_Aa_Mode::FXAA, SOIT_Quality::High},
}};

enum class Render_Quality_Preset_Type : int64_t { Low = 0, Medium = 1, High = 2 };

// The viewport camera controls' settings. `invert_orbit_mouse_y` lasts for
// the run only; the others are keys of the file section "Camera".
struct Camera_Settings {
  Camera_Control_Kind control_kind = Camera_Control_Kind::Default;
  bool invert_orbit_mouse_y = false;
  double orbit_sensitivity_degrees = 0.4;
  double pan_sensitivity = 10;
  Camera_Zoom_Axis zoom_axis = Camera_Zoom_Axis::Vertical;
  bool zoom_invert_direction_mouse = false;
  bool zoom_invert_direction_wheel = false;

  bool operator==(const Camera_Settings&) const = default;
};
// What "Reset To Defaults" of the camera section restores: the initial values.
inline constexpr Camera_Settings DEFAULT_CAMERA_SETTINGS{};

// The docking layouts offered by the preferences, as base64 of the leading
// bytes of the panel tree's layout record.
struct Layout_Preset {
  std::string_view name;
  std::string_view base64;
};
inline constexpr std::array<Layout_Preset, 3> LAYOUT_PRESETS = {{
    {"Default", "AQAAAAAAAwIAOAEHBgA4AgUEADgCbJ1QjAPHafr8A03mDkYDfy09/AM="},
    {"Legacy", "AQAAAAAACAl6OQLHafr8AwcGADgCAAAAAAAAAAAAAE3mDkYDfy09/AMDAno4AWydUIwD"},
    {"Flipped",
     "BAAAAAAACAmgOQLHafr8AwcGADgCCgUAOAEODQA4Ak3mDkYDfy09/AMDAno4AWydUIwDDxAAOAIAAAAAAAAAAAAAbJ1QjAPHafr8A38tPfwDTeYORgM="},
}};

// A variable export paths refer to as "$(name)".
struct User_Variable {
  std::string name;
  std::string value;

  bool operator==(const User_Variable&) const = default;
};

// An entry of the image-size preset menus, in pixels (the parameter widgets
// own the record; this file reads and writes its section).
using qui_graph_parameters::Image_Dimension_Preset;

inline constexpr size_t MAX_RECENT_PROJECTS = 100;

// Every field bears the name of its key in the file. The initial values are
// what loading gives when the file lacks the key.
struct Preferences {
  // General
  bool show_startup = false;
  bool vsync = false;
  bool export_warn_on_overwrite = true;
  bool enable_smooth_ui = true;
  bool show_floating_viewport = true;
  bool show_graph_tree = false;
  bool play_on_load = true;
  bool add_key_on_timeline_override = false;
  bool timeline_autokey = true;
  bool sync_timeline_to_sim = true;
  bool enable_midi_support = false;
  bool unlit = false;
  bool debug = false;
  int64_t max_undo_history = 1024;
  int64_t midi_port = 0;
  double frame_limit = 60;
  double recovery_autosave_interval = 60;
  std::string autoload;
  std::string template_project;
  std::string old_flamelux_path;
  std::string post_export_command;
  std::string last_update_available_version;
  std::string dialog_provider = "gtk3";
  // A checkout's shaders/ folder, for editing GPU programs while the
  // program runs; empty (the default) keeps to the built-in sources.
  std::string shader_source_directory;
  // UI
  int64_t layout_index = 0;
  double graph_tree_split = 0.2;
  Grid_Type graph_grid_type = Grid_Type::Dot;
  // Window
  uint32_t display_config = 0;
  bool maximized = false;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  // Viewport
  bool show_viewport_stats = false;
  bool show_viewport_icons = false;
  bool show_viewport_camera_gizmo = true;
  bool show_viewport_manipulator_switcher = true;
  bool show_viewport_render_settings = true;
  bool capture_show_crop_handles = true;
  double manip_scale = 100;
  // Viewport Render Quality
  Render_Quality_Settings viewport_render_quality{};
  // Timeline
  bool use_frame_units = true;
  bool show_modulator_output = false;
  // Camera
  Camera_Settings camera_settings{};
  // Lists
  std::vector<User_Variable> user_variables;
  std::vector<Image_Dimension_Preset> image_dimension_presets;
  std::array<std::string, size_t(Last_Directory_Type::COUNT)> last_directories;  // empty: none
  std::vector<std::string> recent_projects;  // absolute paths, oldest first

  bool operator==(const Preferences&) const = default;
};

const graph::Type_Info* describe_type(graph::Type_Tag<SDF_Aa_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<SOIT_Quality>);
const graph::Type_Info* describe_type(graph::Type_Tag<Camera_Control_Kind>);
const graph::Type_Info* describe_type(graph::Type_Tag<Camera_Zoom_Axis>);
const graph::Type_Info* describe_type(graph::Type_Tag<Last_Directory_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Render_Quality_Settings>);
const graph::Type_Info* describe_type(graph::Type_Tag<User_Variable>);
const graph::Type_Info* describe_type(graph::Type_Tag<Render_Quality_Preset_Type>);
const graph::Type_Info* describe_type(graph::Type_Tag<Camera_Settings>);
const graph::Type_Info* describe_type(graph::Type_Tag<Preferences>);

// Preferences whose owners keep them: the UI style's scale, the three input
// options and the key bindings live in the UI context once `ui_context` is
// set, and are held here before; `debug_sleep` belongs to the platform
// layer's main loop, which is not part of the program yet.
struct Ui_Preferences {
  double ui_scale = 1;
  bool use_middle_click_emulation = true;
  bool use_scroll_wheel_emulation = false;
  bool use_mouse_compatibility_mode = false;
  double debug_sleep = 0;
  qui::Shortcuts shortcuts;
};

// The colour picker's remembered colours and gradients; `show_saved` is
// written as a boolean.
using Color_Picker_Presets = qui_colorpicker::Color_Picker_Presets;

inline constexpr size_t LAYOUT_SLOT_COUNT = 4;

// The process's preferences and the state loading sets.
extern Preferences preferences;
extern Ui_Preferences ui_preferences;
extern Color_Picker_Presets color_picker_presets;
extern std::array<std::string, LAYOUT_SLOT_COUNT> layout_slots;  // base64 panel-tree texts
extern qui::Context* ui_context;  // nullptr before the UI exists
extern std::string pending_window;  // a window to open in the next frame
extern double last_autosave_time;   // wall-clock seconds
// The wall clock in seconds since 1970, the clock of `last_autosave_time`.
double wall_clock_seconds();

struct Display_Size {
  int32_t width = 0;
  int32_t height = 0;
};

// The part of a display a window may cover (without panels and docks), in
// desktop coordinates.
struct Display_Area {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// What the preferences need of the main window and the displays. Until the
// platform layer installs its own, the displays are none, the swap interval
// is left alone and the window placement is the one loaded.
struct Window_Hooks {
  const char* name;
  std::vector<Display_Size> (*displays)();  // current display modes, by display index
  bool (*set_swap_interval)(int interval);  // false when the driver refuses it
  // Stores the window's maximized flag, position and size into `p`, leaving
  // the window as it is; a maximized or minimized window gives the normal
  // position and size it last had (or was placed at), not its present ones.
  void (*read_window_placement)(Preferences* p);
  std::vector<Display_Area> (*usable_areas)();  // by display index
};
extern Window_Hooks window_hooks;
const Window_Hooks& no_window_hooks();

// The ranges preferences read from the file are kept in. A value outside is
// replaced by the nearest allowed one, with a warning naming its key, so that
// no hand-edited or older file can crash or freeze every later start; the
// next save writes the corrected value.
inline constexpr double UI_SCALE_MIN = 0.4;
inline constexpr double UI_SCALE_MAX = 2.5;
// Frames per second; 0 or less means no limit.
inline constexpr double FRAME_LIMIT_MIN = 20;
inline constexpr double FRAME_LIMIT_MAX = 1000;
// Seconds; 0 or less turns the autosave off.
inline constexpr double AUTOSAVE_INTERVAL_MIN = 1;
// Seconds after every frame; 0 or less means none.
inline constexpr double DEBUG_SLEEP_MAX = 1;
// The main window's size before a placement is stored, the smallest window
// the platform layer makes, and the largest size kept when no display is
// known.
inline constexpr int32_t WINDOW_DEFAULT_WIDTH = 1700;
inline constexpr int32_t WINDOW_DEFAULT_HEIGHT = 900;
inline constexpr int32_t WINDOW_MIN_WIDTH = 800;
inline constexpr int32_t WINDOW_MIN_HEIGHT = 600;
inline constexpr int32_t WINDOW_MAX_SIZE = 16384;

// The file both procedures use.
inline constexpr std::string_view CONFIG_PATH = "exe://config.ini";
// The recovery file, never a recent project.
inline constexpr std::string_view RECOVERY_PATH = "exe://recovery.flare-recover";

// Reads the file through the process's file system and sets every
// preference; a missing file gives the defaults. Never fails.
void load_config();
// The post-export command the file holds, read alone before the preferences
// are (a command-line export judges it before its window opens).
std::string stored_post_export_command();
// Writes every preference to the file in one piece, replacing it only when
// the whole text was written; a failure is logged at error level.
void save_config();
// While the recovery question waits, the autosave is held off: the
// preference in memory is 0 and this is the interval the user chose, which
// every save writes in its place, so that a kill before the answer cannot
// turn the autosave off for later sessions.
extern std::optional<double> held_autosave_interval;
// A command-line export never writes the file: what it changes in memory
// (its project in the recent list) stays there, and an edit of the file made
// while jobs run survives them. Off until set.
extern bool saving_disabled;
// Called every frame: at most once a second, writes the file (in one piece,
// as save_config does) when a preference changed since it was loaded or
// last written, so that a change survives a crash or a kill; the window's
// placement is the one it has now, as at quit. Does nothing before
// load_config.
void save_config_when_changed(double now_seconds);

// The steps of both procedures on a text, for tests and tools. The text form
// keeps the user variables' names as written and in the file's order; a
// parsed document has lost both.
void load_config_text(std::string_view text);
void load_config_document(const ini::Document& document);
std::string config_text();

// Turns vertical synchronisation on or off through the window hooks: on asks
// for adaptive synchronisation and falls back to plain vsync where the driver
// lacks it, so the preference never shows on while vsync is off.
void apply_vsync(bool on);

// Adler-32 of each display's width and height as little-endian 32-bit
// integers, in display order; 1 without displays.
uint32_t get_display_config_hash();

// Adds a project as the newest recent one: made absolute (nothing changes
// when that fails; an absolute host path that cannot be reached now, such as
// one on an unmounted drive, is kept as written), never the recovery file, an
// equal entry moved to the end, at most MAX_RECENT_PROJECTS kept.
void update_recent_projects(std::string_view path);
// The recent projects that could not be reached when they were added (shown
// as missing); one reached again later leaves the list.
extern std::vector<std::string> missing_recent_projects;
bool recent_project_missing(std::string_view path);

// Multiplies the style's scale by the factor and rounds its sizes (at least
// 1) and font sizes, halves away from zero. Factor 1 changes nothing.
void scale_style(qui::Style* style, double factor);

}  // namespace flamelux2::config
