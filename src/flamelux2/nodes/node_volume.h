#pragma once
// The Volume Processing node: its twelve curves (three per modulation slot),
// its tabs and the keys each tab shows.
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

inline constexpr int VOLUME_MODULATION_SLOTS = 4;
// Curves of slot i: 3i per-octave, 3i + 1 remapping, 3i + 2 masking.
inline constexpr int VOLUME_CURVES_PER_SLOT = 3;

void node_volume_init(graph::Node* node);
void node_volume_get_tabs(graph::Node* node, std::vector<std::string>* result);
void node_volume_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);
// The keys of modulation slot `index` (0 to 3).
void append_modulation(int index, std::vector<std::string>* result, const Node_Volume_Modulation& slot);

}  // namespace nodes
