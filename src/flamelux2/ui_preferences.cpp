/*
 * Draws the Preferences window and provides the procedures that its rows call. The list on the
 * left selects a section, and only that section's body is drawn in the panel on the right. Most
 * widgets edit config::preferences in place, so there is no apply step; values that need
 * correcting, copying or applying pass through the procedures after the unnamed namespace.
 * Keyboard shortcuts are edited in the live bindings of the ui context instead. A few variables
 * carry state from frame to frame: the search text, the restart note, the last correction, and the
 * command or bindings that a popup or question is about.
 */
#include "flamelux2/ui_preferences.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/layouts.h"
#include "flamelux2/path_textbox.h"
#include "flamelux2/startup.h"
#include "graph/midi_handler.h"
#include "qio/dialog.h"
#include "qts/base64.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/editor_widgets.h"
#include "qui/formatted_text.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/reorderable/reorderable.h"
#include "qui/shortcuts.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

// Shared by the Viewport Quality and Shortcuts sections, so a text typed in one still filters the
// other after switching.
std::string preferences_search_text;
// Raised when the undo limit changes and not lowered again here, so the note stays at the top of
// the General section.
bool restart_note_pending = false;
// The command whose add button was pressed. It is kept as a string of its own because the popup
// waits for a key over later frames, while the rows are rebuilt in each one.
std::string pending_shortcut_command;

namespace {

using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;
using config::preferences;

// These values are compared with the index selected in the section list, so they have to follow
// the order of preferences_sections.
constexpr int64_t SECTION_GENERAL = 0;
constexpr int64_t SECTION_VIEWPORT_QUALITY = 1;
constexpr int64_t SECTION_SHORTCUTS = 2;
constexpr int64_t SECTION_CAMERA = 3;
constexpr int64_t SECTION_USER_VARIABLES = 4;

// The bindings in use by the running ui: an edit made through this reference takes effect without
// being applied separately.
qui::Shortcuts& live_shortcuts(qui::Context* ctx) { return ctx->io.shortcuts; }
// The bindings the reset question acts on once it is answered.
qui::Shortcuts* shortcuts_to_reset = nullptr;

// Converts unscaled pixels to screen pixels, rounded to the nearest whole one: 13 at a scale of
// 1.25 is 16.25 and gives 16.
int32_t scaled(const qui::Context* ctx, double pixels) { return int32_t(std::round(pixels * ctx->style.scale)); }

// The label column of the General rows: wide enough for the longest label
// ("Create Key When Parameter Exposed") with its divider.
constexpr int32_t LABEL_COLUMN = 260;

// A label cell and a widget cell of the style's height.
void two_cells(qui::Context* ctx, qui::Unit first, qui::Unit second) {
  const qui::Unit widths[] = {first, second};
  const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
  qui::layout_row(ctx, widths, heights, true);
}

// The last value a number row corrected, told under that row until the row
// changes again: a typed "-5" that becomes "0 fps (unlimited)" says why.
struct Correction_Note {
  // The row's label, which decides where the note is drawn and which row may clear it.
  std::string row;
  std::string text;
};
// There is one note for the whole window, so a correction in a second row replaces the one shown
// under the first.
Correction_Note correction_note;

// A number row whose widget lets any typed or dragged value through, so that
// `kept` (the value the program works with) can be compared with it; when
// they differ the value is corrected and the row says so.
bool corrected_number(qui::Context* ctx, std::string_view row, std::string_view id, double* value,
                      std::string_view suffix, std::string_view unit, double drag_min, double drag_max,
                      std::string_view format, double (*kept)(double)) {
  // The drag range limits nothing by itself here, because both flags let values past it. The real
  // limits are those of `kept`, applied right after the widget.
  const qui::Widget_Result r =
      qui::drag_number_format(ctx, id, value, suffix, drag_min, drag_max, format,
                              {O::Allow_Out_Of_Lower_Bounds, O::Allow_Out_Of_Upper_Bounds});
  const bool changed = r.has(F::Change) || r.has(F::Submit);
  // The value goes through `kept` in every frame, not only after an edit. A value that was already
  // out of range is therefore corrected as soon as the row is drawn, but without a note, since
  // nothing was typed.
  const double typed = *value;
  *value = kept(typed);
  bool raised = false;
  if (changed) {
    if (*value != typed) {
      raised = true;
      const std::string t = qui::display_number("%v", typed), k = qui::display_number("%v", *value);
      // Three cases are told apart: a negative number that became 0, a number raised to the lower
      // limit, and one cut to the upper limit. Typing 900 for the autosave interval keeps 600, and
      // the note says that 900 is above the highest value allowed and that 600 is used.
      const std::string why = *value == 0 && typed < 0 ? "is below 0, which turns it off"
                              : *value > typed         ? "is below the lowest value allowed"
                                                       : "is above the highest value allowed";
      correction_note = {std::string(row), fmt::format("{} {} {}: {} {} is used.", t, unit, why, k, unit)};
    } else if (correction_note.row == row) {
      correction_note = {};
    }
  }
  if (correction_note.row == row) {
    const qui::Unit widths[] = {qui::Unit(0)};
    const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
    qui::layout_row(ctx, widths, heights, true);
    qui::label(ctx, correction_note.text, "attention_color");
    // A note raised under the panel's last visible row would be hidden below
    // it: the panel scrolls until the note's line shows whole.
    qui::Panel* panel = ctx->panel_stack.empty() ? nullptr : ctx->panel_stack.back();
    if (raised && panel != nullptr && !ctx->clip_stack.empty()) {
      // last_rect is the note's label just drawn. If it ends at 520 and the visible area at 500,
      // the scroll target grows by 20. This happens only in the frame that raised the note, so the
      // user can scroll away afterwards.
      const qui::Rect note = ctx->last_rect, clip = ctx->clip_stack.back();
      if (note.y + note.h > clip.y + clip.h) panel->scroll_target[1] += note.y + note.h - (clip.y + clip.h);
    }
  }
  return changed;
}

// The row's label with its divider; the tooltip, when given, shows at once
// while the pointer is over the label.
void row_label(qui::Context* ctx, std::string_view label, std::string_view at_once_tooltip = {},
               std::span<const qui::Text_Range> ranges = {}) {
  // The cell is taken first and then queued again, so that the label lands in it while its
  // rectangle is still known for the pointer test. last_rect is set to the whole cell before the
  // tooltip for the same reason.
  const qui::Rect cell = qui::layout_next(ctx);
  qui::layout_queue_rect(ctx, cell);
  qui::label_with_divider(ctx, label, ranges);
  if (!at_once_tooltip.empty() && qui::is_mouse_over(ctx, cell)) {
    ctx->last_rect = cell;
    qui::tooltip(ctx, at_once_tooltip, {}, true, true);
  }
}

// A drop-down over names: the box shows `shown`; Submit and Change come from
// the list when a row is chosen.
qui::Widget_Result dropdown(qui::Context* ctx, std::string_view id, std::string_view shown,
                            std::span<const std::string_view> names, int* index) {
  // Every drop-down uses the same popup name "#dropdown". The pushed id keeps one row's popup from
  // opening together with another's, so button and popup must both lie between push and pop.
  qui::push_id_raw(ctx, id);
  if (qui::dropdown_button(ctx, shown, {}, true, {O::Hand_Cursor}).has(F::Submit))
    qui::toggle_popup(ctx, "#dropdown");
  const qui::Widget_Result r = qui::dropdown_popup(ctx, index, names);
  qui::pop_id(ctx);
  return r;
}

// The rows show the same text, "Enable", and the part after ## tells the check boxes apart, so
// each caller has to choose a different suffix.
void checkbox_row(qui::Context* ctx, std::string_view label, std::string_view checkbox_label, bool* value,
                  std::string_view tooltip = {}) {
  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, label);
  qui::checkbox(ctx, checkbox_label, value);
  if (!tooltip.empty()) qui::tooltip(ctx, tooltip, {}, false, true);
}

