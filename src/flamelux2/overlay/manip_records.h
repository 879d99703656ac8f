#pragma once
// The manipulator records (everything the user can grab in the viewport to
// change the selected node) and the viewport camera as the manipulators and
// the overlay renderer see it. All maths is in 64-bit reals.
#include <array>
#include <cstdint>

#include "flamelux2/nodes/transform_maths.h"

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
  // Arrows the vector grid's storage buffer holds (0 when it could not be
  // sized); the arrows drawn never read past it.
  int64_t grid_arrows = 0;
  // Per torus strength: the current drag has moved it off its start value,
  // so the write-back carries it into the node from now on.
  std::array<bool, 3> values_moved{};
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

}  // namespace overlay
