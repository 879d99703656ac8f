#include "flamelux2/nodes/light_angles.h"

#include <cmath>

namespace nodes {

namespace {

std::array<double, 2> angles_of_direction(const std::array<double, 3>& from, const std::array<double, 3>& to) {
  constexpr double TO_DEGREES_NEG = -57.29577951308232;
  const double dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
  const double yaw = std::atan2(dy, dx) * TO_DEGREES_NEG - 90.0;
  const double pitch = std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * TO_DEGREES_NEG;
  return {yaw, pitch};
}

}  // namespace

std::array<double, 2> angles_toward_target(const Node_Light_Spot& light) {
  if (light.light_dir_definition_prev == Spot_Light_Definition_Type::Positions)
    return angles_of_direction(light.light_position, light.light_target_position);
  return {light.light_azimuth, light.light_elevation};
}

std::array<double, 2> angles_toward_target_directional(const Node_Light_Directional& light) {
  if (light.light_dir_definition_prev == Dir_Light_Definition_Type::Positions)
    return angles_of_direction(light.light_source_position, light.light_target_position);
  return {light.light_azimuth, light.light_elevation};
}

}  // namespace nodes