// ------------------------------------------------------------ General

void file_dialog_row(qui::Context* ctx) {
  qio::Dialog_Provider_Names providers = qio::dialog_providers(&qio::g_ctx);
  // The provider in use may lie outside the listed names. The index is then -1: no row is marked
  // as chosen and the box shows the fallback name.
  const bool listed = providers.in_use >= 0 && providers.in_use < int64_t(providers.names.size());
  int index = listed ? int(providers.in_use) : -1;
  // The index is tested again after the list has run, because it may still be the -1 from above.
  if (dropdown(ctx, "#file-dialog-selector", file_dialog_shown_name(), providers.names, &index).has(F::Submit) &&
      index >= 0 && index < int(providers.names.size()))
    choose_file_dialog(std::string(providers.names[size_t(index)]));
}

// Shows the preset that matches the present panel arrangement and applies another one as soon as
// it is clicked. The function shares its name with qui::layout_row, so calls that start a row need
// the qui prefix.
void layout_row(qui::Context* ctx) {
  if (qui::dropdown_button(ctx, current_layout_preset_name(), {}, true, {O::Hand_Cursor}).has(F::Submit))
    qui::open_popup(ctx, "#layout_preset_dropdown");
  if (qui::begin_attached_popup(ctx, "#layout_preset_dropdown")) {
    for (size_t i = 0; i < config::LAYOUT_PRESETS.size(); ++i)
      if (qui::menu_item(ctx, config::LAYOUT_PRESETS[i].name).has(F::Submit)) apply_layout_preset(i);
    qui::end_popup(ctx, true);
  }
}

void midi_port_row(qui::Context* ctx) {
  const std::vector<std::string>& ports = graph::midi_state().port_names;
  if (ports.empty()) {
    const std::string_view none[] = {"No MIDI port detected"};
    // With no port the row still shows a drop-down with one entry. Its index is a local that is
    // dropped, so the saved port survives until a device is connected.
    int index = 0;
    dropdown(ctx, "#value", none[0], none, &index);
    return;
  }
  const std::vector<std::string_view> names(ports.begin(), ports.end());
  // This has to come before the name is looked up: a saved port 3 with only two ports present
  // becomes 0, where names[3] would read past the end.
  clamp_midi_port(names.size());
  int index = int(preferences.midi_port);
  if (dropdown(ctx, "#value", names[size_t(index)], names, &index).has(F::Change)) choose_midi_port(index);
}

