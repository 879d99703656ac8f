#pragma once
// The Camera node and the "Camera: Look At" node. A camera keeps the user's
// values in `exposed` and a working copy at the top of its record; every
// update rebuilds the working copy from `exposed` and lets the control on its
// "Control" pin (a Look At node or an Import node's camera pin) override it.
// When the control goes, the values it produced last become the user's.
//
// Orientation: R = Rz(yaw) Rx(pitch) Ry(roll) in degrees, `right`, `forward`,
// `up` its columns; with all angles 0 the camera looks along +Y.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Node;
}

namespace nodes {

struct Node_Camera;

// Slots of the Camera kind (also run on the project's camera, which is no
// node of the graph and has no links).
void node_camera_update(graph::Node* node);
void node_camera_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);
// The one slot of the Look At kind; it has no tabs.
void node_camera_look_at_get_parameters(graph::Node* node, std::string_view tab, std::vector<std::string>* result);

// Maps `v` into [-h, -h + p): the non-negative remainder of v + h by p, less
// h. A non-finite angle becomes 0.
double wrap_angle(double v, double h, double p);

// Wraps the working angles and recomputes `forward`, `right` and `up`.
// Called by the viewport camera controls too.
void update_camera_orientation(Node_Camera* camera);

// Turns the camera to look along `direction` with `up_hint` as the world's
// up, keeping the working roll; sets the working yaw and pitch and the basis.
// A direction along the up hint keeps the yaw (the image's right stays
// level); a direction of zero length, or not finite, changes nothing.
void camera_look_at(Node_Camera* camera, const std::array<double, 3>& direction, const std::array<double, 3>& up_hint);

}  // namespace nodes
