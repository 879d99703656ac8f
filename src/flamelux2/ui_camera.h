#pragma once
// The viewport camera: where a world point lands on the viewport image, the
// mouse, wheel and keyboard control schemes, the camera commands and the
// short glides between poses, and the axis gizmo in the viewport's corner.
// The capture preview uses the same procedures for its own view. Main
// thread, inside the frame's UI pass.
#include <array>
#include <cstdint>
#include <string_view>

#include "qui/context.h"

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Camera;
struct Node_Simulation;
}  // namespace nodes

namespace flamelux2 {

struct Project;

// The length of a camera glide, seconds.
inline constexpr double CAMERA_TRANSITION_SECONDS = 0.3;

// ---------------------------------------------------------------- projection

// The letterbox of the camera's picture in `rect` (the render set-up's
// `fit_rect_to_aspect`), for a camera node's display resolution.
qui::Rect camera_frame(const nodes::Node_Camera& camera, qui::Rect rect);
// Whether `point` lies on or behind the plane 0.1 world units in front of
// the camera (runs the camera's update first).
bool is_behind_camera(nodes::Node_Camera* camera, const std::array<double, 3>& point);
// The screen position of `point` seen through `camera` in the viewport
// `rect`, unrounded. A camera node's horizontal angle of view spans its
// letterboxed frame; the project's default camera spans the whole rectangle.
// `simulation` (may be null: voxel size 1) scales orthographic views.
std::array<double, 2> project_to_viewport(const nodes::Node_Simulation* simulation, nodes::Node_Camera* camera,
                                          qui::Rect rect, const std::array<double, 3>& point);

// Whether `camera` is the open project's own camera, not a graph node.
bool is_default_camera(const nodes::Node_Camera* camera);
// Whether something drives the camera through its "Control" pin.
bool camera_control_connected(const nodes::Node_Camera* camera);

// ---------------------------------------------------------------- movements

// Moves `exposed.position` by (-dx right + dy up) x the pan speed; false for
// a locked camera.
bool camera_pan(nodes::Node_Camera* camera, double dx, double dy);
// Brings a perspective camera nearer its pivot by 0.95^amount (distance
// kept in [0.001, 10000]) or narrows an orthographic one by 3 x amount (never
// below 0.001 wide); false for a locked camera or an amount of 0.
bool camera_zoom(nodes::Node_Camera* camera, double amount);
// The mouse, wheel and keyboard for the scheme of the preferences, while
// the viewport widget `widget_id` is hovered or active; lists the gestures
// in the status bar. Any movement stops the project's camera glide.
void camera_control_input(qui::Context* ctx, nodes::Node_Camera* camera, uint64_t widget_id);

// ---------------------------------------------------------------- commands and glides

// Starts a glide of the open project's camera from its pose to (pitch, yaw,
// roll) about the point it looks at, keeping its distance; `start_time`
// earlier than now by more than the glide's length makes it end at the next
// update.
void start_camera_transition(Project& project, nodes::Node_Camera* camera, double start_time, double pitch,
                             double yaw, double roll);
// The first camera command performed this frame, for the open project's
// camera; none while the camera is locked or controlled through its pin.
void camera_shortcuts(qui::Context* ctx, nodes::Node_Camera* camera);
// One frame of the project's glide: smoothstep over 0.3 s, each angle the
// short way round.
void camera_transition_update(qui::Context* ctx, Project& project, nodes::Node_Camera* camera);
// The angles (from, to) of a glide, the larger moved by whole turns below
// 0 when they lie half a turn or more apart, so that the glide goes the
// short way.
std::array<double, 2> short_way_angles(double from, double to);

// ---------------------------------------------------------------- backplate

// Makes the image at `path` the camera node's backplate: the path stored
// (the node's own path reloads), its folder remembered for the next
// backplate dialog, the first frame reset, the backplate switched on, and
// the simulator made to read the file again next frame. The file is not
// opened here.
void load_camera_node_backplate(graph::Node* camera, std::string_view path);

// ---------------------------------------------------------------- the gizmo

// The axis cross in the bottom-left corner of `viewport`: an axis end
// clicked glides the camera to look along it, a drag orbits.
void camera_gizmo_widget(qui::Context* ctx, nodes::Node_Camera* camera, qui::Rect viewport);

// The axis ends of the gizmo in drawing order (farthest first): the index
// into X, Y, Z, -X, -Y, -Z, the screen offset from the centre in units of
// the axis length, and the depth (positive: away from the viewer).
struct Gizmo_End {
  int index = 0;
  std::array<double, 2> offset{};
  double depth = 0;
};
std::array<Gizmo_End, 6> camera_gizmo_ends(const nodes::Node_Camera& camera);

}  // namespace flamelux2
