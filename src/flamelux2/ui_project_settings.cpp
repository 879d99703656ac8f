/*
 * Draws the Project Settings window and carries out its actions. On each call ui_project_settings
 * lays out the section list and a panel, then runs the selected section, which edits the current
 * project's tags, settings or thumbnail in place. Favoriting and the CSV export compare the
 * project's graph with a second project that is loaded or built for the comparison and deleted
 * after it. Resetting the settings and clearing the thumbnail only open a dialog; their callbacks
 * look up current_project again when a button is pressed. The search text and the half-typed tag
 * are kept between frames in globals, the chosen render node and row in the context's state.
 */
#include "flamelux2/ui_project_settings.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/default_project.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/startup.h"
#include "graph/changed.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/registry.h"
#include "graph/update.h"
#include "qio/dialog.h"
#include "qio/filesystem.h"
#include "qts/runtime.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/editor_widgets.h"
#include "qui/layout.h"
#include "qui/plots.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/renderer.h"
#include "qui/shortcuts.h"
#include "qui/textbox.h"
#include "qui/thumbnail/thumbnail.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

// Written by the search box in ui_project_settings and read by renderer_row, which leaves out the
// rows that do not match.
std::string renderer_search_text;
// The tag being typed, kept between frames until it is submitted. Its address also serves as the
// textbox's id, so the id stays the same while the text changes.
std::string new_tag_text;

namespace {

using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;

// Performed after parameters were added to the favorites, so that the user sees the result.
constexpr std::string_view FAVORITES_COMMAND = "switch-tab-to-favorites";

// Turns unscaled units into whole pixels, rounding to nearest: 160 at a scale of 1.25 gives 200.
int32_t scaled(const qui::Context* ctx, double pixels) { return int32_t(std::round(pixels * ctx->style.scale)); }

// The General section's longest label: the window opens wide enough for it
// beside its controls.
constexpr std::string_view AUTO_FAVORITE_LABEL = "Auto-Favorite Changed Parameters";

// Starts a row of two cells: the label takes the width that is left, the control the width given.
// Callers must fill the label cell first, since cells are handed out in order.
void row(qui::Context* ctx, qui::Unit control) {
  const qui::Unit widths[] = {qui::Unit(0), control};
  const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
  qui::layout_row(ctx, widths, heights, true);
}

// ------------------------------------------------------------ General

void tags_row(qui::Context* ctx, Project* project) {
  // The row has one control cell, but the chips and the textbox are several widgets. The cell is
  // therefore taken by hand and opened as a nested layout, which must be popped before the
  // function returns.
  row(ctx, qui::Unit(240));
  qui::label_with_divider(ctx, "Tags");
  const qui::Rect cell = qui::layout_next(ctx);
  qui::push_layout(ctx, cell, {0, 0});
  std::string clicked;
  bool any_clicked = false;
  for (const std::string& tag : project->tags) {
    const std::string label = "#" + tag;
    // A chip is as wide as its text plus the padding on both sides: a text of 50 with a padding of
    // 8 gives 66, passed negated.
    const qui::Unit widths[] = {qui::Unit(-(qui::text_width(ctx, label, qui::Font_Id::Font) +
                                            2 * ctx->style.size(qui::Size_Id::Padding_X)))};
    qui::layout_row(ctx, widths, {}, false);
    qui::push_color(ctx, qui::Color_Id::Widget, ctx->style.color(qui::Color_Id::Background4));
    if (qui::button(ctx, label, {}, {O::Hand_Cursor}).has(F::Submit)) {
      clicked = tag;
      any_clicked = true;
    }
    qui::pop_color(ctx);
    qui::tooltip(ctx, "Click to remove this tag", {}, false, true);
  }
  // Removed after the chips are drawn: the list must not change under them.
  if (any_clicked) project_remove_tag(project, clicked);

  const std::string_view hint = "#new-tag";
  // The box grows with the text but never gets narrower than the hint. Measuring with an extra "m"
  // leaves room for one more wide letter, so the text does not fill the box to its edge while
  // typing.
  const int32_t w = std::max(qui::text_width(ctx, hint, qui::Font_Id::Font),
                             qui::text_width(ctx, new_tag_text + "m", qui::Font_Id::Font)) +
                    2 * ctx->style.size(qui::Size_Id::Padding_X);
  const qui::Unit widths[] = {qui::Unit(-w)};
  qui::layout_row(ctx, widths, {}, false);
  // The id is computed here rather than inside the widget because it is needed again below, to
  // make the same box active after a submit.
  const uint64_t id = qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&new_tag_text)));
  if (qui::textbox_raw(ctx, id, qui::layout_next(ctx), &new_tag_text, hint, {O::Update_On_Change})
          .has(F::Submit)) {
    // The tag must be taken before the text is cleared. A text that normalizes to nothing adds no
    // tag, but the box is emptied all the same.
    submit_new_tag(project, new_tag_text);
    new_tag_text.clear();
    // The next tag can be typed at once.
    ctx->active_id = id;
    ctx->updated_active = true;
  }
  qui::pop_layout(ctx);
}

