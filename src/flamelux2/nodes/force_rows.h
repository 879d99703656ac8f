#pragma once
// The panel rules the force kinds share: falloff, chaos, masking and the
// arrow-grid gizmo.
#include <string>
#include <vector>

#include "flamelux2/nodes/simulator_enums.h"

namespace nodes {

// `falloff_type`, and with a falloff chosen the falloff keys; `use_segment`
// (line forces only, else null) brings the segment keys before them.
void append_falloff_rows(std::vector<std::string>* result, flamelux_simulator::Falloff_Type type,
                         const bool* use_segment);
void append_chaos_rows(std::vector<std::string>* result);
void append_masking_rows(std::vector<std::string>* result);
// `visual_enable`, and while it is on the keys of the grid mode.
void append_gizmo_rows(std::vector<std::string>* result, bool visual_enable,
                       flamelux_simulator::Vector_Grid_Vis_Mode mode);

}  // namespace nodes
