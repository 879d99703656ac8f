/*
 * Carries placements between Euler angles, quaternions and column-major matrices. An Import node's
 * degrees become a quaternion through quat_from_euler_radians, and quat_rotate then turns the
 * scaled pivot with it. Sampled transforms pass through quat_to_mat3 into a 4 x 4 matrix, a form
 * that decompose_transform_matrix splits again. Zero-length axes, zero quaternions and singular
 * matrices fall back to an identity, so the caller gets a usable value but no sign that the input
 * was degenerate.
 */
#include "flamelux2/nodes/transform_maths.h"

#include <cmath>
#include <limits>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// Converting a finite double outside float's range is undefined, so both ends are tested before
// the cast. NaN fails both comparisons and reaches the cast.
float narrow_to_f32(double v) {
  constexpr double MAX = double(std::numeric_limits<float>::max());
  if (v > MAX) return std::numeric_limits<float>::infinity();
  if (v < -MAX) return -std::numeric_limits<float>::infinity();
  return float(v);  // NaN stays NaN
}

template <typename T>
Quat<T> quat_mul(const Quat<T>& a, const Quat<T>& b) {
  return Quat<T>{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                 a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Two cross products stand in for the full product q v q*, which holds only at unit length. A
// quarter turn about Z, (0, 0, 0.7071, 0.7071), takes v = (1, 0, 0) to t = (0, 1.4142, 0) and the
// result (0, 1, 0).
template <typename T>
Vec3<T> quat_rotate(const Quat<T>& q, const Vec3<T>& v) {
  const T ux = q.x, uy = q.y, uz = q.z;
  const T tx = 2 * (uy * v[2] - uz * v[1]);
  const T ty = 2 * (uz * v[0] - ux * v[2]);
  const T tz = 2 * (ux * v[1] - uy * v[0]);
  return {v[0] + q.w * tx + (uy * tz - uz * ty), v[1] + q.w * ty + (uz * tx - ux * tz),
          v[2] + q.w * tz + (ux * ty - uy * tx)};
}

template <typename T>
Quat<T> quat_from_axis_angle(const Vec3<T>& axis, T radians) {
  const T len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  // The negated test also catches a NaN length, which `len <= 0` would let through.
  if (!(len > 0)) return Quat<T>{};
  // Dividing by the length here normalises the axis in the same step: axis (0, 0, 2) with a
  // quarter turn gives s = 0.7071 / 2 = 0.3536, hence z = 0.7071.
  const T s = std::sin(radians / 2) / len;
  return Quat<T>{axis[0] * s, axis[1] * s, axis[2] * s, std::cos(radians / 2)};
}

template <typename T>
Quat<T> quat_from_euler_radians(const Vec3<T>& r) {
  const Quat<T> qx{std::sin(r[0] / 2), 0, 0, std::cos(r[0] / 2)};
  const Quat<T> qy{0, std::sin(r[1] / 2), 0, std::cos(r[1] / 2)};
  const Quat<T> qz{0, 0, std::sin(r[2] / 2), std::cos(r[2] / 2)};
  // The right-hand factor acts first, so the nesting fixes the X, Y, Z order; swapping factors
  // changes the result once two angles are non-zero.
  return quat_mul(quat_mul(qz, qy), qx);
}

// The matrix product is written out, so the columns are orthonormal up to rounding without a
// normalising step. Positive pitch raises forward, whose z is sin(pitch). At a pitch of 90 degrees
// forward is (0, 0, 1), and yaw and roll turn about the same axis.
template <typename T>
Camera_Basis<T> camera_basis(T yaw, T pitch, T roll) {
  const T cy = std::cos(yaw), sy = std::sin(yaw);
  const T cp = std::cos(pitch), sp = std::sin(pitch);
  const T cr = std::cos(roll), sr = std::sin(roll);
  Camera_Basis<T> b;
  b.right = {cy * cr - sy * sp * sr, sy * cr + cy * sp * sr, -cp * sr};
  b.forward = {-sy * cp, cy * cp, sp};
  b.up = {cy * sr + sy * sp * cr, sy * sr - cy * sp * cr, cp * cr};
  return b;
}

// The template bodies live in this source file and the header only declares them, so other sources
// can link just the types instantiated here. Another real type needs its own set of lines.
template Quat<float> quat_mul(const Quat<float>&, const Quat<float>&);
template Quat<double> quat_mul(const Quat<double>&, const Quat<double>&);
template Vec3<float> quat_rotate(const Quat<float>&, const Vec3<float>&);
template Vec3<double> quat_rotate(const Quat<double>&, const Vec3<double>&);
template Quat<float> quat_from_axis_angle(const Vec3<float>&, float);
template Quat<double> quat_from_axis_angle(const Vec3<double>&, double);
template Quat<float> quat_from_euler_radians(const Vec3<float>&);
template Quat<double> quat_from_euler_radians(const Vec3<double>&);
template Camera_Basis<float> camera_basis(float, float, float);
template Camera_Basis<double> camera_basis(double, double, double);

Quatf normalize_quaternion(Quatf q) {
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  const float inv_n2 = 1 / (n * n);
  // Besides zero and NaN lengths, this catches lengths so small that 1 / n^2 overflows: n = 1e-20
  // would need 1e40, beyond float, and gives the identity.
  if (!(n > 0) || !std::isfinite(inv_n2)) return Quatf{};
  return Quatf{q.x * n * inv_n2, q.y * n * inv_n2, q.z * n * inv_n2, q.w * n * inv_n2};
}

Mat3 mat3_identity() {
  Mat3 m;
  // Only the diagonal is written; the zeros elsewhere rely on the default initialisation of Mat3.
  // The 4 x 4 version relies on Mat4 in the same way.
  at(m, 0, 0) = at(m, 1, 1) = at(m, 2, 2) = 1;
  return m;
}

Mat4 mat4_identity() {
  Mat4 m;
  at(m, 0, 0) = at(m, 1, 1) = at(m, 2, 2) = at(m, 3, 3) = 1;
  return m;
}

// The product acts on a vector as b first, then a. It is built in a separate matrix, so assigning
// it back to an operand is fine.
Mat3 mat3_mul(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) {
      float s = 0;
      for (int k = 0; k < 3; ++k) s += at(a, row, k) * at(b, k, c);
      at(r, row, c) = s;
    }
  return r;
}

Mat4 mat4_mul(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += at(a, row, k) * at(b, k, c);
      at(r, row, c) = s;
    }
  return r;
}

