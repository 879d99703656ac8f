/*
 * Decides which node types may take each transform gizmo and does the view maths used to place,
 * size and pick gizmos. `set_gizmo_mode` asks `mode_accepts_kind`, which searches the table that
 * `mode_kinds` selects, and touches the state after its checks pass. `get_manip_position` and
 * `camera_pixel_ray` form a pair, ray origin and ray direction, and must be given the same point
 * and camera. Gizmo sizes depend on the camera and on record positions, so `update_gizmo_scales`
 * has to run again after either changes.
 */
#include "flamelux2/overlay/manip_util.h"

#include <algorithm>
#include <cmath>

#include "flamelux2/nodes/node_records.h"

namespace overlay {

namespace {

using graph::type_of;

const std::vector<graph::Type_Id>& move_kinds() {
  // Filled on the first call and kept for the rest of the program, so the reference handed out
  // stays valid.
  static const std::vector<graph::Type_Id> kinds = {
      type_of<nodes::Node_Force_Vector_Field>(),
      type_of<nodes::Node_Force_Line>(),
      type_of<nodes::Node_Force_Toroidal>(),
      type_of<nodes::Node_Force_Vorticles>(),
      type_of<nodes::Node_Force_Point>(),
      type_of<nodes::Node_Force_Noise>(),
      type_of<nodes::Node_Shape_Particles>(),
      type_of<nodes::Node_Shape_Primitive>(),
      type_of<nodes::Node_Shape_Burst>(),
      type_of<nodes::Node_Light_Point>(),
      type_of<nodes::Node_Light_Directional>(),
      type_of<nodes::Node_Light_Spot>(),
      type_of<nodes::Node_Light_Ambient>(),
      type_of<nodes::Node_Collider>(),
      type_of<nodes::Node_Emitter>(),
      type_of<nodes::Node_Particles_Emitter>(),
      type_of<nodes::Node_Shape_Transform>(),
      type_of<nodes::Node_Camera>(),
      type_of<nodes::Node_Import>(),
  };
  return kinds;
}

const std::vector<graph::Type_Id>& rotate_kinds() {
  // The move table without the point force, the vorticles, the point light and the ambient light.
  static const std::vector<graph::Type_Id> kinds = {
      type_of<nodes::Node_Force_Vector_Field>(),
      type_of<nodes::Node_Force_Line>(),
      type_of<nodes::Node_Force_Toroidal>(),
      type_of<nodes::Node_Force_Noise>(),
      type_of<nodes::Node_Shape_Particles>(),
      type_of<nodes::Node_Shape_Primitive>(),
      type_of<nodes::Node_Shape_Burst>(),
      type_of<nodes::Node_Collider>(),
      type_of<nodes::Node_Emitter>(),
      type_of<nodes::Node_Particles_Emitter>(),
      type_of<nodes::Node_Shape_Transform>(),
      type_of<nodes::Node_Light_Directional>(),
      type_of<nodes::Node_Light_Spot>(),
      type_of<nodes::Node_Camera>(),
      type_of<nodes::Node_Import>(),
  };
  return kinds;
}

const std::vector<graph::Type_Id>& scale_kinds() {
  static const std::vector<graph::Type_Id> kinds = {
      type_of<nodes::Node_Force_Noise>(),
      type_of<nodes::Node_Shape_Particles>(),
      type_of<nodes::Node_Shape_Primitive>(),
      type_of<nodes::Node_Import>(),
  };
  return kinds;
}

}  // namespace

const std::vector<graph::Type_Id>& mode_kinds(Gizmo_Mode mode) {
  static const std::vector<graph::Type_Id> none;
  switch (mode) {
    case Gizmo_Mode::Move:
      return move_kinds();
    case Gizmo_Mode::Rotate:
      return rotate_kinds();
    case Gizmo_Mode::Scale:
      return scale_kinds();
    // None yields the empty list, so `set_gizmo_mode` refuses it; hiding the gizmo goes through
    // `toggle_gizmo_mode`.
    case Gizmo_Mode::None:
      break;
  }
  return none;
}

bool mode_accepts_kind(Gizmo_Mode mode, graph::Type_Id type) {
  if (type == nullptr) return false;
  const std::vector<graph::Type_Id>& kinds = mode_kinds(mode);
  return std::find(kinds.begin(), kinds.end(), type) != kinds.end();
}

bool set_gizmo_mode(Manip_State& state, Gizmo_Mode mode, graph::Type_Id selected_type) {
  // A refusal returns before any write, so the old mode and the gizmo records stay as they were.
  if (!mode_accepts_kind(mode, selected_type)) return false;
  if (mode == Gizmo_Mode::Rotate && !state.manips.empty()) {
    const Manip& first = state.manips[0];
    bool two_point_light = first.kind == Manip_Kind::Directional_Light || first.kind == Manip_Kind::Spot_Light;
    // A light aimed at its target point has no rotation of its own to turn.
    if (two_point_light && first.part == 1) return false;
  }
  state.gizmo_mode = mode;
  // Runs even when the mode is the one already set, so a repeated command also drops the grabbed
  // axes.
  for (Manip& m : state.manips) {
    m.axes = {};
    m.center = false;
  }
  return true;
}

void toggle_gizmo_mode(Manip_State& state) {
  if (state.gizmo_mode == Gizmo_Mode::None) {
    state.gizmo_mode = state.stored_gizmo_mode;
  } else {
    // Remembered before the mode is overwritten: Rotate becomes None with Rotate stored, and the
    // next call brings Rotate back.
    state.stored_gizmo_mode = state.gizmo_mode;
    state.gizmo_mode = Gizmo_Mode::None;
  }
}

std::array<int32_t, 4> fit_rect_to_aspect(std::array<int32_t, 2> aspect, std::array<int32_t, 4> rect) {
  // A zero or negative side would break the divisions below, so the rectangle comes back
  // unchanged.
  if (aspect[0] <= 0 || aspect[1] <= 0 || rect[2] <= 0 || rect[3] <= 0) return rect;
  const float a = float(aspect[0]) / float(aspect[1]);
  const auto [x, y, w, h] = rect;
  // The wanted shape is wider than the rectangle: keep the width and centre vertically. Aspect 2:1
  // in {0, 0, 800, 600} gives height 400 and {0, 100, 800, 400}.
  if (a > float(w) / float(h)) {
    const int32_t fitted = int32_t(float(w) / a);
    return {x, y + (h - fitted) / 2, w, fitted};
  }
  // Otherwise keep the height and centre horizontally. Aspect 1:2 in the same rectangle gives
  // width 300 and {250, 0, 300, 600}.
  const int32_t fitted = int32_t(a * float(h));
  return {x + (w - fitted) / 2, y, fitted, h};
}

double length(const Vec3& a) { return std::sqrt(dot(a, a)); }

Vec3 euler_from_quat(const Quat& q) {
  double x = q.x, y = q.y, z = q.z, w = q.w;
  // mCR: column C, row R of the rotation matrix.
  double m00 = 1 - 2 * (y * y + z * z), m01 = 2 * (x * y + z * w), m02 = 2 * (x * z - y * w);
  double m10 = 2 * (x * y - z * w), m11 = 1 - 2 * (x * x + z * z), m12 = 2 * (y * z + x * w);
  double m20 = 2 * (x * z + y * w), m21 = 2 * (y * z - x * w), m22 = 1 - 2 * (x * x + y * y);
  // Column 0 is (cos z cos y, sin z cos y, -sin y), so its first two entries give Z. A quarter
  // turn about Z has m00 = 0 and m01 = 1, hence pi/2.
  double rz = std::atan2(m01, m00);
  // The root is |cos y|, never negative, which keeps Y within a quarter turn either way.
  double ry = std::atan2(-m02, std::sqrt(m22 * m22 + m12 * m12));
  double s = std::sin(rz), c = std::cos(rz);
  // Turns columns 1 and 2 back by Z before reading X, so X stays consistent with the Z chosen
  // above even when cos y is near zero and Z is poorly determined.
  double rx = std::atan2(m20 * s - m21 * c, m11 * c - m10 * s);
  return {rx, ry, rz};
}

Vec3 get_manip_position(const Manip_State& state, double x, double y) {
  const Manip_Camera& cam = state.camera;
  if (!cam.orthographic) return cam.position;
  // Both coordinates are multiplied by the width, so y is in the same units as x: with width 10, x
  // = 0.5 moves 5 units along `right`.
  double w = cam.orthographic_width;
  return cam.position + cam.right * (x * w) + cam.up * (y * w);
}

Vec3 camera_pixel_ray(double x, double y, double w, double h, Manip_Camera camera) {
  if (camera.orthographic) return camera.forward;
  // The field of view is in degrees and spans the width, so `t` is the sideways reach at x = 1 per
  // unit forward.
  double t = std::tan(camera.field_of_view / 2 * DEG_TO_RAD);
  // The h / w factor keeps pixels square: at 90 degrees and 1600 x 800, the point (1, 1) gives
  // forward + right + 0.5 up.
  Vec3 d = camera.forward + camera.right * (t * x) + camera.up * (t * (h / w) * y);
  return d * (1 / length(d));
}

void update_gizmo_scales(Manip_State& state, std::array<int32_t, 2> viewport_size, double ui_scale) {
  const Manip_Camera& cam = state.camera;
  double k = state.manip_scale * ui_scale;
  double w = viewport_size[0], h = viewport_size[1];
  double diagonal = std::sqrt(w * w + h * h);
  auto scale_of = [&](const Manip& m) {
    // Distance does not change apparent size in this view, so the visible width alone sets the
    // scale.
    if (cam.orthographic) return cam.orthographic_width * 140 * 0.00036;
    double d = length(m.position - cam.position);
    // Grows with distance to cancel perspective shrinking: 60 degrees, distance 10 and an 800 x
    // 600 viewport (diagonal 1000) give 1.4, before the factor `k`.
    return (cam.field_of_view / 60) * (d * 140 / diagonal);
  };
  for (Manip& m : state.manips) m.gizmo_scale = k * scale_of(m);
  for (Manip& m : state.specific_manips) m.gizmo_scale = k * scale_of(m);
}

}  // namespace overlay
