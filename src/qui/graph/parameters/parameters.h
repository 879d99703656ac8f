#pragma once
// Parameter rows and their parts: the override cycler, the label with its
// menu and the parameter clipboard, the value widget of every parameter kind,
// the bounds window, and the small building blocks the parameter panels
// share; the panels built from them: one node's tabbed panel, the lists
// across nodes, the panel over several nodes of one type, and the tag
// entries common to all node types. Everything here is drawn every frame on
// the main thread and writes straight into the node.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/overrides.h"
#include "graph/type_info.h"
#include "ini/ini.h"
#include "qui/colorpicker/colorpicker.h"
#include "qui/context.h"
#include "qui/draw.h"
#include "qui/graph/parameters/image_dimension_preset.h"

namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph
namespace qui {
struct Ui_Node_Registry;
struct Parameter_Reveal_Request;
}  // namespace qui
namespace qui_dialog_box {
struct Dialog;
}

namespace qui_graph_parameters {

struct Parameters_Context;
// Draws the widget of one tag entry (a key beginning with "#") of a node's
// parameter list; reports whether it handled the entry.
using Tag_Widget_Proc = bool (*)(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node,
                                 std::string_view tag);

// Built every frame by the host of the parameter panels and handed to every
// panel, list, row, value widget and tag widget. The field order is kept.
struct Parameters_Context {
  graph::Graph_Context* graph = nullptr;
  uint64_t viewport_id = 0;  // the viewport's interaction widget in this frame
  std::vector<Image_Dimension_Preset>* image_dimension_presets = nullptr;
  qui_colorpicker::Color_Picker_Presets* color_presets = nullptr;  // the colour picker's lists
  double time = 0;  // the project time
  qui::Parameter_Reveal_Request* focus_request = nullptr;
  std::vector<uint64_t>* selected_node_ids = nullptr;
  std::unordered_map<std::string, qui::Rect>* onboarding_rects = nullptr;  // the tours' named rectangles
  qui_dialog_box::Dialog* dialogs = nullptr;
  Tag_Widget_Proc tag_widget = nullptr;
  uint64_t reserved = 0;
  bool autokey = false;  // key edits of automated parameters
  const qui::Ui_Node_Registry* node_registry = nullptr;
  bool add_key_on_timeline_override = false;
  bool enable_midi_support = false;
};

// The parameter clipboard's record: 56 little-endian bytes. `type` is the
// FNV-1a 64 of the value type's qualified name ("[3]f64",
// "graph.Color_Rgb"), stable across runs and versions.
struct Copied_Parameter {
  uint64_t type = 0;
  std::array<double, 2> bounds{};
  std::array<double, 4> value{};  // normalised; components past the kind's count are 0
};
static_assert(sizeof(Copied_Parameter) == 56);

uint64_t copied_parameter_type_id(graph::Type_Id type);
// The record of the parameter as "Copy" puts it on the clipboard. Only for
// kinds with a normalised view.
Copied_Parameter make_copied_parameter(graph::Node* node, int64_t index);
// Whether a record may be pasted: finite bounds with min < max, finite
// values.
bool copied_parameter_is_valid(const Copied_Parameter& record);
// The record on the clipboard when it holds exactly one valid one.
bool read_copied_parameter(qui::Context* ctx, Copied_Parameter* out);
// Takes the record's bounds as the bounds override when they differ, then
// sets each component from the normalised values.
void paste_copied_parameter(graph::Node* node, int64_t index, const Copied_Parameter& record);

// ---- the row

// One full row: cycler, label, value widget, reset, favourite and bounds
// buttons, and the parameter's bounds window while open. `highlights` are
// search matches in the label; `flags` go to the value widget (No_Interact
// also hides the cycler).
void param_row(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
               std::span<const qui::Text_Range> highlights = {}, qui::Widget_Opts flags = {});
void param_row_cycler_and_label(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
                                std::span<const qui::Text_Range> highlights = {}, int32_t label_width_delta = 0,
                                qui::Widget_Opts flags = {});

// The override cycler's tooltip (shown while the last widget is hovered).
void param_cycler_tooltip(qui::Context* ctx);
// Applies the change, first asking through `pctx->dialogs` when a lane of an
// automation with two or more keys would be lost; in a frame nested in the
// render step, at the end of the first frame after it.
void cycler_perform_change(qui::Context* ctx, Parameters_Context* pctx, const graph::Cycler_Change& change);
// Whether the change would erase keys (the question is asked first).
bool cycler_change_loses_keys(const graph::Cycler_Change& change);

qui::Widget_Result param_reset_button(qui::Context* ctx, graph::Node* node, int64_t index);
// Cells of the randomised list.
qui::Widget_Result param_reset_random_buttons(qui::Context* ctx, graph::Node* node, int64_t index,
                                              int64_t component);
qui::Widget_Result random_range_slider(qui::Context* ctx, graph::Node* node, int64_t index, int64_t component);

// The randomisation range's map between normalised t and values.
double random_range_to_value(double t, double lo, double hi, double exponent);
double random_range_from_value(double v, double lo, double hi, double exponent);

// The label's rename box, one for the whole program.
struct Rename_State {
  uint64_t id = 0;  // the "#rename" id of the label under edit; 0: none
  bool focus = false;
};
extern Rename_State rename_state;

// ---- value widgets

// The editable value of one parameter; the OR of everything it drew.
qui::Widget_Result param_widget(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
                                qui::Widget_Opts flags = {});
// A compact editor of one component (the randomised list).
qui::Widget_Result param_value_widget(qui::Context* ctx, graph::Node* node, int64_t index, int64_t component);
// A centred dim label in the next (narrow) cell.
void param_label(qui::Context* ctx, std::string_view text);

// The options the value widget hands its sliders: the caller's flags, then
// No_Interact for a pin with a link, both Allow_Out_Of_ while the viewport
// widget is active, and those of the bounds mode.
qui::Widget_Opts param_widget_options(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node, int64_t index,
                                      qui::Widget_Opts flags);

// The text of the image-size selector: "Custom" unless the rounded pair is
// a built-in or a user preset (a later match wins).
std::string image_dimensions_preset_name(double w, double h, std::span<const Image_Dimension_Preset> user);

// The preset-naming state, one for the whole program.
struct Preset_Naming_State {
  bool naming = false;
  bool focus = false;
  std::string name;
};
extern Preset_Naming_State preset_naming_state;

// ---- the bounds window

// Draws the parameter's "Set Parameter Bounds" window when open (call in the
// parameter's id scope every frame) and applies the edited bounds.
void set_parameter_bounds_window(qui::Context* ctx, graph::Node* node, int64_t index);
// Opens that window at the mouse, in front of the others.
void open_parameter_bounds_window(qui::Context* ctx);
// How far apart the window keeps the bound being edited from the other.
double bounds_epsilon(double lo, double hi);
// The window's warning for the parameter, empty when nothing lies outside
// its default range.
std::string_view bounds_warning(graph::Node* node, int64_t index);

// ---- panel building blocks

qui::Widget_Result header_button(qui::Context* ctx, std::string_view label, std::string_view icon,
                                 qui::Widget_Opts opts = {});
// Draws the title header and begins the scrolling "#parameters" panel;
// returns the right-hand header cell. Close with `end_parameters_panel`.
qui::Rect begin_parameters_panel(qui::Context* ctx, std::string_view title, std::string_view icon,
                                 qui::Unit right_width);
void end_parameters_panel(qui::Context* ctx);
void node_entry_button(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node);
void empty_state_message(qui::Context* ctx, std::string_view icon, std::string_view message);
bool empty_node_details(qui::Context* ctx, graph::Graph_Context* graph);
void param_label_row(qui::Context* ctx, std::string_view text);
void param_row_value_cell(qui::Context* ctx);

// The small icon of a node in the lists: the registry's per-node icon when
// it gives one, else its type's.
std::string node_small_icon_name(const qui::Ui_Node_Registry* registry, graph::Node* node);

// Registers a named rectangle for the guided tours unless one of that name
// is there already.
void add_tour_rect_if_absent(Parameters_Context* pctx, std::string_view name, qui::Rect rect);

// ---- the node's panel

// Kept per node and per place the node is shown, for as long as the UI
// context lives.
struct Node_Parameters_State {
  int64_t current_tab;  // the tab whose section is at the top of the view
  int64_t jump_tab;     // the tab last jumped to
  double jump_time;     // UI time of that jump
};

// The node's title bar, tab bar and one scrolling panel with every tab as a
// section. Answers the reveal request (a tab, or a parameter to scroll to
// and highlight) and clears its `tab` and `set`. Returns the keys of the tab
// at the top of the view.
std::vector<std::string> parameters_node(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node);
// The node's icon and name; a double click or "Rename" edits the name.
void node_header(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node, std::string_view subtitle);
// A collapsible section header over the panel's whole width; whether its
// rows are drawn this frame.
bool section_header(qui::Context* ctx, std::string_view label, bool force_open);
// The state kept for `node` in the current id scope (made on first use).
Node_Parameters_State* node_parameters_state(qui::Context* ctx, graph::Node* node);

// ---- lists over many nodes

struct Parameter_List_Entry {
  graph::Node* node = nullptr;
  std::map<int64_t, bool> params;  // listed when true
};

// A titled list of the entries' parameters filtered by `search`; true when
// "Clear All" was clicked.
bool parameters_list(qui::Context* ctx, Parameters_Context* pctx, std::string_view title, std::string_view icon,
                     std::span<const Parameter_List_Entry> entries, std::string_view empty_icon,
                     std::string_view empty_message);
// The empty state of a search that matched nothing, with "Clear Search".
void no_search_results(qui::Context* ctx);
// The indices of a tab's parameters, in the tab's order.
std::vector<int64_t> get_params(graph::Node* node, std::string_view tab);
// The same, only those with timeline automation.
std::vector<int64_t> get_automated_params(graph::Node* node, std::string_view tab);

// The search text of the parameters section, owned by the section.
extern std::string parameter_search;

// ---- several nodes of one type

// One panel over the parameters the nodes have in common; every edit is
// written to all of them in the same frame.
void parameters_multiedit(qui::Context* ctx, Parameters_Context* pctx, std::span<graph::Node* const> nodes);
// The strings present in every list, in the first list's order.
std::vector<std::string> get_intersecting_strings(std::span<const std::vector<std::string>> lists);
// The "Multi" drop-down button; opens or closes the popup of that name.
void multi_edit_button(qui::Context* ctx, std::string_view popup_name);
// One component cell of a three-real parameter: a slider when all nodes
// agree on it, else a "Multi" drop-down.
void multiedit_dropdown_row(qui::Context* ctx, std::string_view label, std::span<graph::Node* const> nodes,
                            int64_t index, int64_t component, qui::Widget_Opts opts);

// ---- tag entries

// Draws the tag entries common to every node type; false for the entries a
// node type's own widgets go on with ("#curve_data<i>", "#modulator_output"
// and unknown tags).
bool param_tag_widgets(qui::Context* ctx, Parameters_Context* pctx, graph::Node* node, qui::Color accent,
                       std::string_view tag);

}  // namespace qui_graph_parameters
