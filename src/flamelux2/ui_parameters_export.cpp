/*
 * Draws the parameter rows by which render, VDB and particle export nodes choose where and what to
 * write, and starts their export. ui_parameters_export_tag picks a row by node kind and tag; the
 * path and export rows then reach the node's strings through export_fields and edit them in place.
 * The example name beside the path comes from get_export_filename and is checked with the
 * variables of current_project. A press on the export button goes through export_node_now, which
 * calls the export hook at once or at the end of the frame. The capture type menu changes no node
 * and returns its choice.
 */
#include "flamelux2/ui_parameters_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/file_names.h"
#include "flamelux2/nodes/node_enums.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/project.h"
#include "flamelux2/recent.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_histogram.h"
#include "flamelux2/ui_parameters_render_node.h"
#include "graph/names.h"
#include "graph/node.h"
#include "qio/desktop.h"
#include "qio/dialog.h"
#include "qui/common.h"
#include "qui/context.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/palette/palette.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

namespace {

namespace qgp = qui_graph_parameters;
using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;
using qui::Color_Id;
using qui::Size_Id;
using qui::Unit;

// std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. NaN and infinities
// become 0, because count_of casts the result to an integer, which is undefined for NaN.
double round_half_away(double v) { return std::isfinite(v) ? std::round(v) : 0.0; }

// Counts stored as reals, as whole numbers kept to a sane range.
int64_t count_of(double v) { return int64_t(std::clamp(round_half_away(v), -1.0e6, 1.0e6)); }

// Borrowed pointers to the node's own strings, valid while the node lives. Null pointers mark a
// node that is none of the three export kinds, and callers test for them before they use the rest.
struct Export_Fields {
  std::string* directory = nullptr;
  std::string* filename = nullptr;
  config::Last_Directory_Type kind = config::Last_Directory_Type::Export_Image;
  std::string_view extension;
};

Export_Fields export_fields(graph::Node* node) {
  if (auto* r = graph::node_if<nodes::Node_Render>(node))
    return {&r->directory, &r->filename, config::Last_Directory_Type::Export_Image, {}};
  if (auto* v = graph::node_if<nodes::Node_Export_VDB>(node))
    return {&v->directory, &v->filename, config::Last_Directory_Type::Export_Vdb, "vdb"};
  if (auto* p = graph::node_if<nodes::Node_Export_Particles>(node))
    return {&p->directory, &p->filename, config::Last_Directory_Type::Export_Particles, "abc"};
  return {};
}

// The directory part of a path, up to its last "/", lexically cleaned.
std::string folder_of(std::string_view path) {
  if (path.find('/') == std::string_view::npos) return ".";
  return directory_part(path);
}

// The EXR kind counts for EXR files alone: a node set to PNG is not multi-layer even if its
// exr_type still says so.
bool is_multi_layer(nodes::Exported_Image_File_Type type, nodes::EXR_Type exr) {
  return type == nodes::Exported_Image_File_Type::Exr && exr != nodes::EXR_Type::Single_Layer;
}

// The panel also uses this to tell an untouched name from a typed one, by comparing the current
// name with the default of the previous settings. A multi-layer file drops $(safename), a variable
// that export_path_variables also withholds for it.
std::string_view default_filename_for(nodes::Exported_Image_File_Type type, nodes::EXR_Type exr) {
  return is_multi_layer(type, exr) ? "$(project)" : "$(project)_$(safename)";
}

// A drop-down over a few names, under an id scope of its own; true when the
// choice changed.
bool small_dropdown(qui::Context* ctx, std::string_view scope, int* selected, std::span<const std::string_view> items,
                    qui::Widget_Opts opts) {
  qui::push_id_raw(ctx, scope);
  const std::string_view shown = *selected >= 0 && size_t(*selected) < items.size() ? items[size_t(*selected)] : "";
  if (qui::dropdown_button(ctx, shown, {}, true, opts).has(F::Submit)) qui::toggle_popup(ctx, "#dropdown");
  const bool changed = qui::dropdown_popup(ctx, selected, items).has(F::Change);
  qui::pop_id(ctx);
  return changed;
}

void histogram_row(qui::Context* ctx, std::string_view label, int quantity, const graph::Min_Max_Float& range) {
  qgp::param_label_row(ctx, label);
  ui_histogram(ctx, quantity, range.min, range.max);
}

}  // namespace