Vec3f mat3_mul_vec(const Mat3& m, const Vec3f& v) {
  Vec3f r{};
  for (int row = 0; row < 3; ++row) r[size_t(row)] = at(m, row, 0) * v[0] + at(m, row, 1) * v[1] + at(m, row, 2) * v[2];
  return r;
}

Vec3f mat4_transform_point(const Mat4& m, const Vec3f& p) {
  Vec3f r{};
  for (int row = 0; row < 3; ++row)
    r[size_t(row)] = at(m, row, 0) * p[0] + at(m, row, 1) * p[1] + at(m, row, 2) * p[2] + at(m, row, 3);
  return r;
}

Mat3 quat_to_mat3(const Quatf& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  Mat3 m;
  // The initialiser runs column by column, so each source line below is a column of the matrix,
  // not a row. Reading it as rows would give the transpose, which is the opposite turn.
  m.m = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
  return m;
}

Mat4 transform_matrix(const Vec3f& t, const Quatf& q, const Vec3f& s) {
  const Mat3 r = quat_to_mat3(q);
  Mat4 m;
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) at(m, row, c) = at(r, row, c) * s[size_t(c)];
  at(m, 0, 3) = t[0];
  at(m, 1, 3) = t[1];
  at(m, 2, 3) = t[2];
  at(m, 3, 3) = 1;
  return m;
}

Mat4 transform_matrix(const qam::FBX_Transform& x) {
  const auto& t = x.translation.v;
  const auto& r = x.rotation.v;
  const auto& s = x.scale.v;
  return transform_matrix({t[0], t[1], t[2]}, Quatf{r[0], r[1], r[2], r[3]}, {s[0], s[1], s[2]});
}

