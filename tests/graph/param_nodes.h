#pragma once
// Node types for the parameter tests: one parameter of every kind, and a
// modulator whose output the test sets.
#include <array>
#include <string>

#include "graph/node.h"
#include "graph/values.h"

enum class Tri : uint8_t { First, Second, Random_Saw };
enum class Huge : int64_t { Small, Big, Giant };

struct Node_Kinds : graph::Node {
  double real;
  graph::Integer integer;
  std::array<double, 2> pair;
  std::array<graph::Integer, 2> ipair;
  graph::Min_Max_Float mmf;
  graph::Min_Max_Int mmi;
  graph::Image_Dimensions dims;
  std::array<double, 3> triple;
  std::array<graph::Integer, 3> itriple;
  graph::Color_Rgb rgb;
  graph::Color_Rgb_Gradient rgb_grad;
  std::array<double, 4> quad;
  graph::Color_Rgba rgba;
  graph::Color_Rgba_Gradient rgba_grad;
  bool flag;
  Tri tri;
  Huge huge;
  std::string text;
  std::array<bool, 3> bools;
  std::array<graph::Integer, 4> iquad;
  // Not parameters: what the test node lists under its tab.
  bool hide_real;
  bool hide_rgb;
};

// Parameter indices of Node_Kinds.
enum : graph::i64 {
  P_REAL, P_INTEGER, P_PAIR, P_IPAIR, P_MMF, P_MMI, P_DIMS, P_TRIPLE, P_ITRIPLE, P_RGB, P_RGB_GRAD, P_QUAD,
  P_RGBA, P_RGBA_GRAD, P_FLAG, P_TRI, P_HUGE, P_TEXT, P_BOOLS, P_IQUAD, P_COUNT
};

// A modulator: outputs `output` plus its parameter `base` (which may itself
// be driven) and counts its calls.
struct Node_Mod : graph::Node {
  double base;
  std::array<double, 3> output;
  int calls;
};

// A type allowing a single instance.
struct Node_Single : graph::Node {
  double value;
};

const graph::Type_Info* describe_type(graph::Type_Tag<Node_Single>);
const graph::Type_Info* describe_type(graph::Type_Tag<Tri>);
const graph::Type_Info* describe_type(graph::Type_Tag<Huge>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Kinds>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Mod>);

struct Kinds_Registry {
  graph::Registry registry;
  graph::Node_Info kinds_info;
  graph::Node_Info mod_info;
  graph::Node_Info single_info;

  Kinds_Registry();
  ~Kinds_Registry() { graph::registry_fini(&registry); }
};