void general_section(qui::Context* ctx, Project* project) {
  tags_row(ctx, project);

  row(ctx, qui::Unit(240));
  qui::label_with_divider(ctx, "Read-only");
  if (qui::button(ctx, "Save Read-Only Copy", {}, {O::Hand_Cursor, O::Text_Align_Center}).has(F::Submit))
    save_project_internal(true, false);
  qui::tooltip(ctx, "Saves a version of the project which cannot be overwritten by using \"Save\"", {}, false, true);

  row(ctx, qui::Unit(240));
  qui::label_with_divider(ctx, AUTO_FAVORITE_LABEL);
  // Splits the control cell into three equal parts for the buttons that follow. The split has to
  // be closed with pop_clip_rect after the last of them, as at the other uses in this file.
  qui::layout_split_columns(ctx, 3);
  // The order of the conditions matters: the comparison runs only on a click, and the tab is
  // switched only when a reference project could be built.
  if (qui::button(ctx, "Default", {}, {O::Hand_Cursor, O::Text_Align_Center}).has(F::Submit) &&
      favorite_changes_from_default_project())
    qui::perform_shortcut(ctx, FAVORITES_COMMAND);
  qui::tooltip(ctx, "Adds changes from the default project to the favorites", {}, false, true);
  // An empty path means there is no file to compare with. The button is then drawn without
  // interaction, and the click is tested against the same condition once more.
  const bool saved = !project->file_path.empty();
  qui::Widget_Opts last_save_opts{O::Hand_Cursor, O::Text_Align_Center};
  if (!saved) last_save_opts.add(O::No_Interact);
  if (qui::button(ctx, "Last Save", {}, last_save_opts).has(F::Submit) && saved) {
    load_project_with_error_popup(project->file_path);
    qui::perform_shortcut(ctx, FAVORITES_COMMAND);
  }
  qui::tooltip(ctx, "Adds changes since the last time this project was saved to the favorites", {}, false, true);
  if (qui::button(ctx, "Load", {}, {O::Hand_Cursor, O::Text_Align_Center}).has(F::Submit)) {
    // No path comes back when no file was chosen; then nothing is loaded and the tab stays as it
    // is.
    if (std::optional<std::string> path = show_open_project_dialog()) {
      load_project_with_error_popup(*path);
      qui::perform_shortcut(ctx, FAVORITES_COMMAND);
    }
  }
  qui::tooltip(ctx, "Adds changes from the loaded project to the favorites", {}, false, true);
  qui::pop_clip_rect(ctx);

  row(ctx, qui::Unit(240));
  qui::label_with_divider(ctx, "Export changed parameters to CSV");
  if (qui::button(ctx, "Export", {}, {O::Hand_Cursor, O::Text_Align_Center}).has(F::Submit))
    export_changed_parameters_csv();

  row(ctx, qui::Unit(240));
  qui::label_with_divider(ctx, "Randomize All Seeds");
  if (qui::button(ctx, "Randomize", {}, {O::Hand_Cursor, O::Text_Align_Center}).has(F::Submit))
    randomize_all_seeds(project);
  qui::tooltip(ctx, "Sets all node \"Seed\" parameters to a random value", {}, false, true);

  // The line is left out for a project that carries no such version.
  if (!project->last_saved_by_version.empty()) {
    const qui::Unit widths[] = {qui::Unit(0)};
    const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
    qui::layout_row(ctx, widths, heights, true);
    qui::draw_text_clipped(ctx, qui::layout_next(ctx),
                           fmt::format("Last Saved By Version: {}", project->last_saved_by_version),
                           ctx->style.color(qui::Color_Id::Dimmer), qui::Font_Id::Font, {O::Text_Align_Right});
  }
}

// ------------------------------------------------------------ Renderer

bool renderer_row(qui::Context* ctx, std::string_view label, bool always = false) {
  // Returns whether a row was started. On false no cells were laid out, so the caller must skip
  // its control, or the control would take a cell that belongs to something else. With always set
  // the row appears whatever the search text is; the match still supplies the ranges to highlight.
  const qui::Search_Result match = qui::search_match(label, renderer_search_text);
  if (!match.matched && !always) return false;
  row(ctx, qui::Unit(200));
  qui::label_with_divider(ctx, label, match.ranges);
  return true;
}

void renderer_checkbox(qui::Context* ctx, std::string_view label, bool* value) {
  if (!renderer_row(ctx, label)) return;
  // All these checkboxes carry the text "Enabled", so the row's label is pushed as an id scope to
  // tell them apart. Two rows with the same label in one group would clash.
  qui::push_id_raw(ctx, label);
  qui::checkbox(ctx, "Enabled", value);
  qui::pop_id(ctx);
}

void renderer_slider(qui::Context* ctx, std::string_view label, double* value, double min, double max) {
  // The slider takes its id from the label directly and needs no scope of its own.
  if (!renderer_row(ctx, label)) return;
  qui::slider(ctx, label, value, {}, min, max, 1, "%v");
}