// ---------------------------------------------------------------- routing

void ui_parameters_export_tag(qui::Context* ctx, qgp::Parameters_Context*, graph::Node* node, std::string_view tag) {
  // A render node returns before the nested layout below: its rows lay themselves out in the
  // caller's layout, and an unknown tag draws nothing and takes no cell.
  if (auto* render = graph::node_if<nodes::Node_Render>(node)) {
    if (tag == "#capture_types")
      ui_parameters_export_image_capture_types(ctx, render);
    else if (tag == "#flipbook_col_row")
      ui_parameters_flipbook_grid(ctx, render);
    else if (tag == "#filepath")
      ui_parameters_export_filepath(ctx, node);
    else if (tag == "#export_now")
      ui_parameters_export_now(ctx, node);
    return;
  }
  // The other two kinds always use up one cell of the caller's layout.
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  if (tag == "#filepath") {
    ui_parameters_export_filepath(ctx, node);
  } else if (tag == "#export_now") {
    ui_parameters_export_now(ctx, node);
  } else if (auto* vdb = graph::node_if<nodes::Node_Export_VDB>(node)) {
    if (tag == "#density_histogram")
      histogram_row(ctx, "Density Histogram", 0, vdb->density_range);
    else if (tag == "#temperature_histogram")
      histogram_row(ctx, "Temperature Histogram", 1, vdb->temperature_range);
    else if (tag == "#fuel_histogram")
      histogram_row(ctx, "Fuel Histogram", 2, vdb->fuel_range);
    else if (tag == "#flames_histogram")
      histogram_row(ctx, "Flames Histogram", 3, vdb->flames_range);
  }
  qui::pop_layout(ctx);
}

// ---------------------------------------------------------------- file path

std::string_view template_shown_text(std::string_view label) {
  // Cuts the id suffix off a label. The search from the right finds the last "##", and a third "#"
  // right before it belongs to the separator too: "####a" has its last "##" at 2 and a "#" at 1,
  // so "#" remains, while "Name##x" gives "Name".
  const size_t at = label.rfind("##");
  if (at == std::string_view::npos) return label;
  if (at > 0 && label[at - 1] == '#') return label.substr(0, at - 1);
  return label.substr(0, at);
}

std::vector<Path_Template> export_path_variables(graph::Node* node) {
  const nodes::Filename_Variables vars = get_global_and_user_variables(current_project);
  auto value = [&](const char* token) {
    const auto it = vars.find(token);
    return it != vars.end() ? it->second : std::string();
  };
  std::vector<Path_Template> out;
  out.push_back({"$(project)", "$(project)", value("$(project)")});
  out.push_back({"$(projectdir)", "$(projectdir)", value("$(projectdir)")});
  out.push_back({"$(date)", "$(date)", get_current_date_string()});
  if (auto* r = graph::node_if<nodes::Node_Render>(node)) {
    // The per-row names are left out for a multi-layer file. Otherwise the first row serves as the
    // example, and without one the display name of Render_All does.
    if (!is_multi_layer(r->file_type, r->exr_type)) {
      const std::string name =
          r->rows.empty() || r->rows.front() == nullptr
              ? std::string(nodes::capture_type_display_name(flamelux_simulator::Capture_Type::Render_All))
              : r->rows.front()->dst.name;
      out.push_back({"$(name)", "$(name)", fmt::format("eg. {}", name)});
      out.push_back({"$(safename)", "$(safename)", fmt::format("eg. {}", graph::safe_name(name))});
    }
    if (r->export_mode == nodes::Export_Image_Mode::Flipbook)
      out.push_back({"$(colrow)", "$(colrow)",
                     fmt::format("{}x{}", count_of(r->sizes.flipbook_col_row[0].value),
                                 count_of(r->sizes.flipbook_col_row[1].value))});
  }
  return out;
}

