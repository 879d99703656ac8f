/*
 * Forwards products and rotations to the node package and converts Euler angles in double
 * precision, narrowing to float only at the end.
 */
#include "flamelux2/simulator/quaternion.h"

#include "flamelux2/nodes/transform_maths.h"

namespace flamelux_simulator {

Quat64 quat_mul(const Quat64& a, const Quat64& b) { return nodes::quat_mul(a, b); }
Quat quat_mul(const Quat& a, const Quat& b) { return nodes::quat_mul(a, b); }

std::array<float, 3> quat_rotate(const Quat& q, const std::array<float, 3>& v) { return nodes::quat_rotate(q, v); }

// Scales degrees to radians and leaves the order of composition to the shared routine.
Quat64 quat_from_euler_degrees_f64(const std::array<double, 3>& degrees) {
  const double k = nodes::DEGREES_TO_RADIANS;
  return nodes::quat_from_euler_radians<double>({degrees[0] * k, degrees[1] * k, degrees[2] * k});
}

// Goes through the 64-bit version, so rounding to float happens once, on the finished components.
Quat quat_from_euler_degrees(const std::array<double, 3>& degrees) {
  const Quat64 q = quat_from_euler_degrees_f64(degrees);
  return Quat{float(q.x), float(q.y), float(q.z), float(q.w)};
}

Quat quat_from_euler_radians(const std::array<double, 3>& radians) {
  const Quat64 q = nodes::quat_from_euler_radians<double>(radians);
  return Quat{float(q.x), float(q.y), float(q.z), float(q.w)};
}

}  // namespace flamelux_simulator
