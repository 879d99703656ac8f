#pragma once
// Node types: their static descriptors (node info, parameter infos, pin
// infos), the procedure table of their nodes and the one registry that makes
// them findable by type id and by registered name.
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/type_info.h"
#include "graph/values.h"

namespace qse {
struct Writer;
struct Reader;
struct Object;
}  // namespace qse

namespace graph {

struct Node;
struct Registry;
struct Output_Pin;
struct Input_Pin;
struct Metadata_Handler;  // the project files' metadata entries

// The procedures of a node type, in slot order. `delete_` is the type's
// `delete` slot. Empty slots of `init` to `get_tabs`, `read_data` and
// `write_data` are filled with defaults at registration; `modulator_output`,
// `read_metadata` and `write_metadata` may stay empty and are tested by callers.
struct Node_Vtable {
  void (*init)(Node* node);
  void (*delete_)(Node* node);
  void (*update)(Node* node);
  void (*update_from_time)(Node* node, f64 t);
  void (*get_parameters)(Node* node, std::string_view tab, std::vector<std::string>* result);
  void (*get_tabs)(Node* node, std::vector<std::string>* result);
  void (*read_data)(Node* node, qse::Reader* reader, const qse::Object* object);
  void (*write_data)(Node* node, qse::Writer* writer);
  std::array<f64, 3> (*modulator_output)(Node* node, f64 t);
  void (*read_metadata)(Node* node, Metadata_Handler* handler);
  void (*write_metadata)(Node* node, Metadata_Handler* handler);
};

struct Node_Info_Base {
  Type_Id type = nullptr;  // the node record type; set at registration
  std::string label;
  Node_Vtable vtable = {};
  std::string description;
  std::string known_issues;
  std::unordered_map<std::string, i64> parameter_name_map;  // built at registration
  std::vector<std::string> tabs;
  i64 max_instances = 0;  // 0: no limit
  bool unique = false;    // belongs to one node, freed with it
  bool toggleable = false;
  bool exporter = false;
  std::vector<std::string> import_file_ext;  // lower case, without the dot
  i64 parameter_count = 0;                    // set at registration
  Registry* registry = nullptr;               // set at registration
};

struct Pin_Info_Base {
  std::string label;
  std::string description;
  bool singleton = false;  // at most one link
  bool unique = false;     // belongs to its pin and is freed with it
  std::vector<Type_Id> compatible_types;  // empty: any
  i64 param_idx = 0;
};

struct Parameter_Info {
  std::string name;  // dotted field path ("adv_parameters.fuel_OIF", "mask_modes.0")
  std::string label;
  std::string description;
  std::string unit;
  i64 offset = 0;  // set at registration
  bool no_overrides = false;
  Any default_;  // the `default` of the descriptor: data and type of `default_value`'s payload
  f64 min = 0;
  f64 max = 0;
  i64 bounds_mode = 0;
  // The furthest a typed value may go, whatever the bounds mode frees: a
  // free side lets a slider's range be moved past its ends, never to a value
  // the parameter cannot mean (a camera's field of view of 0° or 180°).
  // Stored values and keys are not held to it.
  f64 typed_min = -std::numeric_limits<f64>::infinity();
  f64 typed_max = std::numeric_limits<f64>::infinity();
  f64 exponent = 0;  // 0 reads as 1 after registration
  std::map<i64, std::string> enum_names;
  std::vector<std::string> component_labels;
  bool enum_as_buttons = false;
  Parameter_Variant default_value;

