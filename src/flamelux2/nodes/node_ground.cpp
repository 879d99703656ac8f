/*
 * Lists the ground's parameter keys from its style alone; the tab name is ignored. The style row
 * always comes first, so the ground can be switched back on from None.
 */
#include "flamelux2/nodes/node_ground.h"

namespace nodes {

void node_ground_get_parameters(graph::Node* node, std::string_view, std::vector<std::string>* result) {
  const Node_Ground* n = graph::node_as<Node_Ground>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  using flamelux_simulator::Ground_Style;
  add({"ground_style"});
  // Without a ground the remaining rows are left out; Uniform_Color, for example, yields five keys
  // in total.
  if (n->ground_style == Ground_Style::None) return;
  add({"ground_distance", "ground_lit_radius", "ground_shadow"});
  switch (n->ground_style) {
    case Ground_Style::None:
      break;
    case Ground_Style::Grid:
      add({"ground_scale"});
      break;
    case Ground_Style::Checkerboard:
    case Ground_Style::Noise:
      add({"ground_scale", "ground_primary", "ground_secondary"});
      break;
    case Ground_Style::Uniform_Color:
      add({"ground_primary"});
      break;
  }
}

}  // namespace nodes