bool group(qui::Context* ctx, std::string_view name) {
  // Starts a full-width row with a tree node and returns whether it is open. The caller has to
  // hand that value to end_tree_node, for a closed group too.
  const qui::Unit widths[] = {qui::Unit(0)};
  const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
  qui::layout_row(ctx, widths, heights, true);
  return qui::tree_node(ctx, name, {}, true, {}, 0, 0, {}, {O::Hand_Cursor, O::No_Round_Corners});
}

void renderer_section(qui::Context* ctx, Project* project) {
  Project_Settings& s = project->settings;
  config::Render_Quality_Settings& q = s.export_quality;
  const qui::Rect cell = qui::layout_next(ctx);
  // Height kept free below the panel for the reset button: one widget and the spacing above it.
  // The button thus stays in place while the settings scroll.
  const int32_t footer = ctx->style.size(qui::Size_Id::Height) + ctx->style.size(qui::Size_Id::Spacing_Y);
  // A cell lower than the footer gives a panel of height 0 rather than a negative one.
  const qui::Rect panel{cell.x, cell.y, cell.w, std::max(0, cell.h - footer)};
  const uint64_t panel_id = qui::get_id(ctx, "#renderer_settings");
  qui::begin_panel_raw(ctx, qui::get_panel_by_id(ctx, panel_id), panel_id, panel, {O::No_Round_Corners});
  const bool quality = group(ctx, "Export Quality");
  if (quality) {
    if (renderer_row(ctx, "Lighting quality")) {
      // The widget edits a double while the setting is an integer, so the value is copied out and
      // back on every frame the row is shown. The range is 0 to 3.
      double lighting = double(q.lighting_quality);
      qui::drag_number_format(ctx, "Lighting quality", &lighting, {}, 0, 3, "%.0f");
      q.lighting_quality = int64_t(lighting);
    }
    renderer_checkbox(ctx, "Tricubic for flames", &q.raymarch_tricubic);
    renderer_checkbox(ctx, "Tricubic for smoke", &q.raymarch_tricubic_smoke);
    renderer_checkbox(ctx, "Tricubic for shadows", &q.raymarch_tricubic_shadows);
    renderer_slider(ctx, "Tricubic intensity", &q.raymarch_tricubic_intensity, 0, 1);
    renderer_checkbox(ctx, "Tricubic ambient", &q.raymarch_tricubic_ambient);
    renderer_checkbox(ctx, "HQ gradients", &q.raymarch_HQgradients);
    renderer_slider(ctx, "Raymarch step length", &q.raymarch_step_len, 0.1, 2.5);
    renderer_checkbox(ctx, "Raymarch dithering", &q.raymarch_dithering);
    renderer_slider(ctx, "Raymarch dithering intensity", &q.raymarch_dithering_intensity, 0, 2.5);
    // The row is forced, so the result can be ignored: the dropdown has its cell even when the
    // search text does not match the label.
    renderer_row(ctx, "SDF antialiasing", true);
    qui::dropdown_enum(ctx, &q.SDF_aa, "SDF antialiasing");
  }
  qui::end_tree_node(ctx, quality);
  const bool advanced = group(ctx, "Advanced");
  if (advanced) {
    renderer_checkbox(ctx, "View upscale", &s.view_upscale);
    renderer_checkbox(ctx, "OG front/back", &s.accelerator);
    renderer_checkbox(ctx, "MIP", &s.mip_accelerator);
  }
  qui::end_tree_node(ctx, advanced);
  const bool visualization = group(ctx, "Simulation Visualization");
  if (visualization) {
    renderer_checkbox(ctx, "Show bounding box", &s.show_bbox);
    renderer_checkbox(ctx, "Show shapes", &s.show_shapes);
    renderer_checkbox(ctx, "Show backplates", &s.show_backplates);
    renderer_checkbox(ctx, "Show simulation", &s.show_simulation);
    renderer_checkbox(ctx, "Show masking", &s.show_masking);
  }
  qui::end_tree_node(ctx, visualization);
  qui::end_panel(ctx, {O::No_Round_Corners});

  // The button is placed by hand against the right edge of the cell, outside the panel's layout.
  // With a cell at x 200, 600 wide, and a button 140 wide it starts at 660. The queued rect is
  // used up by the next widget, so nothing may be drawn between the two.
  const int32_t w = qui::resolve_unit(ctx, qui::Unit(140));
  qui::layout_queue_rect(ctx, {cell.x + cell.w - w, cell.y + panel.h + ctx->style.size(qui::Size_Id::Spacing_Y), w,
                               ctx->style.size(qui::Size_Id::Height)});
  // Nothing is reset here; reset_project_settings_callback does it once the dialog is answered.
  if (qui::button(ctx, "Reset To Defaults", "reset", {O::Hand_Cursor, O::Text_Align_Center}).has(F::Submit))
    show_dialog({.title = "Reset To Default",
                 .message = "Are you sure you want to reset the project settings to default?",
                 .detail = "Any changes you made to the project settings will be replaced with the default settings.",
                 .icon = {},
                 .buttons = {"Confirm", "Cancel"},
                 .callback = reset_project_settings_callback});
}

