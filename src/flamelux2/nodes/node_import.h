#pragma once
// The Import node: its slot procedures, its dynamic output pins (one per
// imported camera, one per exposed bone or sub-mesh) and their
// synchronisation with the imported model, and its metadata entries.
//
// Output pins: places 0 to 5 are the static "Geometry", "Mask 1" to "Mask 4"
// and "Transform"; camera, bone and sub-mesh pins follow in the order they
// are made. A dynamic pin's label names it in project files and links.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/asset_records.h"

namespace graph {
struct Node;
struct Metadata_Handler;
}  // namespace graph

namespace nodes {

// ---------------------------------------------------------------- slots

void node_import_init(graph::Node* node);
// Releases the pin and index lists; the graph frees the pins, the simulator
// the asset.
void node_import_delete(graph::Node* node);
// The keys of one tab; "Control" answers "#control" (the bone and sub-mesh
// selector) although no listed tab names it.
void node_import_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);
void node_import_write_metadata(graph::Node* node, graph::Metadata_Handler* handler);
// Expects a node fresh from creation; makes its dynamic pins, cameras first,
// then bones, then sub-meshes.
void node_import_read_metadata(graph::Node* node, graph::Metadata_Handler* handler);

// ---------------------------------------------------------------- pins

inline constexpr std::string_view UNNAMED_CAMERA_LABEL = "Unnamed camera";
inline constexpr std::string_view UNNAMED_PART_LABEL = "(unnamed)";
// The label of a camera pin, and of a bone or sub-mesh pin, for a name.
std::string camera_pin_label(std::string_view name);
std::string model_pin_label(std::string_view name);

void node_import_add_camera_pin(graph::Node* node, std::string_view name);
void node_import_add_bone_pin(graph::Node* node, int64_t bone_index, std::string_view name);
void node_import_add_mesh_pin(graph::Node* node, int64_t mesh_index, std::string_view name);
// `i` is a place of `bone_pins` (`mesh_pins`); the pin goes with its links.
void node_import_remove_bone_pin(graph::Node* node, int64_t i);
void node_import_remove_mesh_pin(graph::Node* node, int64_t i);

// After the model's upload: camera pin j follows camera j (relabelled, made
// or removed with its links) ...
void import_node_sync_camera_pins(graph::Node* node, std::span<const flamelux_simulator::Animated_Camera> cameras);
// ... and each bone and sub-mesh pin finds the first bone or mesh of its
// label again; a pin whose label is gone is removed with its links.
void import_node_sync_model_pins(graph::Node* node, const flamelux_simulator::Model& model);

// The "#control" selector's edit: `ticked` holds one flag per bone (mesh) of
// the model in list order; each newly ticked one gets a pin, each cleared one
// loses its pin.
void node_import_apply_bone_selection(graph::Node* node, const flamelux_simulator::Model& model,
                                      std::span<const bool> ticked);
void node_import_apply_mesh_selection(graph::Node* node, const flamelux_simulator::Model& model,
                                      std::span<const bool> ticked);

}  // namespace nodes
