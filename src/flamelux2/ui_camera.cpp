/*
 * Moves viewport cameras by mouse, held keys and commands, projects world points into a viewport
 * and draws the clickable axis gizmo. Input edits the camera's `exposed` values, and
 * node_camera_update then rebuilds the position and axes that the maths here reads, so code that
 * changes an angle updates the camera before using `forward`. Snapped views and stepped turns go
 * another way: camera_shortcuts and gizmo clicks fill the project's Camera_Transition, and
 * camera_transition_update applies it on later calls. A movement handled by camera_control_input
 * cancels such a glide. The pan speed and the gizmo's drag distance are kept between calls at file
 * scope.
 */
#include "flamelux2/ui_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "color_gradient/color_gradient.h"
#include "flamelux2/config.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/overlay/context.h"
#include "flamelux2/overlay/fit_rect.h"
#include "flamelux2/project.h"
#include "flamelux2/recent.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_viewport.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "qui/common.h"
#include "qui/renderer/draw_list.h"
#include "qui/renderer/renderer.h"
#include "qui/status_bar/status_bar.h"
#include "qui/shortcuts.h"

namespace flamelux2 {

namespace {

using V3 = std::array<double, 3>;
using nodes::Node_Camera;

V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 mul(const V3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double length(const V3& a) { return std::sqrt(dot(a, a)); }
// A vector of length zero comes back unchanged instead of dividing by zero, so callers that need a
// real direction check the length themselves.
V3 normalized(const V3& a) {
  const double l = length(a);
  return l > 0 ? mul(a, 1 / l) : a;
}

// The pan speed of this frame: set at the start of every control call.
double pan_speed = 0.1;

// The point the camera orbits: `distance` ahead of it.
V3 pivot_of(const Node_Camera* camera) { return add(camera->position, mul(camera->forward, camera->distance)); }

// Turns the camera by a mouse movement: pitch and yaw by the sensitivity
// per pixel, then its update rebuilds the axes.
void turn(Node_Camera* camera, const std::array<double, 2>& m) {
  // The clamp keeps a preference of 0 from freezing the camera. At 0.5 degrees per pixel, 20
  // pixels to the right lower the yaw by 10.
  const double sensitivity = std::clamp(config::preferences.camera_settings.orbit_sensitivity_degrees, 0.001, 15.0);
  const double dy = config::preferences.camera_settings.invert_orbit_mouse_y ? -m[1] : m[1];
  camera->exposed.pitch -= dy * sensitivity;
  camera->exposed.yaw -= m[0] * sensitivity;
  nodes::node_camera_update(camera);
}

// The pivot has to be taken before the turn, because turn() changes `forward`. Stepping back from
// it along the new `forward` by the same distance keeps the orbited point in the middle of the
// view.
void orbit(Node_Camera* camera, const std::array<double, 2>& m) {
  const V3 pivot = pivot_of(camera);
  turn(camera, m);
  camera->exposed.position = sub(pivot, mul(camera->forward, camera->distance));
}

void add_status(std::string_view gesture, std::string_view action) {
  qui_status_bar::add_item(&status_bar_items, gesture, action);
}

// Lists the gestures of the chosen scheme in the status bar. With no button held every button's
// hint may show; once one is held, the Default and Industry_Compatible lists narrow to that
// button, while Blender narrows by modifier instead.
void scheme_status(const qui::Io& io) {
  using qui::Modifier_Key;
  using qui::Mouse_Button;
  const bool no_button = io.mouse_down.empty();
  auto button_or_none = [&](Mouse_Button b) { return no_button || io.mouse_down.has(b); };
  const bool ctrl = io.modifiers.has(Modifier_Key::Ctrl), shift = io.modifiers.has(Modifier_Key::Shift);
  const bool no_modifier = !ctrl && !shift && !io.modifiers.has(Modifier_Key::Alt) &&
                           !io.modifiers.has(Modifier_Key::Super);
  switch (config::preferences.camera_settings.control_kind) {
    case config::Camera_Control_Kind::Default:
      if (!ctrl) {
        if (button_or_none(Mouse_Button::Left)) add_status("Left Click", "Camera Rotate");
        if (button_or_none(Mouse_Button::Middle)) add_status("Middle Click", "Camera Pan");
        if (button_or_none(Mouse_Button::Right)) {
          add_status("Right Click", "Camera Rotate First Person");
          add_status("Right Click+W/A/S/D", "Camera Pan in X-Y plane");
          add_status("Right Click+Q/E", "Camera Pan in Z plane");
        }
      }
      add_status("Ctrl+Left Click", "Camera Zoom");
      break;
    case config::Camera_Control_Kind::Blender:
      if (no_modifier) add_status("Middle Click", "Camera Rotate");
      if (no_modifier || ctrl) add_status("Ctrl+Middle Click", "Camera Zoom");
      if (no_modifier || shift) add_status("Shift+Middle Click", "Camera Pan");
      break;
    case config::Camera_Control_Kind::Industry_Compatible:
      if (button_or_none(Mouse_Button::Left)) add_status("Alt+Left Click", "Camera Rotate");
      if (button_or_none(Mouse_Button::Middle)) add_status("Alt+Middle Click", "Camera Pan");
      if (button_or_none(Mouse_Button::Right)) add_status("Alt+Right Click", "Camera Zoom");
      break;
  }
}

// The first-person fly: the fly commands along the camera's axes, then the
// held W, A, S, D along its forward and right and Q, E along the world's up.
void fly(qui::Context* ctx, Node_Camera* camera) {
  // Counts presses since the last look, so two quick taps within one frame move the camera two
  // steps. These steps use the bare pan speed, without the sensitivity applied to the held keys
  // below.
  auto performed = [&](std::string_view command) { return double(qui::consume_shortcut_presses(ctx, command)); };
  const double forward = performed("camera_move_forward"), left = performed("camera_move_left");
  const double backward = performed("camera_move_backward"), right = performed("camera_move_right");
  const double down = performed("camera_move_down"), up = performed("camera_move_up");
  const V3 v = add(add(mul(camera->forward, forward - backward), mul(camera->right, right - left)),
                   mul(camera->up, up - down));
  camera->exposed.position = add(camera->exposed.position, mul(v, pan_speed));

  const qui::Keys& keys = ctx->io.key_down;
  auto held = [&](qui::Key k) { return keys.has(k) ? 1.0 : 0.0; };
  const V3 k{held(qui::Key::D) - held(qui::Key::A), held(qui::Key::W) - held(qui::Key::S),
             held(qui::Key::E) - held(qui::Key::Q)};
  // With no key held, or with opposite keys cancelling out, the length below would be zero and the
  // division invalid.
  if (k == V3{0, 0, 0}) return;
  // Scaling to unit length keeps diagonals from being faster: W and D together give about 0.71
  // along each axis, not 1 and 1.
  const V3 n = mul(k, 1 / length(k));
  const double sensitivity = std::clamp(config::preferences.camera_settings.pan_sensitivity, 1.0, 100.0);
  // The third component goes along world Z and not the camera's `up`, so E rises straight up even
  // when the camera is pitched.
  const V3 step = add(add(mul(camera->right, n[0]), mul(camera->forward, n[1])), V3{0, 0, n[2]});
  camera->exposed.position = add(camera->exposed.position, mul(step, pan_speed * sensitivity));
}

// The angles are in degrees, and their meaning depends on the table: an absolute pose in GLIDES,
// an amount to add per press in at_once_turns.
struct Command_Pose {
  std::string_view command;
  double pitch, yaw, roll;
};

}  // namespace

// ---------------------------------------------------------------- projection

bool is_default_camera(const Node_Camera* camera) {
  return camera != nullptr && current_project != nullptr && camera == current_project->default_camera;
}

// The first input pin labelled "Control" decides. When something is plugged into it, the graph
// drives the camera, and mouse, shortcuts and gizmo leave it alone.
bool camera_control_connected(const Node_Camera* camera) {
  if (camera == nullptr) return false;
  for (const graph::Input_Pin* pin : camera->inputs)
    if (pin != nullptr && pin->info != nullptr && pin->info->label == "Control") return !pin->inputs.empty();
  return false;
}

// The part of `rect` that the camera's image covers: its display resolution fitted into the
// viewport with its aspect kept.
qui::Rect camera_frame(const Node_Camera& camera, qui::Rect rect) {
  const std::array<int32_t, 2> size{int32_t(int64_t(camera.display_resolution.w.value)),
                                    int32_t(int64_t(camera.display_resolution.h.value))};
  const std::array<int32_t, 4> r = overlay::fit_rect_to_aspect(size, {rect.x, rect.y, rect.w, rect.h});
  return {r[0], r[1], r[2], r[3]};
}

// Tests against a plane 0.1 ahead of the camera, so points very close in front count as behind
// too. With the camera at the origin looking along +X, a point at x = 0.05 gives s = -0.05 and
// true; a point exactly on the plane also gives true.
bool is_behind_camera(Node_Camera* camera, const V3& point) {
  nodes::node_camera_update(camera);
  const V3 p = add(camera->position, mul(camera->forward, 0.1));
  const double s = dot(camera->forward, sub(point, p));
  return s * dot(camera->forward, camera->forward) <= 0;
}

// Returns pixel coordinates in the same space as `rect`, not clamped to it, so points out of view
// land outside. Perspective results are meaningful only for points ahead of the camera, where w is
// positive; is_behind_camera is the test for the rest. `simulation` may be null and matters only
// to the orthographic case.
std::array<double, 2> project_to_viewport(const nodes::Node_Simulation* simulation, Node_Camera* camera,
                                          qui::Rect rect, const V3& point) {
  const double aspect = double(std::max(rect.w, 1)) / double(std::max(rect.h, 1));
  nodes::node_camera_update(camera);
  // The camera's view spans its fitted frame, which can be narrower than the viewport, so k widens
  // the view to the whole rect. With a rect 1000 wide and a frame 800 wide, k is 1.25. The default
  // camera fills the rect and keeps k at 1.
  double k = 1;
  if (!is_default_camera(camera)) {
    const qui::Rect frame = camera_frame(*camera, rect);
    if (frame.w > 0) k = double(rect.w) / double(frame.w);
  }
  const V3 f = normalized(camera->forward), r = normalized(camera->right), u = normalized(camera->up);
  const V3 d = sub(point, camera->position);
  const double xv = dot(r, d), yv = dot(u, d), w = dot(f, d);
  double ndc_x = 0, ndc_y = 0;
  if (camera->projection == flamelux_simulator::Camera_Projection::Perspective) {
    // The field of view is horizontal, in degrees; the vertical extent follows from the aspect. At
    // 90 degrees with k = 1.25, e is 1.25, so a point as far right as it is ahead gets ndc_x 0.8
    // and lands at nine tenths of the rect's width.
    const double e = k * std::tan(camera->field_of_view * M_PI / 180 * 0.5);
    ndc_x = xv / (e * w);
    ndc_y = yv * aspect / (e * w);
  } else {
    // The orthographic width is counted in voxels, so it is scaled to world units; without a
    // simulation one voxel counts as one unit.
    const double voxel = simulation != nullptr ? simulation->voxel_size : 1.0;
    // A view of no width would divide by zero: the narrowest one stands in.
    const double h = std::max(k * camera->orthographic_width * voxel, 1e-9);
    ndc_x = xv / h;
    ndc_y = yv * aspect / h;
  }
  // Maps -1..1 to the rect. Y is flipped because ndc_y grows upwards while pixel rows grow
  // downwards.
  return {rect.x + (ndc_x + 1) / 2 * rect.w, rect.y + (1 - ndc_y) / 2 * rect.h};
}

// ---------------------------------------------------------------- movements

bool camera_pan(Node_Camera* camera, double dx, double dy) {
  if (camera == nullptr || camera->locked) return false;
  const V3 step = add(mul(camera->right, -dx), mul(camera->up, dy));
  camera->exposed.position = add(camera->exposed.position, mul(step, pan_speed));
  return true;
}

// A positive amount zooms in. In perspective the camera slides towards its fixed pivot: amount 2
// multiplies the distance by 0.95 twice, taking 10 to 9.025. In orthographic projection moving
// would not change the size of things, so the width shrinks instead, by 3 per unit of amount. Both
// have a floor of 0.001, so neither can reach zero or turn negative.
bool camera_zoom(Node_Camera* camera, double amount) {
  if (camera == nullptr || camera->locked || amount == 0) return false;
  if (camera->projection == flamelux_simulator::Camera_Projection::Perspective) {
    const V3 pivot = pivot_of(camera);
    camera->distance = std::clamp(std::pow(0.95, amount) * camera->distance, 0.001, 10000.0);
    camera->exposed.position = sub(pivot, mul(camera->forward, camera->distance));
  } else {
    camera->exposed.orthographic_width = std::max(camera->exposed.orthographic_width - 3 * amount, 0.001);
  }
  return true;
}

void camera_control_input(qui::Context* ctx, Node_Camera* camera, uint64_t widget_id) {
  using qui::Modifier_Key;
  using qui::Mouse_Button;
  if (camera == nullptr) return;
  // Both refusals come before any hint or movement, and a connected Control pin is reported ahead
  // of the lock.
  if (camera_control_connected(camera)) {
    add_status("Camera Control is Overridded", "");
    return;
  }
  if (camera->locked) {
    add_status("Camera is Locked", "");
    return;
  }
  qui::Io& io = ctx->io;
  scheme_status(io);
  const config::Camera_Control_Kind kind = config::preferences.camera_settings.control_kind;
  const bool ctrl = io.modifiers.has(Modifier_Key::Ctrl), shift = io.modifiers.has(Modifier_Key::Shift);
  const bool alt = io.modifiers.has(Modifier_Key::Alt);

  pan_speed = 0.1;
  nodes::update_camera_orientation(camera);
  // This has to be settled before camera_pan and fly run below, as both read it. Only the Default
  // scheme slows down with Shift; in the Blender scheme Shift already selects the pan.
  if (kind == config::Camera_Control_Kind::Default && shift) pan_speed = 0.02;

  // A drag turns by the motion after its press, never by the pointer's way to it.
  const qui::Vec2i drag = qui::drag_delta(ctx);
  std::array<double, 2> m{double(drag[0]), double(drag[1])};
  if (config::preferences.camera_settings.zoom_invert_direction_mouse) m = {-m[0], -m[1]};
  std::array<double, 2> w{io.scroll_delta[0] * 0.05, io.scroll_delta[1] * 0.05};
  if (config::preferences.camera_settings.zoom_invert_direction_wheel) w = {-w[0], -w[1]};
  // The wheel's zoom amount. It also decides whether a drag may zoom: the drag_zoom calls below
  // run only while it is 0, so the wheel wins when both move in one frame.
  double z = shift ? w[0] : w[1];
  bool handled = false;
  const overlay::Context& manips = viewport_manip_state();
  const bool hot = manips.gizmo_hovered;

  // Turns the drag into a zoom amount for the camera_zoom call at the end: with the vertical axis,
  // 40 pixels upwards make m[1] = -40 and z = 2, which zooms in.
  auto drag_zoom = [&] {
    z = (config::preferences.camera_settings.zoom_axis == config::Camera_Zoom_Axis::Horizontal ? m[0] : -m[1]) / 20;
    m = {0, 0};
    handled = true;
  };
  auto do_orbit = [&] {
    orbit(camera, m);
    handled = true;
  };
  const qui::Mouse_Buttons& down = io.mouse_down;
  switch (kind) {
    case config::Camera_Control_Kind::Default:
      // The buttons are tried in the order left, middle, right, and one gesture runs per call. A
      // hovered manipulator keeps orbit, pan and fly from starting under it, but Ctrl with the
      // left button zooms regardless.
      if (down.has(Mouse_Button::Left)) {
        if (ctrl) {
          if (z == 0) drag_zoom();
        } else if (!hot) {
          do_orbit();
        }
      } else if (down.has(Mouse_Button::Middle) && !hot) {
        handled = camera_pan(camera, m[0], m[1]);
      } else if (down.has(Mouse_Button::Right) && !hot) {
        // The turn goes first so that the fly moves along the axes of the new view.
        turn(camera, m);
        fly(ctx, camera);
        handled = true;
      }
      break;
    case config::Camera_Control_Kind::Blender:
      if (!down.has(Mouse_Button::Middle) || alt) break;
      if (ctrl) {
        if (z == 0) drag_zoom();
      } else if (shift) {
        if (!hot) handled = camera_pan(camera, m[0], m[1]);
      } else if (!hot) {
        do_orbit();
      }
      break;
    case config::Camera_Control_Kind::Industry_Compatible: {
      // A middle button the toolkit made from Alt and the left button is
      // the left button here.
      qui::Mouse_Buttons buttons = down;
      if (io.active_alt_press && buttons.has(Mouse_Button::Middle)) {
        buttons.remove(Mouse_Button::Middle);
        buttons.add(Mouse_Button::Left);
      }
      if (!alt) break;
      if (buttons.has(Mouse_Button::Left) && !hot)
        do_orbit();
      else if (buttons.has(Mouse_Button::Middle) && !hot)
        handled = camera_pan(camera, m[0], m[1]);
      else if (buttons.has(Mouse_Button::Right) && !hot && z == 0)
        drag_zoom();
      break;
    }
  }
  // Runs in every scheme, with or without a button, since z holds the wheel's amount unless
  // drag_zoom replaced it. An amount of 0 changes nothing and returns false.
  const bool zoomed = camera_zoom(camera, z);
  if (handled || zoomed) {
    if (ctx->active_id == widget_id && !io.use_mouse_compatibility_mode) {
      // The pointer goes back to where the drag began, so the drag never
      // runs into the screen's edge.
      io.mouse_cursor = qui::Mouse_Cursor::None;
      // The stored position changes only when the pointer really was moved; otherwise it would
      // disagree with the pointer on screen.
      if (io.set_mouse_pos != nullptr && io.set_mouse_pos(io.udata, io.mouse_pressed_pos))
        io.mouse_pos = io.mouse_pressed_pos;
    }
    // A glide still running would overwrite the angles and position on its next update and undo
    // this movement.
    if (current_project != nullptr) current_project->camera_transition.active = false;
  }
  // Stays true while a gesture's button is held even if the mouse rests, and goes false on the
  // first call that handles nothing.
  camera->moved_by_input = handled || zoomed;
}

// ---------------------------------------------------------------- commands and glides

void start_camera_transition(Project& project, Node_Camera* camera, double start_time, double pitch, double yaw,
                             double roll) {
  Camera_Transition& t = project.camera_transition;
  t.active = true;
  t.start_time = start_time;
  t.target = pivot_of(camera);
  t.from = {camera->distance, camera->pitch, camera->yaw, camera->roll};
  t.to = {camera->distance, pitch, yaw, roll};
}

// Rewrites the larger angle by whole turns so that a blend takes the short way round: 350 to 10
// becomes -10 to 10, a swing of 20 instead of 340. Angles less than 180 apart are returned as they
// are.
std::array<double, 2> short_way_angles(double from, double to) {
  if (std::abs(from - to) >= 180) {
    double& larger = from > to ? from : to;
    double turns = std::fmod(larger, 360.0);
    if (turns < 0) turns += 360;
    larger = turns - 360;
  }
  return {from, to};
}

void camera_shortcuts(qui::Context* ctx, Node_Camera* camera) {
  Project* project = current_project;
  // Leaving here consumes nothing, so the presses stay available to others.
  if (camera == nullptr || project == nullptr || camera_control_connected(camera) || camera->locked) return;
  // The pose as the user's values give it now: a glide started in the
  // previous frame moved them after the camera's last update.
  nodes::node_camera_update(camera);
  // Starting two durations ago makes the first update compute a progress of 2, which it clamps to
  // 1: the pose is reached at once, through the same path as the slow glides.
  const double now = ctx->current_time, at_once = now - 2 * CAMERA_TRANSITION_SECONDS;
  const double pitch = camera->pitch, yaw = camera->yaw, roll = camera->roll;

  if (qui::consume_shortcut(ctx, "focus-camera-on-active")) {
    graph::Node* active = nullptr;
    for (graph::Node* n : project->graph->nodes)
      if (n->id == project->graph->active_node_id) active = n;
    if (active == nullptr || active->info == nullptr) return;
    // The first of these names that the active node has is the point to look at, so the order is a
    // priority.
    for (const char* name : {"position", "ambient_position", "light_source_position", "light_position",
                             "curr_xform.position"}) {
      const auto it = active->info->parameter_name_map.find(name);
      if (it == active->info->parameter_name_map.end()) continue;
      const graph::Parameter_Info* info = graph::get_parameter_info(active->info, it->second);
      if (info == nullptr) return;
      V3 value{};
      // Copies three doubles straight out of the node's memory at the parameter's offset, so a
      // parameter with one of these names has to be stored as exactly that.
      std::memcpy(value.data(), reinterpret_cast<const char*>(active) + info->offset, sizeof value);
      const V3 direction = sub(value, camera->position);
      // A node at the camera's own position gives no direction to look in.
      if (length(direction) <= 1e-9) return;
      nodes::camera_look_at(camera, normalized(direction), {0, 0, 1});
      // camera_look_at leaves its result in the camera's own angles; they are copied to the user's
      // values because the next update rebuilds the pose from those.
      camera->exposed.yaw = camera->yaw;
      camera->exposed.pitch = camera->pitch;
      return;
    }
    return;
  }
  static constexpr Command_Pose GLIDES[] = {
      {"camera-front", 0, 180, 0}, {"camera-right", 0, 90, 0}, {"camera-top", -90, 0, 0}};
  for (const Command_Pose& g : GLIDES) {
    if (qui::consume_shortcut(ctx, g.command)) {
      start_camera_transition(*project, camera, now, g.pitch, g.yaw, g.roll);
      return;
    }
  }
  // The turns below act once a press: the views above and the focus are the
  // same however often asked, and turning about twice faces the same way.
  if (const int presses = qui::consume_shortcut_presses(ctx, "camera-roll-right"); presses > 0) {
    // An odd count turns to the opposite side, an even one is consumed without effect. Near the
    // vertical the pitch has to flip as well: from the top view, -90 becomes 90, the view from
    // below.
    if (presses % 2 == 1)
      start_camera_transition(*project, camera, now, std::abs(pitch) > 75 ? pitch + 180 : pitch, yaw + 180, roll);
    return;
  }
  // Per press, in degrees.
  const Command_Pose at_once_turns[] = {{"camera-orbit-left", 0, -15, 0},
                                        {"camera-orbit-right", 0, 15, 0},
                                        {"camera-orbit-up", -15, 0, 0},
                                        {"camera-orbit-down", 15, 0, 0},
                                        {"camera-roll-ccw", 0, 0, -15},
                                        {"camera-roll-cw", 0, 0, 15}};
  for (const Command_Pose& g : at_once_turns) {
    if (const int n = qui::consume_shortcut_presses(ctx, g.command); n > 0) {
      // All presses go into one jump: three of camera-orbit-left lower the yaw by 45 degrees.
      start_camera_transition(*project, camera, at_once, pitch + n * g.pitch, yaw + n * g.yaw, roll + n * g.roll);
      return;
    }
  }
  for (const auto& [command, direction] : {std::pair{"camera-zoom-in", 1}, std::pair{"camera-zoom-out", -1}}) {
    if (const int n = qui::consume_shortcut_presses(ctx, command); n > 0) {
      camera_zoom(camera, n * direction);
      return;
    }
  }
  // The pans move the user's position, so that the camera's update keeps them.
  const double step = std::max(camera->distance * 0.1, 0.001);
  const std::pair<std::string_view, V3> pans[] = {{"camera-pan-left", mul(camera->right, -step)},
                                                 {"camera-pan-right", mul(camera->right, step)},
                                                 {"camera-pan-up", mul(camera->up, step)},
                                                 {"camera-pan-down", mul(camera->up, -step)}};
  for (const auto& [command, move] : pans) {
    if (const int n = qui::consume_shortcut_presses(ctx, command); n > 0) {
      camera->exposed.position = add(camera->exposed.position, mul(move, double(n)));
      return;
    }
  }
}

void camera_transition_update(qui::Context* ctx, Project& project, Node_Camera* camera) {
  Camera_Transition& t = project.camera_transition;
  if (!t.active || camera == nullptr) return;
  double a = (ctx->current_time - t.start_time) / CAMERA_TRANSITION_SECONDS;
  // Only the flag is cleared at the end; the rest still runs, so the last call puts the camera
  // exactly on the target pose.
  if (a >= 1) t.active = false;
  a = std::clamp(a, 0.0, 1.0);
  // Eases in and out: a quarter of the time gives 0.156 of the way, half gives 0.5, and the speed
  // is zero at both ends.
  const double s = (3 - 2 * a) * a * a;
  camera->distance = t.from.distance * (1 - s) + t.to.distance * s;
  auto blend = [&](double from, double to) {
    const auto [f, g] = short_way_angles(from, to);
    return f * (1 - s) + g * s;
  };
  camera->exposed.pitch = blend(t.from.pitch, t.to.pitch);
  camera->exposed.yaw = blend(t.from.yaw, t.to.yaw);
  camera->exposed.roll = blend(t.from.roll, t.to.roll);
  nodes::node_camera_update(camera);
  // This must follow the update above, which rebuilds `forward` from the blended angles; with the
  // old axis the camera would drift off the pivot.
  camera->exposed.position = sub(t.target, mul(camera->forward, camera->distance));
}

// ---------------------------------------------------------------- backplate

void load_camera_node_backplate(graph::Node* node, std::string_view path) {
  auto* camera = static_cast<Node_Camera*>(node);
  camera->backplate_filename = std::string(path);  // a copy first: `path` may be this very field
  set_last_directory(config::Last_Directory_Type::Backplate, camera->backplate_filename);
  camera->backplate_first_frame = graph::Integer{0};
  camera->use_back_plate = true;
  if (simulator_context != nullptr) {
    flamelux_simulator::Backplate& plate = simulator_context->sim_ctx.backplate;
    plate.last_filepath.clear();
    // The counter changes even when the same path is loaded again, so a repeated load can still be
    // told apart.
    ++plate.reloads;
  }
}

// ---------------------------------------------------------------- the gizmo

namespace {

// One end of the gizmo. The snap angles are the view a click glides to, in degrees; the X, Y and Z
// ends match camera-right, camera-front and camera-top. A row's position in the table is the
// `index` that Gizmo_End carries.
struct Axis_End {
  V3 direction;
  const char* label;  // null for the negative axes
  std::array<float, 3> color;
  double snap_pitch, snap_yaw;
};
constexpr Axis_End AXIS_ENDS[6] = {
    {{1, 0, 0}, "X", {1.0f, 0.0f, 0.24f}, 0, 90},   {{0, 1, 0}, "Y", {0.0f, 0.9f, 0.0f}, 0, 180},
    {{0, 0, 1}, "Z", {0.0f, 0.54f, 1.0f}, -90, 0},  {{-1, 0, 0}, nullptr, {1.0f, 0.0f, 0.24f}, 0, -90},
    {{0, -1, 0}, nullptr, {0.0f, 0.9f, 0.0f}, 0, 0}, {{0, 0, -1}, nullptr, {0.0f, 0.54f, 1.0f}, 90, 0},
};

// The mouse movement of the gizmo drag so far; 0 while it is not dragged.
double gizmo_drag_distance = 0;

// Clamps first, since converting an out-of-range float to a byte is undefined, then truncates:
// 0.54 becomes 137.
uint8_t to_byte(float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255); }

void filled_circle(qui::Context* ctx, std::array<float, 2> centre, float radius, qui_renderer::Color color) {
  if (radius <= 0) return;
  qui_renderer::add_rect_rounded(&ctx->renderer, color, qui_renderer::ALL_CORNERS,
                                 {centre[0] - radius, centre[1] - radius}, {2 * radius, 2 * radius}, 1.0f);
}

}  // namespace

// Projects the six ends onto the view plane, as unit offsets with y growing downwards. Depth is
// the distance along the view direction, so the sort puts the farthest first: looking along +X,
// the X end has depth 1 and comes first, its opposite has -1 and comes last. Drawing relies on
// that order, hit testing on its reverse. Being stable, the sort keeps ends of equal depth in
// table order.
std::array<Gizmo_End, 6> camera_gizmo_ends(const Node_Camera& camera) {
  const V3 f = normalized(camera.forward);
  const V3 s = normalized(cross(f, camera.up));
  const V3 u = cross(s, f);
  std::array<Gizmo_End, 6> ends;
  for (int i = 0; i < 6; ++i) {
    const V3& e = AXIS_ENDS[i].direction;
    ends[size_t(i)] = {i, {dot(s, e), -dot(u, e)}, dot(f, e)};
  }
  std::stable_sort(ends.begin(), ends.end(), [](const Gizmo_End& a, const Gizmo_End& b) { return a.depth > b.depth; });
  return ends;
}

void camera_gizmo_widget(qui::Context* ctx, Node_Camera* camera, qui::Rect viewport) {
  if (camera == nullptr || !config::preferences.show_viewport_camera_gizmo) return;
  // Every size is a multiple of r. A font size of 18 gives r = 10: the centre sits 60 pixels in
  // from the left and bottom edges, the ends reach 40 from it, and the backing disc of radius 55
  // leaves 5 pixels to spare.
  const float r = std::floor(0.6f * float(ctx->style.font_sizes[size_t(qui::Font_Id::Font)]));
  const std::array<float, 2> centre{float(viewport.x) + 6 * r, float(viewport.y + viewport.h) - 6 * r};
  qui::push_clip_rect(ctx, viewport, true, {});
  qui::push_id_raw(ctx, "##camera-gizmo-widget");
  const uint64_t gizmo_id = qui::get_id(ctx, "##camera-gizmo-widget");

  const std::array<Gizmo_End, 6> ends = camera_gizmo_ends(*camera);
  auto end_position = [&](const Gizmo_End& e) {
    return std::array<float, 2>{centre[0] + 4 * r * float(e.offset[0]), centre[1] + 4 * r * float(e.offset[1])};
  };
  int hovered = -1;
  bool dragging = false, whole_hovered = false;
  if (!camera_control_connected(camera) && !camera->locked) {
    // Walks from nearest to farthest so that where ends overlap, the one in front gets the pointer
    // first. The hit radius is half as large again as the drawn one.
    for (int k = 5; k >= 0; --k) {
      const Gizmo_End& e = ends[size_t(k)];
      const uint64_t id = qui::get_id(ctx, fmt::format("axis-{}", e.index));
      const qui::Widget_Result res = qui::update_widget_interaction_circle(ctx, id, end_position(e), 1.5f * r);
      if (hovered < 0 && ctx->hover_id == id) hovered = e.index;
      const bool only_left = ctx->io.mouse_released.has(qui::Mouse_Button::Left) &&
                             !ctx->io.mouse_released.has(qui::Mouse_Button::Right) &&
                             !ctx->io.mouse_released.has(qui::Mouse_Button::Middle);
      // A click is a release of the left button alone after less than 2 pixels of movement. The
      // distance still holds the finished drag's sum here, because it is reset only further down.
      if (res.has(qui::Widget_Result_Flag::Active_Out) && only_left && gizmo_drag_distance < 2.0 &&
          current_project != nullptr) {
        const Axis_End& axis = AXIS_ENDS[e.index];
        start_camera_transition(*current_project, camera, ctx->current_time, axis.snap_pitch, axis.snap_yaw, 0);
      }
      if (res.has(qui::Widget_Result_Flag::Active)) dragging = true;
    }
    // The whole disc reacts only where no end is hovered, so it cannot take clicks meant for an
    // end.
    if (hovered < 0) {
      const qui::Widget_Result res = qui::update_widget_interaction_circle(ctx, gizmo_id, centre, 5.5f * r);
      whole_hovered = ctx->hover_id == gizmo_id;
      if (res.has(qui::Widget_Result_Flag::Active)) dragging = true;
    }
    if (dragging) {
      const qui::Io& io = ctx->io;
      // A drag turns by the motion after its press, never by the pointer's way to it.
  const qui::Vec2i drag = qui::drag_delta(ctx);
  std::array<double, 2> m{double(drag[0]), double(drag[1])};
      // Adds up the length of the path, not the offset, so dragging out and back does not pass for
      // a click.
      gizmo_drag_distance += std::hypot(m[0], m[1]);
      if (!io.use_mouse_compatibility_mode) {
        ctx->io.mouse_cursor = qui::Mouse_Cursor::None;
        if (io.set_mouse_pos != nullptr && io.set_mouse_pos(io.udata, io.mouse_pressed_pos))
          ctx->io.mouse_pos = io.mouse_pressed_pos;
      }
      if (config::preferences.camera_settings.zoom_invert_direction_mouse) m = {-m[0], -m[1]};
      orbit(camera, m);
    } else {
      gizmo_drag_distance = 0;
    }
  } else {
    // A camera that cannot be turned by hand still shows the disc under the pointer, but registers
    // no interaction.
    whole_hovered = qui::is_mouse_over_circle(ctx, centre, 5.5f * r) && qui::is_mouse_over(ctx, viewport);
  }

  if (dragging || whole_hovered) filled_circle(ctx, centre, 5.5f * r, {255, 255, 255, 100});
  for (size_t k = 0; k < ends.size(); ++k) {
    const Gizmo_End& e = ends[k];
    const Axis_End& axis = AXIS_ENDS[e.index];
    std::array<float, 3> rgb = axis.color;
    uint8_t alpha = 255;
    if (k < 3) {  // the three farthest ends, darker
      const color_gradient::Hsv hsv = color_gradient::rgb_to_hsv(rgb[0], rgb[1], rgb[2]);
      const std::array<double, 3> dim = color_gradient::hsv_to_rgb(hsv.h, hsv.s, hsv.v * 0.5);
      rgb = {float(dim[0]), float(dim[1]), float(dim[2])};
      alpha = 215;
    }
    qui_renderer::Color color{to_byte(rgb[0]), to_byte(rgb[1]), to_byte(rgb[2]), alpha};
    if (e.index == hovered && !dragging) color = {255, 255, 255, 255};
    const std::array<float, 2> p = end_position(e);
    // Only the labelled, positive ends get a line from the centre. It is drawn before the circle,
    // which then covers its tip.
    if (axis.label != nullptr)
      qui_renderer::add_line_aa(&ctx->renderer, color, {centre[0], centre[1]}, {p[0], p[1]}, 3.0f);
    filled_circle(ctx, p, r, color);
    if (axis.label != nullptr) {
      const qui::Rect cell{int32_t(p[0] - r), int32_t(p[1] - r), int32_t(2 * r), int32_t(2 * r)};
      qui::draw_text_clipped(ctx, cell, axis.label, {32, 34, 36, alpha}, qui::Font_Id::Font,
                             {qui::Widget_Opt::Text_Align_Center});
    }
  }
  qui::pop_id(ctx);
  qui::pop_clip_rect(ctx);
}

}  // namespace flamelux2