// A render node offers them in Sequence mode only, the VDB and particle nodes in every case, and
// other nodes not at all.
bool export_offers_frame_placeholders(graph::Node* node) {
  if (auto* r = graph::node_if<nodes::Node_Render>(node)) return r->export_mode == nodes::Export_Image_Mode::Sequence;
  return graph::node_if<nodes::Node_Export_VDB>(node) != nullptr ||
         graph::node_if<nodes::Node_Export_Particles>(node) != nullptr;
}

std::span<const Path_Template> frame_placeholder_templates() {
  // Each label is the run of "#" to show plus "###" and a letter, so every item has an id of its
  // own and template_shown_text gives back the inserted text: "#######d" shows "####". The array
  // is static because the returned span points at it.
  static const std::array<Path_Template, 4> placeholders{{
      {"####a", "#", "1, 2, 3"},
      {"#####b", "##", "01, 02, 03"},
      {"######c", "###", "001, 002, 003"},
      {"#######d", "####", "0001, 0002, 0003"},
  }};
  return placeholders;
}

std::string_view render_default_filename(nodes::Node_Render* node) {
  return default_filename_for(node->file_type, node->exr_type);
}

// Returns the bare file name, or an empty string when there is no filename to work from or a
// render node has no rows; valid is true in those cases. Pass null for valid to skip the check.
std::string export_example_name(graph::Node* node, bool* valid) {
  if (valid != nullptr) *valid = true;
  const Export_Fields f = export_fields(node);
  if (f.filename == nullptr || f.filename->empty()) return {};
  if (auto* r = graph::node_if<nodes::Node_Render>(node); r != nullptr && r->rows.empty()) return {};
  // The name of the first file the export writes, so that what the panel
  // shows is what the artist then finds on disk.
  const int64_t frame = first_file_frame(node);
  const std::string path = get_export_filename(node, frame, 0);
  if (valid != nullptr) {
    const nodes::Filename_Variables vars = get_global_and_user_variables(current_project);
    if (auto* r = graph::node_if<nodes::Node_Render>(node))
      *valid = nodes::node_render_filename_is_valid(node, std::string_view(r->rows.front()->dst.name), frame, vars);
    else
      *valid = nodes::export_node_path_is_valid(node, *f.directory, *f.filename, f.extension, frame, vars);
  }
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void templates_dropdown(qui::Context* ctx, std::string* text, std::string_view hint,
                        std::span<const Path_Template> templates) {
  // The id comes from the string's address, so each edited field has its own box and popup. It
  // changes if the string moves to another object.
  const uint64_t id = qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(text)));
  qui::push_id_value(ctx, id);
  // Copied before the textbox runs, because a press on a menu item takes the focus from the box
  // and may change this state. The copy is what a chosen template is inserted into.
  const qui::Text_Edit_State saved = ctx->text_edit_state;
  const qui::Rect cell = qui::layout_next(ctx);
  qui::textbox_raw(ctx, id, cell, text, hint, {O::Update_On_Change});
  ctx->last_rect = cell;
  // The last active id is accepted too: in the frame a menu item takes the focus the popup must
  // still be drawn, or the press would not reach the insertion below.
  if (ctx->last_id == ctx->active_id || ctx->last_id == ctx->last_active_id) {
    if (qui::Window* w = qui::get_window(ctx, "#templates", {}); w != nullptr && !w->open) {
      // Opened in front: the press that focused the box raised its window.
      w->open = true;
      w->z_index = ++ctx->top_z_index;
    }
    if (qui::begin_attached_popup(ctx, "#templates")) {
      qui::push_size(ctx, Size_Id::Spacing_Y, Unit(0));
      for (const Path_Template& t : templates) {
        const qui::Widget_Result r = qui::menu_item(ctx, t.label, t.hint, {}, {O::No_Round_Corners, O::Hand_Cursor});
        if (!r.has(F::Active_In)) continue;
        // The box keeps the focus, with the caret and selection it had.
        ctx->active_id = id;
        ctx->updated_active = true;
        ctx->text_edit_state = saved;
        qui::Text_Edit_State& s = ctx->text_edit_state;
        if (!t.text.empty()) {
          // The selection may run backwards, hence min and max. With "abcd" selected from 3 to 1,
          // inserting "$(date)" first removes "bc" and then gives "a$(date)d" with the caret at 1
          // + 7 = 8.
          const int64_t lo = std::min(s.selection[0], s.selection[1]);
          const int64_t hi = std::max(s.selection[0], s.selection[1]);
          if (lo != hi) {
            qui::text_edit_remove(&s, lo, hi);
            s.selection = {lo, lo};
          }
          const int64_t at = std::clamp<int64_t>(s.selection[0], 0, int64_t(s.text.size()));
          if (qui::text_edit_insert(&s, at, t.text)) {
            const int64_t after = at + int64_t(t.text.size());
            s.selection = {after, after};
          }
          // Needed even if the insertion was refused: the selected text may be gone from the edit
          // state, and the node's string has to match it.
          qui::replace_string(text, s.text);
        }
      }
      qui::pop_size(ctx);
      qui::end_popup(ctx, true);
    }
  }
  qui::pop_id(ctx);
}

