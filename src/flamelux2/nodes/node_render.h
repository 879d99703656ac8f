#pragma once
// The Render node: its capture rows (a capture read, an output image written,
// channels joined by links), its panel tabs, the rows in project files and
// the names of the files it writes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/file_names.h"
#include "flamelux2/nodes/node_records.h"

namespace nodes {

// ---------------------------------------------------------------- capture types

inline constexpr int CAPTURE_TYPE_COUNT = 27;
bool is_capture_type(graph::i64 ordinal);
// The name a new destination receives and the panels show ("Render Viewport").
std::string_view capture_type_display_name(flamelux_simulator::Capture_Type type);
// Channels of the capture, 1 to 4.
int capture_type_channel_count(flamelux_simulator::Capture_Type type);
bool capture_type_is_hdr(flamelux_simulator::Capture_Type type);
// The label of one channel of the capture: its own name where it has one
// ("Alpha", "Top"), else "R", "G", "B", "A".
std::string_view capture_type_channel_name(flamelux_simulator::Capture_Type type, int channel);

// ---------------------------------------------------------------- rows and links

// Adds a row for `type` (at index 0 with `at_front`, else at the end): named
// after the type, up to three channels linked straight through, `hdr` taken
// from the last HDR-capable row when the type is HDR-capable.
Node_Render_Row* node_render_add_row(Node_Render* node, flamelux_simulator::Capture_Type type, bool at_front);
// Removes and releases a row of the node, with every link of its channels.
// A row the node does not contain is a programming error.
void node_render_remove_row(Node_Render* node, Node_Render_Row* row);
// Makes `source` the only channel feeding `destination`.
void node_render_link_channels(Node_Render_Channel* source, Node_Render_Channel* destination);
// Removes every link of the channel, on both sides.
void node_render_unlink_channels(Node_Render_Channel* channel);
struct Render_Channel_Indices {
  graph::i64 row;
  graph::i64 channel;  // 0 to 3, of the source or the destination
};
// Where a channel of the node sits. A channel of no row is a programming error.
Render_Channel_Indices node_render_channel_to_indices(const Node_Render* node, const Node_Render_Channel* channel);

// ---------------------------------------------------------------- slots

void node_render_init(graph::Node* node);
void node_render_delete(graph::Node* node);
void node_render_update(graph::Node* node);
void node_render_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);
void node_render_write_metadata(graph::Node* node, graph::Metadata_Handler* handler);
void node_render_read_metadata(graph::Node* node, graph::Metadata_Handler* handler);

// ---------------------------------------------------------------- file names

// The path of one output file: of the row named `name` (none for the one file
// holding every row of a multi-layer or multi-part EXR) at `frame`; made with
// `allocator`, scratch in the per-frame arena.
Path_String node_render_get_filename(graph::Node* node, std::optional<std::string_view> name, graph::i64 frame,
                                     Allocator allocator, const Filename_Variables& variables);
// Whether that path may be written: it stays inside the node's directory
// (see `output_path_is_inside`).
bool node_render_filename_is_valid(graph::Node* node, std::optional<std::string_view> name, graph::i64 frame,
                                   const Filename_Variables& variables);

}  // namespace nodes