// ------------------------------------------------------------ Notes

void notes_section(qui::Context* ctx, Project* project) {
  Project_Settings& s = project->settings;
  const qui::Rect cell = qui::layout_next(ctx);
  const int32_t h = ctx->style.size(qui::Size_Id::Height);
  const int32_t sy = ctx->style.size(qui::Size_Id::Spacing_Y);
  // The text box takes the cell except for one widget row and its spacing at the bottom, clamped
  // to 0 when the cell is too low.
  const qui::Rect box{cell.x, cell.y, cell.w, std::max(0, cell.h - h - sy)};
  // Puts the monospace font in the place of the normal one for the text box alone. The pop must
  // come before the row below, which uses the normal font again.
  qui::push_font(ctx, qui::Font_Id::Font, ctx->style.font(qui::Font_Id::Font_Mono));
  // The id comes from the address of the edited string, so it does not change with the text but
  // does differ between project objects.
  const uint64_t id = qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&s.notes_text)));
  qui::textbox_raw(ctx, id, box, &s.notes_text, "Project Notes...",
                   {O::Multi_Line, O::Update_On_Change, O::No_Highlight});
  qui::pop_font(ctx);
  qui::push_layout(ctx, {cell.x, box.y + box.h + sy, cell.w, h}, {0, 0});
  const qui::Unit widths[] = {qui::Unit(120), qui::Unit(0), qui::Unit(105)};
  const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
  qui::layout_row(ctx, widths, heights, true);
  qui::checkbox(ctx, "Show on open", &s.show_notes_on_open);
  qui::tooltip(ctx, "Toggles whether the Project Notes window is displayed when this project is opened", {}, false,
               true);
  // Takes the stretching middle cell and leaves it empty, which pushes the button to the right
  // edge.
  qui::layout_next(ctx);
  if (qui::button(ctx, "Show Window", {}, {O::Hand_Cursor, O::Text_Align_Center}).has(F::Submit))
    config::pending_window = "Project Notes";
  qui::tooltip(ctx, "Opens the Project Notes window", {}, false, true);
  qui::pop_layout(ctx);
}

// ------------------------------------------------------------ Thumbnail

// Render nodes a thumbnail can be captured from: Flipbook, with a row.
std::vector<nodes::Node_Render*> capture_candidates(const Project* project) {
  std::vector<nodes::Node_Render*> out;
  // Requiring a row here means that for each candidate a clamped row index names an existing row,
  // so the capture below never starts on an empty node.
  for (nodes::Node_Render* n : graph::get_nodes_of_type<nodes::Node_Render>(project->graph))
    if (n->export_mode == nodes::Export_Image_Mode::Flipbook && !n->rows.empty()) out.push_back(n);
  return out;
}

// A node's own label wins; without one the label of its type is used, and without type info the
// result is empty. The view points into the node or its info, so it has to be copied if it is to
// outlive them.
std::string_view node_name(const graph::Node* node) {
  return node->label.empty() && node->info ? std::string_view(node->info->label) : std::string_view(node->label);
}

void thumbnail_label(qui::Context* ctx, std::string_view label) {
  row(ctx, qui::Unit(260));
  qui::label_with_divider(ctx, label);
}

// Reads an index kept in the context's state and forces it into 0 to count - 1. With 3 entries a
// stored 5 becomes 2; with none it becomes 0. The result is written back, so an index that was cut
// down stays so when the list grows again.
int64_t clamped_state(qui::Context* ctx, std::string_view key, int64_t count) {
  const uint64_t id = qui::get_id(ctx, key);
  int64_t v = qui::get_state_as<int64_t>(ctx, id, 0);
  v = std::clamp<int64_t>(v, 0, std::max<int64_t>(0, count - 1));
  qui::set_state(ctx, id, qui::Basic{v});
  return v;
}

// Draws a dropdown over names and stores a new choice under key. The caller's index is not
// changed: clamped_state picks the choice up the next time it reads the same key. selected must be
// a valid index unless names is empty.
void choose_from(qui::Context* ctx, std::string_view id, std::string_view key, std::span<const std::string> names,
                 int64_t selected) {
  std::vector<std::string_view> views(names.begin(), names.end());
  int index = int(selected);
  // Two of these dropdowns stand side by side and both use the popup name "#dropdown"; the id
  // scope keeps their popups apart.
  qui::push_id_raw(ctx, id);
  if (qui::dropdown_button(ctx, names.empty() ? std::string_view{} : views[size_t(selected)], {}, true,
                           {O::Hand_Cursor})
          .has(F::Submit))
    qui::toggle_popup(ctx, "#dropdown");
  const bool chosen = qui::dropdown_popup(ctx, &index, views).has(F::Submit);
  qui::pop_id(ctx);
  // Must come after pop_id: clamped_state computes the key's id outside this scope, and an id made
  // inside it would store the choice where nobody reads it.
  if (chosen) qui::set_state(ctx, qui::get_id(ctx, key), qui::Basic{int64_t(index)});
}

