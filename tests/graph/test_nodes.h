#pragma once
// Small node types for the graph tests.
#include <array>
#include <string>

#include "graph/node.h"

enum class Mask_Mode : uint8_t { Off, Add, Multiply, Subtract };
enum class Wide_Mode : int64_t { Low = -1, High = 1ll << 40 };

struct Adv_Parameters {
  double fuel_OIF = 0;
  graph::Color_Rgb tint;
};

struct Node_Test : graph::Node {
  double strength;
  graph::Integer count;
  std::array<double, 3> offset;
  graph::Color_Rgb color;
  std::string path;
  bool enabled;
  Adv_Parameters adv_parameters;
  std::array<Mask_Mode, 4> mask_modes;
};

// A plain node with one input and one output pin of any type.
struct Node_Plain : graph::Node {
  double value;
};
// Nodes with limits.
struct Node_Solo : graph::Node {
  double value;
};
struct Node_Eight : graph::Node {
  double value;
};

const graph::Type_Info* describe_type(graph::Type_Tag<Mask_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Wide_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Adv_Parameters>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Test>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Plain>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Solo>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Eight>);

// The descriptor of Node_Test: parameters over every field kind above.
graph::Node_Info make_test_info();
// A descriptor with one input and one output pin (both any type).
graph::Node_Info make_plain_info(std::string label, graph::i64 max_instances = 0);

// A registry with Node_Test, Node_Plain, Node_Solo (limit 1 "Simulation") and
// Node_Eight (limit 8 "Collider") registered; descriptors live in the fixture.
struct Test_Registry {
  graph::Registry registry;
  graph::Node_Info test_info = make_test_info();
  graph::Node_Info plain_info = make_plain_info("Plain");
  graph::Node_Info solo_info = make_plain_info("Simulation", 1);
  graph::Node_Info eight_info = make_plain_info("Collider", 8);

  Test_Registry();
  ~Test_Registry() { graph::registry_fini(&registry); }
};

// A field's offset measured on a live object (independent of offsetof).
#define MEASURED_OFFSET(T, f)                                                                   \
  ([] {                                                                                         \
    T probe{};                                                                                  \
    return size_t(reinterpret_cast<char*>(&probe.f) - reinterpret_cast<char*>(&probe));         \
  }())
