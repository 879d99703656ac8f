/*
 * Rebuilds a camera's working view on each update and picks the panel keys that suit whatever
 * drives it. node_camera_update copies the user's `exposed` values into the working fields,
 * derives the basis from the angles, then lets the node linked to the Control pin overwrite part
 * of the result: a Look At node from its focus point, an Import node from the sampled transform of
 * an asset camera. A rule that returns early therefore leaves the user's view standing.
 * `had_camera_control` and `pending_distance` carry over between updates, so the loss of a control
 * is noticed once and its view handed over.
 */
#include "flamelux2/nodes/node_camera.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include <fmt/format.h>

#include "flamelux2/nodes/animation_sampling.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/transform_maths.h"
#include "graph/node.h"

namespace nodes {

namespace {

using V3 = std::array<double, 3>;

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const V3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
V3 scaled(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
bool finite(const V3& a) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }

// The pin is found by label, so its place among the inputs does not matter. Null means no such
// pin, which control_source treats like an unlinked one.
graph::Input_Pin* control_pin(graph::Node* node) {
  for (graph::Input_Pin* pin : node->inputs)
    if (pin->info != nullptr && pin->info->label == "Control") return pin;
  return nullptr;
}

// node_camera_update relies on this test before its node_as casts; a null node or one without info
// counts as no match.
template <typename T>
bool is_kind(const graph::Node* node) {
  return node != nullptr && node->info != nullptr && node->info->type == graph::type_of<T>();
}

// What drives the camera: the output pin at the far end of the Control
// pin's first link, or nothing.
graph::Output_Pin* control_source(graph::Node* node) {
  graph::Input_Pin* pin = control_pin(node);
  return pin != nullptr && !pin->inputs.empty() ? pin->inputs[0] : nullptr;
}

// Expects the user's values and basis to be in place already: position, yaw and pitch are
// replaced, the roll is taken from them, and lens and clip planes stay as they are.
// `pending_distance` becomes the pivot distance once the link goes.
void look_at_rules(Node_Camera* cam, Node_Camera_Utility_Look_At* l) {
  switch (l->coordinate_space) {
    case Camera_Coordinate_Space::Fixed_Position:
      cam->position = l->camera_position;
      // With the camera exactly on the focus point the direction is zero, so the basis stays as
      // the user's angles made it and the pending distance is 0, which the handover ignores.
      camera_look_at(cam, sub(l->focus_position, l->camera_position), {0, 0, 1});
      cam->pending_distance = length(sub(l->focus_position, cam->position));
      return;
    case Camera_Coordinate_Space::Fixed_Orientation:
      // The wrapped values are written back to the Look At node itself. Pitch wraps instead of
      // stopping at the limit: 100 becomes 189.999, less 179.998 is 10.001, less 89.999 gives
      // -79.998.
      l->pitch = wrap_angle(l->pitch, 89.999, 179.998);
      l->yaw = wrap_angle(l->yaw, 360, 720);
      // The negated comparison also catches NaN, which `camera_radius < 0.001` would let through.
      if (!(l->camera_radius >= 0.001)) l->camera_radius = 0.001;
      cam->pitch = l->pitch;
      cam->yaw = l->yaw;
      update_camera_orientation(cam);
      // Needs the `forward` just recomputed. With yaw and pitch 0 it is +Y, so a focus at the
      // origin and a radius of 5 put the camera at (0, -5, 0).
      cam->position = sub(l->focus_position, scaled(cam->forward, l->camera_radius));
      cam->pending_distance = length(sub(l->focus_position, cam->position));
      return;
  }
}

Vec3f column(const Mat3& m, int c) { return {at(m, 0, c), at(m, 1, c), at(m, 2, c)}; }
V3 widen(const Vec3f& v) { return {v[0], v[1], v[2]}; }

void imported_camera_rules(Node_Camera* cam, Node_Import* import, const graph::Output_Pin* pin) {
  using flamelux_simulator::Animated_Camera;
  // The pin's place in `camera_pins` is also the index of its camera in the asset, so both lists
  // must keep the same order. No match, no asset or too few cameras leaves the user's view.
  std::optional<size_t> k;
  for (size_t j = 0; j < import->camera_pins.size() && !k; ++j)
    if (import->camera_pins[j] == pin) k = j;
  if (!k) return;
  const flamelux_simulator::Asset* asset = import->asset;
  if (asset == nullptr || *k >= asset->cameras.size()) return;
  const Animated_Camera& c = asset->cameras[*k];
  const qam::FBX_Animation* animation = flamelux_simulator::asset_animation(*asset, asset->curr_anim_index);

  constexpr float TO_RADIANS = float(std::numbers::pi / 180);
  constexpr float TO_DEGREES = float(180 / std::numbers::pi);
  const float display_aspect =
      narrow_to_f32(cam->display_resolution.w.value) / std::max(narrow_to_f32(cam->display_resolution.h.value), 1.0f);
  const float film_aspect = c.film_dimensions[0] / std::max(c.film_dimensions[1], 1.0f);
  // Rescales the tangent of the half angle by display aspect over film aspect. An angle of 90 on a
  // display twice as wide in proportion as the film gives 2 * atan(1 * 2), about 126.9 degrees.
  auto fit = [&](float fov) {
    // Without a film width the imported angle stands as it is.
    if (cam->sensor_fit == Camera_Sensor_Fit::Horizontal || !(film_aspect > 0)) return fov;
    return 2 * std::atan(std::tan(fov * TO_RADIANS / 2) * display_aspect / film_aspect) * TO_DEGREES;
  };

  // The camera's static transform and angle stand unless there is both an animation and at least
  // one sampled transform.
  qam::FBX_Transform x = c.global_transform;
  float fov = fit(c.fov);
  if (animation != nullptr && !c.global_transforms.empty()) {
    const Frame_Sample s = get_animation_frame_at_time(
        import->loop_animation, import->override_fps, animation, asset->timeline_time, narrow_to_f32(import->fps),
        narrow_to_f32(import->frame_offset), narrow_to_f32(import->duration_offset));
    // The list is not empty here, so `last` is at least 0 and the clamp range is valid. Frames
    // outside the samples hold the first or last one: with 10 samples, frame 10 reads index 9.
    const int64_t last = int64_t(c.global_transforms.size()) - 1;
    const size_t a = size_t(std::clamp<int64_t>(s.frame0, 0, last));
    const size_t b = size_t(std::clamp<int64_t>(s.frame1, 0, last));
    x = interpolate_transform(c.global_transforms[a], c.global_transforms[b], s.t);
    // Fields of view beyond the samples hold the camera's own.
    const float fa = a < c.fovs.size() ? c.fovs[a] : c.fov;
    const float fb = b < c.fovs.size() ? c.fovs[b] : c.fov;
    // Each sample is fitted before the blend; the fit is not linear in the angle, so blending
    // first would give another result between frames.
    fov = (1 - s.t) * fit(fa) + s.t * fit(fb);
  }

  // The import node's transform stands on the left, so it moves the camera along with the rest of
  // the asset's space. Only rotation and translation are read from the product.
  const Composed_Transform placed = compose_transform_matrix(import->curr_xform);
  const Mat4 m = mat4_mul(transform_matrix(placed.translation, placed.rotation, placed.scale), transform_matrix(x));
  const Decomposed_Transform d = decompose_transform_matrix(m);
  // The imported camera looks along its local +X with +Y up and +Z to its
  // right.
  Mat3 basis;
  // Reorders the columns to right, forward, up, taken from local +Z, +X and +Y. This is a cyclic
  // shift, so the basis keeps its handedness.
  for (int row = 0; row < 3; ++row) {
    at(basis, row, 0) = at(d.rotation, row, 2);
    at(basis, row, 1) = at(d.rotation, row, 0);
    at(basis, row, 2) = at(d.rotation, row, 1);
  }
  // With all three offsets 0 this basis is the identity and the imported orientation passes
  // through unchanged.
  const Camera_Basis<float> o = camera_basis(narrow_to_f32(cam->yaw_offset * DEGREES_TO_RADIANS),
                                             narrow_to_f32(cam->pitch_offset * DEGREES_TO_RADIANS),
                                             narrow_to_f32(cam->roll_offset * DEGREES_TO_RADIANS));
  Mat3 offsets;
  for (int row = 0; row < 3; ++row) {
    at(offsets, row, 0) = o.right[size_t(row)];
    at(offsets, row, 1) = o.forward[size_t(row)];
    at(offsets, row, 2) = o.up[size_t(row)];
  }
  const Mat3 f = mat3_mul(basis, offsets);  // the offsets turn the camera about its own axes
  cam->right = widen(column(f, 0));
  cam->forward = widen(column(f, 1));
  cam->up = widen(column(f, 2));
  cam->position = widen(d.translation);

  // Recovers the angles from the finished basis so that the panel and a later handover agree with
  // it. Forward is (-sin yaw cos pitch, cos yaw cos pitch, sin pitch): a forward of (-1, 0, 0)
  // gives yaw 90, pitch 0. Roll compares `up` and `right` against the level right (cos yaw, sin
  // yaw).
  const V3& r = cam->right;
  const V3& fw = cam->forward;
  const V3& u = cam->up;
  const double yaw = std::atan2(-fw[0], fw[1]);
  const double pitch = std::atan2(fw[2], std::sqrt(r[2] * r[2] + u[2] * u[2]));
  const double cy = std::cos(yaw), sy = std::sin(yaw);
  const double roll = std::atan2(u[0] * cy + u[1] * sy, r[0] * cy + r[1] * sy);
  cam->yaw = yaw * RADIANS_TO_DEGREES;
  cam->pitch = pitch * RADIANS_TO_DEGREES;
  cam->roll = roll * RADIANS_TO_DEGREES;
  cam->field_of_view = fov;
  // With custom planes, the user's values copied earlier in the update remain.
  if (!cam->custom_clip_planes) {
    cam->near_plane = c.near_plane;
    cam->far_plane = c.far_plane;
  }
}

}  // namespace

double wrap_angle(double v, double h, double p) {
  if (!std::isfinite(v)) return 0;
  // fmod keeps the sign of its first argument, hence the correction below. For v -400, h 360, p
  // 720: the remainder is -40, raised to 680, and the result is 320.
  double r = std::fmod(v + h, p);  // closed form: no loop for huge angles
  if (r < 0) r += p;
  if (r >= p) r = 0;  // a tiny negative remainder rounded up to p
  return r - h;
}

// The angles are wrapped in place before the basis is built from them. Yaw and roll range over
// almost a full turn either way, so 270 stays 270 and does not turn into -90.
void update_camera_orientation(Node_Camera* camera) {
  camera->pitch = wrap_angle(camera->pitch, 179.999, 359.998);
  camera->yaw = wrap_angle(camera->yaw, 359.999, 719.998);
  camera->roll = wrap_angle(camera->roll, 359.999, 719.998);
  const Camera_Basis<double> b = camera_basis(camera->yaw * DEGREES_TO_RADIANS, camera->pitch * DEGREES_TO_RADIANS,
                                              camera->roll * DEGREES_TO_RADIANS);
  camera->right = b.right;
  camera->forward = b.forward;
  camera->up = b.up;
}

void camera_look_at(Node_Camera* camera, const std::array<double, 3>& direction, const std::array<double, 3>& up_hint) {
  const double direction_length = length(direction);
  if (!finite(direction) || !(direction_length > 0)) return;  // no direction: the orientation stays
  camera->roll = wrap_angle(camera->roll, 359.999, 719.998);
  const V3 f = scaled(direction, 1 / direction_length);
  const double hint_length = length(up_hint);
  // An unusable hint becomes the zero vector, which makes the cross product below zero and so
  // leads to the fallback.
  const V3 h = hint_length > 0 && finite(up_hint) ? scaled(up_hint, 1 / hint_length) : V3{};
  V3 r0 = cross(f, h);
  const double r0_length = length(r0);
  // Dividing by a length near zero would put NaN or noise into the basis, as when looking straight
  // down with Z as the hint.
  if (r0_length > 1e-12) {
    r0 = scaled(r0, 1 / r0_length);
  } else {
    // Looking along the up hint: keep the image's right level at the yaw.
    const double yaw = camera->yaw * DEGREES_TO_RADIANS;
    r0 = {std::cos(yaw), std::sin(yaw), 0};
  }
  // Right cross forward gives up, in the same handedness as +X cross +Y = +Z.
  V3 u0 = cross(r0, f);
  u0 = scaled(u0, 1 / length(u0));
  // Rolling about the view direction leaves that direction unchanged, so `f` is stored as it is
  // and only the other two axes are turned.
  const Quat<double> q = quat_from_axis_angle(f, camera->roll * DEGREES_TO_RADIANS);
  camera->right = quat_rotate(q, r0);
  camera->up = quat_rotate(q, u0);
  camera->forward = f;
  const V3& r = camera->right;
  const V3& u = camera->up;
  // With roll 0 and direction (0, 1, -1), right is (1, 0, 0) and up (0, 0.707, 0.707): yaw is
  // atan2(0, 1) = 0 and pitch atan2(-0.707, 0.707) = -45 degrees.
  const double yaw = std::atan2(r[1], r[0]);
  const double s = std::sin(yaw), c = std::cos(yaw);
  const double pitch = std::atan2(s * u[0] - c * u[1], c * f[1] - s * f[0]);
  camera->yaw = yaw * RADIANS_TO_DEGREES;
  camera->pitch = pitch * RADIANS_TO_DEGREES;
}

// The order matters: handover into `exposed`, then the copy out of it, then the control's
// override. Copying first would overwrite the control's last view before it could be saved.
void node_camera_update(graph::Node* node) {
  Node_Camera* cam = graph::node_as<Node_Camera>(node);
  cam->display_resolution.w.value = std::max(cam->display_resolution.w.value, 8.0);
  cam->display_resolution.h.value = std::max(cam->display_resolution.h.value, 8.0);
  // A far plane in front of the near one is pulled up to it: near 10 and far 5 become 10 and 10.
  cam->exposed.far_plane = std::max(cam->exposed.far_plane, cam->exposed.near_plane);

  graph::Output_Pin* source = control_source(node);
  Node_Camera_Exposed& e = cam->exposed;
  if (source == nullptr && cam->had_camera_control) {
    // The control went: its last view becomes the user's, so nothing jumps.
    e.projection = cam->projection;
    e.position = cam->position;
    e.orthographic_width = cam->orthographic_width;
    e.field_of_view = cam->field_of_view;
    e.pitch = cam->pitch;
    e.roll = cam->roll;
    e.yaw = cam->yaw;
    e.near_plane = cam->near_plane;
    e.far_plane = cam->far_plane;
    // Only a Look At control measures a focus distance; without one since
    // creation or load the pivot distance stays.
    if (cam->pending_distance > 0) cam->distance = cam->pending_distance;
  }
  cam->projection = e.projection;
  cam->position = e.position;
  cam->field_of_view = e.field_of_view;
  cam->orthographic_width = e.orthographic_width;
  cam->pitch = e.pitch;
  cam->roll = e.roll;
  cam->yaw = e.yaw;
  cam->near_plane = e.near_plane;
  cam->far_plane = e.far_plane;
  // Gives the basis for a camera without control, and the starting point for the control rules,
  // which may return without touching it.
  update_camera_orientation(cam);

  if (source != nullptr) {
    graph::Node* s = source->parent;
    if (is_kind<Node_Camera_Utility_Look_At>(s))
      look_at_rules(cam, graph::node_as<Node_Camera_Utility_Look_At>(s));
    else if (is_kind<Node_Import>(s))
      imported_camera_rules(cam, graph::node_as<Node_Import>(s), source);
  }
  // Set for a linked node of any kind. Swapping one control for another between updates keeps it
  // true, so no handover takes place then.
  cam->had_camera_control = source != nullptr;
}

// Appends keys for one tab; an unknown tab adds nothing. Values that the driver computes appear as
// formatted text, those the user can still influence as record keys.
void node_camera_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result) {
  Node_Camera* cam = graph::node_as<Node_Camera>(node);
  const graph::Output_Pin* source = control_source(node);
  const graph::Node* driver = source != nullptr ? source->parent : nullptr;
  auto add = [&](std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) result->emplace_back(k);
  };
  // Adding 0 shows a negative zero as "0.000".
  auto working_angles = [&](bool with_roll) {
    result->push_back(fmt::format("#text Position: {:.3f} m, {:.3f} m, {:.3f} m", cam->position[0] + 0.0,
                                  cam->position[1] + 0.0, cam->position[2] + 0.0));
    result->push_back(fmt::format("#text Yaw: {:.3f} \u00b0", cam->yaw + 0.0));
    result->push_back(fmt::format("#text Pitch: {:.3f} \u00b0", cam->pitch + 0.0));
    if (with_roll) result->push_back(fmt::format("#text Roll: {:.3f} \u00b0", cam->roll + 0.0));
  };
  if (tab == "General") {
    add({"#camera_activate_and_copy", "locked"});
  } else if (tab == "Transform") {
    if (driver == nullptr) {
      add({"exposed.position", "exposed.yaw", "exposed.pitch", "exposed.roll", "exposed.near_plane",
           "exposed.far_plane"});
    } else if (is_kind<Node_Import>(driver)) {
      working_angles(true);
      add({"yaw_offset", "pitch_offset", "roll_offset", "custom_clip_planes"});
      if (cam->custom_clip_planes) {
        add({"exposed.near_plane", "exposed.far_plane"});
      } else {
        result->push_back(fmt::format("#text Near clipping plane: {:.3f} m", cam->near_plane + 0.0));
        result->push_back(fmt::format("#text Far clipping plane: {:.3f} m", cam->far_plane + 0.0));
      }
      add({"#camera_use"});
    } else if (is_kind<Node_Camera_Utility_Look_At>(driver)) {
      // Roll and clip planes stay editable because look_at_rules leaves them to the user.
      working_angles(false);
      add({"exposed.roll", "exposed.near_plane", "exposed.far_plane", "#camera_use"});
    } else {
      add({"#camera_use"});
    }
  } else if (tab == "Display") {
    add({"exposed.projection"});
    if (cam->projection == flamelux_simulator::Camera_Projection::Orthographic) {
      add({"exposed.orthographic_width"});
    } else if (cam->projection == flamelux_simulator::Camera_Projection::Perspective) {
      if (driver != nullptr)
        result->push_back(fmt::format("#text Field of view: {:.3f} \u00b0", cam->field_of_view + 0.0));
      else
        add({"exposed.field_of_view"});
    }
    add({"display_resolution", "sensor_fit"});
  } else if (tab == "Preview") {
    add({"scale_to_fit", "display_scale_multiplier"});
  } else if (tab == "Backplate") {
    add({"use_back_plate"});
    if (cam->use_back_plate) {
      add({"animated_backplate", "#import_file", "backplate_frame_rate", "backplate_first_frame",
           "backplate_blend_mode"});
      if (!cam->backplate_filename.empty()) add({"#set_resolution_from_backplate"});
    }
  }
}

// Lists the fields that look_at_rules reads for the chosen coordinate space, so a change there
// needs one here.
void node_camera_look_at_get_parameters(graph::Node* node, std::string_view, std::vector<std::string>* result) {
  auto* l = graph::node_as<Node_Camera_Utility_Look_At>(node);
  result->emplace_back("focus_position");
  result->emplace_back("coordinate_space");
  switch (l->coordinate_space) {
    case Camera_Coordinate_Space::Fixed_Orientation:
      result->emplace_back("camera_radius");
      result->emplace_back("yaw");
      result->emplace_back("pitch");
      break;
    case Camera_Coordinate_Space::Fixed_Position:
      result->emplace_back("camera_position");
      break;
  }
}

}  // namespace nodes