void clear_thumbnail_callback(int button) {
  // Button 0 is the first of the dialog's buttons, "Clear". The project is looked up again because
  // the dialog is answered later than it was opened.
  if (button != 0 || current_project == nullptr) return;
  qui_thumbnail::dispose(current_project->thumbnail);
  // The pointer must be cleared along with the disposal, since the section and later imports read
  // it.
  current_project->thumbnail = nullptr;
}

}  // namespace

// ------------------------------------------------------------ procedures

void submit_new_tag(Project* project, std::string_view text) {
  // Normalizing comes first so that the tests and the list see one spelling. A tag that is already
  // there is removed and added anew, so submitting it twice does not list it twice.
  const std::string tag = normalize_tag(text);
  if (tag.empty()) return;
  project_remove_tag(project, tag);
  project_add_tag(project, tag);
}

// The file is loaded only for comparison and does not become the open project: parameters of the
// current graph that differ from it are made favorites, then it is deleted. Without an open
// project nothing is loaded.
void load_project_with_error_popup(std::string_view path) {
  Project* project = current_project;
  if (project == nullptr) return;
  Load_Result loaded = load_project_from_file(path);
  if (loaded.project == nullptr) {
    // A failed load has left no project behind, so there is nothing to delete on this path.
    show_dialog({.title = "Project Error",
                 .message = "Failed to load the project",
                 .detail = fmt::format("The project \"{}\" was unable to load.\n\nError: {}.", path,
                                       reader_error_text(loaded.error, path)),
                 .icon = "popup_error",
                 .buttons = {"Okay"},
                 .callback = nullptr});
    return;
  }
  graph::favorite_all_changed_parameters(project->graph, loaded.project->graph);
  // Only after the comparison, which reads the loaded graph.
  delete_project(loaded.project);
}

// Works like the comparison with a file, but against a newly built default project. False means
// that no comparison took place, not that no parameter differed.
bool favorite_changes_from_default_project() {
  Project* project = current_project;
  if (project == nullptr) return false;
  Project* reference = new_default_project();
  if (reference == nullptr) return false;
  graph::favorite_all_changed_parameters(project->graph, reference->graph);
  delete_project(reference);
  return true;
}

void reset_project_settings_callback(int button) {
  if (button != 0 || current_project == nullptr) return;
  // Replaces the whole struct. The notes and their "Show on open" switch are part of it and are
  // reset together with the render settings.
  current_project->settings = DEFAULT_PROJECT_SETTINGS;
}

void randomize_all_seeds(Project* project) {
  for (graph::Node* node : project->graph->nodes) {
    // Indices first: drawing a value must not disturb the walk.
    std::vector<int64_t> indices;
    // Parameters are picked by their entry in the node's randomization map, not by name. Nodes
    // without entries are passed over.
    for (const auto& [index, range] : node->parameter_randomization) indices.push_back(index);
    for (int64_t index : indices) graph::randomize_parameter_in_range(node, index, -1);
  }
}

// Writes one line per changed parameter, without a header: node type, tab, parameter label. A
// "Radius" on the tab "Shape" of an "Emitter" becomes "Emitter, Shape, Radius". The changed
// parameters do not carry their tab, so it is searched for.
std::string node_parameter_slice_to_csv(std::span<const graph::Changed_Parameter> changed) {
  std::string out;
  for (const graph::Changed_Parameter& c : changed) {
    graph::Node* node = c.node;
    std::vector<std::string> tabs = graph::get_node_tabs(node);
    // A node without tabs gets one with an empty name, so that its parameters are still asked for
    // once.
    if (tabs.empty()) tabs.emplace_back();
    std::string_view tab_name;
    bool found = false;
    for (const std::string& tab : tabs) {
      for (const std::string& key : graph::get_node_parameters(node, tab)) {
        // The tab lists parameters by name while the change holds an index; the node's name map
        // joins the two. Names missing from the map are skipped, and the first tab that lists the
        // parameter wins.
        auto it = node->info->parameter_name_map.find(key);
        if (it != node->info->parameter_name_map.end() && it->second == c.index) {
          tab_name = tab;
          found = true;
          break;
        }
      }
      if (found) break;
    }
    // tab_name views a string in tabs, so the line must be written before this pass of the loop
    // ends. A parameter found on no tab leaves the middle field empty.
    fmt::format_to(std::back_inserter(out), "{}, {}, {}\n", node->info->label, found ? tab_name : std::string_view{},
                   graph::get_parameter_label(node, c.index));
  }
  return out;
}

void export_changed_parameters_csv() {
  Project* project = current_project;
  if (project == nullptr) return;
  Project* reference = new_default_project();
  if (reference == nullptr) return;
  const std::vector<graph::Changed_Parameter> changed =
      graph::get_all_changed_parameters(project->graph, reference->graph);
  // The text is complete before the dialog opens, so what is written is the state at the moment of
  // the click.
  const std::string text = node_parameter_slice_to_csv(changed);
  std::string_view chosen;
  if (qio::dialog_save_file(&qio::g_ctx, "Save CSV File", {}, {}, {{"CSV Files", {"csv"}}}, &chosen)) {
    // chosen is only a view; the copy owns the path for the write and for the messages after a
    // failure.
    const std::string path(chosen);
    if (!qio::write_entire_file(&qio::g_ctx, path, text.data(), text.size())) {
      qlog::error("Failed to write the CSV file: {}", path);
      show_dialog({.title = "Export Error",
                   .message = "Failed to write the CSV file",
                   .detail = path,
                   .icon = "popup_error",
                   .buttons = {"Okay"},
                   .callback = nullptr});
    }
  }
  // Reached after a cancelled dialog and a failed write as well, so the reference project is freed
  // on each path that built it.
  delete_project(reference);
}