// Draws the directory row, the filename row and, for a render node writing EXR, the EXR Type row.
// The rows edit the node directly, so the example is worked out after the name and file type have
// been handled and shows this frame's choice.
void ui_parameters_export_filepath(qui::Context* ctx, graph::Node* node) {
  const Export_Fields f = export_fields(node);
  if (f.directory == nullptr) return;
  auto* render = graph::node_if<nodes::Node_Render>(node);
  std::vector<Path_Template> templates = export_path_variables(node);
  const qui::Style& st = ctx->style;

  // Directory row.
  {
    const Unit widths[] = {Unit(14), Unit(184), Unit(4), Unit(418)};
    qui::layout_row(ctx, widths, {}, true);
    qui::layout_next(ctx);
    const qui::Rect a = qui::layout_next(ctx);
    const qui::Rect b = qui::layout_next(ctx);
    qui::layout_queue_rect(ctx, {a.x, a.y, b.x + b.w - a.x, a.h});
    qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
    const Unit inner[] = {Unit(0), Unit(24)};
    qui::layout_row(ctx, inner, {}, true);
    qui::label_with_divider(ctx, "Directory");
    if (qui::button(ctx, "##open_directory", "open_finder", {O::No_Frame, O::Hand_Cursor}).has(F::Submit)) {
      const std::string& remembered = config::preferences.last_directories[size_t(f.kind)];
      const std::string start = !f.directory->empty() ? *f.directory : !remembered.empty() ? remembered : "exe://";
      std::string_view chosen;
      if (qio::dialog_open_folder(&qio::g_ctx, start, &chosen) && !chosen.empty()) {
        *f.directory = std::string(chosen);
        set_last_directory(f.kind, *f.directory);
      }
    }
    qui::pop_layout(ctx);
    const Unit rest[] = {Unit(400), Unit(64)};
    qui::layout_row(ctx, rest, {}, false);
    templates_dropdown(ctx, f.directory, "Directory", templates);
    qui::layout_next(ctx);
  }

  // Added only after the directory row has been drawn, so the frame placeholders are offered for
  // the filename but not for the directory.
  if (export_offers_frame_placeholders(node))
    for (const Path_Template& t : frame_placeholder_templates()) templates.push_back(t);

  const Unit row_widths[] = {Unit(14), Unit(184), Unit(4), Unit(240), Unit(64), Unit(Size_Id::Height), Unit(120)};
  // Starts a row and uses up its first three columns for the right-aligned label. The caller's
  // next cell is the 240-wide one.
  auto side_label = [&](std::string_view text) {
    qui::layout_row(ctx, row_widths, {}, true);
    qui::layout_next(ctx);
    const qui::Rect a = qui::layout_next(ctx);
    const qui::Rect b = qui::layout_next(ctx);
    qui::draw_text_clipped(ctx, {a.x, a.y, b.x + b.w - a.x, a.h}, text, st.colors[size_t(Color_Id::Text_Dim)],
                           qui::Font_Id::Font, {O::Text_Align_Right});
  };

  // Filename row.
  side_label("Filename");
  templates_dropdown(ctx, f.filename, "Filename", templates);
  if (render != nullptr) {
    static constexpr std::array<std::string_view, 3> types{".png", ".tga", ".exr"};
    const nodes::Exported_Image_File_Type before = render->file_type;
    int selected = int(render->file_type);
    if (small_dropdown(ctx, "#file_type", &selected, types, {O::Hand_Cursor}) && selected >= 0 && selected < 3) {
      render->file_type = nodes::Exported_Image_File_Type(selected);
      // Only an untouched default follows the type. With exr_type at Multi Layer, going from .png
      // to .exr turns "$(project)_$(safename)" into "$(project)"; a typed name stays. The
      // comparison needs the old type, while the new one must already be on the node, where
      // render_default_filename reads it.
      if (*f.filename == default_filename_for(before, render->exr_type))
        *f.filename = std::string(render_default_filename(render));
    }
  } else {
    const Unit rest[] = {Unit(Size_Id::Height), Unit(120)};
    qui::layout_row(ctx, rest, {}, false);
  }
  bool valid = true;
  const std::string example = export_example_name(node, &valid);
  if (!example.empty()) {
    const qui::Rect icon_cell = qui::layout_next(ctx);
    qui::draw_widget_icon(ctx, uint64_t(-1), icon_cell, "info", {});
    ctx->last_rect = icon_cell;
    if (qui::is_mouse_over(ctx, icon_cell)) qui::tooltip(ctx, "Example of resultant export filename", {}, true, false);
    const qui::Rect text_cell = qui::layout_next(ctx);
    const qui::Rect clip = ctx->clip_stack.empty() ? text_cell : ctx->clip_stack.back();
    // The example may run past its 120-wide cell, up to the clip's right edge. This is worked out
    // before the padding is pushed to 0, since st refers to the live style.
    const int32_t right = clip.x + clip.w - st.sizes[size_t(Size_Id::Padding_X)];
    qui::push_size(ctx, Size_Id::Padding_X, Unit(0));
    // A name that would leave its directory is written nowhere: it shows as
    // an error.
    qui::draw_text_clipped(ctx, {text_cell.x, text_cell.y, std::max(0, right - text_cell.x), text_cell.h}, example,
                           st.colors[size_t(valid ? Color_Id::Text_Dim : Color_Id::Error)], qui::Font_Id::Font, {});
    qui::pop_size(ctx);
  }

  // EXR Type row.
  if (render != nullptr && render->file_type == nodes::Exported_Image_File_Type::Exr) {
    side_label("EXR Type");
    static constexpr std::array<std::string_view, 3> exr{"Single Layer", "Multi Layer", "Multi Part"};
    const nodes::EXR_Type before = render->exr_type;
    int selected = int(render->exr_type);
    if (small_dropdown(ctx, "#exr_type", &selected, exr, {O::Hand_Cursor}) && selected >= 0 && selected < 3) {
      render->exr_type = nodes::EXR_Type(selected);
      if (*f.filename == default_filename_for(render->file_type, before))
        *f.filename = std::string(render_default_filename(render));
    }
  }
}

