/*
 * Lists the panel keys of the sky node: the style first, then the color, intensity and shading
 * keys that the chosen style uses.
 */
#include "flamelux2/nodes/node_skybox.h"

namespace nodes {

void node_skybox_get_parameters(graph::Node* node, std::string_view, std::vector<std::string>* result) {
  const Node_Skybox* n = graph::node_as<Node_Skybox>(node);
  auto add = [result](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  add({"background_style"});
  switch (n->background_style) {
    // The style key is already in the list, so the user can still pick another background from
    // here.
    case flamelux_simulator::Background_Style::None:
      break;
    case flamelux_simulator::Background_Style::Uniform_Color:
      add({"background_color", "background_intensity"});
      break;
    case flamelux_simulator::Background_Style::Atmosphere:
      // The atmosphere has its own color key but shares background_intensity with the other two
      // visible styles.
      add({"background_atm_color", "background_intensity", "background_atm_MIE", "background_atm_RAYLEIGH"});
      break;
    case flamelux_simulator::Background_Style::Shade:
      add({"background_color", "background_secondary_color", "background_intensity", "background_shade_min",
           "background_shade_max"});
      break;
  }
}

}  // namespace nodes