Mat3 matrix3_inverse(Mat3 m) {
  auto e = [&](int r, int c) { return at(m, r, c); };
  const float det = e(0, 0) * (e(1, 1) * e(2, 2) - e(2, 1) * e(1, 2)) -
                    e(0, 1) * (e(1, 0) * e(2, 2) - e(2, 0) * e(1, 2)) +
                    e(0, 2) * (e(1, 0) * e(2, 1) - e(2, 0) * e(1, 1));
  const float inv = 1 / det;
  // A determinant can be non-zero and still too small to invert: a uniform scale of 1e-13 has det
  // 1e-39, whose reciprocal overflows float. A NaN determinant ends here too.
  if (det == 0 || !std::isfinite(inv)) return mat3_identity();
  Mat3 r;
  at(r, 0, 0) = (e(1, 1) * e(2, 2) - e(2, 1) * e(1, 2)) * inv;
  at(r, 0, 1) = (e(0, 2) * e(2, 1) - e(0, 1) * e(2, 2)) * inv;
  at(r, 0, 2) = (e(0, 1) * e(1, 2) - e(0, 2) * e(1, 1)) * inv;
  at(r, 1, 0) = (e(1, 2) * e(2, 0) - e(1, 0) * e(2, 2)) * inv;
  at(r, 1, 1) = (e(0, 0) * e(2, 2) - e(0, 2) * e(2, 0)) * inv;
  at(r, 1, 2) = (e(1, 0) * e(0, 2) - e(0, 0) * e(1, 2)) * inv;
  at(r, 2, 0) = (e(1, 0) * e(2, 1) - e(2, 0) * e(1, 1)) * inv;
  at(r, 2, 1) = (e(2, 0) * e(0, 1) - e(0, 0) * e(2, 1)) * inv;
  at(r, 2, 2) = (e(0, 0) * e(1, 1) - e(1, 0) * e(0, 1)) * inv;
  return r;
}

Composed_Transform compose_transform_matrix(Node_Import_Transform xform) {
  auto f32 = narrow_to_f32;
  const Vec3f position{f32(xform.position[0]), f32(xform.position[1]), f32(xform.position[2])};
  const Vec3f r{f32(xform.rotation[0] * DEGREES_TO_RADIANS), f32(xform.rotation[1] * DEGREES_TO_RADIANS),
                f32(xform.rotation[2] * DEGREES_TO_RADIANS)};
  const int k = int(xform.master_scale);
  // Exponent 0 falls at k = 4: a scale of 50 gives 0.5 there and 5 at k = 5.
  const float s = f32(xform.scale * 0.01) * std::pow(10.0f, float(k - 4));
  const Quatf q = quat_from_euler_radians(r);
  // The pivot is scaled before it is turned, and position is added last, unscaled. With s = 2,
  // pivot (1, 0, 0) and a quarter turn about Z, the offset added to position is (0, 2, 0).
  const Vec3f pivot{f32(xform.pivot[0]) * s, f32(xform.pivot[1]) * s, f32(xform.pivot[2]) * s};
  const Vec3f turned = quat_rotate(q, pivot);
  Composed_Transform out;
  out.translation = {position[0] + turned[0], position[1] + turned[1], position[2] + turned[2]};
  out.rotation = q;
  out.scale = {s, s, s};
  return out;
}

Decomposed_Transform decompose_transform_matrix(Mat4 m) {
  Decomposed_Transform out;
  for (int c = 0; c < 3; ++c) {
    const float x = at(m, 0, c), y = at(m, 1, c), z = at(m, 2, c);
    // Lengths carry no sign, and columns are not made orthogonal, so shear stays in the rotation
    // part. Column (0, 3, 4) gives scale 5 and axis (0, 0.6, 0.8).
    const float len = std::sqrt(x * x + y * y + z * z);
    out.scale[size_t(c)] = len;
    if (len > 0) {
      at(out.rotation, 0, c) = x / len;
      at(out.rotation, 1, c) = y / len;
      at(out.rotation, 2, c) = z / len;
    } else {
      at(out.rotation, c, c) = 1;  // a collapsed axis keeps its own direction
    }
  }
  out.translation = {at(m, 0, 3), at(m, 1, 3), at(m, 2, 3)};
  return out;
}

}  // namespace nodes
