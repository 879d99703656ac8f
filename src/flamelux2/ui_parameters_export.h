#pragma once
// The export nodes' tag rows (Render, Export: VDB, Export: Particles): the
// output directory and file-name template with their snippet menus and the
// example name, "Export Now" and "Open Folder", the Render node's flipbook
// grid and the menu of capture types.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flamelux2/nodes/simulator_enums.h"
#include "qui/context.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/palette/palette.h"

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Render;
}

namespace flamelux2 {

// The branch of the three export node types in the tag callback.
void ui_parameters_export_tag(qui::Context* ctx, qui_graph_parameters::Parameters_Context* pctx, graph::Node* node,
                              std::string_view tag);

// ---- file path block

// One snippet of the path menus. The label follows the toolkit's label rule
// for its id and shown text, cut as `template_shown_text` says.
struct Path_Template {
  std::string label;
  std::string text;
  std::string hint;
};
// The shown text of a snippet label: up to its last "##", one character
// earlier when a "#" comes right before it ("####a" shows "#").
std::string_view template_shown_text(std::string_view label);
// The variables a node's menus offer (the Directory menu shows these only).
std::vector<Path_Template> export_path_variables(graph::Node* node);
// The frame-number placeholders, offered by the Filename menu of a Render
// node in Sequence mode and of the other two kinds always.
bool export_offers_frame_placeholders(graph::Node* node);
std::span<const Path_Template> frame_placeholder_templates();
// A Render node's default file-name template for a file and EXR type.
std::string_view render_default_filename(nodes::Node_Render* node);
// The name the example line shows (frame 1, base name only); empty when no
// example is shown. `valid` is false when the path would leave the node's
// directory.
std::string export_example_name(graph::Node* node, bool* valid);

// A text box over *text with the snippet menu while it is being edited; a
// chosen snippet replaces the selection at the caret.
void templates_dropdown(qui::Context* ctx, std::string* text, std::string_view hint,
                        std::span<const Path_Template> templates);
void ui_parameters_export_filepath(qui::Context* ctx, graph::Node* node);

// ---- "Export to file"

void ui_parameters_export_now(qui::Context* ctx, graph::Node* node);
// Starts the export of `node` alone; in a frame nested in the render step it
// waits for the first frame after the step.
void export_node_now(qui::Context* ctx, graph::Node* node);
// The folder "Open Folder" opens: the directory of the frame-0 path, or the
// node's own directory with its variables expanded when there is no path (a
// Render node without rows).
std::string export_open_folder_path(graph::Node* node);

// ---- flipbook grid

// The grid's size in UI units for a sheet of w x h (aspect clamped 0.1..10).
std::pair<int32_t, int32_t> flipbook_grid_size(double sheet_w, double sheet_h);
void ui_parameters_flipbook_grid(qui::Context* ctx, nodes::Node_Render* node);

// ---- capture types

struct Capture_Menu_Result {
  bool chosen = false;
  flamelux_simulator::Capture_Type type{};
};
// The capture types in their display order as items of the toolkit's
// searchable list; each item's data points at the type as an int.
std::span<const qui_palette::Palette_Item> capture_type_items();
// The searchable menu of the popup "#add_capture_menu"; nothing while it is
// closed.
Capture_Menu_Result capture_type_dropdown_menu(qui::Context* ctx);

}  // namespace flamelux2