void general_section(qui::Context* ctx) {
  config::Preferences& p = preferences;
  if (restart_note_pending) {
    const qui::Unit widths[] = {qui::Unit(0)};
    const qui::Unit heights[] = {qui::Unit(40)};
    qui::layout_row(ctx, widths, heights, true);
    qui::label(ctx, "Some changes require flamelux to be restarted to take effect.", "attention_color");
  }

  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "UI Scale");
  // The stepper works in percent, so a scale of 1.25 appears as 125. The new scale is applied only
  // on Submit, not on every change of the number.
  double percent = ctx->style.scale * 100;
  if (qui::scaling_factor_stepper(ctx, "#ui_scale", &percent, 50, 250).has(F::Submit))
    set_preferences_ui_scale(ctx, percent);

  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "Vsync");
  // The driver side has to be told about this setting, so the change is passed on at once as well
  // as stored in the preference.
  if (qui::checkbox(ctx, "Enable##vsync", &p.vsync).has(F::Change)) config::apply_vsync(p.vsync);

  checkbox_row(ctx, "Unlit", "Enable##unlit", &p.unlit);

  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "File Dialog");
  file_dialog_row(ctx);

  {
    const qui::Unit widths[] = {qui::Unit(LABEL_COLUMN), qui::Unit(70), qui::Unit(20)};
    const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
    qui::layout_row(ctx, widths, heights, true);
    row_label(ctx, "Smooth UI");
    qui::checkbox(ctx, "Enable##smooth_ui", &p.enable_smooth_ui);
    const qui::Rect icon = qui::layout_next(ctx);
    qui::draw_icon(ctx, icon, "attention_color", ctx->style.color(qui::Color_Id::Attention));
    if (qui::is_mouse_over(ctx, icon)) {
      ctx->last_rect = icon;
      qui::tooltip(ctx,
                   "Smooth UI is currently an experimental feature considered necessary for Linux stability but "
                   "may also result in unexpected behaviour.",
                   {}, true, true);
    }
  }
  checkbox_row(ctx, "Play Project On Load", "Enable##play_on_load", &p.play_on_load,
               "If enabled projects will start playing immediately when they are loaded");
  checkbox_row(ctx, "Export Warn On Overwrite", "Enable##export_warn_on_overwrite", &p.export_warn_on_overwrite,
               "If enabled export will show a warning if it would result in files being overwritten");

  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "UI Layout");
  layout_row(ctx);

  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "Graph Background Grid Type");
  qui::dropdown_enum(ctx, &p.graph_grid_type, "#node_graph_grid");
  qui::tooltip(ctx, "Type of grid displayed on the background of the node graph", {}, false, true);

  // The three input options below are edited in the context's io state, where they act
  // immediately. The copies after the last check box carry them into the ui preferences in each
  // frame this section is drawn.
  qui::Io& io = ctx->io;
  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "Mouse Compatibility Mode",
            "Enable this if you're trying to use Flamelux with a graphics tablet or remote desktop. Disables hiding "
            "and warping of mouse cursor");
  qui::checkbox(ctx, "Enable##mouse_compatibility_mode", &io.use_mouse_compatibility_mode);
  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "Middle-Click Emulation", "Remaps Alt+LeftClick to act as MiddleClick if enabled");
  qui::checkbox(ctx, "Enable##middle_click_emulation", &io.use_middle_click_emulation);
  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "Scroll-Wheel Emulation",
            "Makes MMB+LMB cause mouse movement to act as scroll events. Enable this if you're using a graphics "
            "tablet and can't zoom in/out on the node graph or curve editor");
  qui::checkbox(ctx, "Enable##scroll_wheel_emulation", &io.use_scroll_wheel_emulation);
  config::ui_preferences.use_mouse_compatibility_mode = io.use_mouse_compatibility_mode;
  config::ui_preferences.use_middle_click_emulation = io.use_middle_click_emulation;
  config::ui_preferences.use_scroll_wheel_emulation = io.use_scroll_wheel_emulation;

  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "Max Undo History");
  // The number widget works on doubles while the limit is a whole number. After the widget the
  // value is cut back to an integer and compared, so dragging from 300 to 300.7 counts as no
  // change and raises no restart note.
  double undo = double(p.max_undo_history);
  qui::drag_number_format(ctx, "#undo_history", &undo, "steps", 256, 32000, "%.0f");
  if (int64_t(undo) != p.max_undo_history) {
    p.max_undo_history = int64_t(undo);
    restart_note_pending = true;
  }

  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "Recovery Autosave Interval");
  // The suffix is chosen from the value before the widget runs, so "(disabled)" follows an edit
  // one frame later. 0 turns autosave off; other accepted values lie between the configured
  // minimum and 600.
  corrected_number(ctx, "Recovery Autosave Interval", "#autosave_interval", &p.recovery_autosave_interval,
                   p.recovery_autosave_interval <= 0 ? "s (disabled)" : "s", "s", 0, 600, "%.0f",
                   autosave_interval_after_edit);

  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "Frame Limiter");
  // The drag range of 0 to 1000 only guides the mouse; frame_limit_after_edit decides what is
  // kept, with 0 standing for no limit.
  corrected_number(ctx, "Frame Limiter", "#frame_limiter", &p.frame_limit,
                   p.frame_limit <= 0 ? "fps (unlimited)" : "fps", "fps", 0, 1000, "%.0f", frame_limit_after_edit);

  checkbox_row(ctx, "Show Floating Viewport", "Enable##floating_viewport", &p.show_floating_viewport);
  checkbox_row(ctx, "Create Key When Parameter Exposed", "Enable##add_key_on_timeline_override",
               &p.add_key_on_timeline_override,
               "Automatically creates a key at the current playhead position when that parameter is exposed to the "
               "timeline");
  checkbox_row(ctx, "Show Modulator Output On Timeline", "Enable##show_modulator_output", &p.show_modulator_output,
               "Adds lanes to the timeline for each output of each modulator node");

  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "Manipulator scale");
  qui::scaling_factor_stepper(ctx, "Slide##Manipulator scale", &p.manip_scale, 0, 1000);

  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "Template Project");
  static const std::vector<qio::File_Filter> project_filters = {{"Flamelux Project", {"flare"}}};
  path_textbox_with_browse(ctx, &p.template_project, "Set Template Project...", project_filters, {});

  two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
  row_label(ctx, "Post-Export Command",
            "A command that will be run after an export has finished \u2014 this can be useful for automatically "
            "performing a task after a long export. The '$' prefix can be used to perform a Flamelux shortcut, "
            "eg. '$quit'. What the command leaves in the background ('cmd &', 'nohup cmd &') is ended when its "
            "shell ends, here as in a command-line export; 'setsid cmd &' leaves a program running on purpose.");
  // The text box is identified by the address of the string it edits. That address is the same in
  // every frame because the preferences are one global object.
  const uint64_t command_id = qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&p.post_export_command)));
  qui::textbox_raw(ctx, command_id, qui::layout_next(ctx), &p.post_export_command, {}, {});

  checkbox_row(ctx, "Enable MIDI support", "Enable##midi_support", &p.enable_midi_support);
  // The port row follows the check box within the same frame, since the box has already written
  // the new state.
  if (p.enable_midi_support) {
    two_cells(ctx, qui::Unit(LABEL_COLUMN), qui::Unit(0));
    row_label(ctx, "MIDI port");
    midi_port_row(ctx);
  }
}

// ------------------------------------------------------------ Viewport Quality

bool search_row(qui::Context* ctx, std::string_view label) {
  // Starts a row and its label only when the label matches the search. On false no row was
  // started, so the caller must return without drawing a widget, or that widget would take a cell
  // of some other row.
  const qui::Search_Result match = qui::search_match(label, preferences_search_text);
  if (!match.matched) return false;
  two_cells(ctx, qui::Unit(0), qui::Unit(200));
  row_label(ctx, label, {}, match.ranges);
  return true;
}

