#include "flamelux2/simulator/quaternion.h"

#include <cmath>
#include <numbers>

namespace flamelux_simulator {

namespace {
template <typename Q>
Q product(const Q& a, const Q& b) {
  return Q{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
           a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
}  // namespace

Quat64 quat_mul(const Quat64& a, const Quat64& b) { return product(a, b); }
Quat quat_mul(const Quat& a, const Quat& b) { return product(a, b); }

std::array<float, 3> quat_rotate(const Quat& q, const std::array<float, 3>& v) {
  // v' = v + 2w (u x v) + 2 u x (u x v), u the vector part.
  const float ux = q.x, uy = q.y, uz = q.z;
  const float tx = 2 * (uy * v[2] - uz * v[1]);
  const float ty = 2 * (uz * v[0] - ux * v[2]);
  const float tz = 2 * (ux * v[1] - uy * v[0]);
  return {v[0] + q.w * tx + (uy * tz - uz * ty), v[1] + q.w * ty + (uz * tx - ux * tz),
          v[2] + q.w * tz + (ux * ty - uy * tx)};
}

Quat64 quat_from_euler_degrees_f64(const std::array<double, 3>& degrees) {
  const double k = std::numbers::pi / 180.0 * 0.5;
  const double hx = degrees[0] * k, hy = degrees[1] * k, hz = degrees[2] * k;
  const Quat64 qx{std::sin(hx), 0, 0, std::cos(hx)};
  const Quat64 qy{0, std::sin(hy), 0, std::cos(hy)};
  const Quat64 qz{0, 0, std::sin(hz), std::cos(hz)};
  return quat_mul(quat_mul(qz, qy), qx);
}

Quat quat_from_euler_degrees(const std::array<double, 3>& degrees) {
  const Quat64 q = quat_from_euler_degrees_f64(degrees);
  return Quat{float(q.x), float(q.y), float(q.z), float(q.w)};
}

Quat quat_from_euler_radians(const std::array<double, 3>& radians) {
  const Quat64 qx{std::sin(radians[0] * 0.5), 0, 0, std::cos(radians[0] * 0.5)};
  const Quat64 qy{0, std::sin(radians[1] * 0.5), 0, std::cos(radians[1] * 0.5)};
  const Quat64 qz{0, 0, std::sin(radians[2] * 0.5), std::cos(radians[2] * 0.5)};
  const Quat64 q = quat_mul(quat_mul(qz, qy), qx);
  return Quat{float(q.x), float(q.y), float(q.z), float(q.w)};
}

}  // namespace flamelux_simulator