// Fits one frame, not the whole sheet, into 128 by 128. A 1024 x 512 picture of 4 columns and 4
// rows has frames of 256 x 128, so a is 2 and the result is 128 x 64. A missing thumbnail or a
// size that is not positive gives the full square, which also keeps the divisions away from zero.
std::array<int32_t, 2> thumbnail_preview_size(const qui_thumbnail::Thumbnail* t) {
  if (t == nullptr || t->columns <= 0 || t->rows <= 0 || t->width <= 0 || t->height <= 0) return {128, 128};
  const double a = (double(t->width) / t->columns) / (double(t->height) / t->rows);
  // The lower bound of 1 keeps a very narrow frame from rounding down to a preview without width.
  if (a < 1) return {std::max(1, int32_t(128 * a)), 128};
  if (a > 1) return {128, std::max(1, int32_t(128 / a))};
  return {128, 128};
}

// Gives the texture coordinates (left, top, right, bottom, 0 to 1) of the frame shown at a time,
// looping over the frames row by row. With 4 columns, 2 rows, 6 frames and 10 fps, 0.75 s is frame
// 7, which wraps to 1: left 0.25, top 0, right 0.5, bottom 0.5.
std::array<double, 4> thumbnail_frame_rect(const qui_thumbnail::Thumbnail& t, double seconds) {
  const int64_t cells = int64_t(t.columns) * t.rows;
  // A frame count larger than the grid is cut to it, so no frame lies outside the picture. Fewer
  // than two frames show the whole texture.
  const int64_t n = std::min<int64_t>(t.frame_count, cells);
  if (n < 2 || t.columns <= 0 || t.rows <= 0) return {0, 0, 1, 1};
  const int64_t f = int64_t(seconds * t.fps) % std::max<int64_t>(1, n);
  const double left = double(f % t.columns) / t.columns;
  const double top = double(f / t.columns) / t.rows;
  return {left, top, left + 1.0 / t.columns, top + 1.0 / t.rows};
}

void import_thumbnail(qui::Context* ctx, Project* project, std::string_view path) {
  // Loading comes before anything is replaced, so a file that cannot be read leaves the current
  // thumbnail as it was.
  qui_thumbnail::Thumbnail* t = qui_thumbnail::load_thumbnail_file(&qui_thumbnail::g_ctx, path);
  if (t == nullptr) return;
  // With a context the old thumbnail is only queued for disposal, because the section that called
  // this goes on reading it in the same call. Without a context it is disposed at once, and the
  // caller must not hold on to it.
  if (ctx != nullptr)
    qui::defer_disposal(ctx, project->thumbnail, [](void* p) { qui_thumbnail::dispose(static_cast<qui_thumbnail::Thumbnail*>(p)); });
  else
    qui_thumbnail::dispose(project->thumbnail);
  project->thumbnail = t;
  // Makes the section show its note that the project has to be saved.
  project->thumbnail_committed = false;
  // An imported picture is one frame of one cell, whatever grid the Render
  // nodes use: the section's Columns / Rows cut it when it is an atlas.
  t->columns = t->rows = t->frame_count = 1;
  // The user's picture is never replaced by the automatic thumbnail.
  t->flags.add(qui_thumbnail::Thumbnail_Flag::Manual);
  // The picture lives in no file until the project is saved: the project
  // counts as edited (a version the undo history never reaches, so only a
  // save makes it unedited again), and leaving it asks first.
  project->saved_version = -1;
}