void quality_checkbox(qui::Context* ctx, std::string_view label, bool* value) {
  if (!search_row(ctx, label)) return;
  // All these check boxes carry the same text, so the setting's label is pushed as an id to keep
  // them apart.
  qui::push_id_raw(ctx, label);
  qui::checkbox(ctx, "Enabled", value);
  qui::pop_id(ctx);
}

void quality_slider(qui::Context* ctx, std::string_view label, double* value, double min, double max) {
  if (!search_row(ctx, label)) return;
  qui::slider(ctx, label, value, {}, min, max, 1, "%v");
}

// Offers the presets as buttons and then each setting as a row. Both write to the same settings
// object, so a preset clicked here is already visible in the rows below it in the same frame.
void viewport_quality_section(qui::Context* ctx) {
  config::Render_Quality_Settings& q = preferences.viewport_render_quality;
  {
    const qui::Unit widths[] = {qui::Unit(0)};
    const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
    qui::layout_row(ctx, widths, heights, true);
    qui::layout_split_columns(ctx, 3);
    // The loop runs over the configured presets and uses this array for their captions, so it
    // needs at least as many names, in the same order.
    const std::string_view names[] = {"Low", "Medium", "High"};
    for (size_t i = 0; i < config::RENDER_QUALITY_PRESETS.size(); ++i) {
      // A preset is highlighted while the current settings compare equal to it, so changing a
      // single compared value below turns the highlight off.
      const bool equal = q == config::RENDER_QUALITY_PRESETS[i];
      // A colour is pushed in both cases, with the normal one standing in for no highlight, so
      // that the pop after the button is always matched.
      qui::push_color(ctx, qui::Color_Id::Widget,
                      ctx->style.color(equal ? qui::Color_Id::Accent : qui::Color_Id::Widget));
      if (qui::button(ctx, names[i], {}, {O::Hand_Cursor, O::No_Round_Corners, O::Text_Align_Center}).has(F::Submit))
        q = config::RENDER_QUALITY_PRESETS[i];
      qui::pop_color(ctx);
    }
    qui::pop_clip_rect(ctx);
  }
  if (search_row(ctx, "Lighting quality")) {
    // Edited as a double and stored back as an integer from 0 to 3 levels of the widget's range;
    // the conversion drops any fraction.
    double lighting = double(q.lighting_quality);
    qui::drag_number_format(ctx, "Lighting quality", &lighting, {}, 0, 3, "%.0f");
    q.lighting_quality = int64_t(lighting);
  }
  quality_checkbox(ctx, "Use Checkerboard", &q.checkerboard_rendering);
  quality_checkbox(ctx, "No checkboard with particles", &q.disable_checkerboard_part);
  quality_checkbox(ctx, "Tricubic for flames", &q.raymarch_tricubic);
  quality_checkbox(ctx, "Tricubic for smoke", &q.raymarch_tricubic_smoke);
  quality_checkbox(ctx, "Tricubic for shadows", &q.raymarch_tricubic_shadows);
  quality_slider(ctx, "Tricubic intensity", &q.raymarch_tricubic_intensity, 0, 1);
  quality_checkbox(ctx, "Tricubic ambient", &q.raymarch_tricubic_ambient);
  quality_checkbox(ctx, "HQ gradients", &q.raymarch_HQgradients);
  quality_slider(ctx, "Raymarch step length", &q.raymarch_step_len, 0.1, 2.5);
  quality_checkbox(ctx, "Raymarch dithering", &q.raymarch_dithering);
  quality_slider(ctx, "Raymarch dithering intensity", &q.raymarch_dithering_intensity, 0, 2.5);

  // The last two rows are drawn whatever the search text is, because they start their rows
  // directly and not through search_row.
  two_cells(ctx, qui::Unit(0), qui::Unit(200));
  row_label(ctx, "SDF antialiasing");
  qui::dropdown_enum(ctx, &q.SDF_aa, "SDF antialiasing");
  two_cells(ctx, qui::Unit(0), qui::Unit(200));
  row_label(ctx, "Particles + volume blending quality");
  qui::dropdown_enum(ctx, &q.SOIT_quality, "#SDF_quality");
}

// ------------------------------------------------------------ Camera