// ---------------------------------------------------------------- Export to file

std::string export_open_folder_path(graph::Node* node) {
  const std::string path = get_export_filename(node, 0, 0);
  if (!path.empty()) return folder_of(path);
  // Without a path (a Render node without rows) the node's own folder is
  // still the one the user means.
  const Export_Fields f = export_fields(node);
  if (f.directory == nullptr) return ".";
  return std::string(nodes::lookup_filename_token(*f.directory, get_global_and_user_variables(current_project), 1));
}

namespace {

// Exports one node through the hook, and does nothing while no hook is set. The span covers a
// local array, so it is valid only during the call.
void start_node_export(graph::Node* node, double now) {
  if (cmdline_export_hooks.export_init == nullptr) return;
  graph::Node* only[] = {node};
  cmdline_export_hooks.export_init(&export_state, std::span<graph::Node* const>(only), false, true, now);
}

}  // namespace

// Starts at once in an ordinary frame. In a nested one the start is put off to the frame's end,
// and current_time is then read at that moment, not at the press.
void export_node_now(qui::Context* ctx, graph::Node* node) {
  if (!ctx->nested_frame) {
    start_node_export(node, ctx->current_time);
    return;
  }
  // A frame nested in the render step must not start an export under the
  // step: the export waits for the first frame after it, and finds its node
  // again by id (node ids are random, so no other project's node has it); a
  // node deleted or undone away meanwhile exports nothing.
  qui::defer_to_frame_end(ctx, [ctx, id = node->id] {
    if (current_project == nullptr) return;
    if (graph::Node* found = graph::find_node_by_id(current_project->graph, id); found != nullptr)
      start_node_export(found, ctx->current_time);
  });
}

