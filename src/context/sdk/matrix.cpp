/*
 * Composes, inverts, builds and splits affine matrices, holding no state, so each result depends
 * only on the arguments. The two builders produce translation · rotation · scale, so a point is
 * scaled first, then rotated, then moved. Splitting undoes that order: the scale is read from
 * column lengths first, and the rotation is what remains after dividing it out. Points are
 * columns, and the bottom row stays 0, 0, 0, 1 for matrices built here.
 */
#include "context/sdk/matrix.h"

#include <cmath>

namespace fbx::sdk {

Matrix operator*(const Matrix& a, const Matrix& b) {
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// Reduces the left half of [a | identity] to the identity, which leaves the inverse in the right
// half. Scale 2 with translation 6 on x gives scale 0.5 and translation −3.
Matrix inverse(const Matrix& a) {
  // Gauss-Jordan with partial pivoting; a singular matrix gives the identity.
  double w[4][8];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      w[i][j] = a.m[i][j];
      w[i][j + 4] = i == j ? 1 : 0;
    }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(w[r][c]) > std::fabs(w[pivot][c])) pivot = r;
    // Only an exact zero counts as singular; a tiny pivot is still divided by. The caller cannot
    // tell this fallback from the inverse of an identity.
    if (w[pivot][c] == 0) return Matrix{};
    if (pivot != c)
      for (int j = 0; j < 8; ++j) std::swap(w[c][j], w[pivot][j]);
    const double d = w[c][c];
    for (int j = 0; j < 8; ++j) w[c][j] /= d;
    for (int r = 0; r < 4; ++r) {
      if (r == c || w[r][c] == 0) continue;
      const double f = w[r][c];
      for (int j = 0; j < 8; ++j) w[r][j] -= f * w[c][j];
    }
  }
  Matrix r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = w[i][j + 4];
  return r;
}

namespace {

// The cyclic choice of i and j keeps the turn right-handed for each axis: for axis 2 they are 0
// and 1, so +90 degrees takes x to y.
Matrix rotation_about(int axis, double degrees) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  Matrix r;
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  r.m[i][i] = c;
  r.m[i][j] = -s;
  r.m[j][i] = s;
  r.m[j][j] = c;
  return r;
}

// Scales columns, not rows, so that scaling acts along the axes before rotation.
Matrix with_translation_and_scale(Matrix r, const Vector4d& t, const Vector4d& s) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] *= s.v[j];
  for (int i = 0; i < 3; ++i) r.m[i][3] = t.v[i];
  return r;
}

}  // namespace

Matrix matrix_from_trs(const Vector4d& t, const Vector4d& r, const Vector4d& s) {
  return with_translation_and_scale(rotation_about(2, r.v[2]) * rotation_about(1, r.v[1]) * rotation_about(0, r.v[0]),
                                    t, s);
}

// The quaternion must have unit length; it is not normalised here, and another length would
// distort the rotation part.
Matrix matrix_from_tqs(const Vector4d& t, const Vector4d& q, const Vector4d& s) {
  const double x = q.v[0], y = q.v[1], z = q.v[2], w = q.v[3];
  Matrix r;
  r.m[0][0] = 1 - 2 * (y * y + z * z);
  r.m[0][1] = 2 * (x * y - z * w);
  r.m[0][2] = 2 * (x * z + y * w);
  r.m[1][0] = 2 * (x * y + z * w);
  r.m[1][1] = 1 - 2 * (x * x + z * z);
  r.m[1][2] = 2 * (y * z - x * w);
  r.m[2][0] = 2 * (x * z - y * w);
  r.m[2][1] = 2 * (y * z + x * w);
  r.m[2][2] = 1 - 2 * (x * x + y * y);
  return with_translation_and_scale(r, t, s);
}

Vector4d get_t(const Matrix& a) { return {{a.m[0][3], a.m[1][3], a.m[2][3], 1}}; }

// Scale (2, −3, 4) comes back as (−2, 3, 4), and get_q then reports a half turn about z, so the
// product is unchanged though the split differs.
Vector4d get_s(const Matrix& a) {
  Vector4d s{{0, 0, 0, 1}};
  for (int j = 0; j < 3; ++j) s.v[j] = std::sqrt(a.m[0][j] * a.m[0][j] + a.m[1][j] * a.m[1][j] + a.m[2][j] * a.m[2][j]);
  const double det = a.m[0][0] * (a.m[1][1] * a.m[2][2] - a.m[1][2] * a.m[2][1]) -
                     a.m[0][1] * (a.m[1][0] * a.m[2][2] - a.m[1][2] * a.m[2][0]) +
                     a.m[0][2] * (a.m[1][0] * a.m[2][1] - a.m[1][1] * a.m[2][0]);
  // A mirroring transform keeps a proper rotation by carrying the sign in x.
  if (det < 0) s.v[0] = -s.v[0];
  return s;
}

Vector4d get_q(const Matrix& a) {
  const Vector4d s = get_s(a);
  double r[3][3];
  // A column of zero length has no direction, so the identity's column stands in and avoids
  // dividing by zero.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = s.v[j] != 0 ? a.m[i][j] / s.v[j] : (i == j ? 1 : 0);
  Vector4d q;
  const double trace = r[0][0] + r[1][1] + r[2][2];
  // Each branch divides by a term built from the largest available component, which keeps the
  // divisor away from zero. The identity has trace 3, so k is 0.25 and w is 1.
  if (trace > 0) {
    const double k = 0.5 / std::sqrt(trace + 1);
    q = {{(r[2][1] - r[1][2]) * k, (r[0][2] - r[2][0]) * k, (r[1][0] - r[0][1]) * k, 0.25 / k}};
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const double k = 2 * std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]);
    q = {{0.25 * k, (r[0][1] + r[1][0]) / k, (r[0][2] + r[2][0]) / k, (r[2][1] - r[1][2]) / k}};
  } else if (r[1][1] > r[2][2]) {
    const double k = 2 * std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]);
    q = {{(r[0][1] + r[1][0]) / k, 0.25 * k, (r[1][2] + r[2][1]) / k, (r[0][2] - r[2][0]) / k}};
  } else {
    const double k = 2 * std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]);
    q = {{(r[0][2] + r[2][0]) / k, (r[1][2] + r[2][1]) / k, 0.25 * k, (r[1][0] - r[0][1]) / k}};
  }
  return q;
}

Vector4d transform_point(const Matrix& a, const Vector4d& p) {
  Vector4d r{{0, 0, 0, 1}};
  for (int i = 0; i < 3; ++i) r.v[i] = a.m[i][0] * p.v[0] + a.m[i][1] * p.v[1] + a.m[i][2] * p.v[2] + a.m[i][3];
  return r;
}

}  // namespace fbx::sdk
