#pragma once
// The viewport panel of the Scene tab: the image rendered for the previous
// frame through the viewport camera with its letterbox, the camera's mouse,
// keyboard and command control, the manipulators, automatic keying, the
// frame of a selected camera, the camera gizmo, the Cameras and View menus
// in the section's header, the floating manipulator switcher and statistics
// and, when the graph cannot render, the list of what it lacks. Main thread,
// inside the frame's UI pass.
#include <cstdint>
#include <string>
#include <string_view>

#include "qui/context.h"

namespace overlay {
struct Context;
}
namespace nodes {
struct Node_Camera;
struct Node_Simulation;
}  // namespace nodes
namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph

namespace flamelux2 {

struct Project;

// The body of the viewport section (the current layout cell) and its
// header's menus (`header`).
void ui_viewport(qui::Context* ctx, qui::Rect header);
// The viewport area as one widget over the next layout cell: publishes
// `viewport_rect` and `viewport_id`, moves the camera, runs the
// manipulators and draws the image with everything on it.
void ui_viewport_interaction(qui::Context* ctx);
// The icons of the graph's lights, cameras, emitters, colliders and forces
// over `viewport` as seen through `camera`; a click makes the node active.
void ui_viewport_primitive_icons(qui::Context* ctx, nodes::Node_Camera* camera, qui::Rect viewport);
// The Cameras and View drop-downs in the next layout cell.
void ui_viewport_menus(qui::Context* ctx);
// True when the graph has errors and their list was drawn over the next
// layout cell; false, with no cell taken, when it can render.
bool ui_graph_errors_overlay(qui::Context* ctx);
// True when the driver refused the simulation's textures their size (a grid
// too large for it) and the refusal was drawn over the next layout cell;
// false, with no cell taken, otherwise.
bool ui_texture_failure_overlay(qui::Context* ctx);
// The rows of figures of the statistics window.
void ui_viewport_stats(qui::Context* ctx);
// One statistics row in the next layout cell: `label` left, `value` right.
void draw_stat_row(qui::Context* ctx, std::string_view label, std::string_view value);

// Switches the manipulator mode (0 move, 1 rotate, 2 scale) for `node`
// when its kind takes that mode; anything else changes nothing.
void set_manipulator_mode(graph::Node* node, int64_t mode);
// The manipulators' record the viewport works on: the program's overlay
// record, or a record of its own before the GPU resources exist.
overlay::Context& viewport_manip_state();

// The camera the viewport looks through: the graph's node of
// `current_camera_id` (enabled or not), else the project's own camera.
nodes::Node_Camera* viewport_camera(const Project& project);
// The graph's one enabled Simulation node; none with none or several.
nodes::Node_Simulation* enabled_simulation_node(const graph::Graph_Context* graph);

// ---------------------------------------------------------------- the statistics' figures

// The clock of the UI frame rate, seconds; replaceable in tests.
extern double (*stats_clock)();
// Forgets the frame intervals (the statistics window starts afresh).
void reset_stats_frame_rate();
// One frame of the UI frame-rate row: the mean rate of the last 32
// intervals between consecutive frames that drew the row.
double stats_frame_rate(int current_frame);

std::string format_voxel_bounds(int64_t x, int64_t y, int64_t z);
std::string format_megavoxels(int64_t x, int64_t y, int64_t z);
// Millions of voxels stepped a second, or "----" for 10000 or more (an
// unmeasured step of 0 ms included).
std::string format_sim_speed(int64_t x, int64_t y, int64_t z, double step_ms);
std::string format_particle_count(uint64_t n);
std::string format_frame_rate(double fps);

}  // namespace flamelux2
