#pragma once
// The manipulator records (everything the user can grab in the viewport to
// change the selected node) and the small view maths every manipulator
// procedure and the overlay renderer share: quaternions and Euler angles,
// the pick ray through a viewport point, and the screen-constant gizmo size.
//
// Quaternions are (x, y, z, w) and multiply as Hamilton products; a node's
// Euler angles (x, y, z) become Rz * Ry * Rx, X turned first. All maths is in
// 64-bit reals.
#include <array>
#include <cstdint>
#include <vector>

#include "flamelux2/overlay/context.h"
#include "flamelux2/overlay/fit_rect.h"
#include "graph/type_info.h"

namespace overlay {

// The manipulator part of the overlay record (`Context`, context.h) under
// the name the manipulator procedures use.
using Manip_State = Context;

// ------------------------------------------------------------ modes

// Whether a node of record type `type` gets a transform gizmo in `mode`.
bool mode_accepts_kind(Gizmo_Mode mode, graph::Type_Id type);
// The record types that accept `mode`, in table order.
const std::vector<graph::Type_Id>& mode_kinds(Gizmo_Mode mode);

// The viewport's "switch-to-manipulator-move/rotate/scale" commands: takes
// `mode` when the selected node's record type (`selected_type`, null for no
// selection) accepts it, never Rotate while the first gizmo is a two-point
// light with its target point active. A switch clears `axes` and `center` of
// every gizmo record. Returns whether the mode was taken.
bool set_gizmo_mode(Manip_State& state, Gizmo_Mode mode, graph::Type_Id selected_type);
// "toggle-viewport-manipulators": hides the gizmo (None), keeping the mode
// aside, or brings the kept mode back.
void toggle_gizmo_mode(Manip_State& state);

// ------------------------------------------------------------ view maths

inline constexpr double DEG_TO_RAD = 0.017453292519943295;
inline constexpr double RAD_TO_DEG = 57.29577951308232;

// The program's quaternion products, Euler turns (Rz Ry Rx, radians) and
// vector rotation, in 64-bit reals.
using nodes::quat_from_euler_radians;
using nodes::quat_mul;
using nodes::quat_rotate;
// The inverse of `quat_from_euler_radians`, radians; y within [-pi/2, pi/2].
Vec3 euler_from_quat(const Quat& q);

// Pick-ray origin through the scaled device point (x, y): the camera
// position, or in orthographic view the point on the view plane.
Vec3 get_manip_position(const Manip_State& state, double x, double y);
// Unit pick-ray direction through the scaled device point (x, y) of a
// viewport of `w` x `h` pixels.
Vec3 camera_pixel_ray(double x, double y, double w, double h, Manip_Camera camera);
// Writes `gizmo_scale` of every record of both lists so that gizmos keep
// their size on screen.
void update_gizmo_scales(Manip_State& state, std::array<int32_t, 2> viewport_size, double ui_scale);

// The two-point light angles are `nodes::angles_toward_target` and
// `nodes::angles_toward_target_directional` (flamelux2/nodes/light_angles.h).

// ------------------------------------------------------------ small vectors

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
inline Vec3 operator*(double s, const Vec3& a) { return a * s; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const Vec3& a);

}  // namespace overlay
