#pragma once
// The node-type table: the descriptors of the scene node kinds, the shared
// node-type lists, their registration in the graph registry, the node-menu
// groups and the capture-type parameter keys of the Render kind.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"
#include "graph/registry.h"

namespace nodes {

// A pin descriptor: exactly a `graph::Pin_Info_Base`.
struct Pin_Info : graph::Pin_Info_Base {};
const graph::Type_Info* describe_type(graph::Type_Tag<Pin_Info>);

// One row of the node-type table, in registration order. The modulator and
// colour kinds are described by the graph package: their rows carry only the
// registered name and the type (`parameters` empty, no header).
struct Node_Type_Row {
  std::string_view name;
  graph::Type_Id (*type)();
  std::vector<graph::Parameter_Info> (*parameters)();
  struct Header {
    std::string_view label;
    std::string_view description;
    std::vector<std::string> tabs;
    graph::i64 max_instances = 0;
    bool toggleable = false;
    bool exporter = false;
    std::vector<std::string> import_file_ext;
  } header;
};
// The 43 rows in registration order (Camera first, Camera: Look At last).
std::span<const Node_Type_Row> node_type_table();

// The descriptor of a scene kind (nullptr for other types). Built once.
graph::Node_Info* scene_node_info(graph::Type_Id type);
// The descriptor of any of the 43 kinds (nullptr for other types).
graph::Node_Info* node_info(graph::Type_Id type);

// Shared node-type lists, resolved against the registered types; absent
// types are left out.
enum class Node_Type_List : uint8_t {
  Modulator,
  Color,
  Color_Gradient,
  Light,
  Force,
  Shape_Input,
  Shape_Output,
  Geometry_Output,
  Transform_Target,
  Camera,
};
std::vector<graph::Type_Id> node_type_list(const graph::Registry* registry, Node_Type_List list);
std::span<const std::string_view> node_type_list_names(Node_Type_List list);

// Start-up registration: getters, the link rule, the pin-info type, the
// types in table order, the shared lists, the "previous" name check.
void register_node_types(graph::Registry* registry);

// The application's extra link rule between scene kinds.
graph::Link_Check nodes_check_pin_compatibility(graph::Output_Pin* output, graph::Input_Pin* input);

// The add-node menu.
std::span<const graph::Node_Menu_Group> node_menu_groups();

// The Render parameter keys that a capture type brings with it (empty for
// capture types without an entry).
std::span<const std::string_view> capture_type_parameters(flamelux_simulator::Capture_Type type);

// Installs the procedure slots of the exporter kinds (Render, Export: VDB,
// Export: Particles) into their descriptors; other kinds are left alone.
void install_exporter_slots(std::string_view name, graph::Node_Vtable* vtable);

// The transform keys shown by the placeable kinds' panels.
void append_transform_params(graph::Node* node, std::vector<std::string>* result);

}  // namespace nodes
