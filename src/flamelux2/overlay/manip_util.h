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

#include "flamelux2/nodes/transform_maths.h"
#include "graph/type_info.h"

namespace overlay {

using Vec2 = std::array<double, 2>;
using Vec3 = std::array<double, 3>;
using Quat = graph::Quaternion<double>;

enum class Gizmo_Mode : int64_t { Move = 0, Rotate = 1, Scale = 2, None = 3 };

enum class Manip_Kind : int64_t {
  Transform = 0,
  Point_Light = 1,
  Directional_Light = 2,
  Ambient_Light = 3,
  Spot_Light = 4,
  Point_Force = 5,
  Line_Force = 6,
  Torus_Force = 7,
  Vector_Field_Grid = 8,
  Noise_Grid = 9,
  Point_Force_Grid = 10,
  Line_Force_Grid = 11,
  Torus_Force_Grid = 12,
  Vorticles_Grid = 13,
  Simulation_Grid = 14,
  Camera = 15,
  Domain_Box = 16,
  Shape = 17,
};

// One manipulator: a transform gizmo (in `Manip_State::manips`) or a
// node-specific handle (in `specific_manips`). Several later fields are
// slots whose meaning depends on `kind`. No pointers: records are copied,
// grown and kept across frames freely.
struct Manip {
  Vec3 position{};
  double gizmo_scale = 0;
  std::array<bool, 3> axes{};
  std::array<int64_t, 3> handle_index{};
  bool center = false;
  bool held = false;
  bool hovered = false;
  bool snap = false;
  bool dragging = false;
  Vec2 drag_mouse_start{};
  Vec2 drag_mouse_delta{};
  Vec3 start_position{};
  Vec3 offset{};
  Quat start_rotation{};
  Quat rotation{};
  Vec2 press_ndc{};
  Vec2 ring_tangent{};
  Vec3 values{};
  Vec3 start_values{};
  std::array<bool, 3> ring_faces_view{};
  Vec3 start_scale{};
  Vec3 scale{};
  Manip_Kind kind = Manip_Kind::Transform;
  int64_t part = 0;
  Vec3 point_a{};
  Vec3 point_b{};
  Vec3 aim_point{};
  std::array<double, 16> matrix{};
  double length = 0;
  bool toggle = false;
  double yaw = 0;
  int64_t subtype = 0;
  int64_t grid_lines = 0;
  int64_t grid_axis = 0;
  int64_t grid_color = 0;
  int64_t grid_max_index = 0;
  uint32_t grid_render_handle = 0;
};

// The camera of the frame as the manipulators see it.
struct Manip_Camera {
  Vec3 position{};
  Vec3 forward{};
  Vec3 right{};
  Vec3 up{};
  double field_of_view = 0;  // effective horizontal, degrees
  bool camera_moved = false;
  bool orthographic = false;
  double orthographic_width = 0;  // voxels
  double aspect = 0;              // viewport width / height
  Vec2 ndc_scale{1, 1};
};

// The manipulator part of the process-wide overlay record, in its order.
struct Manip_State {
  std::vector<Manip> manips;           // transform gizmo records
  std::vector<Manip> specific_manips;  // node-specific handles
  Gizmo_Mode gizmo_mode = Gizmo_Mode::Move;
  std::array<double, 16> view_projection{};  // column-major
  Manip_Camera camera;
  std::array<float, 3> domain_offset{};
  double manip_scale = 1;  // preference percent / 100
  double voxel_size = 0;
  uint32_t vector_grid_buffer = 0;
  bool hover_latch = false;
  bool gizmo_hovered = false;
  std::vector<double> hover_depths;                 // per gizmo record, the hover test's depth
  Gizmo_Mode stored_gizmo_mode = Gizmo_Mode::Move;  // kept aside while the gizmos are toggled off
};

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