void ui_parameters_export_now(qui::Context* ctx, graph::Node* node) {
  const Export_Fields f = export_fields(node);
  if (f.directory == nullptr) return;
  qgp::param_label_row(ctx, "Export to file");
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  const Unit widths[] = {Unit(144), Unit(90), Unit(24)};
  qui::layout_row(ctx, widths, {}, true);

  qui::Widget_Opts export_opts{O::Text_Align_Center, O::Hand_Cursor};
  // Export needs both directory and filename, Open Folder just the directory. The option is
  // checked again along with Submit, so a disabled button cannot trigger its action.
  if (f.directory->empty() || f.filename->empty()) export_opts.add(O::No_Interact);
  qui::push_font(ctx, qui::Font_Id::Font, ctx->style.fonts[size_t(qui::Font_Id::Font_Bold)]);
  qui::push_color(ctx, Color_Id::Widget, ctx->style.colors[size_t(Color_Id::Accent)]);
  const bool export_now =
      qui::button(ctx, "Export Now", {}, export_opts).has(F::Submit) && !export_opts.has(O::No_Interact);
  qui::pop_color(ctx);
  qui::pop_font(ctx);

  qui::Widget_Opts folder_opts{O::Text_Align_Center, O::Hand_Cursor};
  if (f.directory->empty()) folder_opts.add(O::No_Interact);
  qui::push_color(ctx, Color_Id::Widget, {0, 0, 0, 0});
  const bool open_folder =
      qui::button(ctx, "Open Folder", {}, folder_opts).has(F::Submit) && !folder_opts.has(O::No_Interact);
  qui::draw_rounded_rect(ctx, ctx->last_rect, ctx->style.colors[size_t(Color_Id::Dimmer)], folder_opts);
  qui::pop_color(ctx);
  if (open_folder) qio::open_in_desktop(&qio::g_ctx, export_open_folder_path(node));
  qui::layout_next(ctx);
  qui::pop_layout(ctx);

  // Held back until the layout is popped, so the panel's own layout, font and colour pushes are
  // undone if the export starts at once.
  if (export_now) export_node_now(ctx, node);
}

// ---------------------------------------------------------------- flipbook grid

std::pair<int32_t, int32_t> flipbook_grid_size(double sheet_w, double sheet_h) {
  // Fits the sheet's shape into a 300-unit box with its longer side at 300: 4096 by 2048 gives 300
  // by 150, and 1000 by 4000 gives 75 by 300. The clamp keeps the short side at 30 or more. A zero
  // width under a positive height gives infinity and so 30 by 300, and 0 by 0 gives NaN, which is
  // not equal to itself and counts as square.
  double aspect = sheet_h / sheet_w;
  if (!(aspect == aspect)) aspect = 1;
  aspect = std::clamp(aspect, 0.1, 10.0);
  if (aspect <= 1) return {300, int32_t(300 * aspect)};
  return {int32_t(300 / aspect), 300};
}

