/*
 * Keeps the program's preferences in an INI-style text file and moves them between that text and
 * the global settings, the UI context and the window. Loading parses the text into a document,
 * then load_config_parts hands its sections to the load_ functions, which supply defaults and pull
 * many out-of-range values back with a warning. Saving goes the other way: config_text takes a
 * copy of the preferences, asks the window for its placement, and text_of joins what the write_
 * functions produce. written_text ties the two together, as the periodic save compares fresh text
 * with it. Whatever window_hooks and ui_context hold at load time decides whether vsync, display
 * limits and UI scale reach a real window or style, so both have to be set earlier for that to
 * happen.
 */
#include "flamelux2/config.h"

#include <optional>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "flamelux2/layouts.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qts/runtime.h"
#include "qts/version.h"
#include "qui/context.h"
#include "qui/shortcuts.h"

namespace flamelux2::config {

// The quoted member names are also the file format: enum_name writes them and read_enum looks them
// up, so renaming one stops it matching files already saved. The Last_Directory_Type names have a
// further rule: they must keep a capital at the start and after each underscore, or
// member_name_of_key cannot rebuild them from a key.
GRAPH_DESCRIBE_ENUM(SDF_Aa_Mode, "main", {"None", SDF_Aa_Mode::None}, {"FXAA", SDF_Aa_Mode::FXAA})
GRAPH_DESCRIBE_ENUM(SOIT_Quality, "main", {"Low", SOIT_Quality::Low}, {"High", SOIT_Quality::High})
GRAPH_DESCRIBE_ENUM(Camera_Control_Kind, "main", {"Default", Camera_Control_Kind::Default},
                    {"Blender", Camera_Control_Kind::Blender},
                    {"Industry_Compatible", Camera_Control_Kind::Industry_Compatible})
GRAPH_DESCRIBE_ENUM(Camera_Zoom_Axis, "main", {"Vertical", Camera_Zoom_Axis::Vertical},
                    {"Horizontal", Camera_Zoom_Axis::Horizontal})
GRAPH_DESCRIBE_ENUM(Last_Directory_Type, "main", {"Project", Last_Directory_Type::Project},
                    {"Backplate", Last_Directory_Type::Backplate},
                    {"Vector_Field", Last_Directory_Type::Vector_Field},
                    {"Animation", Last_Directory_Type::Animation},
                    {"Export_Image", Last_Directory_Type::Export_Image},
                    {"Export_Vdb", Last_Directory_Type::Export_Vdb},
                    {"Color_Gradient", Last_Directory_Type::Color_Gradient},
                    {"Export_Particles", Last_Directory_Type::Export_Particles})
GRAPH_DESCRIBE_RECORD(Render_Quality_Settings, "main", GRAPH_FIELD(lighting_quality),
                      GRAPH_FIELD(checkerboard_rendering), GRAPH_FIELD(disable_checkerboard_part),
                      GRAPH_FIELD(raymarch_tricubic), GRAPH_FIELD(raymarch_tricubic_smoke),
                      GRAPH_FIELD(raymarch_tricubic_shadows), GRAPH_FIELD(raymarch_tricubic_intensity),
                      GRAPH_FIELD(raymarch_tricubic_ambient), GRAPH_FIELD(raymarch_HQgradients),
                      GRAPH_FIELD(raymarch_step_len), GRAPH_FIELD(raymarch_dithering),
                      GRAPH_FIELD(raymarch_dithering_intensity), GRAPH_FIELD(SDF_aa), GRAPH_FIELD(SOIT_quality))
GRAPH_DESCRIBE_RECORD(User_Variable, "main", GRAPH_FIELD(name), GRAPH_FIELD(value))
GRAPH_DESCRIBE_ENUM(Render_Quality_Preset_Type, "main", {"Low", Render_Quality_Preset_Type::Low},
                    {"Medium", Render_Quality_Preset_Type::Medium}, {"High", Render_Quality_Preset_Type::High})
GRAPH_DESCRIBE_RECORD(Camera_Settings, "main", GRAPH_FIELD(control_kind), GRAPH_FIELD(invert_orbit_mouse_y),
                      GRAPH_FIELD(orbit_sensitivity_degrees), GRAPH_FIELD(pan_sensitivity), GRAPH_FIELD(zoom_axis),
                      GRAPH_FIELD(zoom_invert_direction_mouse), GRAPH_FIELD(zoom_invert_direction_wheel))
GRAPH_DESCRIBE_RECORD(Preferences, "main", GRAPH_FIELD(show_startup), GRAPH_FIELD(vsync),
                      GRAPH_FIELD(export_warn_on_overwrite), GRAPH_FIELD(enable_smooth_ui),
                      GRAPH_FIELD(show_floating_viewport), GRAPH_FIELD(show_graph_tree), GRAPH_FIELD(play_on_load),
                      GRAPH_FIELD(add_key_on_timeline_override), GRAPH_FIELD(timeline_autokey),
                      GRAPH_FIELD(sync_timeline_to_sim), GRAPH_FIELD(enable_midi_support), GRAPH_FIELD(unlit),
                      GRAPH_FIELD(debug), GRAPH_FIELD(max_undo_history), GRAPH_FIELD(midi_port),
                      GRAPH_FIELD(frame_limit), GRAPH_FIELD(recovery_autosave_interval), GRAPH_FIELD(autoload),
                      GRAPH_FIELD(template_project), GRAPH_FIELD(old_flamelux_path),
                      GRAPH_FIELD(post_export_command), GRAPH_FIELD(last_update_available_version),
                      GRAPH_FIELD(dialog_provider),
                      GRAPH_FIELD(shader_source_directory), GRAPH_FIELD(layout_index), GRAPH_FIELD(graph_tree_split),
                      GRAPH_FIELD(graph_grid_type), GRAPH_FIELD(display_config), GRAPH_FIELD(maximized),
                      GRAPH_FIELD(x), GRAPH_FIELD(y), GRAPH_FIELD(width), GRAPH_FIELD(height),
                      GRAPH_FIELD(show_viewport_stats), GRAPH_FIELD(show_viewport_icons),
                      GRAPH_FIELD(show_viewport_camera_gizmo), GRAPH_FIELD(show_viewport_manipulator_switcher),
                      GRAPH_FIELD(show_viewport_render_settings), GRAPH_FIELD(capture_show_crop_handles),
                      GRAPH_FIELD(manip_scale), GRAPH_FIELD(viewport_render_quality),
                      GRAPH_FIELD(use_frame_units), GRAPH_FIELD(show_modulator_output), GRAPH_FIELD(camera_settings),
                      GRAPH_FIELD(user_variables), GRAPH_FIELD(image_dimension_presets),
                      GRAPH_FIELD(last_directories), GRAPH_FIELD(recent_projects))

Preferences preferences;
// Holds the UI settings whether or not a UI context exists. Once ui_context is set, write_general
// prefers the context's scale and mouse options over the ones here, while debug_sleep still comes
// from here.
Ui_Preferences ui_preferences;
// Filled by load_lists and written back by write_lists; it is not part of Preferences, so the copy
// taken in config_text does not cover it.
Color_Picker_Presets color_picker_presets;
// Encoded panel layouts, one per slot. An empty string means the slot holds no layout, and load_ui
// then leaves the current panel tree alone.
std::array<std::string, LAYOUT_SLOT_COUNT> layout_slots;
// May be null, and the code here tests it before use; settings meant for it then wait in
// ui_preferences.
qui::Context* ui_context = nullptr;
std::string pending_window;
double last_autosave_time = 0;
// Absolute paths that could not be resolved when last given to update_recent_projects. An entry
// can outlive its place in the recent list, because trimming that list does not touch this one.
std::vector<std::string> missing_recent_projects;

namespace {

std::vector<Display_Size> no_displays() { return {}; }
// Reports success, so apply_vsync is content with its first request and makes no second one.
bool no_swap_interval(int) { return true; }
// Leaves the copy from config_text as it is, so without a window the placement held in the
// preferences is written back.
void keep_loaded_placement(Preferences*) {}
// With no areas, keep_window_on_displays limits the size by constants only and leaves the position
// as read.
std::vector<Display_Area> no_areas() { return {}; }

// Every hook has a callable function even when there is no window, which is why the callers never
// test one for null.
constexpr Window_Hooks NO_WINDOW_HOOKS{"none", no_displays, no_swap_interval, keep_loaded_placement, no_areas};

template <typename E>
std::span<const graph::Enum_Member> members_of() {
  return graph::type_of<E>()->members;
}

template <typename E>
E read_enum(const ini::Section& section, std::string_view key, E default_value) {
  return ini::config_get_enum(key, default_value, members_of<E>(), section);
}

template <typename E>
std::string_view enum_name(E value) {
  // Searches by numeric value, the reverse of what read_enum does by name.
  for (const graph::Enum_Member& m : members_of<E>())
    if (m.value == int64_t(value)) return m.name;
  // A value with no described member gives an empty view, so the writers would store the key with
  // an empty value.
  return {};
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would turn it
// into a negative coordinate or size.
int32_t to_i32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Rounds, then saturates: 2.5 gives 3 and -2.5 gives -3.
int32_t round_half_away(double v) {
  double r = std::round(v);  // halves away from zero
  // The negated test also catches NaN, for which every ordering comparison is false, so NaN
  // returns the minimum. Both limits have to be tested before the cast, since converting a double
  // outside the int32_t range is undefined.
  if (!(r > double(std::numeric_limits<int32_t>::min()))) return std::numeric_limits<int32_t>::min();
  if (!(r < double(std::numeric_limits<int32_t>::max()))) return std::numeric_limits<int32_t>::max();
  return int32_t(r);
}

// Only shortens the view, so the result points into the caller's text. Blanks inside the text
// stay.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A preset field: an integer of the getters' syntax, else its leading
// decimal digits (with a sign), else 0.
int64_t preset_number(std::string_view field) {
  field = trim_blanks(field);
  // The whole field is tried first. The digit scan below serves text that parse_int rejects, such
  // as a number with a unit: there "-12px" has its sign noted and removed, collects 12 and returns
  // -12.
  if (std::optional<int64_t> v = ini::parse_int(field)) return *v;
  // The sign has to be noted before the next line strips it.
  bool negative = !field.empty() && field.front() == '-';
  if (!field.empty() && (field.front() == '-' || field.front() == '+')) field.remove_prefix(1);
  uint64_t magnitude = 0;
  for (char c : field) {
    if (c < '0' || c > '9') break;
    magnitude = std::min<uint64_t>(magnitude * 10 + uint64_t(c - '0'), uint64_t(1) << 63);
  }
  // A magnitude of 2^63 does not fit in a positive int64_t, so it cannot be converted and then
  // negated; it maps straight to the smallest value.
  if (negative) return magnitude == (uint64_t(1) << 63) ? std::numeric_limits<int64_t>::min() : -int64_t(magnitude);
  // Without a minus sign the largest result is 2^63 - 1, so a magnitude of 2^63 is lowered by one
  // before the conversion.
  return int64_t(std::min<uint64_t>(magnitude, uint64_t(std::numeric_limits<int64_t>::max())));
}

// Splits "name, width, height" at the commas. "Full HD, 1920, 1080" gives the name "Full HD" and
// the numbers 1920 and 1080; "Square, 512" gives a height of 0, as a missing field stays empty and
// reads as 0. Text after a third comma is dropped.
Image_Dimension_Preset parse_preset(std::string_view value) {
  std::array<std::string_view, 3> fields{};
  for (size_t i = 0; i < fields.size(); ++i) {
    size_t comma = value.find(',');
    fields[i] = value.substr(0, comma);
    // With no comma left, substr has already taken the whole rest as this field, so the remaining
    // ones are empty and the loop ends.
    if (comma == std::string_view::npos) {
      value = {};
      for (size_t j = i + 1; j < fields.size(); ++j) fields[j] = {};
      break;
    }
    value.remove_prefix(comma + 1);
  }
  return {std::string(trim_blanks(fields[0])), preset_number(fields[1]), preset_number(fields[2])};
}

// "export_vdb" -> "Export_Vdb": the first character and each one after an
// underscore in upper case (ASCII).
std::string member_name_of_key(std::string_view key) {
  // Section keys arrive folded, so the capitals of the enum member names have to be put back
  // before load_lists can compare them.
  std::string name(key);
  bool upper = true;
  for (char& c : name) {
    if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // Set for the next character, after the current one has been handled; this is what carries the
    // capital across an underscore.
    upper = c == '_';
  }
  return name;
}

// ------------------------------------------------------------ ranges

// The value to use instead of one read from the file, with a warning naming
// the key when they differ.
template <typename T>
T corrected(std::string_view key, T read, T kept) {
  // Written as a negated equality so that a NaN read from the file, which equals nothing, also
  // counts as changed and is reported.
  if (!(read == kept)) qlog::warn("Preference {} = {} is out of range; using {}", key, read, kept);
  return kept;
}

// Where 0 or less turns a feature off rather than being out of range.
enum class Off_At_Zero : bool { No, Yes };

// NaN takes the default; a value below `min` or above `max` takes the nearer
// bound, except 0 or less where that turns the feature off: a value below 0
// becomes the 0 the program then works with.
double keep_between(std::string_view key, double read, double fallback, double min, double max,
                    Off_At_Zero off = Off_At_Zero::No) {
  // With Off_At_Zero::Yes a frame limit of -5 becomes 0 with a warning, a plain 0 passes silently,
  // and a positive value below the minimum is raised to it. With No, 0 is treated like any other
  // number and clamped.
  double v = read;
  // NaN has to be caught first: std::clamp compares with < and would hand it straight back.
  if (std::isnan(v))
    v = fallback;
  else if (off == Off_At_Zero::Yes && v <= 0)
    v = 0;
  else
    v = std::clamp(v, min, max);
  return corrected(key, read, v);
}

// The stored window placement kept on the displays there are now: a size no
// larger than the largest usable area and no smaller than the platform's
// smallest window, and a window that lies off every display moved back to
// the middle of the first, on the axes where it lies off it. A size of 0 was
// never stored: the window has its default size there. All zero means no
// stored placement at all.
void keep_window_on_displays(Preferences& p) {
  // Has to come before the default sizes are filled in, or a file with no placement would look
  // like a window stored at 0, 0.
  if (p.x == 0 && p.y == 0 && p.width == 0 && p.height == 0) return;
  if (p.width == 0) p.width = WINDOW_DEFAULT_WIDTH;
  if (p.height == 0) p.height = WINDOW_DEFAULT_HEIGHT;
  std::vector<Display_Area> areas = window_hooks.usable_areas();
  // An area without width or height can hold no window, and if it came first the centring below
  // would use it.
  std::erase_if(areas, [](const Display_Area& a) { return a.width <= 0 || a.height <= 0; });
  int32_t max_w = WINDOW_MAX_SIZE, max_h = WINDOW_MAX_SIZE;
  if (!areas.empty()) {
    // The widest and the tallest area may be two different displays, so the limits bound each axis
    // separately and need not describe one real display.
    max_w = std::ranges::max(areas, {}, &Display_Area::width).width;
    max_h = std::ranges::max(areas, {}, &Display_Area::height).height;
  }
  // std::clamp requires its lower bound not to exceed the upper one. On a display narrower than
  // WINDOW_MIN_WIDTH the inner std::min makes both bounds max_w, and the window takes that width.
  p.width = corrected("width", p.width, std::clamp(p.width, std::min(WINDOW_MIN_WIDTH, max_w), max_w));
  p.height = corrected("height", p.height, std::clamp(p.height, std::min(WINDOW_MIN_HEIGHT, max_h), max_h));
  // Without known areas there is nothing to judge the position against.
  if (areas.empty()) return;
  // Widened to 64 bits, together with the lambda's parameters, so that adding a position near the
  // int32_t limit to a size cannot overflow.
  const int64_t w = p.width, h = p.height;
  // Tests half-open ranges, so touching edges do not overlap: a window starting at 1920 is off a
  // display covering 0 to 1920.
  auto overlaps = [](int64_t pos, int64_t size, int64_t start, int64_t length) {
    return pos < start + length && pos + size > start;
  };
  // Partial overlap with a single display is enough to keep the position, but both axes must
  // overlap that same display.
  for (const Display_Area& a : areas)
    if (overlaps(p.x, w, a.x, a.width) && overlaps(p.y, h, a.y, a.height)) return;
  const Display_Area& first = areas.front();
  // For a first area from 0 to 1920 and a window 1280 wide at x = 5000, the new x is 0 + (1920 -
  // 1280) / 2 = 320. The size was limited by the largest area, not this one, so the window can be
  // wider than the first display; it then sticks out equally on both sides.
  if (!overlaps(p.x, w, first.x, first.width)) p.x = corrected("x", p.x, int32_t(first.x + (first.width - w) / 2));
  if (!overlaps(p.y, h, first.y, first.height)) p.y = corrected("y", p.y, int32_t(first.y + (first.height - h) / 2));
}

// ------------------------------------------------------------ loading

void load_general(const ini::Section& s, Preferences& p) {
  p.show_startup = ini::config_get_bool("show_startup", false, s);
  // Only stored here; apply_ui_scale applies it to the style later in the same load.
  ui_preferences.ui_scale =
      keep_between("ui_scale", ini::config_get_float("ui_scale", 1, s), 1, UI_SCALE_MIN, UI_SCALE_MAX);
  p.vsync = ini::config_get_bool("vsync", false, s);
  p.export_warn_on_overwrite = ini::config_get_bool("export_warn_on_overwrite", true, s);
  const int64_t undo = ini::config_get_int("max_undo_history", 1024, s);
  // A stored 50 becomes 128 and a stored 100000 becomes 65536, both with a warning.
  p.max_undo_history = corrected("max_undo_history", undo, std::clamp<int64_t>(undo, 128, 65536));
  p.enable_smooth_ui = ini::config_get_bool("enable_smooth_ui", true, s);
  ui_preferences.use_middle_click_emulation = ini::config_get_bool("use_middle_click_emulation", true, s);
  ui_preferences.use_scroll_wheel_emulation = ini::config_get_bool("use_scroll_wheel_emulation", false, s);
  ui_preferences.use_mouse_compatibility_mode = ini::config_get_bool("use_mouse_compatibility_mode", false, s);
  // An existing context gets the mouse options at once. write_general reads them back from the
  // context, so leaving them out here would make the next save overwrite the loaded values.
  if (ui_context) {
    ui_context->io.use_middle_click_emulation = ui_preferences.use_middle_click_emulation;
    ui_context->io.use_scroll_wheel_emulation = ui_preferences.use_scroll_wheel_emulation;
    ui_context->io.use_mouse_compatibility_mode = ui_preferences.use_mouse_compatibility_mode;
  }
  p.show_floating_viewport = ini::config_get_bool("show_floating_viewport", true, s);
  p.show_graph_tree = ini::config_get_bool("show_graph_tree", false, s);
  p.play_on_load = ini::config_get_bool("play_on_load", true, s);
  p.add_key_on_timeline_override = ini::config_get_bool("add_key_on_timeline_override", false, s);
  p.timeline_autokey = ini::config_get_bool("timeline_autokey", true, s);
  p.sync_timeline_to_sim = ini::config_get_bool("sync_timeline_to_sim", true, s);
  // 0 or less turns the limit off; NaN gives 60.
  p.frame_limit = keep_between("frame_limit", ini::config_get_float("frame_limit", 60, s), 60, FRAME_LIMIT_MIN,
                               FRAME_LIMIT_MAX, Off_At_Zero::Yes);
  // The infinite upper bound means only the lower one applies, so any longer interval is kept as
  // given.
  p.recovery_autosave_interval =
      keep_between("recovery_autosave_interval", ini::config_get_float("recovery_autosave_interval", 60, s), 60,
                   AUTOSAVE_INTERVAL_MIN, std::numeric_limits<double>::infinity(), Off_At_Zero::Yes);
  p.enable_midi_support = ini::config_get_bool("enable_midi_support", false, s);
  p.midi_port = ini::config_get_int("midi_port", 0, s);
  p.unlit = ini::config_get_bool("unlit", false, s);
  p.old_flamelux_path = ini::config_get_string("old_flamelux_path", "", s);
  ui_preferences.debug_sleep =
      keep_between("debug_sleep", ini::config_get_float("debug_sleep", 0, s), 0, 0, DEBUG_SLEEP_MAX, Off_At_Zero::Yes);
  p.debug = ini::config_get_bool("debug", false, s);
  p.autoload = ini::config_get_string("autoload", "", s);
  p.template_project = ini::config_get_string("template_project", "", s);
  p.post_export_command = ini::config_get_string("post_export_command", "", s);
  p.last_update_available_version = ini::config_get_string("last_update_available_version", "", s);
  p.dialog_provider = ini::config_get_string("dialog_provider", "gtk3", s);
  p.shader_source_directory = ini::config_get_string("shader_source_directory", "", s);
  // Starts the autosave clock at the moment of loading; the initial 0 is the clock's epoch, which
  // any interval would already have passed.
  last_autosave_time = wall_clock_seconds();
}

void load_ui(const ini::Section& s, Preferences& p) {
  int64_t index = ini::config_get_int("layout_index", 0, s);
  // The range is checked on the 64-bit value, before it is used as an array index below. A
  // negative or too large index falls back to slot 0 without a warning.
  p.layout_index = index >= 0 && index < int64_t(LAYOUT_SLOT_COUNT) ? index : 0;
  for (size_t i = 0; i < LAYOUT_SLOT_COUNT; ++i) {
    std::string_view text = ini::config_get_string(fmt::format("layout{}", i), "", s);
    // An empty or absent entry leaves whatever the slot already held.
    if (!text.empty()) layout_slots[i] = text;
  }
  // The tree start-up built stays unless the current slot holds a layout.
  if (const std::string& current = layout_slots[size_t(p.layout_index)]; !current.empty())
    qui_panel_tree::decode_layout(&panel_tree, current);
  // Two defaults are at work: a missing key keeps the current split, while a stored NaN gives 0.2.
  p.graph_tree_split =
      keep_between("graph_tree_split", ini::config_get_float("graph_tree_split", p.graph_tree_split, s), 0.2, 0, 1);
  p.graph_grid_type = read_enum(s, "graph_grid_type", Grid_Type::Dot);
}

void load_window(const ini::Section& s, Preferences& p) {
  // The casts keep the low 32 bits, which is the full width of the hash that
  // get_display_config_hash returns.
  p.display_config = uint32_t(uint64_t(ini::config_get_int("display_config", 0, s)));
  p.maximized = ini::config_get_bool("maximized", false, s);
  // Negative positions are read as 0, and this happens before keep_window_on_displays sees them.
  p.x = to_i32(std::max<int64_t>(ini::config_get_int("x", 0, s), 0));
  p.y = to_i32(std::max<int64_t>(ini::config_get_int("y", 0, s), 0));
  p.width = to_i32(ini::config_get_int("width", 0, s));
  p.height = to_i32(ini::config_get_int("height", 0, s));
  // Has to follow the four reads above, because it judges position and size together and treats
  // four zeros as no placement.
  keep_window_on_displays(p);
}

void apply_ui_scale(const ini::Section& general) {
  if (!ui_context) return;
  double content_scale = ini::config_get_float("content_scale", 1, general);
  // A content_scale other than 1 in the file passes factor 1, which leaves the style untouched.
  // write_general stores content_scale as 1, so a file written here takes the ui_scale branch.
  scale_style(&ui_context->style, content_scale == 1 ? ui_preferences.ui_scale : 1);
}

void load_viewport(const ini::Section& s, Preferences& p) {
  p.show_viewport_stats = ini::config_get_bool("show_viewport_stats", false, s);
  p.show_viewport_icons = ini::config_get_bool("show_viewport_icons", false, s);
  p.show_viewport_camera_gizmo = ini::config_get_bool("show_viewport_camera_gizmo", true, s);
  p.show_viewport_manipulator_switcher = ini::config_get_bool("show_viewport_manipulator_switcher", true, s);
  p.show_viewport_render_settings = ini::config_get_bool("show_viewport_render_settings", true, s);
  p.manip_scale = ini::config_get_float("manip_scale", 100, s);
  p.capture_show_crop_handles = ini::config_get_bool("capture_show_crop_handles", true, s);
}

// Every key defaults to the field's value before loading.
void load_render_quality(const ini::Section& s, Render_Quality_Settings& q) {
  q.lighting_quality = ini::config_get_int("lighting_quality", q.lighting_quality, s);
  q.checkerboard_rendering = ini::config_get_bool("checkerboard_rendering", q.checkerboard_rendering, s);
  q.disable_checkerboard_part = ini::config_get_bool("disable_checkerboard_part", q.disable_checkerboard_part, s);
  q.raymarch_tricubic = ini::config_get_bool("raymarch_tricubic", q.raymarch_tricubic, s);
  q.raymarch_tricubic_smoke = ini::config_get_bool("raymarch_tricubic_smoke", q.raymarch_tricubic_smoke, s);
  q.raymarch_tricubic_shadows = ini::config_get_bool("raymarch_tricubic_shadows", q.raymarch_tricubic_shadows, s);
  q.raymarch_tricubic_intensity =
      ini::config_get_float("raymarch_tricubic_intensity", q.raymarch_tricubic_intensity, s);
  q.raymarch_tricubic_ambient = ini::config_get_bool("raymarch_tricubic_ambient", q.raymarch_tricubic_ambient, s);
  // The key is spelled in lower case, unlike the field; write_viewport uses the same spelling, and
  // the two have to stay alike.
  q.raymarch_HQgradients = ini::config_get_bool("raymarch_hqgradients", q.raymarch_HQgradients, s);
  q.raymarch_step_len = ini::config_get_float("raymarch_step_len", q.raymarch_step_len, s);
  q.raymarch_dithering = ini::config_get_bool("raymarch_dithering", q.raymarch_dithering, s);
  q.raymarch_dithering_intensity =
      ini::config_get_float("raymarch_dithering_intensity", q.raymarch_dithering_intensity, s);
  q.SDF_aa = read_enum(s, "SDF_aa", q.SDF_aa);
  q.SOIT_quality = read_enum(s, "SOIT_quality", q.SOIT_quality);
}

void load_timeline(const ini::Section& s, Preferences& p) {
  p.use_frame_units = ini::config_get_bool("use_frame_units", true, s);
  p.show_modulator_output = ini::config_get_bool("show_modulator_output", false, s);
}

void load_camera(const ini::Section& s, Camera_Settings& p) {
  p.control_kind = read_enum(s, "control_kind", Camera_Control_Kind::Default);
  p.orbit_sensitivity_degrees = keep_between(
      "orbit_sensitivity_degrees", ini::config_get_float("orbit_sensitivity_degrees", 0.4, s), 0.4, 0.001, 15.0);
  p.pan_sensitivity = keep_between("pan_sensitivity", ini::config_get_float("pan_sensitivity", 10, s), 10, 1.0, 100.0);
  p.zoom_axis = read_enum(s, "zoom_axis", Camera_Zoom_Axis::Vertical);
  p.zoom_invert_direction_mouse = ini::config_get_bool("zoom_invert_direction_mouse", false, s);
  p.zoom_invert_direction_wheel = ini::config_get_bool("zoom_invert_direction_wheel", false, s);
}

// Calls `visit(value)` for "<prefix>0", "<prefix>1", ... up to the first
// missing index.
template <typename Visit>
void each_numbered(const ini::Section& s, std::string_view prefix, Visit visit) {
  // A gap ends the list: with preset0, preset1 and preset3 present, only the first two are
  // visited. The writers therefore number their entries from 0 without holes.
  for (size_t i = 0;; ++i) {
    auto it = s.find(fmt::format("{}{}", prefix, i));
    if (it == s.end()) return;
    // The view points into the section's own string, so a visitor has to copy what it wants to
    // keep.
    visit(std::string_view(it->second));
  }
}

// The key bindings: the UI context's, or those held until it exists.
qui::Shortcuts& shortcut_list() { return ui_context ? ui_context->io.shortcuts : ui_preferences.shortcuts; }

// `user_variables`: the section's entries as written, in file order, when the
// text was at hand; else the document's (folded keys, no order).
void load_lists(const ini::Document& doc, Preferences& p, const std::vector<ini::Entry>* user_variables) {
  // A key stroke bound twice keeps the last command; the default bindings,
  // added later in start-up, only fill the key strokes still free.
  for (const auto& [key_stroke, command] : ini::get_section(doc, "shortcuts"))
    qui::add_shortcut(&shortcut_list(), key_stroke, command);
  // User variables, like the presets and gradients below, are appended without clearing first, so
  // loading a second time adds to the entries already there.
  if (user_variables)
    for (const ini::Entry& e : *user_variables) p.user_variables.push_back({e.key, e.value});
  else
    for (const auto& [key, value] : ini::get_section(doc, "user variables")) p.user_variables.push_back({key, value});
  each_numbered(ini::get_section(doc, "image dimension presets"), "preset",
                [&](std::string_view v) { p.image_dimension_presets.push_back(parse_preset(v)); });
  for (const auto& [key, value] : ini::get_section(doc, "last directories")) {
    // A key that matches no member name is ignored. The member's numeric value is the index into
    // last_directories, so that container needs an element for every enum value.
    std::string name = member_name_of_key(key);
    for (const graph::Enum_Member& m : members_of<Last_Directory_Type>())
      if (m.name == name) p.last_directories[size_t(m.value)] = value;
  }
  // The file lists the oldest project first. update_recent_projects moves each one to the end, so
  // replaying them in file order rebuilds the same order, and the duplicate and length rules apply
  // as well.
  each_numbered(ini::get_section(doc, "recent projects"), "project",
                [](std::string_view v) { update_recent_projects(v); });
  color_picker_presets.show_saved = ini::config_get_bool("show_saved", false, ini::get_section(doc, "color picker"));
  ini::load_colors(&color_picker_presets.saved_colors, ini::get_section(doc, "saved colors"));
  ini::load_colors(&color_picker_presets.recent_colors, ini::get_section(doc, "recent colors"));
  each_numbered(ini::get_section(doc, "color gradients"), "gradient", [](std::string_view v) {
    color_gradient::Color_Gradient g;
    color_gradient::from_string(g, v);  // a text that does not decode appends what it gave
    color_picker_presets.saved_gradients.push_back(std::move(g));
  });
}

// ------------------------------------------------------------ saving

void write_general(std::string* b, const Preferences& p) {
  // Works on a copy, so taking the live values from the context below does not alter
  // ui_preferences.
  Ui_Preferences ui = ui_preferences;
  if (ui_context) {
    // Reads back the scale built up by scale_style, so a change made to the style while running
    // reaches the file.
    ui.ui_scale = ui_context->style.scale;
    ui.use_middle_click_emulation = ui_context->io.use_middle_click_emulation;
    ui.use_scroll_wheel_emulation = ui_context->io.use_scroll_wheel_emulation;
    ui.use_mouse_compatibility_mode = ui_context->io.use_mouse_compatibility_mode;
  }
  // Titles are written with capitals, while load_config_parts asks for the same sections in lower
  // case; a renamed title has to be changed in both places.
  ini::write_section_header(b, "General");
  ini::config_write_bool(b, "show_startup", p.show_startup);
  ini::config_write_float(b, "ui_scale", ui.ui_scale);
  ini::config_write_bool(b, "vsync", p.vsync);
  ini::config_write_bool(b, "export_warn_on_overwrite", p.export_warn_on_overwrite);
  ini::config_write_int(b, "max_undo_history", p.max_undo_history);
  ini::config_write_bool(b, "enable_smooth_ui", p.enable_smooth_ui);
  ini::config_write_bool(b, "use_middle_click_emulation", ui.use_middle_click_emulation);
  ini::config_write_bool(b, "use_scroll_wheel_emulation", ui.use_scroll_wheel_emulation);
  ini::config_write_bool(b, "use_mouse_compatibility_mode", ui.use_mouse_compatibility_mode);
  ini::config_write_bool(b, "show_floating_viewport", p.show_floating_viewport);
  ini::config_write_bool(b, "show_graph_tree", p.show_graph_tree);
  ini::config_write_bool(b, "play_on_load", p.play_on_load);
  ini::config_write_bool(b, "add_key_on_timeline_override", p.add_key_on_timeline_override);
  ini::config_write_bool(b, "timeline_autokey", p.timeline_autokey);
  ini::config_write_bool(b, "sync_timeline_to_sim", p.sync_timeline_to_sim);
  ini::config_write_float(b, "frame_limit", p.frame_limit);
  // While held_autosave_interval has a value, that value goes to the file in place of the one in
  // the preferences, so the interval in use during this run is not stored.
  ini::config_write_float(b, "recovery_autosave_interval",
                          held_autosave_interval.value_or(p.recovery_autosave_interval));
  // A constant that tells apply_ui_scale on the next load to use the stored ui_scale.
  ini::config_write_float(b, "content_scale", 1);
  // load_config_parts compares this with the running version to decide whether to open the release
  // notes.
  ini::config_write_value(b, "version", version_to_string());
  ini::config_write_bool(b, "enable_midi_support", p.enable_midi_support);
  ini::config_write_int(b, "midi_port", p.midi_port);
  ini::config_write_bool(b, "unlit", p.unlit);
  ini::config_write_value(b, "old_flamelux_path", p.old_flamelux_path);
  ini::config_write_float(b, "debug_sleep", ui.debug_sleep);
  ini::config_write_bool(b, "debug", p.debug);
  ini::config_write_value(b, "autoload", p.autoload);
  ini::config_write_value(b, "template_project", p.template_project);
  ini::config_write_value(b, "post_export_command", p.post_export_command);
  ini::config_write_value(b, "last_update_available_version", p.last_update_available_version);
  ini::config_write_value(b, "dialog_provider", p.dialog_provider);
  ini::config_write_value(b, "shader_source_directory", p.shader_source_directory);
}

void write_ui(std::string* b, const Preferences& p) {
  ini::write_section_header(b, "UI");
  ini::config_write_int(b, "layout_index", p.layout_index);
  // The tree in use goes into its slot first.
  ui_switch_layout(p.layout_index);
  // Writes the slots after the switch above, so the current layout is included. Empty slots are
  // written too and ignored on loading.
  for (size_t i = 0; i < LAYOUT_SLOT_COUNT; ++i)
    ini::config_write_value(b, fmt::format("layout{}", i), layout_slots[i]);
  ini::config_write_float(b, "graph_tree_split", p.graph_tree_split);
  ini::config_write_value(b, "graph_grid_type", enum_name(p.graph_grid_type));
}

void write_window(std::string* b, const Preferences& p) {
  ini::write_section_header(b, "Window");
  // Computed from the displays present now rather than copied from p.display_config, which still
  // holds what the last load read.
  ini::config_write_int(b, "display_config", get_display_config_hash());
  ini::config_write_bool(b, "maximized", p.maximized);
  ini::config_write_int(b, "x", p.x);
  ini::config_write_int(b, "y", p.y);
  ini::config_write_int(b, "width", p.width);
  ini::config_write_int(b, "height", p.height);
}

// Produces three sections in all: the viewport, its render quality and the timeline. On loading,
// these go to three separate functions.
void write_viewport(std::string* b, const Preferences& p) {
  ini::write_section_header(b, "Viewport");
  ini::config_write_bool(b, "show_viewport_stats", p.show_viewport_stats);
  ini::config_write_bool(b, "show_viewport_icons", p.show_viewport_icons);
  ini::config_write_bool(b, "show_viewport_camera_gizmo", p.show_viewport_camera_gizmo);
  ini::config_write_bool(b, "show_viewport_manipulator_switcher", p.show_viewport_manipulator_switcher);
  ini::config_write_bool(b, "show_viewport_render_settings", p.show_viewport_render_settings);
  ini::config_write_float(b, "manip_scale", p.manip_scale);
  ini::config_write_bool(b, "capture_show_crop_handles", p.capture_show_crop_handles);

  const Render_Quality_Settings& q = p.viewport_render_quality;
  ini::write_section_header(b, "Viewport Render Quality");
  ini::config_write_int(b, "lighting_quality", q.lighting_quality);
  ini::config_write_bool(b, "checkerboard_rendering", q.checkerboard_rendering);
  ini::config_write_bool(b, "disable_checkerboard_part", q.disable_checkerboard_part);
  ini::config_write_bool(b, "raymarch_tricubic", q.raymarch_tricubic);
  ini::config_write_bool(b, "raymarch_tricubic_smoke", q.raymarch_tricubic_smoke);
  ini::config_write_bool(b, "raymarch_tricubic_shadows", q.raymarch_tricubic_shadows);
  ini::config_write_float(b, "raymarch_tricubic_intensity", q.raymarch_tricubic_intensity);
  ini::config_write_bool(b, "raymarch_tricubic_ambient", q.raymarch_tricubic_ambient);
  ini::config_write_bool(b, "raymarch_hqgradients", q.raymarch_HQgradients);
  ini::config_write_float(b, "raymarch_step_len", q.raymarch_step_len);
  ini::config_write_bool(b, "raymarch_dithering", q.raymarch_dithering);
  ini::config_write_float(b, "raymarch_dithering_intensity", q.raymarch_dithering_intensity);
  ini::config_write_value(b, "SDF_aa", enum_name(q.SDF_aa));
  ini::config_write_value(b, "SOIT_quality", enum_name(q.SOIT_quality));

  ini::write_section_header(b, "Timeline");
  ini::config_write_bool(b, "use_frame_units", p.use_frame_units);
  ini::config_write_bool(b, "show_modulator_output", p.show_modulator_output);
}

void write_lists(std::string* b, const Preferences& p) {
  ini::write_section_header(b, "Shortcuts");
  // Without a UI context this walks the bindings held in ui_preferences, so they survive a save
  // made before the context exists.
  for (const qui::Shortcut_Item& binding : shortcut_list().registered)
    ini::config_write_value(b, qui::key_stroke_to_string(binding.key_stroke), binding.command);
  ini::write_section_header(b, "User Variables");
  for (const User_Variable& v : p.user_variables)
    if (!v.name.empty()) ini::config_write_value(b, v.name, v.value);
  ini::write_section_header(b, "Image Dimension Presets");
  for (size_t i = 0; i < p.image_dimension_presets.size(); ++i) {
    const Image_Dimension_Preset& preset = p.image_dimension_presets[i];
    std::string name = preset.name;
    // parse_preset splits at commas, so one inside the name would shift the numbers into the wrong
    // fields: "Wide, 2x" is stored as "Wide 2x".
    std::erase(name, ',');
    ini::config_write_value(b, fmt::format("preset{}", i), fmt::format("{}, {}, {}", name, preset.width, preset.height));
  }
  ini::write_section_header(b, "Last Directories");
  // Directories are stored by member name, not by number, so the stored entries do not depend on
  // the enum's numeric values. Empty ones are skipped and load as absent.
  for (const graph::Enum_Member& m : members_of<Last_Directory_Type>()) {
    const std::string& dir = p.last_directories[size_t(m.value)];
    if (!dir.empty()) ini::config_write_value(b, m.name, dir);
  }
  ini::write_section_header(b, "Recent Projects");
  // The oldest project gets project0, the order that load_lists relies on.
  for (size_t i = 0; i < p.recent_projects.size(); ++i)
    ini::config_write_value(b, fmt::format("project{}", i), p.recent_projects[i]);
  ini::write_section_header(b, "Color Picker");
  ini::config_write_bool(b, "show_saved", color_picker_presets.show_saved != 0);
  ini::save_colors(b, "Saved Colors", color_picker_presets.saved_colors);
  ini::save_colors(b, "Recent Colors", color_picker_presets.recent_colors);
  ini::write_section_header(b, "Color Gradients");
  for (size_t i = 0; i < color_picker_presets.saved_gradients.size(); ++i)
    ini::config_write_value(b, fmt::format("gradient{}", i),
                            color_gradient::to_string(color_picker_presets.saved_gradients[i]));
}

void write_camera(std::string* b, const Camera_Settings& p) {
  ini::write_section_header(b, "Camera");
  ini::config_write_value(b, "control_kind", enum_name(p.control_kind));
  ini::config_write_float(b, "pan_sensitivity", p.pan_sensitivity);
  ini::config_write_float(b, "orbit_sensitivity_degrees", p.orbit_sensitivity_degrees);
  ini::config_write_value(b, "zoom_axis", enum_name(p.zoom_axis));
  ini::config_write_bool(b, "zoom_invert_direction_mouse", p.zoom_invert_direction_mouse);
  ini::config_write_bool(b, "zoom_invert_direction_wheel", p.zoom_invert_direction_wheel);
}

}  // namespace

// Starts with the do-nothing set, so loading and saving work before any window code has put in its
// own hooks.
Window_Hooks window_hooks = NO_WINDOW_HOOKS;
const Window_Hooks& no_window_hooks() { return NO_WINDOW_HOOKS; }

void scale_style(qui::Style* style, double factor) {
  // Not just a shortcut: going on with factor 1 would still raise a size of 0 to 1 through the
  // lower bound below.
  if (factor == 1) return;
  // Factors build up over calls: 1.5 followed by 2 leaves a scale of 3. Sizes are rounded at each
  // step, so two steps can differ from one: a size of 1 scaled by 1.5 twice goes to 2 and then 3,
  // while 2.25 at once gives 2.
  style->scale *= factor;
  // Keeps small sizes from vanishing: 1 scaled by 0.25 rounds to 0 and is raised to 1.
  for (int32_t& size : style->sizes) size = std::max(round_half_away(double(size) * factor), 1);
  // Font sizes have no lower bound of 1, so a font size of 0 stays 0.
  for (int& font_size : style->font_sizes) font_size = round_half_away(double(font_size) * factor);
}

namespace {

// The order matters in one place: load_general must have stored ui_scale before apply_ui_scale
// uses it. Both callers end up here and differ only in whether they can supply the user variables
// as written.
void load_config_parts(const ini::Document& doc, const std::vector<ini::Entry>* user_variables) {
  Preferences& p = preferences;
  const ini::Section& general = ini::get_section(doc, "general");
  load_general(general, p);
  load_ui(ini::get_section(doc, "ui"), p);
  load_window(ini::get_section(doc, "window"), p);
  apply_ui_scale(general);
  // A missing version reads as empty text and so differs from any non-empty one, which means a
  // first run without a file requests the release notes as well.
  if (ini::config_get_string("version", "", general) != version_to_string()) pending_window = "Release Notes";
  load_viewport(ini::get_section(doc, "viewport"), p);
  load_render_quality(ini::get_section(doc, "viewport render quality"), p.viewport_render_quality);
  load_timeline(ini::get_section(doc, "timeline"), p);
  load_lists(doc, p, user_variables);
  load_camera(ini::get_section(doc, "camera"), p.camera_settings);
  // Goes through window_hooks, so it reaches a window only if that window's hooks are already in
  // place.
  apply_vsync(p.vsync);
}

}  // namespace

void apply_vsync(bool on) {
  if (!on) {
    window_hooks.set_swap_interval(0);
    return;
  }
  // Interval -1 conventionally asks for adaptive vsync, which not every driver offers. A false
  // result means it was refused, and plain vsync with interval 1 is requested instead.
  if (!window_hooks.set_swap_interval(-1)) window_hooks.set_swap_interval(1);
}

// Only the parsed document is available here, so user variables come in with folded names and in
// no particular order.
void load_config_document(const ini::Document& doc) { load_config_parts(doc, nullptr); }

void load_config_text(std::string_view text) {
  ini::Document doc = ini::load_text(text);
  // Goes through the raw text a second time, because the parsed document has lost the spelling and
  // order of the variable names.
  const std::vector<ini::Entry> user_variables = ini::section_entries(text, "User Variables");
  load_config_parts(doc, &user_variables);
  // The document can be released only now, as the sections used during loading belong to it.
  ini::delete_loaded(&doc);
}

// Empty by default; while set, it replaces the autosave interval in the saved text without
// changing the one in use.
std::optional<double> held_autosave_interval;
// Stops both save functions before they build any text; config_text still works on request.
bool saving_disabled = false;

namespace {

// The text the file holds as far as this run knows (empty before
// load_config), and when save_config_when_changed last compared it.
std::optional<std::string> written_text;
// So far in the past that the first call passes the one-second test whatever its clock reads.
double last_change_check = -1e300;

// Takes more than its argument: UI settings, layout slots, shortcuts and color presets come from
// globals. It also has an effect, since write_ui calls ui_switch_layout. The fixed section order
// lets unchanged settings be recognised by comparing texts.
std::string text_of(const Preferences& p) {
  std::string b;
  write_general(&b, p);
  write_ui(&b, p);
  write_window(&b, p);
  write_viewport(&b, p);
  write_lists(&b, p);
  write_camera(&b, p.camera_settings);
  return b;
}

bool write_config_text(const std::string& text) {
  // The file is replaced only as a whole, so a failed write keeps the old
  // one; the run's changes are lost, which the log must say.
  if (qio::write_entire_file(&qio::g_ctx, CONFIG_PATH, text.data(), text.size())) return true;
  qlog::error("Could not save config file: {}", CONFIG_PATH);
  return false;
}

}  // namespace

// written_text receives text generated from the loaded state, not the bytes read. A file whose
// values were corrected on loading therefore does not count as changed for that reason alone.
void load_config() {
  qlog::info("Trying to load config file: {}", CONFIG_PATH);
  std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(&qio::g_ctx, CONFIG_PATH);
  std::string_view text;
  // A file that cannot be read leaves the text empty, and the load then runs on defaults. The view
  // points into `bytes`, which has to outlive the call below.
  if (bytes) text = {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
  load_config_text(text);
  // What the file holds: the window has not been placed yet.
  written_text = text_of(preferences);
  qlog::info("Loaded config");
}

// Reads the command straight from the file and leaves the preferences alone, so the answer is what
// was last saved rather than what this run has set. An unreadable file gives an empty command.
std::string stored_post_export_command() {
  std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(&qio::g_ctx, CONFIG_PATH);
  if (!bytes) return {};
  ini::Document doc = ini::load_text({reinterpret_cast<const char*>(bytes->data()), bytes->size()});
  // Copied into a string of its own before the document it came from is deleted.
  std::string command(ini::config_get_string("post_export_command", "", ini::get_section(doc, "general")));
  ini::delete_loaded(&doc);
  return command;
}

std::string config_text() {
  // The placement in `preferences` is the one the file gave, cleared once
  // applied: the window itself says where it is now.
  Preferences p = preferences;
  // Writes into the copy, so the placement held in `preferences` is not changed by a save.
  window_hooks.read_window_placement(&p);
  return text_of(p);
}

void save_config() {
  if (saving_disabled) return;
  qlog::info("Saving to config file: {}", CONFIG_PATH);
  std::string text = config_text();
  // The remembered text moves on only after a successful write. After a failure it still differs
  // from the current state, so the periodic check will try again.
  if (write_config_text(text)) written_text = std::move(text);
}

void save_config_when_changed(double now_seconds) {
  // An empty written_text means load_config has not run yet, and saving then could replace the
  // user's file with defaults. The time limit keeps the whole text from being rebuilt on each
  // call: of calls at 10.0, 10.5 and 11.0 seconds, the middle one returns here.
  if (saving_disabled || !written_text || now_seconds - last_change_check < 1.0) return;
  // Set before the comparison, so a check that finds no change also starts a new one-second wait.
  last_change_check = now_seconds;
  std::string text = config_text();
  if (text == *written_text) return;
  qlog::info("Preferences changed, saving to config file: {}", CONFIG_PATH);
  // A failed write is not retried every second: the next change tries again,
  // and quitting does.
  write_config_text(text);
  written_text = std::move(text);
}

uint32_t get_display_config_hash() {
  // Called with a null buffer, adler32 returns its starting value 1, which is thus the hash when
  // there are no displays.
  uLong hash = adler32(0, nullptr, 0);
  // Only sizes go in, not positions, and the running checksum depends on the order in which the
  // displays are listed.
  for (const Display_Size& d : window_hooks.displays()) {
    std::array<Bytef, 8> bytes{};
    for (size_t i = 0; i < 4; ++i) {
      // Takes the bytes lowest first by shifting, so the hash does not depend on the machine's
      // byte order: a width of 1920, or 0x780, gives 0x80, 0x07, 0, 0.
      bytes[i] = Bytef(uint32_t(d.width) >> (8 * i));
      bytes[4 + i] = Bytef(uint32_t(d.height) >> (8 * i));
    }
    hash = adler32(hash, bytes.data(), uInt(bytes.size()));
  }
  return uint32_t(hash);
}

double wall_clock_seconds() {
  // This is the system clock, so the result can jump forwards or back when the clock is set.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return double(ns.count()) / 1'000'000'000.0;
}

bool recent_project_missing(std::string_view path) {
  // Compares exact text with stored absolute paths, so a relative path to the same project is not
  // found.
  return std::ranges::find(missing_recent_projects, path) != missing_recent_projects.end();
}

void update_recent_projects(std::string_view path) {
  std::optional<std::string> abs = qio::path_absname(path);
  // A project that cannot be reached now (an unmounted drive, a file moved
  // away for a while) keeps its place: an absolute host path needs nothing
  // the file system can tell.
  const bool reached = abs.has_value();
  // An unresolved path that starts with a slash is used as it stands; an unresolved relative one
  // names no definite place, and the next line drops it.
  if (!abs && path.starts_with('/')) abs.emplace(path);
  if (!abs) return;
  // Removing first keeps the path from appearing twice, and a project that can be reached again
  // leaves the missing list here.
  std::erase(missing_recent_projects, *abs);
  if (!reached) missing_recent_projects.push_back(*abs);
  // The recovery file is kept out of the recent list. The comparison uses absolute paths, so
  // another spelling of the same path should be caught too.
  if (std::optional<std::string> recovery = qio::path_absname(RECOVERY_PATH); recovery && *recovery == *abs) return;
  std::vector<std::string>& list = preferences.recent_projects;
  // Removing and then appending moves a known project to the newest place: opening a again turns
  // a, b, c into b, c, a.
  std::erase(list, *abs);
  list.push_back(std::move(*abs));
  // The front holds the oldest entries, so these are the ones cut when the list grows too long.
  // The size test also keeps the subtraction from reaching before the start of the list.
  if (list.size() > MAX_RECENT_PROJECTS) list.erase(list.begin(), list.end() - MAX_RECENT_PROJECTS);
}

}  // namespace flamelux2::config
