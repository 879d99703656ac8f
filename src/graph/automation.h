#pragma once
// Per-parameter timeline automation and the curve parameters of nodes, both
// made of key curves.
//
// Keys are owned by their arrays and released explicitly (`delete_automation`,
// `deinit_curve_datas`); copying an Automation or a Curve_Data copies the key
// pointers, not the keys.
#include <array>
#include <span>
#include <string>
#include <vector>

#include "curve/curve.h"
#include "graph/curve_types.h"
#include "graph/type_info.h"

namespace graph {

struct Node;
struct Graph_Context;

// One component's keys over time in seconds, values normalised.
struct Lane {
  curve::Key_Array keys;
  bool visible = false;
  curve::Key_Loop_Mode loop_mode = curve::Key_Loop_Mode::None;
};

// Lane k drives component k; lanes beyond the parameter's component count
// stay empty.
struct Automation {
  std::array<Lane, 4> lanes;
  bool disabled = false;
};

// A node type's named curve over positions 0..1 with values 0..1.
struct Curve_Data {
  std::string name;
  curve::Key_Array keys;
  u64 values_hash = 0;
  std::array<f32, 256> values{};  // the sampled form kept by the sampling code
  i64 unique_id = 0;
  std::string label;
  Curve_Preset default_preset = Curve_Preset::All_on;
};

const Type_Info* describe_type(Type_Tag<curve::Key>);
const Type_Info* describe_type(Type_Tag<curve::Tangent>);
const Type_Info* describe_type(Type_Tag<curve::Tangent_Mode>);
const Type_Info* describe_type(Type_Tag<curve::Tangent_Handle_Type>);
const Type_Info* describe_type(Type_Tag<curve::Key_Loop_Mode>);
const Type_Info* describe_type(Type_Tag<Lane>);

// ---------------------------------------------------------------- automation

// Within this distance of t, a new key replaces the value of an old one.
inline constexpr f64 AUTOMATION_KEY_MERGE_DISTANCE = 1.0 / 120.0;

// Writes every enabled automation's value at t into its parameter.
void apply_automation_at_time(Graph_Context* ctx, f64 t);
// Records the parameter's current normalised value as a key at t in lane
// `component` (-1: every component). The parameter must have an automation.
void add_automation_key(Node* node, i64 index, i64 component, f64 t, Allocator allocator = heap_allocator());
// Recomputes the automatic handles of every lane of every node.
void update_automation_tangents(Graph_Context* ctx);
// Appends the keys of the parameter's four lanes, lane 0 first.
void get_all(Node* node, i64 index, std::vector<curve::Key*>* result);
// `get_all` for one parameter, or for every automated one with index -1.
std::vector<curve::Key*> get_all_keys(Node* node, i64 index);
// Releases the keys of the four lanes.
void delete_automation(Automation* automation, Allocator allocator = heap_allocator());

// ---------------------------------------------------------------- curve parameters

void add_curve(Node* node, std::string_view name, std::string_view label, Curve_Preset default_preset);
// Replaces the curve's keys by the preset's; an unknown preset leaves none.
void set_curve_preset(Node* node, size_t curve_index, Curve_Preset preset, Allocator allocator = heap_allocator());
// Frees every curve's keys and empties the list.
void deinit_curve_datas(Node* node, Allocator allocator = heap_allocator());

}  // namespace graph
