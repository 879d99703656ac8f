#pragma once
// Node types for the snapshot tests: one parameter of every storable kind
// with curve data, pins and metadata of its own, and types named like the
// types whose old parameter names the reader translates.
#include <array>
#include <string>
#include <vector>

#include "graph/node.h"
#include "graph/registry.h"
#include "graph/values.h"

namespace snap {

enum class Tri : uint8_t { First, Second, Random_Saw };
enum class Wide : int64_t { Small, Big = 1000, Giant = 1LL << 40 };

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
  Wide wide;
  std::string text;
  std::array<bool, 2> bools2;
  std::array<bool, 3> bools3;
  std::array<bool, 4> bools4;
  std::array<graph::Integer, 4> iquad;
  // Not a parameter: keys the type keeps in its own metadata.
  curve::Key_Array own_keys;
  int64_t own_number;
};

enum : graph::i64 {
  P_REAL, P_INTEGER, P_PAIR, P_IPAIR, P_MMF, P_MMI, P_DIMS, P_TRIPLE, P_ITRIPLE, P_RGB, P_RGB_GRAD, P_QUAD,
  P_RGBA, P_RGBA_GRAD, P_FLAG, P_TRI, P_WIDE, P_TEXT, P_BOOLS2, P_BOOLS3, P_BOOLS4, P_IQUAD, P_COUNT
};

struct Exposed {
  double yaw;
  double pitch;
};
struct Node_Camera : graph::Node {
  Exposed exposed;
};
struct Node_Oscillator : graph::Node {
  std::array<Tri, 3> waveforms;
};
struct Modulation {
  double noise_seed;
};
struct Node_Volume : graph::Node {
  std::array<Modulation, 2> modulations;
};
struct Node_Combine : graph::Node {
  double mix;
};

const graph::Type_Info* describe_type(graph::Type_Tag<Tri>);
const graph::Type_Info* describe_type(graph::Type_Tag<Wide>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Kinds>);
const graph::Type_Info* describe_type(graph::Type_Tag<Exposed>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Camera>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Oscillator>);
const graph::Type_Info* describe_type(graph::Type_Tag<Modulation>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Volume>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Combine>);

struct Test_Registry {
  graph::Registry registry;
  graph::Node_Info kinds_info, camera_info, oscillator_info, volume_info, combine_info;

  Test_Registry();
  ~Test_Registry() { graph::registry_fini(&registry); }
};

// Calls of Node_Kinds' read_metadata so far.
extern int g_read_metadata_calls;

// The process-wide test registry.
Test_Registry& registry();

}  // namespace snap
