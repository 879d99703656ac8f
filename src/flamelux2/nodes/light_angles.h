#pragma once
// Yaw and pitch, in degrees, of a light defined by two points, for the
// simulation set-up and the viewport manipulators alike. The scene is Z-up:
// the horizontal plane is x-y, yaw 0 points along -Y and pitch 90 straight
// down.
#include <array>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// Yaw and pitch of the direction from `from` to `to`; coincident points give
// yaw -90 and pitch -0. The yaw is not wrapped (a target due -X gives -270).
std::array<double, 2> light_angles_of_direction(const std::array<double, 3>& from, const std::array<double, 3>& to);

// The target that keeps the current distance from the origin (10 m when the
// two coincide) in the direction of the angles: azimuth 0 and elevation 0
// point along -Y, elevation 90 straight down.
std::array<double, 3> light_target_from_angles(const std::array<double, 3>& origin, const std::array<double, 3>& target,
                                               double azimuth, double elevation);

// From the light towards its target when the light was last defined by
// positions, else its stored azimuth and elevation.
std::array<double, 2> angles_toward_target(const Node_Light_Spot& light);
std::array<double, 2> angles_toward_target_directional(const Node_Light_Directional& light);

}  // namespace nodes
