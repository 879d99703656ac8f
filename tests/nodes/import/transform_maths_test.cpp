// The quaternion and matrix code against Eigen, and the edge rows of the
// Import transform.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <numbers>
#include <random>

#include "flamelux2/nodes/animation_sampling.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/transform_maths.h"

namespace {

using namespace nodes;
using flamelux_simulator::Master_Scale;

// Shared by the relative comparisons; checks with a plain EXPECT_NEAR state their own tolerance.
constexpr float TOL = 1e-5f;

// Equal within TOL relative to the larger magnitude (at least 1).
::testing::AssertionResult near(const char* a_expr, const char* b_expr, float a, float b) {
  // Values around 1000 may differ by about 0.01, while values below 1 may differ by 0.00001. The
  // floor of 1 keeps the allowance from shrinking to nothing near zero.
  const float tol = TOL * std::max({1.0f, std::fabs(a), std::fabs(b)});
  // A NaN on either side makes this comparison false, so it is reported as a failure.
  if (std::fabs(a - b) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a_expr << " = " << a << ", " << b_expr << " = " << b;
}
// The predicate form hands over the source text of both arguments, so a failure names the
// expressions as well as the values.
#define EXPECT_NEAR_REL(a, b) EXPECT_PRED_FORMAT2(near, a, b)

// Checks the components one by one, so that a failure says which axis is off.
void expect_vec(const Vec3f& got, const Eigen::Vector3f& want) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR_REL(got[size_t(i)], want[i]) << "component " << i;
}

// Rotation is in degrees about X, Y and Z, and scale is a percentage, so 100 leaves the size
// alone. Fields not set here keep their defaults.
Node_Import_Transform import_transform(std::array<double, 3> pivot, std::array<double, 3> position,
                                       std::array<double, 3> rotation, Master_Scale k, double scale) {
  Node_Import_Transform t;
  t.pivot = pivot;
  t.position = position;
  t.rotation = rotation;
  t.master_scale = k;
  t.scale = scale;
  return t;
}

// Each test makes its own instance with the same fixed seed, so its samples do not depend on which
// other tests ran before it.
struct Random {
  std::mt19937 gen{20261217};
  float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  Eigen::Vector3f vec(float r) { return {real(-r, r), real(-r, r), real(-r, r)}; }
  Eigen::Quaternionf unit_quat() {
    // Vectors shorter than 0.1 are drawn again, because normalising a nearly zero vector would
    // magnify rounding errors or divide by zero.
    Eigen::Vector4f v(real(-1, 1), real(-1, 1), real(-1, 1), real(-1, 1));
    while (v.norm() < 0.1f) v = {real(-1, 1), real(-1, 1), real(-1, 1), real(-1, 1)};
    v.normalize();
    // Eigen's constructor takes w first, while the vector holds x, y, z, w.
    return Eigen::Quaternionf(v[3], v[0], v[1], v[2]);
  }
};

// These overloads convert by component name or index, so the tests do not depend on how Eigen lays
// out its storage.
Quatf ours(const Eigen::Quaternionf& q) { return Quatf{q.x(), q.y(), q.z(), q.w()}; }
Vec3f ours(const Eigen::Vector3f& v) { return {v[0], v[1], v[2]}; }

TEST(Transform_Maths, ComposeEdgeRows) {
  struct Row {
    const char* what;
    Node_Import_Transform xform;
    Vec3f translation;
    float scale;
  };
  // The overall scale is the master scale times the percentage: 0.0001 * 10 / 100 = 0.00001 and
  // 10000 * 1000 / 100 = 100000. In the last row the factor is 10 * 50 / 100 = 5, so the pivot (1,
  // 0, 0) grows to (5, 0, 0), turns to (0, 5, 0) and moves by (5, 6, 7) to (5, 11, 7).
  const Row rows[] = {
      {"default", import_transform({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, Master_Scale::X_1, 100), {0, 0, 0}, 1},
      {"smallest master scale", import_transform({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, Master_Scale::X_0_0001, 10),
       {0, 0, 0}, 0.00001f},
      {"largest master scale", import_transform({0, 0, 0}, {0, 0, 0}, {0, 0, 0}, Master_Scale::X_10000, 1000),
       {0, 0, 0}, 100000},
      {"pivot turned", import_transform({1, 0, 0}, {0, 0, 0}, {0, 0, 90}, Master_Scale::X_1, 100), {0, 1, 0}, 1},
      {"pivot scaled then turned, then placed",
       import_transform({1, 0, 0}, {5, 6, 7}, {0, 0, 90}, Master_Scale::X_10, 50), {5, 11, 7}, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Composed_Transform c = compose_transform_matrix(r.xform);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(c.translation[i], r.translation[i], 1e-5);
      // The tolerance follows the expected scale, which spans ten powers of ten here. A fixed 1e-5
      // would accept 0 for the smallest row.
      EXPECT_NEAR(c.scale[i], r.scale, r.scale * 1e-5f);
    }
    // Zero angles must give the identity quaternion exactly, not just within a tolerance.
    if (r.xform.rotation == std::array<double, 3>{0, 0, 0}) {
      EXPECT_EQ(c.rotation.x, 0);
      EXPECT_EQ(c.rotation.w, 1);
    }
  }
}

TEST(Transform_Maths, RotationsAboutFixedAxesXFirst) {
  const Composed_Transform x90 = compose_transform_matrix(import_transform({}, {}, {90, 0, 0}, Master_Scale::X_1, 100));
  // A turn of 90 degrees has sine and cosine of 45 degrees in its quaternion, and both equal the
  // square root of one half.
  const float h = std::sqrt(0.5f);
  EXPECT_NEAR(x90.rotation.x, h, 1e-6);
  EXPECT_NEAR(x90.rotation.y, 0, 1e-6);
  EXPECT_NEAR(x90.rotation.z, 0, 1e-6);
  EXPECT_NEAR(x90.rotation.w, h, 1e-6);
  expect_vec(quat_rotate(x90.rotation, Vec3f{0, 1, 0}), {0, 0, 1});
  // About X first takes +Y to +Z, then about Y takes it to +X.
  const Composed_Transform xy = compose_transform_matrix(import_transform({}, {}, {90, 90, 0}, Master_Scale::X_1, 100));
  // With the opposite order, Y would leave +Y where it is and X would then take it to +Z, so this
  // result tells the two orders apart.
  expect_vec(quat_rotate(xy.rotation, Vec3f{0, 1, 0}), {1, 0, 0});
}

TEST(Transform_Maths, ComposeAgreesWithEigen) {
  Random rnd;
  for (int i = 0; i < 1000; ++i) {
    const Eigen::Vector3f pivot = rnd.vec(2), position = rnd.vec(2), degrees = rnd.vec(360), p = rnd.vec(2);
    const double scale = rnd.real(50, 200);
    const auto xform = import_transform({pivot[0], pivot[1], pivot[2]}, {position[0], position[1], position[2]},
                                        {degrees[0], degrees[1], degrees[2]}, Master_Scale::X_1, scale);
    const Composed_Transform c = compose_transform_matrix(xform);
    const Eigen::Vector3f r = degrees * float(std::numbers::pi / 180);
    const float s = float(scale * 0.01);
    // The product acts from right to left: scale, then X, Y, Z, then the position.
    const Eigen::Affine3f want = Eigen::Translation3f(position) * Eigen::AngleAxisf(r[2], Eigen::Vector3f::UnitZ()) *
                                 Eigen::AngleAxisf(r[1], Eigen::Vector3f::UnitY()) *
                                 Eigen::AngleAxisf(r[0], Eigen::Vector3f::UnitX()) * Eigen::Scaling(s);
    // The composed translation already contains the scaled and turned pivot, so only the point
    // itself is scaled and rotated here. That makes the sum comparable with Eigen's transform
    // applied to p + pivot.
    const Vec3f turned = quat_rotate(c.rotation, Vec3f{c.scale[0] * p[0], c.scale[1] * p[1], c.scale[2] * p[2]});
    const Vec3f got{c.translation[0] + turned[0], c.translation[1] + turned[1], c.translation[2] + turned[2]};
    SCOPED_TRACE(i);
    expect_vec(got, want * (p + pivot));
  }
}

TEST(Transform_Maths, QuaternionProductRotationAndMatricesAgreeWithEigen) {
  Random rnd;
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    const Eigen::Quaternionf a = rnd.unit_quat(), b = rnd.unit_quat();
    const Eigen::Vector3f v = rnd.vec(3), t = rnd.vec(3), s(rnd.real(0.2f, 3), rnd.real(0.2f, 3), rnd.real(0.2f, 3));
    // Operands go in the same order as in Eigen, where a * b rotates by b first.
    const Quatf ab = quat_mul(ours(a), ours(b));
    const Eigen::Quaternionf want = a * b;
    EXPECT_NEAR_REL(ab.x, want.x());
    EXPECT_NEAR_REL(ab.y, want.y());
    EXPECT_NEAR_REL(ab.z, want.z());
    EXPECT_NEAR_REL(ab.w, want.w());
    expect_vec(quat_rotate(ours(a), ours(v)), a * v);
    expect_vec(mat3_mul_vec(quat_to_mat3(ours(a)), ours(v)), a.toRotationMatrix() * v);
    qam::FBX_Transform x;
    // The fourth component of the translation and scale vectors is set to 1; the first three carry
    // the sample.
    x.translation.v = {t[0], t[1], t[2], 1};
    x.rotation.v = {a.x(), a.y(), a.z(), a.w()};
    x.scale.v = {s[0], s[1], s[2], 1};
    const Eigen::Affine3f trs = Eigen::Translation3f(t) * a * Eigen::Scaling(s);
    // The matrix must scale first, then rotate, then translate, as the Eigen product does.
    expect_vec(mat4_transform_point(transform_matrix(x), ours(v)), trs * v);
    // The axis is deliberately not of unit length. Eigen gets it normalised, so
    // quat_from_axis_angle has to normalise its own copy to agree.
    const Eigen::Vector3f axis = rnd.vec(1);
    const float angle = rnd.real(-6, 6);
    const Quatf aa = quat_from_axis_angle(ours(axis), angle);
    // Compared through a rotated vector, because q and -q are the same rotation and their
    // components would differ in sign.
    expect_vec(quat_rotate(aa, ours(v)), Eigen::AngleAxisf(angle, axis.normalized()) * v);
  }
}

TEST(Transform_Maths, SlerpTakesTheShorterArcLikeEigen) {
  Random rnd;
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    const Eigen::Quaternionf a = rnd.unit_quat(), b = rnd.unit_quat();
    const float t = rnd.real(0, 1);
    qam::FBX_Transform xa, xb;
    xa.rotation.v = {a.x(), a.y(), a.z(), a.w()};
    xb.rotation.v = {b.x(), b.y(), b.z(), b.w()};
    const qam::FBX_Transform x = interpolate_transform(xa, xb, t);
    // When the dot product of a and b is negative, Eigen flips one of them to take the shorter
    // arc. Random pairs hit that case often. The components are compared with their signs, so our
    // code has to flip the same operand.
    const Eigen::Quaternionf want = a.slerp(t, b).normalized();
    EXPECT_NEAR_REL(x.rotation.v[0], want.x());
    EXPECT_NEAR_REL(x.rotation.v[1], want.y());
    EXPECT_NEAR_REL(x.rotation.v[2], want.z());
    EXPECT_NEAR_REL(x.rotation.v[3], want.w());
  }
}

TEST(Transform_Maths, CameraBasisIsTheColumnsOfRzRxRy) {
  Random rnd;
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    // The range passes a full turn (about 6.28) both ways, so angles outside the usual interval
    // are covered.
    const double yaw = rnd.real(-7, 7), pitch = rnd.real(-7, 7), roll = rnd.real(-7, 7);
    const Eigen::Matrix3d r = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitX()) *
                               Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitY()))
                                  .toRotationMatrix();
    const Camera_Basis<double> b = camera_basis(yaw, pitch, roll);
    // Column 0 is right, column 1 forward and column 2 up, so the camera looks along +Y when the
    // angles are zero.
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.right[size_t(k)], r(k, 0), 1e-12);
      EXPECT_NEAR(b.forward[size_t(k)], r(k, 1), 1e-12);
      EXPECT_NEAR(b.up[size_t(k)], r(k, 2), 1e-12);
    }
    // The float version is sampled at one component with a wider tolerance, as single precision
    // cannot reach 1e-12.
    const Camera_Basis<float> f = camera_basis(float(yaw), float(pitch), float(roll));
    EXPECT_NEAR(f.forward[0], r(0, 1), 1e-5);
  }
}

