#pragma once
// The "Preferences" window: General, Viewport Quality, Shortcuts, Camera and
// User Variables. Every control writes straight into the preference it
// edits; the file keeps them when it is written at exit.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qui/context.h"
#include "qui/draw.h"
#include "qui/io.h"
#include "qui/plots.h"

namespace flamelux2 {

// The filter of the Shortcuts list and of the Viewport Quality rows.
extern std::string preferences_search_text;
// A change that takes effect at the next start was made during this run.
extern bool restart_note_pending;
// The command whose "add_shortcut" popup is open.
extern std::string pending_shortcut_command;

inline constexpr std::array<qui::Section_Item, 5> preferences_sections = {{
    {"General", "settings_general"},
    {"Viewport Quality", "settings_viewport"},
    {"Shortcuts", "settings_shortcuts"},
    {"Camera", "settings_camera"},
    {"User Variables", "settings_variables"},
}};

// Draws the window when it is open; called every frame by the main window.
void ui_preferences(qui::Context* ctx);

// ---- what the rows do, for the rows and their tests

// The UI scale in percent: every style size recomputed from the default
// style (no rounding builds up) and kept as the preference.
void set_preferences_ui_scale(qui::Context* ctx, double percent);
// The name of the layout preset equal to the panel tree's layout, "Custom"
// for any other.
std::string_view current_layout_preset_name();
// Replaces the panel tree's layout with preset `index` (0..2).
void apply_layout_preset(size_t index);
// The frame limit kept for a typed or dragged one: 0 or less turns the
// limiter off, the rest is kept between 20 and 1000 fps.
double frame_limit_after_edit(double value);
// The recovery autosave interval kept for a typed or dragged one: 0 or less
// turns the autosave off, the rest is kept between 1 and 600 seconds.
double autosave_interval_after_edit(double value);
// Keeps `midi_port` inside the ports found, 0 when it lies past them.
void clamp_midi_port(size_t port_count);
// The port chosen in the row: stored and printed on standard output.
void choose_midi_port(int index);
// The File Dialog row: the name shown ("None" while the provider in use has
// no entry, as "null" has), and a name chosen in it made the provider in use
// and the preference that selects it at the next start.
std::string_view file_dialog_shown_name();
void choose_file_dialog(std::string_view name);
// "Reset To Defaults" of the Camera section, without confirmation.
void reset_camera_settings();

// One listed command of the Shortcuts section.
struct Shortcut_Row {
  std::string_view command;
  std::vector<qui::Text_Range> ranges;  // the search match, highlighted
  std::string key_text;                 // its key strokes' display texts, five blanks apart
};
// The commands of the default bindings in table order, each once, that
// match `search`; built afresh every frame.
std::vector<Shortcut_Row> shortcut_rows(const qui::Shortcuts& shortcuts, std::string_view search);
// Removes every binding of exactly that command, keeping the others' order.
void clear_mapping_for_command(qui::Shortcuts* shortcuts, std::string_view command);
// The command's default key strokes bound to it again.
void reset_shortcut_to_default(qui::Shortcuts* shortcuts, std::string_view command);
// The "Reset To Default" question's answer: "Confirm" (0) restores every
// default binding; any other answer does nothing.
void reset_shortcuts_callback(int button);

}  // namespace flamelux2