void camera_section(qui::Context* ctx, qui::Rect panel_rect) {
  // The panel's rectangle is passed in because two things are placed by it and not by the layout:
  // the background fill, which has to come before every widget, and the reset row at the bottom
  // edge.
  config::Camera_Settings& c = preferences.camera_settings;
  qui::draw_rect(ctx, panel_rect, ctx->style.color(qui::Color_Id::Background3));
  {
    const qui::Unit widths[] = {qui::Unit(13), qui::Unit(0), qui::Unit(240)};
    const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
    qui::layout_row(ctx, widths, heights, true);
    qui::layout_next(ctx);
    qui::label(ctx, "Control Mapping");
    qui::dropdown_enum(ctx, &c.control_kind, "#default_camera_control_strings");
  }
  // This colour applies to both tree nodes and is popped at the very end of the function, after
  // the reset button.
  qui::push_color(ctx, qui::Color_Id::Treenode_Background, ctx->style.color(qui::Color_Id::Background));
  const qui::Widget_Opts node_opts{O::Hand_Cursor, O::No_Round_Corners};
  {
    const qui::Unit widths[] = {qui::Unit(0)};
    const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
    qui::layout_row(ctx, widths, heights, true);
  }
  // The result says whether the node is unfolded. It is handed to end_tree_node in either case, so
  // that call has to stay outside the condition.
  const bool orbit = qui::tree_node(ctx, "Orbit & Pan", {}, true, {}, 0, 0, {}, node_opts);
  if (orbit) {
    two_cells(ctx, qui::Unit(0), qui::Unit(240));
    row_label(ctx, "Orbit/Rotation Sensitivity");
    qui::drag_number(ctx, "#turntable_sensitivity", &c.orbit_sensitivity_degrees, "\u00b0", 0.001, 15, 0.01);
    two_cells(ctx, qui::Unit(0), qui::Unit(240));
    row_label(ctx, "Invert Direction");
    qui::checkbox(ctx, "Mouse-Y", &c.invert_orbit_mouse_y);
    // The pan sensitivity is offered only for the default control mapping. Its stored value is
    // kept while another mapping hides the row.
    if (c.control_kind == config::Camera_Control_Kind::Default) {
      two_cells(ctx, qui::Unit(0), qui::Unit(240));
      row_label(ctx, "First Person Pan Sensitivity");
      qui::drag_number(ctx, "#pan_sensitivity", &c.pan_sensitivity, {}, 1, 100, 10);
    }
  }
  qui::end_tree_node(ctx, orbit);
  {
    const qui::Unit widths[] = {qui::Unit(0)};
    const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
    qui::layout_row(ctx, widths, heights, true);
  }
  const bool zoom = qui::tree_node(ctx, "Zoom", {}, true, {}, 0, 0, {}, node_opts);
  if (zoom) {
    two_cells(ctx, qui::Unit(0), qui::Unit(240));
    row_label(ctx, "Zoom Axis");
    qui::dropdown_enum(ctx, &c.zoom_axis, "#zoom_axis");
    two_cells(ctx, qui::Unit(0), qui::Unit(240));
    row_label(ctx, "Invert Zoom Direction");
    const qui::Rect cell = qui::layout_next(ctx);
    // Two check boxes share one cell of the row, so the cell becomes a nested layout with a row of
    // its own until pop_layout.
    qui::push_layout(ctx, cell, {0, 0});
    two_cells(ctx, qui::Unit(90), qui::Unit(0));
    qui::checkbox(ctx, "Mouse", &c.zoom_invert_direction_mouse);
    qui::checkbox(ctx, "Wheel", &c.zoom_invert_direction_wheel);
    qui::pop_layout(ctx);
  }
  qui::end_tree_node(ctx, zoom);

  // The reset row sits at the bottom of the section's panel.
  const int32_t h = ctx->style.size(qui::Size_Id::Height);
  // At scale 1, with a panel from 0 to 500 and a row height of 24, the row starts at 500 - 24 - 8
  // = 468. The strip behind it reaches 8 pixels further on both sides, from 460 to 500, and so
  // ends exactly at the panel's edge.
  const qui::Rect row{panel_rect.x, panel_rect.y + panel_rect.h - h - scaled(ctx, 8), panel_rect.w, h};
  qui::draw_rect(ctx, {row.x, row.y - scaled(ctx, 8), row.w, row.h + scaled(ctx, 16)},
                 ctx->style.color(qui::Color_Id::Background2));
  const int32_t button_w = qui::resolve_unit(ctx, qui::Unit(140));
  qui::layout_queue_rect(ctx, {row.x + row.w - button_w, row.y, button_w, row.h});
  if (qui::button(ctx, "Reset To Defaults", "reset", {O::Hand_Cursor, O::Text_Align_Center}).has(F::Submit))
    reset_camera_settings();
  qui::pop_color(ctx);
}

// ------------------------------------------------------------ Shortcuts

void shortcuts_section(qui::Context* ctx) {
  // The section fills its cell with a scrolling list and a fixed footer, and handles the popup
  // that waits for a key. All edits go straight to the live bindings, while the list itself is a
  // snapshot taken at the start.
  qui::Shortcuts& shortcuts = live_shortcuts(ctx);
  // Built before any button acts, so a change shows from the next frame.
  const std::vector<Shortcut_Row> rows = shortcut_rows(shortcuts, preferences_search_text);

  const qui::Rect area = qui::layout_next(ctx);
  const int32_t footer = qui::resolve_unit(ctx, qui::Unit(30));
  // The footer takes 30 scaled pixels and the list the rest. If the cell is lower than that, the
  // list shrinks to 0 and the footer gets what there is: a height of 20 gives 0 and 20, so neither
  // becomes negative.
  const qui::Rect list{area.x, area.y, area.w, std::max(0, area.h - footer)};
  const qui::Rect foot{area.x, area.y + list.h, area.w, area.h - list.h};

  const uint64_t panel_id = qui::get_id(ctx, "#panel");
  qui::begin_panel_raw(ctx, qui::get_panel_by_id(ctx, panel_id), panel_id, list,
                       {O::No_Content_Padding, O::No_Round_Corners});
  qui::push_size(ctx, qui::Size_Id::Spacing_X, qui::Unit(0));
  qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(0));
  // The popup is opened after the loop, once the row's id has been popped, so that it is opened
  // and drawn at the same id level.
  bool open_add = false;
  size_t k = 0;
  for (const Shortcut_Row& row : rows) {
    qui::push_id_raw(ctx, row.command);
    const qui::Unit widths[] = {qui::Unit(190), qui::Unit(0), qui::Unit(22), qui::Unit(22), qui::Unit(22)};
    const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Menu_Item_Height)};
    qui::layout_row(ctx, widths, heights, true);
    const qui::Rect first = qui::layout_next(ctx);
    // The band behind every second row spans the whole list and is drawn before the label, which
    // would otherwise be covered. The first cell is then queued again for the label to use.
    if (k % 2 == 0)
      qui::draw_rect(ctx, {list.x, first.y, list.w, first.h}, ctx->style.color(qui::Color_Id::Background3));
    qui::layout_queue_rect(ctx, first);
    qui::label_with_divider(ctx, qui::prettify_name(row.command), row.ranges);
    const qui::Rect keys = qui::layout_next(ctx);
    qui::draw_text_clipped(ctx, keys, row.key_text, ctx->style.color(qui::Color_Id::Text_Dim), qui::Font_Id::Font, {});
    const qui::Widget_Opts icon_opts{O::No_Highlight, O::No_Frame, O::Hand_Cursor};
    if (qui::button(ctx, "##add", "add_button", icon_opts).has(F::Submit)) {
      pending_shortcut_command = row.command;
      open_add = true;
    }
    qui::tooltip(ctx, "Add a new shortcut for this command", {}, false, true);
    // Changing the bindings inside the loop does not disturb it, because the loop walks the rows
    // built earlier and not the registered bindings.
    if (qui::button(ctx, "##reset", "reset", icon_opts).has(F::Submit))
      reset_shortcut_to_default(&shortcuts, row.command);
    qui::tooltip(ctx, "Reset shortcut to default", {}, false, true);
    if (qui::button(ctx, "##delete", "delete", icon_opts).has(F::Submit))
      clear_mapping_for_command(&shortcuts, row.command);
    qui::tooltip(ctx, "Remove all shortcuts for this command", {}, false, true);
    qui::pop_id(ctx);
    ++k;
  }
  qui::pop_size(ctx);
  qui::pop_size(ctx);
  qui::end_panel(ctx, {O::No_Content_Padding, O::No_Round_Corners});

  if (open_add) {
    qui::open_popup(ctx, "add_shortcut");
    qui::Window* w = qui::get_window(ctx, "add_shortcut", {});
    w->pending_position = true;
    w->pending_anchor = qui::Anchor::Center;
  }
  if (qui::begin_window(ctx, "add_shortcut", {}, {O::Modal, O::Popup, O::Closed, O::Size_To_Content, O::No_Title})) {
    // No widget may take the key stroke while the popup waits for it.
    ctx->active_id = 1;
    ctx->updated_active = true;
    const qui::Unit widths[] = {qui::Unit(200)};
    qui::layout_row(ctx, widths, {}, true);
    qui::text_block(ctx, fmt::format("Press shortcut to map to \"{}\"...", qui::prettify_name(pending_shortcut_command)),
                    qui::Font_Id::Font);
    const qui::Key_Stroke pressed = ctx->io.pressed_key_stroke;
    // A default key stroke means that nothing was pressed in this frame. A real one is added to
    // the command's existing bindings and replaces none of them. Then the popup closes and the
    // active id goes back to 0, so that widgets can take input again.
    if (!(pressed == qui::Key_Stroke{})) {
      qui::add_shortcut(&shortcuts, qui::key_stroke_to_string(pressed), pending_shortcut_command);
      ctx->window_stack.back()->open = false;
      ctx->active_id = 0;
    }
    qui::end_window(ctx);
  }

  qui::push_layout(ctx, foot, {0, 0});
  two_cells(ctx, qui::Unit(0), qui::Unit(140));
  qui::layout_next(ctx);
  if (qui::button(ctx, "Reset To Defaults", "reset", {O::Hand_Cursor, O::Text_Align_Center}).has(F::Submit)) {
    // The answer arrives later through a callback that receives only the button's number, so the
    // bindings it concerns are remembered here. "Confirm" is first in the button list and is
    // therefore button 0 in reset_shortcuts_callback.
    shortcuts_to_reset = &shortcuts;
    show_dialog({.title = "Reset To Default",
                 .message = "Are you sure you want to reset all the keyboard shortcuts to the defaults?",
                 .detail = "This will remove all your custom keyboard shortcuts.",
                 .icon = {},
                 .buttons = {"Confirm", "Cancel"},
                 .callback = reset_shortcuts_callback});
  }
  qui::pop_layout(ctx);
}

