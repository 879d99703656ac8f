#pragma once
// Value operations on the facade's affine matrices: composition, inverse,
// building from translation, Euler rotation and scale, and the split back
// into translation, unit quaternion and scale.
#include "context/sdk/facade.h"

namespace fbx::sdk {

Matrix operator*(const Matrix& a, const Matrix& b);
Matrix inverse(const Matrix& a);
// Rotation as Euler angles in degrees, applied x first, then y, then z.
Matrix matrix_from_trs(const Vector4d& translation, const Vector4d& rotation_degrees, const Vector4d& scale);
// Rotation as a quaternion (x, y, z, w).
Matrix matrix_from_tqs(const Vector4d& translation, const Vector4d& quaternion, const Vector4d& scale);
Vector4d get_t(const Matrix& a);
Vector4d get_q(const Matrix& a);  // (x, y, z, w)
Vector4d get_s(const Matrix& a);
Vector4d transform_point(const Matrix& a, const Vector4d& p);

}  // namespace fbx::sdk