void ui_parameters_flipbook_grid(qui::Context* ctx, nodes::Node_Render* node) {
  qui::Style& st = ctx->style;
  qgp::param_row_value_cell(ctx);
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  const auto [gw, gh] = flipbook_grid_size(node->sizes.flipbook_size.w.value, node->sizes.flipbook_size.h.value);
  const Unit widths[] = {Unit(gw)};
  const Unit heights[] = {Unit(gh)};
  qui::layout_row(ctx, widths, heights, false);
  const qui::Rect G = qui::layout_next(ctx);
  const int64_t columns = count_of(node->sizes.flipbook_col_row[0].value);
  const int64_t rows = count_of(node->sizes.flipbook_col_row[1].value);
  const int64_t frames = count_of(node->unbounded_num_frames.value);

  const uint64_t grid_id = qui::get_id(ctx, "col_row_cells");
  ctx->last_id = grid_id;
  qui::update_widget_interaction(ctx, grid_id, G, {});
  qui::push_clip_rect(ctx, G, true, {});
  const int32_t divider = st.sizes[size_t(Size_Id::Divider)];
  auto alpha_scaled = [&](Color_Id id, double f) {
    qui::Color c = st.colors[size_t(id)];
    c.a = uint8_t(double(c.a) * f);
    return c;
  };
  // Cells past a few thousand cannot be told apart on a 300-unit grid.
  if (columns > 0 && rows > 0 && columns * rows <= 65536) {
    const double cw = double(G.w) / double(columns), ch = double(G.h) / double(rows);
    for (int64_t r = 0; r < rows; ++r) {
      for (int64_t c = 0; c < columns; ++c) {
        // Both edges are cut from the exact position, so rounding does not add up: 300 over 7
        // columns starts cells at 0, 42, 85 and 128. Each cell gives up a divider's width at its
        // right and bottom, save the last column and row, which are stretched to the grid's edge
        // below.
        const int32_t x0 = int32_t(cw * double(c)), y0 = int32_t(ch * double(r));
        qui::Rect cell{G.x + x0, G.y + y0, int32_t(cw * double(c + 1)) - x0 - divider,
                       int32_t(ch * double(r + 1)) - y0 - divider};
        if (c == columns - 1) cell.w = G.x + G.w - cell.x;
        if (r == rows - 1) cell.h = G.y + G.h - cell.y;
        const int64_t i = c + columns * r;
        const bool over = qui::is_mouse_over(ctx, cell);
        // A left press sets the frame count so that the cell under the mouse is the last one
        // filled. With 8 columns, column 2 of row 1 is i = 2 + 8 * 1 = 10 and gives 11 frames.
        // frames was read before the loop, so the fill follows on the next call.
        if (ctx->active_id == grid_id && over && ctx->io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left})
          node->unbounded_num_frames.value = double(i + 1);
        if (over) {
          ctx->last_rect = cell;
          qui::tooltip(ctx, fmt::format("Frame: {}", i), {}, true, false);
        }
        qui::Color fill = i < frames ? alpha_scaled(Color_Id::Success, 0.2) : alpha_scaled(Color_Id::Dimmer, 0.3);
        // Marks the last cell when there are more frames than cells: on a 4 by 4 sheet its i + 1
        // is 16, so 17 frames or more show it.
        if (c == columns - 1 && r == rows - 1 && i + 1 < frames) fill = alpha_scaled(Color_Id::Attention, 0.2);
        qui::draw_rect(ctx, cell, fill);
        if (over) qui::draw_rect(ctx, cell, st.colors[size_t(Color_Id::Widget_Highlight)]);
      }
    }
  }
  qui::pop_clip_rect(ctx);

  // Column buttons right of the grid, as tall as it.
  const int32_t H = st.sizes[size_t(Size_Id::Height)];
  qui::layout_queue_rect(ctx, {G.x + G.w + st.sizes[size_t(Size_Id::Spacing_X)], G.y, H, G.h});
  // Removing is offered from two columns up, so these buttons do not bring the count below 1 that
  // way. Both write to the node from the count read at the start of the call. The rows below
  // follow the same rule.
  if (columns > 1) {
    qui::layout_split_rows(ctx, 2);
    const qui::Widget_Opts opts{O::Text_Align_Center, O::No_Round_Corners, O::Hand_Cursor};
    if (qui::button(ctx, "##add_column", "add_button", opts).has(F::Submit))
      node->sizes.flipbook_col_row[0].value = double(columns + 1);
    qui::tooltip(ctx, "Add Column", {}, false, false);
    if (qui::button(ctx, "##remove_column", "subtract", opts).has(F::Submit))
      node->sizes.flipbook_col_row[0].value = double(columns - 1);
    qui::tooltip(ctx, "Remove Column", {}, false, false);
    qui::pop_clip_rect(ctx);
  } else {
    if (qui::button(ctx, "##add_column", "add_button", {O::Text_Align_Center, O::Hand_Cursor}).has(F::Submit))
      node->sizes.flipbook_col_row[0].value = double(columns + 1);
    qui::tooltip(ctx, "Add Column", {}, false, false);
  }

  // Row buttons under the grid, as wide as it.
  const Unit row_w[] = {Unit(-G.w)};
  const Unit row_h[] = {Unit(Size_Id::Height)};
  qui::layout_row(ctx, row_w, row_h, true);
  if (rows > 1) {
    qui::layout_split_columns(ctx, 2);
    const qui::Widget_Opts opts{O::Text_Align_Center, O::No_Round_Corners, O::Hand_Cursor};
    if (qui::button(ctx, "##remove_row", "subtract", opts).has(F::Submit))
      node->sizes.flipbook_col_row[1].value = double(rows - 1);
    qui::tooltip(ctx, "Remove Row", {}, false, false);
    if (qui::button(ctx, "##add_row", "add_button", opts).has(F::Submit))
      node->sizes.flipbook_col_row[1].value = double(rows + 1);
    qui::tooltip(ctx, "Add Row", {}, false, false);
    qui::pop_clip_rect(ctx);
  } else {
    if (qui::button(ctx, "##add_row", "add_button", {O::Text_Align_Center, O::Hand_Cursor}).has(F::Submit))
      node->sizes.flipbook_col_row[1].value = double(rows + 1);
    qui::tooltip(ctx, "Add Row", {}, false, false);
  }
  qui::pop_layout(ctx);
}

