#pragma once
// The program's one quaternion and matrix code, and its conventions:
// - vectors are columns and a matrix multiplies from the left (M v);
//   matrices are stored column by column, element (r, c) at c x rows + r;
// - a 4 x 4 transform keeps its linear part in columns 0 to 2 and its
//   translation in column 3;
// - quaternions are (x, y, z, w), w the real part, with Hamilton products:
//   p q turns by q first, then by p;
// - the world is right-handed with +Z up; angles are stored in degrees.
//
// The quaternion routines take the real type as a parameter (float and
// double are provided): the node maths computes in 32-bit reals from the
// 64-bit parameters, the simulation set-up in 64-bit reals. Pure procedures
// without state.
#include <array>

#include "graph/type_info.h"
#include "qam/fbx_records.h"

namespace nodes {

struct Node_Import_Transform;

template <typename T>
using Vec3 = std::array<T, 3>;
template <typename T>
using Quat = graph::Quaternion<T>;
using Vec3f = Vec3<float>;
using Quatf = Quat<float>;
using Mat3 = graph::Matrix<float, 3, 3>;
using Mat4 = graph::Matrix<float, 4, 4>;

inline constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;
inline constexpr double RADIANS_TO_DEGREES = 57.29577951308232;

// A 64-bit real as a 32-bit one; values beyond the 32-bit range become
// infinite instead of undefined.
float narrow_to_f32(double v);

// ---------------------------------------------------------------- quaternions

// Hamilton product: turning by `b` first, then by `a`.
template <typename T>
Quat<T> quat_mul(const Quat<T>& a, const Quat<T>& b);

// `v` turned by the unit quaternion `q`: v + w t + (x, y, z) x t with
// t = 2 (x, y, z) x v.
template <typename T>
Vec3<T> quat_rotate(const Quat<T>& q, const Vec3<T>& v);

// A right-handed turn by `radians` about `axis` (normalised here; a zero
// axis gives the identity).
template <typename T>
Quat<T> quat_from_axis_angle(const Vec3<T>& axis, T radians);

// Qz Qy Qx of turns by r.x, r.y, r.z radians about the fixed world axes:
// X first, then Y, then Z (as a matrix, Rz Ry Rx). Not renormalised.
template <typename T>
Quat<T> quat_from_euler_radians(const Vec3<T>& r);

// `q` divided by its length (each component times n, then times 1 / n^2).
// The zero quaternion gives the identity (0, 0, 0, 1).
Quatf normalize_quaternion(Quatf q);

// ---------------------------------------------------------------- matrices

Mat3 mat3_identity();
Mat4 mat4_identity();
inline float& at(Mat3& m, int row, int col) { return m.m[size_t(col * 3 + row)]; }
inline float at(const Mat3& m, int row, int col) { return m.m[size_t(col * 3 + row)]; }
inline float& at(Mat4& m, int row, int col) { return m.m[size_t(col * 4 + row)]; }
inline float at(const Mat4& m, int row, int col) { return m.m[size_t(col * 4 + row)]; }

Mat3 mat3_mul(const Mat3& a, const Mat3& b);
Mat4 mat4_mul(const Mat4& a, const Mat4& b);
Vec3f mat3_mul_vec(const Mat3& m, const Vec3f& v);
// A point through a 4 x 4 transform (w = 1; the bottom row is ignored).
Vec3f mat4_transform_point(const Mat4& m, const Vec3f& p);

// R(q) of a unit quaternion: the matrix that turns vectors as `quat_rotate`.
Mat3 quat_to_mat3(const Quatf& q);

// T R S: the translation by `t`, the rotation of the unit quaternion `q`, the
// diagonal scale `s`.
Mat4 transform_matrix(const Vec3f& t, const Quatf& q, const Vec3f& s);
// The matrix of a sampled transform: translation x, y, z; rotation (x, y, z,
// w); scale x, y, z (the fourth lanes are ignored).
Mat4 transform_matrix(const qam::FBX_Transform& x);

// The inverse (the adjugate times 1 / det, the determinant expanded along row
// 0). A singular matrix, or one whose inverse is not finite, gives the
// identity.
Mat3 matrix3_inverse(Mat3 m);

// ---------------------------------------------------------------- transforms

// An Import node's placement: the map p -> translation + R(rotation) (scale
// p), that is position + R (s (p + pivot)), R = Rz Ry Rx of its rotation in
// degrees, s = scale % x 10^(master scale - 4).
struct Composed_Transform {
  Vec3f translation{};
  Quatf rotation{};
  Vec3f scale{};
};
Composed_Transform compose_transform_matrix(Node_Import_Transform xform);

// A 4 x 4 transform split into translation (column 3), rotation (the linear
// columns divided by their lengths) and scale (those lengths). A mirrored
// matrix keeps its reflection in the rotation. A zero column gives scale 0
// and the unit axis of that column.
struct Decomposed_Transform {
  Vec3f translation{};
  Mat3 rotation{};
  Vec3f scale{};
};
Decomposed_Transform decompose_transform_matrix(Mat4 m);

// The camera rotation Rz(yaw) Rx(pitch) Ry(roll) (radians) as its columns:
// right, forward, up. With all angles 0 the camera looks along +Y with +X to
// its right and +Z up.
template <typename T>
struct Camera_Basis {
  Vec3<T> right{}, forward{}, up{};
};
template <typename T>
Camera_Basis<T> camera_basis(T yaw, T pitch, T roll);

}  // namespace nodes