TEST(Transform_Maths, InverseTimesMatrixIsIdentity) {
  Random rnd;
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    // Rotation, scale, rotation: determinants away from zero.
    const Eigen::Matrix3f m = rnd.unit_quat().toRotationMatrix() *
                              Eigen::Vector3f(rnd.real(0.5f, 2), rnd.real(0.5f, 2), rnd.real(-2, -0.5f)).asDiagonal() *
                              rnd.unit_quat().toRotationMatrix();
    // Filled through at(row, column), so the copy holds whichever way either library stores its
    // matrices. The third scale factor is negative, which makes each determinant negative, with a
    // size from about 0.125 to 8.
    Mat3 ours_m;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) at(ours_m, r, c) = m(r, c);
    const Mat3 product = mat3_mul(matrix3_inverse(ours_m), ours_m);
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(at(product, r, c), r == c ? 1.0f : 0.0f, 1e-5) << r << "," << c;
  }
}

TEST(Transform_Maths, DegenerateInputsGiveDefinedResults) {
  // A singular matrix has no inverse: the identity stands in.
  Mat3 singular;
  // The second triple is twice the first, so the determinant is 0.
  singular.m = {1, 2, 3, 2, 4, 6, 0, 1, 0};
  const Mat3 inv = matrix3_inverse(singular);
  EXPECT_EQ(inv.m, mat3_identity().m);
  EXPECT_EQ(matrix3_inverse(Mat3{}).m, mat3_identity().m);

  // Length 2 divides out to w = 1. The zero quaternion below has no length to divide by and gives
  // the identity instead.
  const Quatf unit = normalize_quaternion(Quatf{0, 0, 0, 2});
  EXPECT_EQ(unit.x, 0);
  EXPECT_EQ(unit.w, 1);
  const Quatf zero = normalize_quaternion(Quatf{0, 0, 0, 0});
  EXPECT_EQ(zero.w, 1);
  EXPECT_EQ(zero.x, 0);

  // Column 0 (2, 0, 0), column 1 collapsed, column 2 mirrored.
  Mat4 m = mat4_identity();
  at(m, 0, 0) = 2;
  at(m, 1, 1) = 0;
  at(m, 2, 2) = -3;
  at(m, 0, 3) = 7;
  // Scale is the length of each column: 2, 0 and 3. A length has no sign, so the factor -3 splits
  // into scale 3 and -1 in the rotation, and a column of length 0 cannot be divided and gets its
  // unit axis.
  const Decomposed_Transform d = decompose_transform_matrix(m);
  EXPECT_EQ(d.scale, (Vec3f{2, 0, 3}));
  EXPECT_EQ(d.translation, (Vec3f{7, 0, 0}));
  EXPECT_EQ(at(d.rotation, 0, 0), 1);
  EXPECT_EQ(at(d.rotation, 1, 1), 1);   // the unit axis of the collapsed column
  EXPECT_EQ(at(d.rotation, 2, 2), -1);  // the reflection stays in the rotation
}

TEST(Transform_Maths, DecomposeUndoesTheProductOfItsParts) {
  Random rnd;
  for (int i = 0; i < 200; ++i) {
    const Eigen::Quaternionf q = rnd.unit_quat();
    // The scales are positive and well away from 0; a mirrored or collapsed axis would not come
    // back as the same parts, as the test above shows.
    const Eigen::Vector3f t = rnd.vec(5), s(rnd.real(0.2f, 3), rnd.real(0.2f, 3), rnd.real(0.2f, 3));
    // Builds the matrix from known parts and takes it apart again, so the parts themselves are the
    // expected result.
    const Decomposed_Transform d = decompose_transform_matrix(transform_matrix(ours(t), ours(q), ours(s)));
    const Eigen::Matrix3f r = q.toRotationMatrix();
    SCOPED_TRACE(i);
    expect_vec(d.translation, t);
    expect_vec(d.scale, s);
    for (int c = 0; c < 3; ++c)
      for (int row = 0; row < 3; ++row) EXPECT_NEAR(at(d.rotation, row, c), r(row, c), 1e-5);
  }
}

}  // namespace