// ------------------------------------------------------------ User Variables

// The text over the next cell widened into the neighbours' spacing.
void widened_label(qui::Context* ctx, std::string_view text, qui::Widget_Opts opts) {
  // The cell grows by two spacings on each side: one at x 100 and 12 wide, with a spacing of 4,
  // becomes x 92 and 28 wide. This lets the short signs around the variable's name fit into narrow
  // columns. Queuing the wider rectangle makes the next layout_next return it.
  qui::Rect r = qui::layout_next(ctx);
  const int32_t sx = ctx->style.size(qui::Size_Id::Spacing_X);
  r.x -= 2 * sx;
  r.w += 4 * sx;
  qui::layout_queue_rect(ctx, r);
  r = qui::layout_next(ctx);
  opts.add(O::No_Ellipses);
  qui::draw_text_clipped(ctx, r, text, ctx->style.color(qui::Color_Id::Text_Dim), qui::Font_Id::Font, opts);
}

// Edits the list of name and value pairs in place. Moving, deleting and adding wait until the loop
// over the rows has ended, since each of them changes the vector that the loop refers to.
void user_variables_section(qui::Context* ctx) {
  std::vector<config::User_Variable>& vars = preferences.user_variables;
  {
    const qui::Unit widths[] = {qui::Unit(20), qui::Unit(0)};
    const qui::Unit heights[] = {qui::Unit(20)};
    qui::layout_row(ctx, widths, heights, true);
    qui::draw_icon(ctx, qui::layout_next(ctx), "info_small", ctx->style.color(qui::Color_Id::Text_Dim));
    qui::push_color(ctx, qui::Color_Id::Text, ctx->style.color(qui::Color_Id::Text_Dim));
    qui::markup_text(ctx,
                     "Custom variables can be added for use with export node filepaths. For example, adding the "
                     "variable with the name $code{bring_back} and the value $code{firefly} will replace all "
                     "instances of $code{$(bring_back)} with $code{firefly} in all export node filepaths.");
    qui::pop_color(ctx);
  }
  {
    const qui::Unit widths[] = {qui::Unit(0)};
    const qui::Unit heights[] = {qui::Unit(12)};
    qui::layout_row(ctx, widths, heights, true);
    const qui::Rect line = qui::layout_next(ctx);
    const int32_t t = ctx->style.size(qui::Size_Id::Divider);
    qui::draw_rect(ctx, {line.x, line.y + (line.h - t) / 2, line.w, t}, ctx->style.color(qui::Color_Id::Dimmer));
  }
  // Handle, opening sign, name, closing sign, value and delete button. Only the value column
  // stretches.
  const qui::Unit widths[] = {qui::Unit(16), qui::Unit(12), qui::Unit(120), qui::Unit(8), qui::Unit(0), qui::Unit(24)};
  const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
  qui_reorderable::begin_reorderable(ctx, "#user_variable_reorderable", qui::current_layout(ctx).body);
  int64_t to_delete = -1;
  for (size_t i = 0; i < vars.size(); ++i) {
    config::User_Variable& v = vars[i];
    qui::layout_row(ctx, widths, heights, true);
    qui::push_id_value(ctx, qui::get_id_of_value(ctx, i));
    qui::button(ctx, "####drag_section", "section_drag", {O::No_Frame, O::No_Highlight});
    // The handle's rectangle is saved because the widgets after it overwrite last_rect.
    const qui::Rect handle = ctx->last_rect;
    widened_label(ctx, "$( ", {O::Text_Align_Right});
    // The address of the string makes the ids of the name and value boxes differ from each other
    // and from those of the other rows.
    const uint64_t name_id = qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&v.name)));
    qui::textbox_raw(ctx, name_id, qui::layout_next(ctx), &v.name, "Variable Name", {});
    widened_label(ctx, " ) =", {});
    const uint64_t value_id = qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&v.value)));
    qui::textbox_raw(ctx, value_id, qui::layout_next(ctx), &v.value, "Value", {});
    if (qui::button(ctx, "##delete", "delete", {O::Hand_Cursor, O::Text_Align_Center}).has(F::Submit))
      to_delete = int64_t(i);
    qui::pop_id(ctx);
    // reorderable_item comes after the whole row is drawn, so last_rect is put back to the handle
    // first; otherwise it would still be that of the row's last widget.
    ctx->last_rect = handle;
    qui_reorderable::reorderable_item(ctx);
  }
  qui_reorderable::move_element(ctx, vars);
  if (to_delete >= 0) vars.erase(vars.begin() + to_delete);

  // The first two widths repeat those of the variable rows, and the skipped cells bring the button
  // under the name column.
  const qui::Unit footer[] = {qui::Unit(16), qui::Unit(12), qui::Unit(100)};
  qui::layout_row(ctx, footer, heights, true);
  qui::layout_next(ctx);
  qui::layout_next(ctx);
  if (qui::button(ctx, "Add Variable", {}, {O::Hand_Cursor, O::Text_Align_Center}).has(F::Submit))
    vars.push_back({});
}

}  // namespace

