#pragma once
// The main window, drawn once a frame: the root window over the whole OS
// window, the menu strip, the home screen or the four panel sections in
// their docking tree with the status bar, the debug and guided-tour panels,
// the overlays, then the floating windows and the windows and commands that
// follow them. Main thread only.
//
// The parts other panels own (menu bar, timeline, graph widget, viewport,
// parameter widgets, home screen, overlays...) are reached through
// `main_window_parts`, so tests can put recording fakes in their place.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qui/context.h"
#include "qui/draw.h"
#include "qui/graph/graph/graph_options.h"
#include "qui/status_bar/status_bar.h"

namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph
namespace qui_panel_tree {
struct Panel_Tree;
}
namespace qui {
struct Ui_Node_Registry;
}
namespace qui_graph_parameters {
struct Parameters_Context;
struct Parameter_List_Entry;
}  // namespace qui_graph_parameters

namespace flamelux2 {

// ------------------------------------------------------------ main-window state

// The viewport drawn in a frame: the scene viewport or the capture preview.
struct Viewport {
  qui::Rect rect{};  // where it was drawn
};

extern bool show_debug_panel;
// The cursor and input overlays.
extern bool use_software_cursor;
extern bool show_input_feedback;
extern bool shake_effect;  // the debug panel takes the right 20 % under the menu strip
// The gestures of the control under the pointer, added during a frame; the
// status bar draws them in order and empties the list.
extern std::vector<qui_status_bar::Item> status_bar_items;
// Cleared at the start of each frame, set by the viewport tab that draws.
extern Viewport* frame_viewport;
// The ids of the selected graph nodes, refilled by the graph widget.
extern std::vector<uint64_t> graph_selection;
// The guided tours' named rectangles of this frame: the tour runner's
// registry, emptied when the main window's frame begins.
extern std::unordered_map<std::string, qui::Rect>& tour_rects;
// The node-graph header's search text.
extern std::string graph_search;

// The node-details section's state between frames. The search text is the
// one the parameter lists filter by, so their "Clear Search" empties it.
extern std::string& node_details_search;
extern int node_details_tab;  // shown last frame: 0 Node Details, 1 Favorites, 2 Timeline, 3 Randomized
extern uint64_t node_details_last_selected;
extern bool timeline_params_only;

// The viewport's capture-size mode: the viewport drawn at exactly this many
// pixels whatever the section's size.
extern bool vexil_sharex_mode;
extern int32_t vexil_sharex_width;
extern int32_t vexil_sharex_height;
inline constexpr int32_t CAPTURE_SIZE_MIN = 8;
inline constexpr int32_t CAPTURE_SIZE_MAX = 8192;

// The export preview's record (export_preview.h), one per UI context under
// "#export_preview_state".
struct Export_Preview_State;

// What every parameter widget is handed, filled by the node-details section
// and by the floating parameter windows; one list entry of the quick-access
// lists.
using Parameters_Context = qui_graph_parameters::Parameters_Context;
using Parameter_List_Entry = qui_graph_parameters::Parameter_List_Entry;
// Fills the context for this frame: the project's graph and time, the
// viewport widget drawn this frame, the preferences' presets and switches,
// the selection, the tours' rectangles, the dialog box and the tag rows.
void fill_parameters_context(Parameters_Context* pctx);

// ------------------------------------------------------------ the parts drawn by others

struct Main_Window_Parts {
  // Frame parts, each in the next layout cell or over the window.
  void (*menu_bar)(qui::Context* ctx);
  void (*debug_panel)(qui::Context* ctx);
  void (*home_screen)(qui::Context* ctx);  // draws and performs its action
  void (*home_screen_release)(qui::Context* ctx);
  void (*onboarding_panel)(qui::Context* ctx);
  void (*tutorial_gate)(qui::Context* ctx);
  void (*tutorial_runner)(qui::Context* ctx);
  void (*screen_shake)(qui::Context* ctx);
  void (*software_cursor)(qui::Context* ctx);
  void (*input_feedback)(qui::Context* ctx);
  void (*preferences)(qui::Context* ctx);
  void (*project_settings)(qui::Context* ctx);
  // Information windows, palettes, profiler, global commands and simulation
  // warnings; returns whether the project plays this frame.
  bool (*windows_and_commands)(qui::Context* ctx);
  // Section panels.
  void (*graph)(qui::Context* ctx, graph::Graph_Context* graph, qui_graph_graph::Graph_Options* options,
                std::string* search, bool search_active);
  void (*timeline)(qui::Context* ctx);
  void (*viewport)(qui::Context* ctx, qui::Rect menu_strip);
  void (*viewport_menus)(qui::Context* ctx);
  void (*viewport_interaction)(qui::Context* ctx);
  void (*capture_preview)(qui::Context* ctx, qui::Rect menu_strip);
  void (*export_preview)(qui::Context* ctx, qui::Rect menu_strip, Export_Preview_State* state);
  void (*volume_viewer)(qui::Context* ctx, qui::Rect menu_strip);
  // Lets go of the export preview's file and textures: every frame another
  // tab shows, so coming back to the Export tab reads the file again.
  void (*release_export_preview)(qui::Context* ctx, Export_Preview_State* state);
  // Parameter widgets, with the signatures of the parameter panels' own.
  std::vector<std::string> (*parameters_node)(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node);
  void (*parameters_multiedit)(qui::Context* ctx, Parameters_Context* pctx, std::span<graph::Node* const> nodes);
  // True when it showed its message (the graph has no active node).
  bool (*empty_node_details)(qui::Context* ctx, graph::Graph_Context* graph);
  // True when its "Clear All" was pressed.
  bool (*parameters_list)(qui::Context* ctx, Parameters_Context* pctx, std::string_view title, std::string_view icon,
                          std::span<const Parameter_List_Entry> entries, std::string_view empty_icon,
                          std::string_view empty_text);
  void (*empty_state_message)(qui::Context* ctx, std::string_view icon, std::string_view text);
  void (*no_search_results)(qui::Context* ctx);
  void (*node_header)(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node, std::string_view extra);
  qui::Widget_Result (*header_button)(qui::Context* ctx, std::string_view label, std::string_view icon,
                                      qui::Widget_Opts opts);
  void (*param_row)(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
                    std::span<const qui::Text_Range> ranges, qui::Widget_Opts flags);
  // The randomised list's cells, each in the next cell.
  void (*node_entry_button)(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node);
  void (*param_row_cycler_and_label)(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
                                     std::span<const qui::Text_Range> ranges, int32_t label_width_delta,
                                     qui::Widget_Opts flags);
  void (*param_label)(qui::Context* ctx, std::string_view name);
  qui::Widget_Result (*random_range_slider)(qui::Context* ctx, graph::Node* node, int64_t index, int64_t component);
  qui::Widget_Result (*param_value_widget)(qui::Context* ctx, graph::Node* node, int64_t index, int64_t component);
  qui::Widget_Result (*param_reset_random_buttons)(qui::Context* ctx, graph::Node* node, int64_t index,
                                                   int64_t component);
  // Import of an image into a Camera node.
  void (*load_camera_node_backplate)(graph::Node* camera, std::string_view path);
};
// The program's parts: each panel's own procedure.
Main_Window_Parts program_main_window_parts();
extern Main_Window_Parts main_window_parts;  // the program's by default

// ------------------------------------------------------------ the frame

// The whole main window; true when the project plays this frame.
bool ui_main(qui::Context* ctx);

// The sections: with the tree each takes its leaf, without it (full screen)
// the next layout cell.
void ui_viewport_section(qui::Context* ctx, qui_panel_tree::Panel_Tree* tree);
void ui_timeline_section(qui::Context* ctx, qui_panel_tree::Panel_Tree* tree);
void ui_graph(qui::Context* ctx, qui_panel_tree::Panel_Tree* tree);
void ui_parameters_section(qui::Context* ctx, qui_panel_tree::Panel_Tree* tree);

// Hands a file to a node by its kind: a Camera takes it as its backplate, an
// Import node as its source; any other node is left alone.
void ui_graph_import_file_to_node(graph::Node* node, std::string_view path);

// Every parameter in randomise mode of every node gets a new value in range.
void randomize_all_parameters(graph::Graph_Context* graph);

// The title of a node's floating parameter window.
std::string parameter_window_title(const graph::Node* node);

}  // namespace flamelux2