  // The parameter's value type.
  Type_Id type() const { return default_.id; }
};

// A full descriptor as the built-in tables declare it: the base followed by
// the parameter and pin arrays. The graph layer reaches the arrays only
// through the registry's getters below.
struct Node_Info : Node_Info_Base {
  std::vector<Parameter_Info> parameters;
  std::vector<Pin_Info_Base> inputs;
  std::vector<Pin_Info_Base> outputs;
};

struct Node_Traits {
  Node_Info_Base* info = nullptr;
  std::string name;              // registered name
  Type_Id pointer_type = nullptr;  // pointer to the node record type
};

struct Link_Check {
  bool ok = true;
  std::string reason;  // empty when ok
};

using Parameter_Info_Getter = Parameter_Info* (*)(Node_Info_Base* info, i64 index);
using Node_Pin_Info_Base_Getter = std::span<Pin_Info_Base*> (*)(Node_Info_Base* info);
using Pin_Compatibility_Checker = Link_Check (*)(Output_Pin* output, Input_Pin* input);

struct Registry {
  std::unordered_map<Type_Id, Node_Traits> node_traits;
  std::unordered_map<std::string, Type_Id> node_string_type_map;
  Parameter_Info_Getter get_parameter_info = nullptr;
  Node_Pin_Info_Base_Getter get_input_pin_info_bases = nullptr;
  Node_Pin_Info_Base_Getter get_output_pin_info_bases = nullptr;
  Pin_Compatibility_Checker check_pin_compatibility = nullptr;  // may be empty
  Type_Id pin_info_type = nullptr;
  std::vector<Type_Id> compatible_types_modulator;
  std::vector<Type_Id> compatible_types_color;
  std::vector<Type_Id> compatible_types_color_gradient;
  // Registered types in registration order: walks over all types are
  // deterministic whatever the hash map's order.
  std::vector<Type_Id> registration_order;
  // What reading one node of a type makes the program hold, by type:
  // measured by the snapshot reader the first time it reads one
  // (`serialize::node_read_bytes`).
  std::unordered_map<Type_Id, u64> node_read_bytes;
};

// A descriptor as the built-in tables write one (`offset` and the rest are
// filled at registration).
Parameter_Info make_parameter_info(std::string_view name, std::string_view label, std::string_view unit, f64 min,
                                   f64 max, i64 bounds_mode, f64 exponent, Parameter_Variant value,
                                   std::string_view description);

// Installs the getters over `Node_Info` and the given checker.
void registry_init(Registry* registry, Pin_Compatibility_Checker checker);

// Registers one node type; a type registered before keeps its first traits.
const Node_Traits& registry_add_node(Registry* registry, Type_Id type, Node_Info_Base* info);
void init_parameter_info(Type_Id type, Parameter_Info* p);

struct Field_Location {
  Type_Id type = nullptr;
  i64 offset = 0;
};
Field_Location find_field_path(Type_Id type, std::string_view path, i64 base_offset);
Field_Location find_field(Type_Id type, std::string_view name, i64 base_offset);

void check_node_info(Node_Info_Base* info);
void check(const Node_Info_Base* info, const Parameter_Info* p, const f64* values, size_t count);

struct Parameter_Name_Exception {
  Type_Id type;
  std::string_view name;
};
void check_registry_for_bad_parameter_names(Registry* registry, std::span<const Parameter_Name_Exception> whitelist);

// Getters over `Node_Info` that `registry_init` installs.
Parameter_Info* registry_get_parameter_info(Node_Info_Base* info, i64 index);
std::span<Pin_Info_Base*> registry_get_input_pin_info_bases(Node_Info_Base* info);
std::span<Pin_Info_Base*> registry_get_output_pin_info_bases(Node_Info_Base* info);
// Pointers to each pin info, in the per-frame temporary allocator.
std::span<Pin_Info_Base*> get_pin_infos(std::span<Pin_Info_Base> pins);

void registry_fini(Registry* registry);

// Lookups.
const Node_Traits* registry_find(const Registry* registry, Type_Id type);
Type_Id registry_find_type(const Registry* registry, std::string_view name);
Parameter_Info* get_parameter_info(const Node_Info_Base* info, i64 index);
// Index of a parameter by name; nullopt when the type has none of that name.
std::optional<i64> get_parameter_index(const Node_Info_Base* info, std::string_view name);

// The index of the type's import extension that `path` ends with.
struct Ext_Match {
  i64 index = 0;
  bool found = false;
};
Ext_Match match_import_file_ext(const Node_Info_Base* info, std::string_view path);

// "%s_large" or "%s_small" of an icon's base name.
std::string format_node_icon_name(std::string_view base, bool large);

// A group of the add-node menu.
struct Node_Menu_Group {
  std::string caption;
  std::string icon_name;
  std::vector<std::string_view> node_types;  // registered names, menu order
};

// The defaults written into empty slots.
void node_no_op(Node* node);
void default_get_parameters(Node* node, std::string_view tab, std::vector<std::string>* result);
void default_get_tabs(Node* node, std::vector<std::string>* result);

}  // namespace graph
