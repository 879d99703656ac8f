#pragma once
// The Scene node's panel rows, and the colour-pin rules the Scene and Shading
// panels share: a colour parameter exposed as a pin takes a gradient only
// from a "Color: Gradient" node, and its row says when that is not so.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

void node_scene_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);

// Appends `key`, or with a warning its attention row ("#attention key warning").
void append_with_optional_warning(std::vector<std::string>* result, std::string_view key, std::string_view warning);

// The state of the input pin labelled `label` (the first one, in pin order).
struct Color_Pin_State {
  bool exposed = false;             // the pin exists
  bool linked = false;              // it has at least one link
  bool linked_to_gradient = false;  // its first link comes from a "Color: Gradient" node
};
Color_Pin_State color_pin_state(const graph::Node* node, std::string_view label);

}  // namespace nodes