void ui_project_settings_thumbnail(qui::Context* ctx) {
  Project* project = current_project;
  if (project == nullptr) return;
  // Read once for the whole call. An import further down replaces project->thumbnail, and the new
  // picture is shown from the next call on.
  qui_thumbnail::Thumbnail* t = project->thumbnail;
  const qui::Rect cell = qui::layout_next(ctx);
  const uint64_t panel_id = qui::get_id(ctx, "#thumbnail_settings");
  qui::begin_panel_raw(ctx, qui::get_panel_by_id(ctx, panel_id), panel_id, cell, {O::No_Round_Corners});

  thumbnail_label(ctx, "Preview");
  const std::array<int32_t, 2> size = thumbnail_preview_size(t);
  {
    const qui::Unit widths[] = {qui::Unit(size[0]), qui::Unit(16)};
    const qui::Unit heights[] = {qui::Unit(size[1])};
    qui::layout_row(ctx, widths, heights, true);
    const qui::Rect box = qui::layout_next(ctx);
    // A thumbnail can exist without a texture; it then gets the same placeholder as no thumbnail
    // at all.
    const bool textured = t != nullptr && t->texture != nullptr;
    if (textured) {
      // The context's time selects the frame, so a sheet with several frames plays in the preview.
      const std::array<double, 4> r = thumbnail_frame_rect(*t, ctx->current_time);
      qui_renderer::Renderer* renderer = &ctx->renderer;
      const qui_renderer::Texture_Id id = renderer->backend->texture_reference(renderer->ctx, t->texture).id;
      qui::push_clip_rect(ctx, box, true, {});
      qui::draw_texture(ctx, box, id, {255, 255, 255, 255}, {r[0], r[1]}, {r[2], r[3]});
      qui::pop_clip_rect(ctx);
      if (qui::button(ctx, "###delete", "delete",
                      {O::Text_Align_Center, O::No_Highlight, O::No_Frame, O::No_Ellipses, O::Hand_Cursor})
              .has(F::Submit))
        show_dialog({.title = "Clear Thumbnail",
                     .message = "Clear Thumbnail",
                     .detail = "Are you sure you want to clear the thumbnail?",
                     .icon = "popup_warning",
                     .buttons = {"Clear", "Dismiss"},
                     .callback = clear_thumbnail_callback});
      // Compares the widget drawn last, the delete button, with the hovered one. Another widget
      // drawn in between would take the tooltip over.
      if (ctx->last_id == ctx->hover_id) qui::tooltip(ctx, "Clear Thumbnail", {}, true, true);
    } else {
      // The box was already taken from the layout, so it is queued again for the button. That
      // button only centers the text: it has no fill and does not react, and the outline is drawn
      // separately.
      qui::layout_queue_rect(ctx, box);
      qui::push_color(ctx, qui::Color_Id::Widget, {0, 0, 0, 0});
      qui::button(ctx, "No Thumbnail", {}, {O::Text_Align_Center, O::No_Interact});
      qui::pop_color(ctx);
      qui::draw_rounded_rect(ctx, box, ctx->style.color(qui::Color_Id::Dimmer), {});
    }
  }
  if (t != nullptr && !project->thumbnail_committed) {
    const qui::Unit widths[] = {qui::Unit(0)};
    qui::layout_row(ctx, widths, {}, true);
    qui::text_block(ctx, "Note: The project needs to be saved to commit the current thumbnail.", qui::Font_Id::Font);
  }

  const std::vector<nodes::Node_Render*> candidates = capture_candidates(project);
  if (candidates.empty()) {
    thumbnail_label(ctx, "Capture");
    const qui::Unit widths[] = {qui::Unit(0)};
    qui::layout_row(ctx, widths, {}, true);
    qui::text_block(ctx,
                    "There are no Render nodes that can be used to capture a thumbnail. Make sure there is a Render "
                    "node with at least one mapping and Export Mode set to Flipbook.",
                    qui::Font_Id::Font);
  } else {
    const int64_t node_index = clamped_state(ctx, "#node_idx", int64_t(candidates.size()));
    nodes::Node_Render* node = candidates[size_t(node_index)];
    // Has to follow the choice of the node, as the number of rows depends on it. The index is
    // shared by all nodes: going from row 4 of one node to a node with 2 rows selects row 1.
    const int64_t row_index = clamped_state(ctx, "#row_idx", int64_t(node->rows.size()));
    std::vector<std::string> node_names, row_names;
    for (const nodes::Node_Render* n : candidates) node_names.emplace_back(node_name(n));
    for (const nodes::Node_Render_Row* r : node->rows)
      row_names.push_back(r->dst.name.empty() ? std::string("Unnamed") : r->dst.name);
    const qui::Unit widths[] = {qui::Unit(0), qui::Unit(0)};
    const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
    qui::layout_row(ctx, widths, heights, true);
    qui::layout_split_columns(ctx, 2);
    choose_from(ctx, "Render Nodes", "#node_idx", node_names, node_index);
    choose_from(ctx, "Render Rows", "#row_idx", row_names, row_index);
    qui::pop_clip_rect(ctx);
    // The label stands beside the button it names, below the choice.
    thumbnail_label(ctx, "Capture");
    if (qui::button(ctx, "Capture", {}, {O::Text_Align_Center, O::Hand_Cursor}).has(F::Submit))
      export_init_thumbnail(&export_state, node, row_index, false, ctx->current_time);
  }

  thumbnail_label(ctx, "Import File");
  if (qui::button(ctx, "Import", {}, {O::Text_Align_Center, O::Hand_Cursor}).has(F::Submit)) {
    std::string_view chosen;
    if (qio::dialog_open_file(&qio::g_ctx, "Open Thumbnail", ".", {}, {{"PNG Files", {"png"}}}, &chosen))
      import_thumbnail(ctx, project, std::string(chosen));
  }

  if (t != nullptr) {
    if (t->texture != nullptr) {
      thumbnail_label(ctx, "Columns / Rows");
      // Edited as doubles for the widgets and taken over below only when the whole number differs.
      double columns = t->columns, rows = t->rows;
      const qui::Unit widths[] = {qui::Unit(0)};
      qui::layout_row(ctx, widths, {}, true);
      qui::layout_split_columns(ctx, 2);
      qui::drag_number_format(ctx, "Columns", &columns, "columns", 1, 256, "%.0f", {O::No_Round_Corners});
      qui::drag_number_format(ctx, "Rows", &rows, "rows", 1, 256, "%.0f", {O::No_Round_Corners});
      qui::pop_clip_rect(ctx);
      // The frame count is reset to the full grid only on a real change, 4 by 3 giving 12. Doing
      // it on every frame would undo a lower count set below.
      if (int(columns) != t->columns || int(rows) != t->rows) {
        t->columns = int(columns);
        t->rows = int(rows);
        t->frame_count = t->columns * t->rows;
      }
    }
    // Counted after the edit above, so the limit of the frame count follows a new grid at once. A
    // single cell has nothing to play, and both controls are left out.
    const int cells = t->columns * t->rows;
    if (cells > 1) {
      thumbnail_label(ctx, "Frame Count");
      const qui::Unit widths[] = {qui::Unit(80), qui::Unit(0)};
      const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
      qui::layout_row(ctx, widths, heights, true);
      double count = t->frame_count;
      qui::drag_number_format(ctx, "Frame Count", &count, "frames", 1, cells, "%.0f");
      t->frame_count = int(count);
      qui::draw_text_clipped(ctx, qui::layout_next(ctx), fmt::format("(max: {})", cells),
                             ctx->style.color(qui::Color_Id::Dimmer), qui::Font_Id::Font, {});
      thumbnail_label(ctx, "Frame Rate");
      row(ctx, qui::Unit(260));
      qui::layout_next(ctx);
      qui::slider(ctx, "Frame Rate", &t->fps, "fps", 1, 60, 1, "%.0f");
    }
  }
  qui::end_panel(ctx, {O::No_Round_Corners});
}

