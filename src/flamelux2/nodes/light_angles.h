#pragma once
// Yaw and pitch, in degrees, of a light defined by two points, for the
// simulation set-up and the viewport manipulators alike. The scene is Z-up:
// the horizontal plane is x-y, yaw 0 points along -Y and pitch 90 straight
// down.
#include <array>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// From the light towards its target when the light was last defined by
// positions, else its stored azimuth and elevation.
std::array<double, 2> angles_toward_target(const Node_Light_Spot& light);
std::array<double, 2> angles_toward_target_directional(const Node_Light_Directional& light);

}  // namespace nodes
