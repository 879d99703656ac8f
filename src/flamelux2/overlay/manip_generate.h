#pragma once
// One frame of the manipulators: the selected node's transform gizmo and
// node-specific handles rebuilt, the frame's camera and view-projection set
// up, the handle under the mouse found, a drag applied, and the result
// written back into the node's parameters. The viewport's camera controller
// calls `generate_manip` once a frame, before the overlays are drawn.
#include <array>
#include <cstdint>

#include "flamelux2/overlay/manip_handles.h"
#include "flamelux2/overlay/overlay_manipulate.h"

namespace qui {
struct Context;
}
namespace nodes {
struct Node_Camera;
}

namespace overlay {

// What the manipulators read of the project being shown.
struct Manip_Project {
  bool show_bbox = false;                           // show the simulation domain box
  const nodes::Node_Camera* default_camera = nullptr;  // the camera kept outside the graph
};

// `camera` is the camera the viewport looks through: the project's current
// Camera node or its default camera. `viewport_origin` is the viewport's
// top-left corner in window pixels; `manip_scale` the preference, percent.
void generate_manip(Manip_State& state, flamelux_simulator::Simulation_Context& sim, graph::Graph_Context& graph,
                    uint64_t viewport_id, std::array<int32_t, 2> viewport_origin, std::array<int32_t, 2> viewport_size,
                    double manip_scale, const qui::Context& ui, nodes::Node_Camera& camera,
                    const Manip_Project& project);

// The hover test of both lists, the gizmo drag and the handle drag. Acts on
// the mouse only while the viewport widget is hovered or active.
void get_manip_hoverinfo(Manip_State& state, uint64_t viewport_id, std::array<int32_t, 2> viewport_origin,
                         std::array<int32_t, 2> viewport_size, const qui::Context& ui);

// Writes the drag of the frame into the selected node: positions, rotations
// and sizes only while the gizmo record is being dragged, torus strengths
// once a drag has moved them, arrow-grid slices and active parts.
void apply_manip_change(Manip_State& state, graph::Graph_Context& graph);

// The handle a move or scale gizmo shows under the mouse from its axis and
// plane tests: the nearest hit axis (ties to X, then Y) unless a plane
// handle is hit no farther away, else that plane. False when neither hit:
// `axes` is then left to the screen-distance test.
bool pick_gizmo_handle(const Axis_Hover& ah, const Plane_Hover& ph, std::array<bool, 3>& axes);

// The point of the line through a and b nearest to c.
Vec3 closest_point_on_line(const Vec3& a, const Vec3& b, const Vec3& c);

}  // namespace overlay
