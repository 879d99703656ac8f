/*
 * Appends the parameter keys for one tab of the noise force to the caller's list. The General keys
 * are fixed, shared helpers supply the transform, masking and gizmo rows, and just the Visual
 * branch reads the node's values. An unknown tab appends nothing.
 */
#include "flamelux2/nodes/node_force_noise.h"

#include "flamelux2/nodes/force_rows.h"
#include "flamelux2/nodes/node_types.h"

namespace nodes {

void node_force_noise_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  const Node_Force_Noise* n = graph::node_as<Node_Force_Noise>(node);
  if (tab == "General") {
    for (std::string_view k :
         {"force_active", "tether_shape", "show_mask", "mode", "scale", "seed", "octaves", "lacunarity", "gain",
          "amplitude", "bias", "animation_speed", "curl_noise", "#noise_force_preview"})
      result->emplace_back(k);
  } else if (tab == "Transform") {
    append_transform_params(node, result);
  } else if (tab == "Masking") {
    append_masking_rows(result);
  } else if (tab == "Visual") {
    append_gizmo_rows(result, n->visual_enable, n->visual_mode);
  }
}

}  // namespace nodes
