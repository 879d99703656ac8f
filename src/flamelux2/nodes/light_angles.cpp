/*
 * Converts between a light's direction as two points and as azimuth and elevation in degrees. The
 * two conversions share one convention: zero angles point along -Y, and a positive elevation
 * points down, towards -Z.
 */
#include "flamelux2/nodes/light_angles.h"

#include <cmath>

namespace nodes {

std::array<double, 2> light_angles_of_direction(const std::array<double, 3>& from, const std::array<double, 3>& to) {
  constexpr double TO_DEGREES_NEG = -57.29577951308232;
  const double dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
  // For a direction of (0, -1, 0), `atan2` gives -90 degrees, which becomes 90 - 90 = 0. The
  // result lies between -270 and 90, so an azimuth of 180 comes back as -180.
  const double yaw = std::atan2(dy, dx) * TO_DEGREES_NEG - 90.0;
  const double pitch = std::atan2(dz, std::sqrt(dx * dx + dy * dy)) * TO_DEGREES_NEG;
  return {yaw, pitch};
}

std::array<double, 3> light_target_from_angles(const std::array<double, 3>& origin, const std::array<double, 3>& target,
                                               double azimuth, double elevation) {
  constexpr double TO_RADIANS = 0.017453292519943295;
  const double dx = target[0] - origin[0], dy = target[1] - origin[1], dz = target[2] - origin[2];
  double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Coinciding points have no distance to keep, and a length of 0 would put the target back on the
  // origin whatever the angles.
  if (length == 0) length = 10;
  // (L, 0, 0) turned right-handed about +Y by the elevation, then about +Z
  // by -90 - azimuth.
  const double a = elevation * TO_RADIANS;
  const double x1 = length * std::cos(a), y1 = 0, z1 = -length * std::sin(a);
  const double b = (-90 - azimuth) * TO_RADIANS;
  const double x2 = x1 * std::cos(b) - y1 * std::sin(b), y2 = x1 * std::sin(b) + y1 * std::cos(b);
  return {origin[0] + x2, origin[1] + y2, origin[2] + z1};
}

// Stored angles are returned unchanged; only in the `Positions` case are they derived from the
// points.
std::array<double, 2> angles_toward_target(const Node_Light_Spot& light) {
  if (light.light_dir_definition_prev == Spot_Light_Definition_Type::Positions)
    return light_angles_of_direction(light.light_position, light.light_target_position);
  return {light.light_azimuth, light.light_elevation};
}

std::array<double, 2> angles_toward_target_directional(const Node_Light_Directional& light) {
  if (light.light_dir_definition_prev == Dir_Light_Definition_Type::Positions)
    return light_angles_of_direction(light.light_source_position, light.light_target_position);
  return {light.light_azimuth, light.light_elevation};
}

}  // namespace nodes
