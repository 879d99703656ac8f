/*
 * Keeps the import node's dynamic output pins in step with the imported cameras, bones and
 * sub-meshes, lists its panel keys per tab, and stores pins, mask choices and the animation index
 * as metadata. Camera pins follow cameras by position; bone and sub-mesh pins are found again by
 * label, with a parallel index list naming the part each stands for. Selection edits and the
 * metadata read share the same add procedures. A read restores pins from stored labels and
 * indices, and the sync procedures later match them to the model.
 */
#include "flamelux2/nodes/node_import.h"

#include <charconv>
#include <map>
#include <optional>
#include <variant>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_types.h"
#include "graph/metadata.h"
#include "graph/node.h"
#include "qts/runtime.h"

namespace nodes {

namespace {

// The default argument is evaluated at the call site, so node_as receives the location of the
// calling procedure rather than of this helper.
Node_Import* import_of(graph::Node* node, std::source_location loc = std::source_location::current()) {
  return graph::node_as<Node_Import>(node, loc);
}

}  // namespace

// ---------------------------------------------------------------- slots

void node_import_init(graph::Node* node) {
  // The pin and index lists start empty; everything else keeps the defaults
  // of a new node.
  Node_Import* n = import_of(node);
  n->camera_pins.clear();
  n->bone_pins.clear();
  n->bone_indices.clear();
  n->mesh_pins.clear();
  n->mesh_indices.clear();
}

void node_import_delete(graph::Node* node) {
  // Swapping with an empty temporary releases the storage at once, whereas clear() would keep the
  // capacity. The pins themselves are not touched.
  Node_Import* n = import_of(node);
  std::vector<graph::Output_Pin*>().swap(n->camera_pins);
  std::vector<graph::Output_Pin*>().swap(n->bone_pins);
  std::vector<graph::Output_Pin*>().swap(n->mesh_pins);
  std::vector<i64>().swap(n->mesh_indices);
  std::vector<i64>().swap(n->bone_indices);
}

void node_import_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  Node_Import* n = import_of(node);
  auto add = [&](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  if (tab == "Asset") {
    add({"#import_file"});
  } else if (tab == "Animations") {
    add({"animated"});
    // Dependent rows like this one appear just while their switch is on; override_fps and
    // volumetric_shading below work the same way.
    if (n->animated) add({"#animations"});
  } else if (tab == "Transform") {
    add({"curr_xform.pivot", "curr_xform.master_scale", "curr_xform.scale", "curr_xform.position",
         "curr_xform.rotation", "#scale_and_center_to_fit_and_auto_pivot"});
  } else if (tab == "Playback") {
    add({"loop_animation", "override_fps"});
    if (n->override_fps) add({"fps"});
    add({"frame_offset", "duration_offset", "#playback_info"});
  } else if (tab == "Simulation") {
    add({"thickness_emission", "thickness_collision"});
  } else if (tab == "Rendering") {
    add({"albedo", "volumetric_shading"});
    if (n->volumetric_shading) add({"lighting_bias"});
    add({"render_all", "rendered_masks.0", "rendered_masks.1", "rendered_masks.2", "rendered_masks.3"});
  } else if (tab == "Mask 1" || tab == "Mask 2" || tab == "Mask 3" || tab == "Mask 4") {
    // Tabs count from 1 but keys from 0: "Mask 3" gives '0' + ('3' - '1') = '2', hence
    // "mask_modes.2" and "#mask2".
    const char i = char('0' + (tab.back() - '1'));
    std::string mask(1, i);
    result->push_back("mask_modes." + mask);
    result->push_back("#mask" + mask);
    // Colour and reference keys alternate, so the four pairs bring a mask tab to ten keys.
    for (char c = '0'; c <= '3'; ++c) {
      result->push_back("mask_colors." + mask + "." + c);
      result->push_back("mask_refs." + mask + "." + c);
    }
  } else if (tab == "Control") {
    add({"#control"});
  }
}

// ---------------------------------------------------------------- pins

std::string camera_pin_label(std::string_view name) {
  return std::string(name.empty() ? UNNAMED_CAMERA_LABEL : name);
}
std::string model_pin_label(std::string_view name) { return std::string(name.empty() ? UNNAMED_PART_LABEL : name); }

namespace {

constexpr std::string_view CAMERA_PIN_DESCRIPTION =
    "This pin represents an animated Camera node. Plugging this into the Control pin of a Camera node will override "
    "its position, orientation and field of view.";
constexpr std::string_view BONE_PIN_DESCRIPTION =
    "This pin represents a bone in the skeleton of the model. Plugging this into the Control pin of various nodes "
    "will override their transform.";
constexpr std::string_view MESH_PIN_DESCRIPTION =
    "This pin represents a sub-mesh of the model. Plugging this into the Control pin of various nodes will override "
    "their transform.";

// A pin with a descriptor of its own (freed with the pin by the graph).
graph::Output_Pin* add_dynamic_pin(Node_Import* node, std::string label, std::string_view description,
                                   std::vector<graph::Type_Id> types) {
  // The descriptor is constructed in storage from the global operator new, so its release has to
  // match: destroy the object, then hand the storage to operator delete.
  auto* info = new (::operator new(sizeof(Pin_Info))) Pin_Info();
  info->label = std::move(label);
  info->description = std::string(description);
  info->singleton = false;
  info->unique = true;
  info->compatible_types = std::move(types);
  info->param_idx = 0;
  return graph::add_output_pin(node, info);
}

// The placeable kinds a bone or sub-mesh pin may control.
std::vector<graph::Type_Id> control_targets(const Node_Import* node) {
  // The list of target types comes from the registry, so bone and sub-mesh pins can be made only
  // on a node whose type info is linked to one.
  qts::ensure(node->info != nullptr && node->info->registry != nullptr, "Import nodes are registered");
  return node_type_list(node->info->registry, Node_Type_List::Transform_Target);
}

// Drops one pin from both parallel lists and from the graph. The lists let go of the pointer
// before the graph removes the pin, so neither list is left with a pointer to a removed pin.
void remove_model_pin(Node_Import* node, std::vector<graph::Output_Pin*>& pins, std::vector<i64>& indices, int64_t i) {
  // Both lists are checked, since erasing past the end of either would be undefined behaviour.
  qts::ensure(i >= 0 && size_t(i) < pins.size() && size_t(i) < indices.size(), "a place of the pin lists");
  graph::Output_Pin* pin = pins[size_t(i)];
  pins.erase(pins.begin() + i);
  indices.erase(indices.begin() + i);
  graph::remove_pin(node, pin);
}

// Finds the part for each pin by label and rewrites its index, because a part's position may
// differ in the newly loaded model. With pins A, B, C and parts C, A: A gets index 1, B is
// removed, C moves to place 1 and gets index 0.
template <typename Part>
void resolve_model_pins(Node_Import* node, std::vector<graph::Output_Pin*>& pins, std::vector<i64>& indices,
                        const std::vector<Part>& parts) {
  for (size_t k = 0; k < pins.size();) {
    std::optional<size_t> found;
    // The search stops at the first match. Part names go through model_pin_label, so a part with
    // an empty name still matches a pin labelled "(unnamed)".
    for (size_t b = 0; b < parts.size() && !found; ++b)
      if (model_pin_label(parts[b].name) == pins[k]->info->label) found = b;
    if (found) {
      if (k < indices.size()) indices[k] = i64(*found);
      ++k;
    } else {
      remove_model_pin(node, pins, indices, i64(k));  // the next pin moves into place k
    }
  }
}

// Brings the pins in line with the ticks, comparing by part index rather than label. With indices
// {4, 1} and five flags of which 1 and 2 are set, part 1 stays, part 2 is appended, and part 4 is
// removed, leaving {1, 2}.
template <typename Part>
void apply_selection(Node_Import* node, std::vector<graph::Output_Pin*>& pins, std::vector<i64>& indices,
                     const std::vector<Part>& parts, std::span<const bool> ticked,
                     void (*add)(graph::Node*, int64_t, std::string_view)) {
  // Parts without a flag, and flags without a part, are left alone.
  for (size_t p = 0; p < std::min(parts.size(), ticked.size()); ++p) {
    std::optional<size_t> place;
    // Looked up afresh for every part, because the additions and removals below shift the places.
    for (size_t k = 0; k < indices.size() && !place; ++k)
      if (indices[k] == i64(p)) place = k;
    if (ticked[p] && !place) add(node, i64(p), parts[p].name);
    if (!ticked[p] && place) remove_model_pin(node, pins, indices, i64(*place));
  }
}

}  // namespace

void node_import_add_camera_pin(graph::Node* node, std::string_view name) {
  Node_Import* n = import_of(node);
  // A camera pin has no index entry; its place in camera_pins is its link to the camera. It is
  // compatible with camera nodes alone.
  n->camera_pins.push_back(
      add_dynamic_pin(n, camera_pin_label(name), CAMERA_PIN_DESCRIPTION, {graph::type_of<Node_Camera>()}));
}

void node_import_add_bone_pin(graph::Node* node, int64_t bone_index, std::string_view name) {
  Node_Import* n = import_of(node);
  // The index and the pin are appended together so that place j means the same bone in both lists;
  // removal, selection and metadata writing depend on that.
  graph::Output_Pin* pin = add_dynamic_pin(n, model_pin_label(name), BONE_PIN_DESCRIPTION, control_targets(n));
  n->bone_indices.push_back(bone_index);
  n->bone_pins.push_back(pin);
}

void node_import_add_mesh_pin(graph::Node* node, int64_t mesh_index, std::string_view name) {
  Node_Import* n = import_of(node);
  graph::Output_Pin* pin = add_dynamic_pin(n, model_pin_label(name), MESH_PIN_DESCRIPTION, control_targets(n));
  // Same pairing as for bones: a mesh pin and its index must be appended together.
  n->mesh_indices.push_back(mesh_index);
  n->mesh_pins.push_back(pin);
}

void node_import_remove_bone_pin(graph::Node* node, int64_t i) {
  Node_Import* n = import_of(node);
  remove_model_pin(n, n->bone_pins, n->bone_indices, i);
}

void node_import_remove_mesh_pin(graph::Node* node, int64_t i) {
  Node_Import* n = import_of(node);
  remove_model_pin(n, n->mesh_pins, n->mesh_indices, i);
}

void import_node_sync_camera_pins(graph::Node* node, std::span<const flamelux_simulator::Animated_Camera> cameras) {
  Node_Import* n = import_of(node);
  const size_t count = cameras.size();
  // Both counts are taken before any change, since adding pins below makes camera_pins grow.
  const size_t pins = n->camera_pins.size();
  // Labels are compared and stored in their default form, so that a pin of
  // an unnamed camera keeps the label it is saved and linked under.
  for (size_t j = 0; j < std::min(count, pins); ++j) {
    std::string label = camera_pin_label(cameras[j].name);
    if (n->camera_pins[j]->info->label != label) n->camera_pins[j]->info->label = std::move(label);
  }
  // Surplus cameras get new pins at the end, which leaves the existing pins in their places.
  for (size_t j = pins; j < count; ++j) node_import_add_camera_pin(n, cameras[j].name);
  // With three pins and one camera, pins 1 and 2 leave the graph and the list is then cut to one.
  // The list is shortened after the loop because the loop still reads the pointers from it.
  for (size_t j = count; j < pins; ++j) graph::remove_pin(n, n->camera_pins[j]);
  if (pins > count) n->camera_pins.resize(count);
}

void import_node_sync_model_pins(graph::Node* node, const flamelux_simulator::Model& model) {
  Node_Import* n = import_of(node);
  resolve_model_pins(n, n->bone_pins, n->bone_indices, model.bones);
  resolve_model_pins(n, n->mesh_pins, n->mesh_indices, model.meshes);
}

void node_import_apply_bone_selection(graph::Node* node, const flamelux_simulator::Model& model,
                                      std::span<const bool> ticked) {
  Node_Import* n = import_of(node);
  apply_selection(n, n->bone_pins, n->bone_indices, model.bones, ticked, node_import_add_bone_pin);
}

void node_import_apply_mesh_selection(graph::Node* node, const flamelux_simulator::Model& model,
                                      std::span<const bool> ticked) {
  Node_Import* n = import_of(node);
  apply_selection(n, n->mesh_pins, n->mesh_indices, model.meshes, ticked, node_import_add_mesh_pin);
}

// ---------------------------------------------------------------- metadata

void node_import_write_metadata(graph::Node* node, graph::Metadata_Handler* handler) {
  Node_Import* n = import_of(node);
  // Keys live in the temporary arena until the snapshot is written; values
  // view the node's own labels.
  for (size_t i = 0; i < 4; ++i)
    for (const auto& [id, in_mask] : n->mask_meshes[i])
      graph::add_metadata_entry(handler, ::temp_format("masks.{}.meshes.{}", i, id), in_mask);
  for (size_t i = 0; i < 4; ++i)
    for (const auto& [id, in_mask] : n->mask_bones[i])
      graph::add_metadata_entry(handler, ::temp_format("masks.{}.bones.{}", i, id), in_mask);
  for (size_t j = 0; j < n->camera_pins.size(); ++j)
    graph::add_metadata_entry(handler, ::temp_format("camera_pins.{}", j),
                              std::string_view(n->camera_pins[j]->info->label));
  // Name and index go out as two entries per pin, such as "bone_pins.0.name" and
  // "bone_pins.0.index". An index of -1 stands for a missing one, and the read makes no pin from
  // it.
  for (size_t j = 0; j < n->bone_pins.size(); ++j) {
    graph::add_metadata_entry(handler, ::temp_format("bone_pins.{}.name", j),
                              std::string_view(n->bone_pins[j]->info->label));
    graph::add_metadata_entry(handler, ::temp_format("bone_pins.{}.index", j),
                              j < n->bone_indices.size() ? n->bone_indices[j] : i64(-1));
  }
  for (size_t j = 0; j < n->mesh_pins.size(); ++j) {
    graph::add_metadata_entry(handler, ::temp_format("mesh_pins.{}.name", j),
                              std::string_view(n->mesh_pins[j]->info->label));
    graph::add_metadata_entry(handler, ::temp_format("mesh_pins.{}.index", j),
                              j < n->mesh_indices.size() ? n->mesh_indices[j] : i64(-1));
  }
  graph::add_metadata_entry(handler, "animation_index", n->animation_index);
}

namespace {

// Plain decimal digits, the whole text.
std::optional<uint64_t> parse_unsigned(std::string_view s) {
  uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that is not a digit, so the end check turns away
  // "12a"; the error code covers a value too large for 64 bits and text without leading digits. A
  // sign or leading space fails too.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits at the first '.'; nullopt without one.
std::optional<std::pair<std::string_view, std::string_view>> split_dot(std::string_view s) {
  const size_t dot = s.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // "0.meshes.17" becomes "0" and "meshes.17". Either half may be empty; callers that need a
  // number have parse_unsigned refuse that.
  return std::pair{s.substr(0, dot), s.substr(dot + 1)};
}

// A stored bone or sub-mesh pin. Kept by place: a place read from the file
// costs one record whatever its value.
struct Stored_Pin {
  // Defaults for a record of which just one entry was found: without a name it gets the unnamed
  // label, and without an index it keeps -1 and yields no pin.
  std::string name{UNNAMED_PART_LABEL};
  i64 index = -1;
};

void read_pin_entry(std::map<uint64_t, Stored_Pin>& pins, std::string_view tail,
                    const graph::Metadata_Entry_Value& value) {
  const auto parts = split_dot(tail);
  if (!parts) return;
  const std::optional<uint64_t> place = parse_unsigned(parts->first);
  if (!place) return;
  // The first entry for a place creates the record and later ones fill it in, so name and index
  // may come in either order. A repeated entry of the right type overwrites the earlier value.
  Stored_Pin& pin = pins[*place];
  if (parts->second == "name") {
    if (const auto* s = std::get_if<std::string_view>(&value)) pin.name = std::string(*s);
  } else if (parts->second == "index") {
    if (const auto* i = std::get_if<i64>(&value)) pin.index = *i;
  }
}

// Takes the key after "masks.", for example "1.bones.7" with true, which sets id 7 in the bones of
// mask 1. A malformed key or a value that is not a bool is ignored.
void read_mask_entry(Node_Import* n, std::string_view tail, const graph::Metadata_Entry_Value& value) {
  const auto first = split_dot(tail);
  if (!first) return;
  const auto second = split_dot(first->second);
  if (!second) return;
  const std::optional<uint64_t> mask = parse_unsigned(first->first);
  const std::optional<uint64_t> id = parse_unsigned(second->second);
  const auto* flag = std::get_if<bool>(&value);
  // The mask number comes from stored text, so it is limited to 0 to 3 before it indexes the four
  // mask tables.
  if (!mask || *mask > 3 || !id || !flag) return;
  if (second->first == "meshes") n->mask_meshes[*mask][*id] = *flag;
  if (second->first == "bones") n->mask_bones[*mask][*id] = *flag;
}

}  // namespace

void node_import_read_metadata(graph::Node* node, graph::Metadata_Handler* handler) {
  Node_Import* n = import_of(node);
  // Ordered by number, so place 10 follows place 2, which text order would reverse. Gaps close up:
  // stored places 0 and 5 become pins 0 and 1 of a fresh node.
  std::map<uint64_t, Stored_Pin> bones, meshes;
  for (const graph::Metadata_Entry& e : handler->entries) {
    if (e.key == "animation_index") {
      const auto* v = std::get_if<i64>(&e.value);
      // An entry of another type resets the index to 0; without an entry the current value stays.
      n->animation_index = v ? *v : 0;
      continue;
    }
    const auto parts = split_dot(e.key);
    if (!parts) continue;
    const auto [head, tail] = *parts;
    if (head == "masks") {
      read_mask_entry(n, tail, e.value);
    } else if (head == "camera_pins") {
      const auto* label = std::get_if<std::string_view>(&e.value);
      // Camera pins are made during the scan, in entry order. The number in the key must parse but
      // does not set the place, unlike for bones and sub-meshes.
      if (label && parse_unsigned(tail)) node_import_add_camera_pin(n, *label);
    } else if (head == "bone_pins") {
      read_pin_entry(bones, tail, e.value);
    } else if (head == "mesh_pins") {
      read_pin_entry(meshes, tail, e.value);
    }
  }
  // Pins after every entry: bones before sub-meshes, each in place order. A
  // stored pin without a valid index (negative, or missing) makes none.
  for (const auto& [place, pin] : bones)
    if (pin.index >= 0) node_import_add_bone_pin(n, pin.index, pin.name);
  for (const auto& [place, pin] : meshes)
    if (pin.index >= 0) node_import_add_mesh_pin(n, pin.index, pin.name);
}

}  // namespace nodes
