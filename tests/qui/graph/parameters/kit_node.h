#pragma once
// A node type with one parameter of every value kind the rows edit, and the
// harness pieces the row tests share: a registry, a UI harness with the
// icons the rows draw, and a parameters context over a one-node graph.
#include <array>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "graph/node.h"
#include "graph/values.h"
#include "qui/dialog_box/dialog_box.h"
#include "qui/graph/parameters/parameters.h"
#include "support/ui/ui_harness.h"

enum class Kit_Mode : uint8_t { Soft, Medium, Hard };

struct Node_Kit : graph::Node {
  double amount;
  graph::Integer count;
  std::array<double, 2> pair;
  std::array<graph::Integer, 3> itriple;
  graph::Min_Max_Float mmf;
  graph::Image_Dimensions dims;
  graph::Color_Rgb rgb;
  graph::Color_Rgba rgba;
  bool flag;
  Kit_Mode mode;
  Kit_Mode mode_buttons;
  std::string text;
  std::array<bool, 3> bools;
  double wide;      // [-10, 30], exponent 2
  double hundred;   // [0, 100], bounds mode set by the test
  double fixed;     // forbids overrides
};

enum : int64_t {
  K_AMOUNT, K_COUNT, K_PAIR, K_ITRIPLE, K_MMF, K_DIMS, K_RGB, K_RGBA, K_FLAG, K_MODE, K_MODE_BUTTONS, K_TEXT,
  K_BOOLS, K_WIDE, K_HUNDRED, K_FIXED, K_COUNT_ALL
};

// A node type with tabs: "Main" (a0 a1 a2, a tag), "Time Control" (b0 b1),
// "Extra" (c0, vec, color, mode, a tag, a name that is no parameter). Its
// tag entries can be set per test.
struct Node_Tabbed : graph::Node {
  double a0, a1, a2;
  double b0, b1;
  double c0;
  std::array<double, 3> vec;
  graph::Color_Rgb color;
  Kit_Mode mode;
};
enum : int64_t { T_A0, T_A1, T_A2, T_B0, T_B1, T_C0, T_VEC, T_COLOR, T_MODE, T_COUNT_ALL };

// The tabs and keys of Node_Tabbed; tests may change them.
extern std::vector<std::string> g_tabbed_tabs;
extern std::unordered_map<std::string, std::vector<std::string>> g_tabbed_keys;
void reset_tabbed_layout();

const graph::Type_Info* describe_type(graph::Type_Tag<Node_Tabbed>);
const graph::Type_Info* describe_type(graph::Type_Tag<Kit_Mode>);
const graph::Type_Info* describe_type(graph::Type_Tag<Node_Kit>);

struct Kit_Registry {
  graph::Registry registry;
  graph::Node_Info info;
  graph::Node_Info tabbed_info;
  Kit_Registry();
  ~Kit_Registry() { graph::registry_fini(&registry); }
  graph::Parameter_Info& param(int64_t index) { return info.parameters[size_t(index)]; }
};

// One kit node in a graph, a harness with the row icons, and the context the
// host would build.
struct Row_Fixture {
  Kit_Registry kit;
  graph::Graph_Context* graph = nullptr;
  Node_Kit* node = nullptr;
  ui_harness::Harness h;
  qui_dialog_box::Dialog dialogs;
  std::vector<qui_graph_parameters::Image_Dimension_Preset> presets;
  qui_colorpicker::Color_Picker_Presets color_presets;
  std::unordered_map<std::string, qui::Rect> tour_rects;
  qui_graph_parameters::Parameters_Context pctx;
  qui::Rect area{0, 0, 1200, 600};
  uint64_t enclosing = qui::ID_SEED;  // the id scope around the last row drawn

  Row_Fixture();
  ~Row_Fixture();
  // One frame with a layout over `area`.
  void frame(const std::function<void()>& body);
  // The row of parameter `index` as the only row of a frame.
  void row_frame(int64_t index, qui::Widget_Opts flags = {});
  // Hover, press and release at p over four row frames.
  void click_row(int64_t index, qui::Vec2i p, qui::Mouse_Button button = qui::Mouse_Button::Left);
  qui::Window* window(std::string_view name_in_row_scope, int64_t index);
  // The id scope of the row of `index` (as param_row pushes it).
  uint64_t row_scope(int64_t index) const;
};