// ------------------------------------------------------------ procedures

void set_preferences_ui_scale(qui::Context* ctx, double percent) {
  // Takes percent, so 125 sets a scale of 1.25. The preference is read back from the style
  // afterwards, so that it stores the scale in effect and not merely the one asked for.
  qui::set_ui_scale(ctx, percent / 100);
  config::ui_preferences.ui_scale = ctx->style.scale;
}

// Encodes the present panel tree and compares the text with each preset. No record is kept of
// which preset was chosen last, so any difference in the encoding makes the name "Custom", and
// restoring the arrangement brings the preset's name back.
std::string_view current_layout_preset_name() {
  const std::string text = qui_panel_tree::encode_layout(panel_tree);
  for (const config::Layout_Preset& preset : config::LAYOUT_PRESETS)
    if (preset.base64 == text) return preset.name;
  return "Custom";
}

// Replaces the current panel arrangement with the decoded preset. An index past the end of the
// table is ignored and leaves the arrangement as it is.
void apply_layout_preset(size_t index) {
  if (index >= config::LAYOUT_PRESETS.size()) return;
  qui_panel_tree::decode_layout(&panel_tree, config::LAYOUT_PRESETS[index].base64);
}

double frame_limit_after_edit(double value) {
  // NaN needs its own test: it is not <= 0, and std::clamp would hand it back unchanged. Zero and
  // negative numbers, such as -5, become 0 for no limit, while a small positive number is raised
  // to the minimum and does not become unlimited.
  if (std::isnan(value) || value <= 0) return 0;
  return std::clamp(value, config::FRAME_LIMIT_MIN, config::FRAME_LIMIT_MAX);
}

double autosave_interval_after_edit(double value) {
  // Same rule as the frame limit: NaN, 0 and negative numbers switch autosave off, and anything
  // positive is held between the minimum and 600 seconds, so 900 becomes 600.
  if (std::isnan(value) || value <= 0) return 0;
  return std::clamp(value, config::AUTOSAVE_INTERVAL_MIN, 600.0);
}

void clamp_midi_port(size_t port_count) {
  // A port that no longer exists falls back to the first one. With a count of 0 the result is 0 as
  // well, which is no valid index then, so callers have to deal with an empty list beforehand.
  if (preferences.midi_port < 0 || preferences.midi_port >= int64_t(port_count)) preferences.midi_port = 0;
}

// Stores the index as given, so the caller has to pass one from the current port list. The flush
// makes the message appear at once even when the output goes to a pipe or file.
void choose_midi_port(int index) {
  preferences.midi_port = index;
  std::printf("Selected port  %d\n", index);
  std::fflush(stdout);
}

std::string_view file_dialog_shown_name() {
  // The returned view points into this static string, which keeps it valid after the call. The
  // next call overwrites it, so a caller that needs the name for longer has to copy it.
  static std::string shown;
  const qio::Dialog_Provider_Names providers = qio::dialog_providers(&qio::g_ctx);
  // "null" is registered last and has no entry: it shows as "None".
  const bool listed = providers.in_use >= 0 && providers.in_use < int64_t(providers.names.size());
  shown = listed ? std::string(providers.names[size_t(providers.in_use)]) : std::string("None");
  return shown;
}

void choose_file_dialog(std::string_view name) {
  if (name.empty()) return;
  // The provider before the call is kept so that the test below can tell whether the selection
  // took effect.
  const int64_t before = qio::g_ctx.dialog_provider;
  qio::select_dialog_provider(&qio::g_ctx, name);
  // A name no longer registered leaves the provider and the preference alone.
  if (qio::g_ctx.dialog_provider != before || qio::dialog_providers(&qio::g_ctx).names.size() > 0) {
    // The preference is written only when the name is among the registered ones, so an unknown
    // name is never saved.
    for (const std::string_view n : qio::dialog_providers(&qio::g_ctx).names)
      if (n == name) preferences.dialog_provider = std::string(name);
  }
}

// Replaces all camera settings at once, the control mapping included, and asks no question first.
void reset_camera_settings() { preferences.camera_settings = config::DEFAULT_CAMERA_SETTINGS; }