// ---------------------------------------------------------------- capture types

std::span<const qui_palette::Palette_Item> capture_type_items() {
  // Each item's data is its capture type, as an int of this constant table.
  static constexpr auto TYPES = [] {
    // Items need a pointer to their data, so the values are stored in a static table whose
    // addresses last for the whole run; entry i holds i.
    std::array<int, nodes::CAPTURE_TYPE_COUNT> t{};
    for (int i = 0; i < nodes::CAPTURE_TYPE_COUNT; ++i) t[size_t(i)] = i;
    return t;
  }();
  // Built on the first call. Each item's data points into TYPES, from which
  // capture_type_dropdown_menu reads the type back.
  static const auto ITEMS = [] {
    std::array<qui_palette::Palette_Item, nodes::CAPTURE_TYPE_COUNT> items{};
    for (size_t i = 0; i < items.size(); ++i)
      items[i] = {nodes::capture_type_display_name(flamelux_simulator::Capture_Type(TYPES[i])), {}, &TYPES[i]};
    return items;
  }();
  return ITEMS;
}

// Draws the "#add_capture_menu" popup if it is open and reports the type chosen in this call. With
// a closed popup or no choice the result is returned as it was default-constructed.
Capture_Menu_Result capture_type_dropdown_menu(qui::Context* ctx) {
  Capture_Menu_Result result;
  if (!qui::begin_attached_popup(ctx, "#add_capture_menu")) return result;
  const Unit w[] = {Unit(180)};
  const Unit h[] = {Unit(400)};
  qui::layout_row(ctx, w, h, true);
  // Every opening of the popup starts with an empty search.
  const qui_palette::Searchable_List_Result chosen =
      qui_palette::searchable_list_window_body(ctx, "#capture_types", capture_type_items(), true, nullptr);
  if (chosen.chosen && chosen.item.data != nullptr) {
    result.chosen = true;
    result.type = flamelux_simulator::Capture_Type(*static_cast<const int*>(chosen.item.data));
  }
  qui::end_popup(ctx, true);
  return result;
}

}  // namespace flamelux2
