#pragma once
// Quaternions of the simulator's records (x, y, z, w; w the real part) and
// the one conversion from a node's Euler angles: degrees about x, y and z,
// composed as Qz x Qy x Qx (x turned first), in 64-bit reals, then narrowed.
// Thin names over the node package's quaternion maths.
#include <array>

#include "flamelux2/simulator/types_structs.h"

namespace flamelux_simulator {

using Quat64 = graph::Quaternion<double>;

// Hamilton product: rotating by `b` first, then by `a`.
Quat64 quat_mul(const Quat64& a, const Quat64& b);
Quat quat_mul(const Quat& a, const Quat& b);

// `v` turned by the unit quaternion `q`.
std::array<float, 3> quat_rotate(const Quat& q, const std::array<float, 3>& v);

Quat64 quat_from_euler_degrees_f64(const std::array<double, 3>& degrees);
Quat quat_from_euler_degrees(const std::array<double, 3>& degrees);
// The same composition from angles already in radians.
Quat quat_from_euler_radians(const std::array<double, 3>& radians);

}  // namespace flamelux_simulator
