// The main window's parts as recorders: a part that has a cell shows its
// name there, and every part notes its call in `stand_in_log` when a test
// asks for it.
#include "support/main_window/stand_in_parts.h"

#include <algorithm>
#include <string>

#include "flamelux2/config.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_capture_preview.h"
#include "flamelux2/ui_commands.h"
#include "flamelux2/ui_debug.h"
#include "flamelux2/ui_debug_volume_viewer.h"
#include "flamelux2/ui_export.h"
#include "flamelux2/ui_home_actions.h"
#include "flamelux2/ui_info_windows.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_menubar.h"
#include "flamelux2/ui_overlays.h"
#include "flamelux2/ui_preferences.h"
#include "flamelux2/ui_project_settings.h"
#include "flamelux2/ui_camera.h"
#include "flamelux2/ui_timeline.h"
#include "flamelux2/ui_viewport.h"
#include "flamelux2/viewport_render.h"
#include "flamelux2/renderer/types.h"
#include "qui/draw.h"
#include "qui/renderer/renderer.h"
#include "graph/node.h"
#include "qui/common.h"
#include "qui/graph/graph/graph.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/onboarding/onboarding.h"
#include "qui/shortcuts.h"

namespace flamelux2 {

// Null means no recording. The vector belongs to the test, which must clear this pointer before
// the vector is destroyed.
std::vector<std::string>* stand_in_log = nullptr;

namespace {

using flamelux_simulator::Sim_Request;
namespace qgp = qui_graph_parameters;

// The name is copied into the log, so callers may pass views of short-lived text.
void note(std::string_view name) {
  if (stand_in_log != nullptr) stand_in_log->emplace_back(name);
}

// The part's name, dimmed and centred in the next cell.
void name_in_cell(qui::Context* ctx, std::string_view name) {
  // The call is noted before anything is drawn, so the log follows the order in which the parts
  // were called.
  note(name);
  // Taking the cell moves the layout on, so the panel around a fake keeps its arrangement. A part
  // that is given no cell has to use note() alone, or it would take the next part's place.
  const qui::Rect cell = qui::layout_next(ctx);
  qui::draw_text_clipped(ctx, cell, name, ctx->style.color(qui::Color_Id::Text_Dim), qui::Font_Id::Font,
                         {qui::Widget_Opt::Text_Align_Center});
}

// The main viewport and the capture preview each have their own state, so the rectangle of one
// does not overwrite that of the other.
Viewport stand_in_viewport;
Viewport stand_in_capture_viewport;

// The image the render callback made for this viewport size, over the next
// cell: the viewport texture's lower-left part, top row up.
void viewport_image(qui::Context* ctx, std::string_view name, Viewport* viewport) {
  note(name);
  const qui::Unit fill[] = {qui::Unit(0)};  // the rest of the section
  // One column and one row, both of the fill size, make the next cell take up what is left.
  qui::layout_row(ctx, fill, fill, true);
  const qui::Rect cell = qui::layout_next(ctx);
  viewport->rect = cell;
  // The viewport and its size are published before the check for a texture below, so they are set
  // even in a frame that can only show the name. If several viewport parts run in one frame, the
  // last one called is the one left in `frame_viewport`.
  frame_viewport = viewport;
  if (current_project != nullptr) current_project->viewport_panel_size = {cell.w, cell.h};
  const renderer::Viewport_Renderer* vr = viewport_renderer;
  // With no renderer, no finished colour texture or an empty cell there is no image to draw, so
  // the part's name stands in for it.
  if (vr == nullptr || vr->overlay_color.handle == 0 || cell.w <= 0 || cell.h <= 0) {
    qui::draw_text_clipped(ctx, cell, name, ctx->style.color(qui::Color_Id::Text_Dim), qui::Font_Id::Font,
                           {qui::Widget_Opt::Text_Align_Center});
    return;
  }
  const double tw = vr->overlay_color.width, th = vr->overlay_color.height;
  qui_renderer::Renderer* r = &ctx->renderer;
  // The UI draws by its own texture ids, so the renderer's GL handle is first linked to one.
  const qui_renderer::Texture_Id id = r->backend->texture_link(r->ctx, uintptr_t(vr->overlay_color.handle)).id;
  // The first corner has the larger v because GL textures start at the bottom, which turns the
  // image upright. A cell of 800 x 600 on a 1024 x 1024 texture uses u from 0 to 0.78125 and v
  // from 0.5859375 down to 0. A cell larger than the texture stops at 1, and the image is
  // stretched to fill it.
  qui::draw_texture(ctx, cell, id, {255, 255, 255, 255}, {0, float(std::min(double(cell.h), th) / th)},
                    {float(std::min(double(cell.w), tw) / tw), 0});
}

// The end of the frame is the program's own: the stand-in only notes it.
bool windows_and_commands(qui::Context* ctx) {
  note("windows_and_commands");
  return ui_windows_and_commands(ctx);
}

// Besides showing its name, this fake answers with real parameter names: those of the node's first
// tab, asked for through its vtable. A null node or one without a vtable gives an empty list.
std::vector<std::string> parameters_node(qui::Context* ctx, Parameters_Context*, graph::Node* node) {
  name_in_cell(ctx, "parameters_node");
  std::vector<std::string> names;
  if (node == nullptr || node->vtable == nullptr) return names;
  std::vector<std::string> tabs;
  // Both vtable entries are optional. A node that reports no tabs is asked for its parameters with
  // an empty tab name.
  if (node->vtable->get_tabs) node->vtable->get_tabs(node, &tabs);
  if (node->vtable->get_parameters) node->vtable->get_parameters(node, tabs.empty() ? "" : tabs.front(), &names);
  return names;
}

bool empty_node_details(qui::Context* ctx, graph::Graph_Context* graph) {
  note("empty_node_details");
  // When the active node exists the function returns before it takes a cell, leaving the space to
  // the node's details. A null graph counts as nothing selected.
  if (graph != nullptr && graph::find_node_by_id(graph, graph->active_node_id) != nullptr) return false;
  const qui::Rect cell = qui::layout_next(ctx);
  qui::draw_text_clipped(ctx, cell, "Select a node to see its parameters", ctx->style.color(qui::Color_Id::Text_Dim),
                         qui::Font_Id::Font, {qui::Widget_Opt::Text_Align_Center});
  // True tells the caller that the placeholder has filled the cell.
  return true;
}

// A widget that shows its name in its cell and reports nothing done.
qui::Widget_Result named_widget(qui::Context* ctx, std::string_view name) {
  name_in_cell(ctx, name);
  return {};
}

}  // namespace

// Maps each part of the main window to a fake or to the program's own function. A test can copy
// the table and replace the entries it wants to exercise. Log entries need not match the field
// names: `preferences` is noted as "ui_preferences" and `export_preview` as "ui_export".
const Main_Window_Parts& stand_in_main_window_parts() {
  // The table is built on the first call and lives until the program ends, so the returned
  // reference stays valid. Designated initialisers must follow the order in which the struct
  // declares its fields. Entries that name a program function directly, such as `debug_panel`, add
  // nothing to `stand_in_log` here.
  static const Main_Window_Parts parts{
      .menu_bar = [](qui::Context* ctx) { name_in_cell(ctx, "menu_bar"); },
      .debug_panel = ui_debug,
      // With nothing to offer yet, the home screen steps aside for the
      // project after one frame.
      .home_screen =
          [](qui::Context* ctx) {
            // The name is noted before the flag is cleared, so the log still shows that the home
            // screen ran.
            name_in_cell(ctx, "home_screen");
            show_home_screen = false;
          },
      .home_screen_release = [](qui::Context*) { note("home_screen_release"); },
      .onboarding_panel = [](qui::Context* ctx) { name_in_cell(ctx, "onboarding_panel"); },
      .tutorial_gate = [](qui::Context*) { note("tutorial_gate"); },
      .tutorial_runner = [](qui::Context*) { note("tutorial_runner"); },
      .screen_shake = [](qui::Context*) { note("screen_shake"); },
      .software_cursor = [](qui::Context*) { note("software_cursor"); },
      .input_feedback = [](qui::Context*) { note("input_feedback"); },
      .preferences = [](qui::Context*) { note("ui_preferences"); },
      .project_settings = [](qui::Context*) { note("ui_project_settings"); },
      .windows_and_commands = windows_and_commands,
      .graph = [](qui::Context* ctx, graph::Graph_Context* g, qui_graph_graph::Graph_Options* options,
                  std::string* search, bool search_active) {
        // The real graph widget runs here without a note. A null `search` becomes an empty view.
        qui_graph_graph::graph(ctx, g, options, search ? std::string_view(*search) : std::string_view(),
                               search_active);
      },
      .timeline = [](qui::Context* ctx) { name_in_cell(ctx, "ui_timeline"); },
      .viewport = [](qui::Context* ctx, qui::Rect) { viewport_image(ctx, "ui_viewport", &stand_in_viewport); },
      .viewport_menus = [](qui::Context* ctx) { name_in_cell(ctx, "ui_viewport_menus"); },
      .viewport_interaction = [](qui::Context* ctx) { viewport_image(ctx, "ui_viewport_interaction", &stand_in_viewport); },
      .capture_preview =
          [](qui::Context* ctx, qui::Rect) {
            // The rectangle argument is ignored: the image goes into the next layout cell, and
            // that cell becomes the viewport's rectangle.
            viewport_image(ctx, "ui_capture_preview", &stand_in_capture_viewport);
          },
      .export_preview = [](qui::Context* ctx, qui::Rect, Export_Preview_State*) { name_in_cell(ctx, "ui_export"); },
      .volume_viewer = ui_debug_volume_viewer,
      .release_export_preview = [](qui::Context*, Export_Preview_State*) { note("release_export_preview"); },
      .parameters_node = parameters_node,
      .parameters_multiedit = [](qui::Context* ctx, Parameters_Context*,
                                 std::span<graph::Node* const>) { name_in_cell(ctx, "parameters_multiedit"); },
      .empty_node_details = empty_node_details,
      .parameters_list = [](qui::Context* ctx, Parameters_Context*, std::string_view title, std::string_view,
                            std::span<const Parameter_List_Entry>, std::string_view, std::string_view) {
        // The log gets the list's title, not "parameters_list", so a test can tell several lists
        // apart. Header buttons, parameter labels and empty-state messages are likewise noted by
        // their text.
        name_in_cell(ctx, title);
        return false;
      },
      .empty_state_message = [](qui::Context* ctx, std::string_view, std::string_view text) {
        // The message itself is what appears in the cell and in the log.
        name_in_cell(ctx, text);
      },
      .no_search_results = [](qui::Context* ctx) { name_in_cell(ctx, "no_search_results"); },
      .node_header = [](qui::Context* ctx, Parameters_Context*, graph::Node*,
                        std::string_view) { name_in_cell(ctx, "node_header"); },
      .header_button = [](qui::Context* ctx, std::string_view label, std::string_view,
                          qui::Widget_Opts) { return named_widget(ctx, label); },
      .param_row = [](qui::Context* ctx, Parameters_Context*, graph::Node*, int64_t, std::span<const qui::Text_Range>,
                      qui::Widget_Opts) { name_in_cell(ctx, "param_row"); },
      .node_entry_button = [](qui::Context* ctx, Parameters_Context*,
                              graph::Node*) { name_in_cell(ctx, "node_entry_button"); },
      .param_row_cycler_and_label = [](qui::Context* ctx, Parameters_Context*, graph::Node*, int64_t,
                                       std::span<const qui::Text_Range>, int32_t,
                                       qui::Widget_Opts) { name_in_cell(ctx, "param_row_cycler_and_label"); },
      .param_label = [](qui::Context* ctx, std::string_view name) { name_in_cell(ctx, name); },
      .random_range_slider = [](qui::Context* ctx, graph::Node*, int64_t,
                                int64_t) { return named_widget(ctx, "random_range_slider"); },
      .param_value_widget = [](qui::Context* ctx, graph::Node*, int64_t,
                               int64_t) { return named_widget(ctx, "param_value_widget"); },
      .param_reset_random_buttons = [](qui::Context* ctx, graph::Node*, int64_t,
                                       int64_t) { return named_widget(ctx, "param_reset_random_buttons"); },
      .load_camera_node_backplate = flamelux2::load_camera_node_backplate,
  };
  return parts;
}

}  // namespace flamelux2