void ui_project_settings(qui::Context* ctx) {
  quorvane_profiler::begin_block("UI: Project Settings");
  // The section list, the longest General label with its padding and the
  // 240-unit controls, and room for the panel's padding and scroll bar.
  const int32_t label_w =
      qui::text_width(ctx, AUTO_FAVORITE_LABEL, qui::Font_Id::Font) + 4 * ctx->style.size(qui::Size_Id::Padding_X);
  // At scale 1 with a label of 230 and a padding of 8, label_w is 262; 464 + 262 = 726 beats the
  // minimum of 640. Only the fixed parts go through scaled, as the label is measured in pixels
  // already.
  const int32_t width = std::max(scaled(ctx, 640), scaled(ctx, 160 + 240 + 64) + label_w);
  const qui::Rect initial{0, 0, width, scaled(ctx, 500)};
  if (!qui::begin_window(ctx, "Project Settings", initial, {O::Resizable, O::Closed, O::No_Content_Padding, O::Dialog})) {
    // The profiler block is open by now, so it has to be ended on this early return too.
    // end_window is not called when begin_window gave false.
    quorvane_profiler::end_block("UI: Project Settings");
    return;
  }
  Project* project = current_project;
  qui::draggable(ctx, "#split", false, nullptr, false, 160);
  // The order fixes the numbers used below: selected is the position in this list, so a new or
  // moved entry needs the switch changed with it.
  static constexpr qui::Section_Item items[] = {{"General", "settings_general"},
                                                {"Renderer", "settings_renderer"},
                                                {"Notes", "settings_notes"},
                                                {"Thumbnail", "settings_thumbnail"}};
  const qui::Section sections[] = {items};
  qui::Rect left = qui::layout_next(ctx);
  qui::push_layout(ctx, left, {0, 0});
  const int64_t selected = qui::section_list(ctx, sections).selected;
  qui::drop_layout(ctx);
  if (selected == 1) qui::search_box(ctx, &renderer_search_text);

  const qui::Rect right = qui::layout_next(ctx);
  const uint64_t panel_id = qui::get_id(ctx, "#panel");
  qui::begin_panel_raw(ctx, qui::get_panel_by_id(ctx, panel_id), panel_id, right, {O::No_Round_Corners});
  // Without a project the window and its list are still drawn, with an empty panel.
  if (project != nullptr) {
    switch (selected) {
      case 0: general_section(ctx, project); break;
      case 1:
      case 2:
      case 3: {
        // These three sections start by taking one cell with layout_next, so they are given a row
        // that fills the panel. The General section builds its own rows and must not get this one.
        const qui::Unit fill[] = {qui::Unit(0)};
        qui::layout_row(ctx, fill, fill, true);
        if (selected == 1) renderer_section(ctx, project);
        if (selected == 2) notes_section(ctx, project);
        if (selected == 3) ui_project_settings_thumbnail(ctx);
        break;
      }
      default: break;
    }
  }
  qui::end_panel(ctx, {O::No_Round_Corners});
  qui::end_window(ctx);
  quorvane_profiler::end_block("UI: Project Settings");
}

}  // namespace flamelux2