// Builds one row per command in the order of the default table. The rows come from that table and
// not from the registered bindings, so a command whose shortcuts were all removed still has a row,
// with an empty key text, where new ones can be added.
std::vector<Shortcut_Row> shortcut_rows(const qui::Shortcuts& shortcuts, std::string_view search) {
  std::vector<Shortcut_Row> rows;
  std::unordered_map<std::string_view, size_t> seen;
  for (const qui::Default_Shortcut& d : qui::default_shortcut_bindings) {
    // A command with several default key strokes occurs several times in the table but gets only
    // one row.
    if (seen.contains(d.command)) continue;
    qui::Search_Result match = qui::search_match(d.command, search);
    if (!match.matched) continue;
    Shortcut_Row row{d.command, std::move(match.ranges), {}};
    for (const qui::Shortcut_Item& item : shortcuts.registered) {
      if (item.command != d.command) continue;
      // Several bindings of one command are joined on one line, and the separator goes in only
      // from the second one on.
      if (!row.key_text.empty()) row.key_text += "     ";
      row.key_text += qui::key_stroke_to_string(item.key_stroke);
    }
    seen.emplace(d.command, rows.size());
    rows.push_back(std::move(row));
  }
  return rows;
}

void clear_mapping_for_command(qui::Shortcuts* shortcuts, std::string_view command) {
  std::vector<qui::Shortcut_Item>& r = shortcuts->registered;
  // Runs from the back because erasing shifts later elements down. If items 1 and 2 both match, 2
  // goes first and 1 is still in place; going forward, the second match would slide into the slot
  // just passed and be missed.
  for (size_t i = r.size(); i-- > 0;)
    if (r[i].command == command) r.erase(r.begin() + ptrdiff_t(i));
}

// Removes the command's bindings and then adds every default one, so custom keys do not remain
// beside them. A command with no entry in the default table ends up with no binding.
void reset_shortcut_to_default(qui::Shortcuts* shortcuts, std::string_view command) {
  const std::string name(command);  // the bindings removed may hold the text
  clear_mapping_for_command(shortcuts, name);
  for (const qui::Default_Shortcut& d : qui::default_shortcut_bindings)
    if (d.command == name) qui::add_shortcut(shortcuts, d.key_stroke, name);
}

void reset_shortcuts_callback(int button) {
  // Button 0 is "Confirm"; another answer leaves the bindings untouched, and so does a call before
  // any question was asked.
  if (button != 0 || shortcuts_to_reset == nullptr) return;
  // The list is emptied first so that the defaults replace the custom bindings and are not added
  // to them.
  shortcuts_to_reset->registered.clear();
  qui::add_default_shortcuts(shortcuts_to_reset);
}

// Draws the window with the section list on the left and the chosen section on the right. When
// begin_window returns false nothing has been started, so the function leaves before the profiler
// block and without calling end_window.
void ui_preferences(qui::Context* ctx) {
  const qui::Rect initial{0, 0, scaled(ctx, 700), scaled(ctx, 500)};
  if (!qui::begin_window(ctx, "Preferences", initial, {O::Resizable, O::Closed, O::No_Content_Padding, O::Dialog})) return;
  quorvane_profiler::begin_block("UI: Preferences");
  qui::Style& st = ctx->style;
  qui::draggable(ctx, "#split", false, nullptr, false, 160);
  qui::Rect left = qui::layout_next(ctx);
  const int32_t px = st.size(qui::Size_Id::Padding_X), py = st.size(qui::Size_Id::Padding_Y);
  // Insets the list by the padding on each side: a width of 160 with a padding of 6 leaves 148.
  // The lower bound of 0 keeps a very small window from producing a negative size.
  left = {left.x + px, left.y + py, std::max(0, left.w - 2 * px), std::max(0, left.h - 2 * py)};
  qui::push_layout(ctx, left, {0, 0});
  const qui::Section sections[] = {preferences_sections};
  const int64_t selected = qui::section_list(ctx, sections).selected;
  qui::drop_layout(ctx);

  // The search box takes its space before the panel's cell is requested, so the panel becomes
  // smaller in the two sections that filter by text.
  if (selected == SECTION_SHORTCUTS || selected == SECTION_VIEWPORT_QUALITY)
    qui::search_box(ctx, &preferences_search_text);

  const bool shortcuts = selected == SECTION_SHORTCUTS;
  // The shortcuts list brings its own panel and reaches the edges, so its padding is 0. A size is
  // pushed for every section, which lets the two pops at the end run without a condition.
  qui::push_size(ctx, qui::Size_Id::Content_Padding_X, shortcuts ? qui::Unit(0) : qui::Unit(qui::Size_Id::Padding_X));
  qui::push_size(ctx, qui::Size_Id::Content_Padding_Y, shortcuts ? qui::Unit(0) : qui::Unit(qui::Size_Id::Padding_Y));
  qui::push_color(ctx, qui::Color_Id::Background, st.color(qui::Color_Id::Background2));
  const qui::Rect panel_rect = qui::layout_next(ctx);
  const uint64_t panel_id = qui::get_id(ctx, "#panel");
  qui::begin_panel_raw(ctx, qui::get_panel_by_id(ctx, panel_id), panel_id, panel_rect, {O::No_Round_Corners});
  // The background colour is needed only while the panel begins; popping it here keeps it from
  // changing the widgets inside.
  qui::pop_color(ctx);
  switch (selected) {
    case SECTION_GENERAL: general_section(ctx); break;
    case SECTION_VIEWPORT_QUALITY: viewport_quality_section(ctx); break;
    case SECTION_SHORTCUTS: {
      // A single stretching cell, so that the layout_next at the start of shortcuts_section
      // receives the whole panel to divide into list and footer.
      const qui::Unit fill[] = {qui::Unit(0)};
      qui::layout_row(ctx, fill, fill, true);
      shortcuts_section(ctx);
      break;
    }
    case SECTION_CAMERA: camera_section(ctx, panel_rect); break;
    case SECTION_USER_VARIABLES: user_variables_section(ctx); break;
    default: break;
  }
  // The panel ends before the sizes pushed ahead of it are popped, so it closes with the same
  // padding it was opened with.
  qui::end_panel(ctx, {O::No_Round_Corners});
  qui::pop_size(ctx);
  qui::pop_size(ctx);
  qui::end_window(ctx);
  quorvane_profiler::end_block("UI: Preferences");
}

}  // namespace flamelux2
