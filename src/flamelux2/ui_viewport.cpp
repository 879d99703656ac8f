/*
 * Lays out and draws the viewport panel: its menus, then either an error panel or the simulation
 * image with its overlays, tool buttons and statistics. The panel function queues layout cells
 * that the menu and image steps take in turn. The image step publishes its id and rectangle in
 * shared variables, applies input to the camera and then draws, so the overlays use the view after
 * that input. It finally leaves its own rectangle as the context's last one, which is where the
 * floating windows are placed. Manipulator commands are consumed after the buttons that issue them
 * have been drawn.
 */
#include "flamelux2/ui_viewport.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/nodes/graph_errors.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/overlay/context.h"
#include "flamelux2/overlay/manip_generate.h"
#include "flamelux2/overlay/manip_util.h"
#include "flamelux2/project.h"
#include "flamelux2/renderer/types.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_camera.h"
#include "flamelux2/ui_capture_preview.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/viewport_render.h"
#include "graph/automation.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "qts/runtime.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/renderer.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

// Set by ui_viewport_interaction on each run, even without a project. While an error panel
// replaces the image it keeps the value from the last run.
uint64_t viewport_id = 0;

namespace {

namespace qp = quorvane_profiler;
using O = qui::Widget_Opt;
using nodes::Node_Camera;

template <typename T>
bool is_kind(const graph::Node* node) {
  // Compares the exact registered type, and a true result is what the static_casts in this code
  // rely on. The null tests let callers pass a lookup result directly.
  return node != nullptr && node->info != nullptr && node->info->type == graph::type_of<T>();
}

// Returns null without a graph and when no node has the active id, so callers must test the
// result.
graph::Node* active_node(const graph::Graph_Context* graph) {
  if (graph == nullptr) return nullptr;
  for (graph::Node* n : graph->nodes)
    if (n->id == graph->active_node_id) return n;
  return nullptr;
}

// The viewport the render callback draws for: where the Scene tab's image
// went this frame.
Viewport scene_viewport;

// ---------------------------------------------------------------- the image

void draw_image(qui::Context* ctx, qui::Rect rect) {
  const renderer::Viewport_Renderer* vr = viewport_renderer;
  // Until the Scene's own render is composed (the Render tab's picture still
  // there after a switch, a render step long) the view shows none.
  const std::optional<std::array<int64_t, 2>> image = viewport_image_of_tab(VIEWPORT_TAB_SCENE);
  if (!image) return;
  const std::array<int64_t, 2> output = *image;
  // The picture may fill just part of its texture, so the drawn portion is worked out here: 960
  // pixels of a 1920 wide texture give u = 0.5. The lower limit of 1 avoids dividing by a zero
  // size.
  const double u = double(output[0]) / std::max(double(vr->overlay_color.width), 1.0);
  const double v = double(output[1]) / std::max(double(vr->overlay_color.height), 1.0);
  qui_renderer::Renderer* r = &ctx->renderer;
  const qui_renderer::Texture_Id id = r->backend->texture_link(r->ctx, uintptr_t(vr->overlay_color.handle)).id;
  // The v coordinate runs from the picture's height down to 0, which turns the picture upside down
  // relative to its texture.
  qui::draw_texture(ctx, rect, id, {255, 255, 255, 255}, {0, float(v)}, {float(u), 0});
}

// The half-dark bars beside or above and below a camera node's picture.
void draw_letterbox(qui::Context* ctx, qui::Rect rect, const Node_Camera& camera) {
  // The two aspect ratios decide where the bars go: a view wider than the camera's picture gets
  // them left and right, otherwise they go above and below.
  const double a = double(rect.w) / std::max(double(rect.h), 1.0);
  const double c = camera.display_resolution.w.value / std::max(camera.display_resolution.h.value, 1.0);
  const qui::Color bar{0, 0, 0, 128};
  if (a > c) {
    // In a 1001 x 400 view a square picture is 400 wide, leaving 300 on the left and 301 on the
    // right. Taking the right bar as the remainder closes the gap that halving an odd number would
    // leave.
    const int32_t w = int32_t(rect.h * c), left = (rect.w - w) / 2, right = rect.w - w - left;
    qui::draw_rect(ctx, {rect.x, rect.y, left, rect.h}, bar);
    qui::draw_rect(ctx, {rect.x + left + w, rect.y, right, rect.h}, bar);
  } else {
    // The same split for a tall view: at 400 x 1001 a square picture leaves 300 above and 301
    // below.
    const int32_t h = int32_t(rect.w / c), top = (rect.h - h) / 2, bottom = rect.h - h - top;
    qui::draw_rect(ctx, {rect.x, rect.y, rect.w, top}, bar);
    qui::draw_rect(ctx, {rect.x, rect.y + top + h, rect.w, bottom}, bar);
  }
}

// The frame of the selected camera node seen through the viewport camera.
void draw_selected_camera_frame(qui::Context* ctx, const Project& project, Node_Camera* viewer, qui::Rect rect) {
  graph::Node* active = active_node(project.graph);
  if (!is_kind<Node_Camera>(active)) return;
  auto* selected = static_cast<Node_Camera*>(active);
  if (is_behind_camera(viewer, selected->position)) return;  // the viewer's own frame too
  const nodes::Node_Simulation* sim = enabled_simulation_node(project.graph);
  if (sim == nullptr) return;
  // Both sizes are rounded to whole pixels and held to at least 1, so a resolution of 0 cannot
  // cause a division by zero.
  const double aspect = std::max(std::round(selected->display_resolution.w.value), 1.0) /
                        std::max(std::round(selected->display_resolution.h.value), 1.0);
  const double t = std::tan(selected->field_of_view * M_PI / 180 * 0.5);
  using V3 = std::array<double, 3>;
  auto scaled = [](const V3& v, double s) { return V3{v[0] * s, v[1] * s, v[2] * s}; };
  const V3 f = scaled(selected->forward, 4 / t), r = scaled(selected->right, 8 * t * aspect),
           u = scaled(selected->up, 8 * t);
  // The corners go round the frame in order, so joining corner i to (i + 1) % 4 draws the outline,
  // with corner 3 closing back to 0. Another order would draw diagonals.
  const std::array<double, 2> corners_sign[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  std::array<qui::Vec2i, 4> corners{};
  for (size_t i = 0; i < 4; ++i) {
    const auto [sx, sy] = corners_sign[i];
    const V3 p{selected->position[0] + f[0] + sx * r[0] + sy * u[0], selected->position[1] + f[1] + sx * r[1] + sy * u[1],
               selected->position[2] + f[2] + sx * r[2] + sy * u[2]};
    const std::array<double, 2> s = project_to_viewport(sim, viewer, rect, p);
    corners[i] = {int32_t(s[0]), int32_t(s[1])};
  }
  const std::array<double, 2> eye = project_to_viewport(sim, viewer, rect, selected->position);
  const qui::Vec2i centre{int32_t(eye[0]), int32_t(eye[1])};
  // The frame takes the colour registered for camera nodes, or the style's camera colour if there
  // is no entry.
  const auto entry = ui_node_registry.node_entries.find(graph::type_of<Node_Camera>());
  const qui::Color color =
      ctx->style.color(entry != ui_node_registry.node_entries.end() ? entry->second.color : qui::Color_Id::Node_Camera);
  // Projected corners can land outside the view, so the lines are clipped to it and cannot run
  // over neighbouring panels.
  qui_renderer::push_draw_clip_rect(&ctx->renderer, true, {float(rect.x), float(rect.y)},
                                    {float(rect.w), float(rect.h)});
  for (size_t i = 0; i < 4; ++i) qui::draw_line(ctx, centre, corners[i], color);
  for (size_t i = 0; i < 4; ++i) qui::draw_line(ctx, corners[i], corners[(i + 1) % 4], color);
  qui_renderer::pop_draw_clip_rect(&ctx->renderer);
}

// Keys the moved values at the project's time, only those that already
// have automation that is not switched off.
void key_if_automated(graph::Node* node, int64_t index, double time) {
  const auto it = node->parameter_automation.find(index);
  if (it == node->parameter_automation.end() || it->second.disabled) return;
  graph::add_automation_key(node, index, -1, time);
}

// Decides what a viewport drag or scroll has moved. With the gizmo under the mouse it is the
// active node; otherwise it is the camera being looked through.
void automatic_keying(const Project& project, Node_Camera* camera) {
  const overlay::Context& manips = viewport_manip_state();
  // The gizmo comes first and this branch returns, so dragging a node does not also key the
  // camera.
  if (manips.gizmo_hovered) {
    graph::Node* node = active_node(project.graph);
    if (node == nullptr || node->info == nullptr) return;
    std::span<const std::string_view> words;
    // Static storage keeps these lists alive for the span that points to them.
    static constexpr std::string_view MOVE[] = {"position"}, ROTATE[] = {"rotation"},
                                      SCALE[] = {"width", "height", "radius"};
    switch (manips.gizmo_mode) {
      case overlay::Gizmo_Mode::Move: words = MOVE; break;
      case overlay::Gizmo_Mode::Rotate: words = ROTATE; break;
      case overlay::Gizmo_Mode::Scale: words = SCALE; break;
      // Leaves the word list empty, so the loop below matches no parameter.
      case overlay::Gizmo_Mode::None: break;
    }
    for (int64_t i = 0; i < node->info->parameter_count; ++i) {
      const graph::Parameter_Info* info = graph::get_parameter_info(node->info, i);
      if (info == nullptr) continue;
      // Matches a fragment anywhere in the parameter's name, so "start_position" would be keyed in
      // Move mode. A new parameter name containing one of these words joins in without further
      // code.
      for (std::string_view word : words)
        if (info->name.find(word) != std::string::npos) key_if_automated(node, i, project.time);
    }
    return;
  }
  if (camera->info == nullptr) return;  // the project's own camera keeps no keys
  // Has to run before the keys are added, so that they are made from the updated camera.
  nodes::node_camera_update(camera);
  for (const char* name : {"exposed.position", "exposed.yaw", "exposed.pitch", "exposed.roll"}) {
    const auto it = camera->info->parameter_name_map.find(name);
    // A name the camera type does not have is passed over.
    if (it != camera->info->parameter_name_map.end()) key_if_automated(camera, it->second, project.time);
  }
}

// ---------------------------------------------------------------- the statistics

struct Frame_Rate_Ring {
  // Seconds between consecutive draws. The first filled slots are valid, in no particular order of
  // age once the ring has wrapped.
  std::array<double, 32> intervals{};
  // Slot for the next interval, running 0 to 31 and then back to 0, where it overwrites the
  // oldest.
  int next = 0;
  // Grows to 32 and stays there.
  int filled = 0;
  double previous_time = 0;
  // Starts at -2 so that frame 0 does not pass for a successor: its predecessor would be -1.
  int previous_frame = -2;
};
Frame_Rate_Ring frame_rate_ring;

double real_time_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Seconds and nanoseconds are joined as integers, so rounding enters only with the conversion to
  // double.
  return double(int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec) / 1e9;
}

// ---------------------------------------------------------------- menus

std::string_view check_icon(bool on) { return on ? "check_button" : "blank"; }
constexpr qui::Widget_Opts ITEM_OPTS{O::No_Round_Corners, O::Hand_Cursor};

// A label given by the user wins. Otherwise the number is the camera's place in the menu counted
// from 1, and 0 stands for a camera that is not on that list.
std::string camera_label(const Node_Camera* camera, size_t position_plus_one) {
  if (!camera->label.empty()) return camera->label;
  return fmt::format("Camera {}", position_plus_one);
}

}  // namespace

// The clock behind the frame rate, in seconds. It is a pointer, so another source can be put in
// its place.
double (*stats_clock)() = real_time_seconds;

// ---------------------------------------------------------------- helpers

overlay::Context& viewport_manip_state() {
  // Fetch this anew for each use: a reference kept from before the process context existed would
  // go on pointing at the fallback, and mode changes made through it would not reach the real
  // state.
  if (overlay::Context* program = overlay::process_context()) return *program;
  static overlay::Context before_gpu;  // the mode holds before the GPU resources exist
  return before_gpu;
}

// An id that is not in the graph, or that belongs to another kind of node, falls back to the
// default camera. That may be null, so callers that go on to use the camera need a check. Inactive
// camera nodes are accepted here, although the menu does not list them.
Node_Camera* viewport_camera(const Project& project) {
  if (project.graph != nullptr)
    for (graph::Node* n : project.graph->nodes)
      if (n->id == project.current_camera_id && is_kind<Node_Camera>(n)) return static_cast<Node_Camera*>(n);
  return project.default_camera;
}

// Answers only when exactly one simulation node is active. None and two or more both give null,
// and callers cannot tell these apart.
nodes::Node_Simulation* enabled_simulation_node(const graph::Graph_Context* graph) {
  if (graph == nullptr) return nullptr;
  nodes::Node_Simulation* found = nullptr;
  for (graph::Node* n : graph->nodes) {
    if (!is_kind<nodes::Node_Simulation>(n) || !n->active()) continue;
    // A second active node makes the choice ambiguous, so the search ends without picking the
    // first.
    if (found != nullptr) return nullptr;
    found = static_cast<nodes::Node_Simulation*>(n);
  }
  return found;
}

// The mode is also the position of the move, rotate and scale commands in the command list of
// ui_viewport. Without a node, or with a mode outside 0..2, the current mode stays.
void set_manipulator_mode(graph::Node* node, int64_t mode) {
  if (node == nullptr || node->info == nullptr || mode < 0 || mode > 2) return;
  overlay::set_gizmo_mode(viewport_manip_state(), overlay::Gizmo_Mode(mode), node->info->type);
}

// ---------------------------------------------------------------- the panel

void ui_viewport(qui::Context* ctx, qui::Rect header) {
  qp::Scoped_Block zone("UI: Viewport");
  const qui::Unit fill[] = {qui::Unit(0)};
  qui::layout_row(ctx, fill, fill, true);
  const qui::Rect body = qui::layout_next(ctx);
  // Two cells are queued for the two steps that follow, the menus and then the image or an error
  // panel. Changing the order here or of those calls would put them in each other's place.
  qui::layout_queue_rect(ctx, body);
  qui::layout_queue_rect(ctx, header);
  ui_viewport_menus(ctx);
  // Either panel takes the place of the image, so the camera input, floating windows and
  // manipulator commands below are skipped as well. Graph errors are tested first and hide a
  // texture failure. Nothing has been pushed yet, so there is nothing to pop before returning.
  if (ui_graph_errors_overlay(ctx) || ui_texture_failure_overlay(ctx)) return;
  ui_viewport_interaction(ctx);

  // Read right after the interaction step, which puts the image's rectangle back as its last act.
  // A widget drawn between the two would move the floating windows.
  const qui::Rect area = ctx->last_rect;
  qui::push_clip_rect(ctx, area, true, {O::No_Round_Corners});
  qui::layout_queue_rect(ctx, area);
  const qui::Rect cell = qui::layout_next(ctx);
  const int32_t px = ctx->style.size(qui::Size_Id::Content_Padding_X),
                py = ctx->style.size(qui::Size_Id::Content_Padding_Y);
  // The padding comes off both sides, hence twice from the width and height.
  qui::push_layout(ctx, {cell.x + px, cell.y + py, cell.w - 2 * px, cell.h - 2 * py}, {0, 0});
  // The middle column takes the space left over, which holds the statistics against the right
  // edge.
  const qui::Unit widths[] = {qui::Unit(qui::Size_Id::Width), qui::Unit(0), qui::Unit(210)};
  qui::layout_row(ctx, widths, fill, true);
  qui::push_color(ctx, qui::Color_Id::Widget, ctx->style.color(qui::Color_Id::Viewport_Widget));

  const qui::Widget_Opts floating{O::No_Frame, O::No_Title, O::Size_To_Content, O::No_Content_Padding,
                                  O::Clip_To_Parent};
  overlay::Context& manips = viewport_manip_state();
  {
    qui::Window* window = qui::get_window(ctx, "##floating-left", {});
    // The cell is taken even when the switcher is hidden; otherwise the statistics would slide
    // into this column.
    const qui::Rect left = qui::layout_next(ctx);
    // The position is set on each pass, so the window follows the panel when it moves or is
    // resized.
    window->rect.x = left.x;
    window->rect.y = left.y;
    if (config::preferences.show_viewport_manipulator_switcher &&
        qui::begin_window(ctx, "##floating-left", window->rect, floating)) {
      qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(0));
      const qui::Unit tool[] = {qui::Unit(qui::Size_Id::Tool_Button_Size)};
      qui::layout_row(ctx, tool, tool, true);
      static constexpr std::pair<std::string_view, std::string_view> BUTTONS[] = {
          {"viewport_move", "switch-to-manipulator-move"},
          {"viewport_rotate", "switch-to-manipulator-rotate"},
          {"viewport_scale", "switch-to-manipulator-scale"}};
      for (size_t mode = 0; mode < 3; ++mode) {
        // Without a manipulator on show no button is highlighted, even though a mode is still set.
        const bool current = int64_t(manips.gizmo_mode) == int64_t(mode) && !manips.manips.empty();
        if (current) qui::push_color(ctx, qui::Color_Id::Widget, ctx->style.color(qui::Color_Id::Accent));
        const auto& [icon, command] = BUTTONS[mode];
        // A click issues the same command as the keyboard, so the mode is changed in one place,
        // the command loop below.
        if (qui::button(ctx, icon, icon, {O::No_Round_Corners, O::Hand_Cursor}).has(qui::Widget_Result_Flag::Submit))
          qui::perform_shortcut(ctx, command);
        if (current) qui::pop_color(ctx);
      }
      qui::pop_size(ctx);
      qui::end_window(ctx);
    }
  }
  qui::layout_next(ctx);  // the middle stays empty
  {
    qui::Window* window = qui::get_window(ctx, "##floating-right", {});
    const qui::Rect right = qui::layout_next(ctx);
    window->rect.x = right.x;
    window->rect.y = right.y;
    // Unlike the tool buttons, this window also gets its column's width, which the statistics rows
    // fill.
    window->rect.w = right.w;
    if (config::preferences.show_viewport_stats &&
        qui::begin_window(ctx, "##floating-right", window->rect, floating)) {
      ui_viewport_stats(ctx);
      qui::end_window(ctx);
    }
    qui::layout_next(ctx);
  }

  // The manipulator commands, every press in the order pressed.
  Project* project = current_project;
  // May be null. The three mode commands are then still consumed but have no effect, while the
  // toggle works without a node.
  graph::Node* active = project != nullptr ? active_node(project->graph) : nullptr;
  static constexpr std::string_view MANIPULATOR_COMMANDS[] = {
      "switch-to-manipulator-move", "switch-to-manipulator-rotate", "switch-to-manipulator-scale",
      "toggle-viewport-manipulators"};
  // Ends when no press is left and the index comes back negative. The index is the position in the
  // list above: 0 to 2 are passed on as the mode and 3 toggles, so the list must not be reordered
  // on its own.
  for (int which; (which = qui::consume_first_shortcut(ctx, MANIPULATOR_COMMANDS)) >= 0;) {
    if (which < 3)
      set_manipulator_mode(active, which);
    else
      overlay::toggle_gizmo_mode(manips);
  }

  qui::pop_layout(ctx);
  qui::pop_color(ctx);
  qui::pop_clip_rect(ctx);
}

void ui_viewport_interaction(qui::Context* ctx) {
  const qui::Next_Widget widget = qui::next_widget(ctx, "viewport", {});
  // Published before the project is checked, so the id and rectangle are current even when there
  // is nothing to show.
  viewport_id = widget.id;
  viewport_rect = widget.rect;
  scene_viewport.rect = widget.rect;
  // Points to an object with static lifetime, so the pointer remains valid after this function
  // returns.
  frame_viewport = &scene_viewport;
  Project* project = current_project;
  if (project == nullptr) return;
  project->viewport_panel_size = {widget.rect.w, widget.rect.h};
  Node_Camera* camera = viewport_camera(*project);
  if (camera == nullptr) return;
  const qui::Rect rect = widget.rect;
  // Read once, before any input is handled, so the steps below work from the same state.
  const bool hovered = ctx->hover_id == widget.id, active = ctx->active_id == widget.id;

  // The default camera takes no backplate. When several files are dropped together, the last one
  // is used.
  if (hovered && !is_default_camera(camera) && !ctx->io.dropped_files.empty()) {
    if (!ctx->nested_frame) {
      main_window_parts.load_camera_node_backplate(camera, ctx->io.dropped_files.back());
    } else {
      // The render step reads the backplate: a frame nested in it hands the
      // file to the first frame after the step, which finds the camera again
      // by id (gone meanwhile: nothing is loaded).
      qui::defer_to_frame_end(ctx, [id = camera->id, path = ctx->io.dropped_files.back()] {
        if (current_project == nullptr) return;
        if (graph::Node* found = graph::find_node_by_id(current_project->graph, id); found != nullptr)
          main_window_parts.load_camera_node_backplate(found, path);
      });
    }
  }
  // Shortcuts are held back while a drag is in progress, but the mouse need not be over the view
  // for them to work.
  if (!active) camera_shortcuts(ctx, camera);
  // Active counts as well as hovered, so a drag goes on when the mouse leaves the view. A locked
  // camera gets no input from here.
  if ((hovered || active) && !camera->locked) camera_control_input(ctx, camera, widget.id);
  camera_transition_update(ctx, *project, camera);
  if (simulator_context != nullptr && project->graph != nullptr) {
    overlay::Manip_Project mp;
    mp.show_bbox = project->settings.show_bbox;
    mp.default_camera = project->default_camera;
    // Generated after the input and the transition have acted on the camera, so the manipulators
    // fit the view drawn in this pass.
    overlay::generate_manip(viewport_manip_state(), simulator_context->sim_ctx, *project->graph, widget.id,
                            {rect.x, rect.y}, {rect.w, rect.h}, config::preferences.manip_scale, *ctx, *camera, mp);
  }
  // Runs once the manipulators have been generated, because automatic_keying reads their hover
  // state. A drag counts anywhere, a scroll only over the view, and playback turns keying off.
  if ((active || (hovered && ctx->io.scroll_delta[1] != 0)) && !project->playing &&
      config::preferences.timeline_autokey)
    automatic_keying(*project, camera);

  // The drawing order is the stacking order: the picture lies at the bottom, then the bars, the
  // selected camera's frame, the icons and the camera gizmo.
  draw_image(ctx, rect);
  if (!is_default_camera(camera)) draw_letterbox(ctx, rect, *camera);
  draw_selected_camera_frame(ctx, *project, camera, rect);
  ui_viewport_primitive_icons(ctx, camera, rect);
  camera_gizmo_widget(ctx, camera, rect);
  if (camera->locked) {
    // Places the label in the bottom right corner: with one pixel per unit, an 800 x 600 view at
    // the origin puts it at 695, 570.
    const int32_t w = qui::resolve_unit(ctx, qui::Unit(105)), h = qui::resolve_unit(ctx, qui::Unit(30));
    qui::layout_queue_rect(ctx, {rect.x + rect.w - w, rect.y + rect.h - h, w, h});
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), "Camera Locked", ctx->style.color(qui::Color_Id::Text),
                           qui::Font_Id::Font, {});
  }
  // The widgets drawn above may have replaced both values. Callers are meant to see the viewport
  // itself as the last widget.
  ctx->last_rect = rect;
  ctx->last_id = widget.id;
}

// ---------------------------------------------------------------- menus

void ui_viewport_menus(qui::Context* ctx) {
  Project* project = current_project;
  // The cell is taken before the project is checked; left in the queue, it would go to the next
  // step of ui_viewport instead.
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  const qui::Unit fill[] = {qui::Unit(0)};
  qui::layout_row(ctx, fill, fill, true);  // each button sizes its own cell
  qui::push_size(ctx, qui::Size_Id::Spacing_X, qui::Unit(0));
  // The size and layout pushed above have to be popped on this early way out too.
  if (project == nullptr) {
    qui::pop_size(ctx);
    qui::pop_layout(ctx);
    return;
  }
  // Holds the active cameras in graph order. The default labels count positions in this list, so
  // switching off one camera renumbers those after it.
  std::vector<Node_Camera*> cameras;
  for (graph::Node* n : project->graph->nodes)
    if (is_kind<Node_Camera>(n) && n->active()) cameras.push_back(static_cast<Node_Camera*>(n));
  Node_Camera* viewer = viewport_camera(*project);
  auto position_of = [&](const Node_Camera* c) {
    // Counts from 1 and leaves 0 for a camera that is not listed.
    const auto it = std::find(cameras.begin(), cameras.end(), c);
    return it == cameras.end() ? size_t(0) : size_t(it - cameras.begin()) + 1;
  };
  const std::string label = viewer == project->default_camera ? std::string("Default")
                                                               : camera_label(viewer, position_of(viewer));
  qui::compact_dropdown_button(ctx, label, "#Cameras", "viewport_camera_menu");
  if (qui::begin_attached_popup(ctx, "#Cameras")) {
    const qui::Unit width[] = {qui::Unit(110)};
    qui::layout_row(ctx, width, {}, true);
    if (qui::menu_item(ctx, "Default", {}, check_icon(viewer == project->default_camera), ITEM_OPTS)
            .has(qui::Widget_Result_Flag::Submit)) {
      // A transition still running is stopped, so the choice takes effect at once and is not
      // carried along by the old movement.
      project->camera_transition.active = false;
      project->current_camera_id = project->default_camera != nullptr ? project->default_camera->id : 0;
    }
    for (size_t i = 0; i < cameras.size(); ++i) {
      // The node's id keeps items apart when labels repeat: two cameras called Front with ids 7
      // and 9 become Front##7 and Front##9.
      const std::string item = camera_label(cameras[i], i + 1) + "##" + std::to_string(cameras[i]->id);
      if (qui::menu_item(ctx, item, {}, check_icon(cameras[i] == viewer), ITEM_OPTS)
              .has(qui::Widget_Result_Flag::Submit)) {
        project->camera_transition.active = false;
        project->current_camera_id = cameras[i]->id;
      }
    }
    qui::end_popup(ctx, true);
  }

  qui::compact_dropdown_button(ctx, "View", "#View", "viewport_view_menu");
  if (qui::begin_attached_popup(ctx, "#View")) {
    const qui::Unit width[] = {qui::Unit(160)};
    qui::layout_row(ctx, width, {}, true);
    // Some switches belong to the project and others to the user's preferences. Both are
    // references, so a change made here is written to the original.
    Project_Settings& s = project->settings;
    config::Preferences& p = config::preferences;
    // The shortcut items issue a command and do not touch the flag here. Masking and the items
    // using the toggle helper have no command and flip their flag directly.
    qui::menu_item_shortcut(ctx, "toggle-viewport-simulation", "Simulation", check_icon(s.show_simulation), ITEM_OPTS);
    qui::menu_item_shortcut(ctx, "toggle-viewport-unlit-mode", "Unlit mode", check_icon(p.unlit), ITEM_OPTS);
    qui::menu_item_shortcut(ctx, "toggle-viewport-bounding-box", "Bounding Box", check_icon(s.show_bbox), ITEM_OPTS);
    qui::menu_item_shortcut(ctx, "toggle-viewport-shapes", "Shapes", check_icon(s.show_shapes), ITEM_OPTS);
    qui::menu_item_shortcut(ctx, "toggle-viewport-backplates", "Backplates", check_icon(s.show_backplates),
                            ITEM_OPTS);
    if (qui::menu_item(ctx, "Masking", {}, check_icon(s.show_masking), ITEM_OPTS).has(qui::Widget_Result_Flag::Submit))
      s.show_masking = !s.show_masking;
    qui::menu_item_shortcut(ctx, "toggle-viewport-manipulators", "Manipulators",
                            check_icon(viewport_manip_state().gizmo_mode != overlay::Gizmo_Mode::None), ITEM_OPTS);
    qui::menu_separator(ctx);
    auto toggle = [&](std::string_view item, bool* flag) {
      if (qui::menu_item(ctx, item, {}, check_icon(*flag), ITEM_OPTS).has(qui::Widget_Result_Flag::Submit))
        *flag = !*flag;
    };
    toggle("Manipulator Switcher", &p.show_viewport_manipulator_switcher);
    toggle("Entity Icons", &p.show_viewport_icons);
    toggle("Camera Gizmo", &p.show_viewport_camera_gizmo);
    qui::menu_separator(ctx);
    if (qui::submenu_item(ctx, "Render Quality", "blank")) {
      static constexpr std::pair<std::string_view, std::string_view> PRESETS[] = {
          {"Low", "set-viewport-quality-low"}, {"Medium", "set-viewport-quality-medium"},
          {"High", "set-viewport-quality-high"}};
      // The index pairs these names with the configured presets, so both lists must keep the same
      // order. A quality equal to none of the three leaves them all unticked.
      for (size_t i = 0; i < 3; ++i)
        qui::menu_item_shortcut(ctx, PRESETS[i].second, PRESETS[i].first,
                                check_icon(p.viewport_render_quality == config::RENDER_QUALITY_PRESETS[i]),
                                ITEM_OPTS);
      qui::end_popup(ctx, true);
    }
    qui::menu_separator(ctx);
    qui::menu_item_shortcut(ctx, "toggle-viewport-stats", "Stats", check_icon(p.show_viewport_stats), ITEM_OPTS);
    qui::end_popup(ctx, true);
  }
  qui::pop_size(ctx);
  qui::pop_layout(ctx);
}

// ---------------------------------------------------------------- graph errors

bool ui_graph_errors_overlay(qui::Context* ctx) {
  const Project* project = current_project;
  if (project == nullptr) return false;
  // The list is built with the temporary allocator, so nothing from it is kept beyond this call.
  const nodes::Graph_Errors errors = nodes::get_all_graph_errors(project->graph, true, context().temp_allocator());
  if (errors.empty()) return false;
  empty_view_panel(ctx, "poor_robot");
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  qui::push_color(ctx, qui::Color_Id::Text, ctx->style.color(qui::Color_Id::Text_Dim));
  qui::text_block(ctx,
                  fmt::format("For the simulation to render the following step{} needs to be taken:",
                              errors.size() == 1 ? "" : "s"),
                  qui::Font_Id::Font);
  qui::pop_color(ctx);
  const qui::Unit widths[] = {qui::Unit(16), qui::Unit(0)};
  qui::layout_row(ctx, widths, {}, true);
  for (std::string_view error : errors) {
    qui::draw_icon_state(ctx, qui::layout_next(ctx), "attention_color", qui::Icon_State::Normal);
    qui::Rect text = qui::layout_next(ctx);
    text.x += qui::resolve_unit(ctx, qui::Unit(2));
    // Queues the shifted cell again, so that the text block takes it instead of the next cell in
    // the row.
    qui::layout_queue_rect(ctx, text);
    qui::text_block(ctx, error, qui::Font_Id::Font);
  }
  qui::pop_layout(ctx);
  return true;
}

// Returns true under the same agreement as the graph errors panel. Before the simulator exists
// there is nothing to report.
bool ui_texture_failure_overlay(qui::Context* ctx) {
  const flamelux_simulator::Context* sim = simulator_context;
  if (sim == nullptr || sim->resize_failures.empty()) return false;
  empty_view_panel(ctx, "poor_robot");
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  qui::push_color(ctx, qui::Color_Id::Text, ctx->style.color(qui::Color_Id::Text_Dim));
  qui::text_block(ctx,
                  "The graphics driver cannot hold the simulation at this size. Apply a smaller voxel count or "
                  "less upscaling:",
                  qui::Font_Id::Font);
  qui::pop_color(ctx);
  const qui::Unit widths[] = {qui::Unit(16), qui::Unit(0)};
  qui::layout_row(ctx, widths, {}, true);
  qui::draw_icon_state(ctx, qui::layout_next(ctx), "attention_color", qui::Icon_State::Normal);
  qui::Rect text = qui::layout_next(ctx);
  text.x += qui::resolve_unit(ctx, qui::Unit(2));
  qui::layout_queue_rect(ctx, text);
  // Shows the first failure alone; the list was found non-empty above.
  qui::text_block(ctx, sim->resize_failures.front().text, qui::Font_Id::Font);
  qui::pop_layout(ctx);
  return true;
}

// ---------------------------------------------------------------- statistics

std::string format_voxel_bounds(int64_t x, int64_t y, int64_t z) { return fmt::format("{}x{}x{}", x, y, z); }

std::string format_megavoxels(int64_t x, int64_t y, int64_t z) {
  // Converts before multiplying, so large grids cannot overflow an integer. 256 x 256 x 128 is
  // 8,388,608 voxels and prints as 8.4 Mvox.
  return fmt::format("{:.1f} Mvox", double(x) * double(y) * double(z) * 0.000001);
}

std::string format_sim_speed(int64_t x, int64_t y, int64_t z, double step_ms) {
  // Voxels in millions over the step time in seconds: 256 x 256 x 128 in 4 ms gives 8.388608 /
  // 0.004, printed as 2097 Mvox/s.
  const double speed = double(x) * double(y) * double(z) * 0.000001 / (step_ms * 0.001);
  // Written as a negated test so that NaN, from no voxels in no time, gets dashes too. A zero step
  // time with voxels gives infinity and ends up here as well, as do speeds from 10000 up.
  if (!(speed < 10000)) return "---- Mvox/s";
  return fmt::format("{:.0f} Mvox/s", speed);
}

std::string format_particle_count(uint64_t n) {
  // The steps are powers of 1024, not of 1000: 1023 is printed as it is, 1536 becomes 1.5 K and
  // 1048576 becomes 1.0 M.
  if (n >= 1048576) return fmt::format("{:.1f} M", double(n) / 1048576);
  if (n >= 1024) return fmt::format("{:.1f} K", double(n) / 1024);
  return fmt::format("{}", n);
}

std::string format_frame_rate(double fps) { return fmt::format("{:.1f} fps", fps); }

// Replacing the whole ring also resets the previous frame, so the next call starts a new
// measurement and adds no interval.
void reset_stats_frame_rate() { frame_rate_ring = {}; }

// Changes the ring as it reads it, so call it once per frame. A second call in the same frame
// would restart the interval and make the next one too short.
double stats_frame_rate(int current_frame) {
  Frame_Rate_Ring& ring = frame_rate_ring;
  const double now = stats_clock();
  // Only the time between two consecutive frames that drew the row counts:
  // not the clock since 1970 on the first, nor a pause with the window shut.
  if (ring.previous_frame == current_frame - 1) {
    ring.intervals[size_t(ring.next)] = now - ring.previous_time;
    ring.next = (ring.next + 1) % 32;
    ring.filled = std::min(ring.filled + 1, 32);
  }
  // Stored after a gap too, so that the following frame can be measured. Intervals from before the
  // gap stay in the average.
  ring.previous_time = now;
  ring.previous_frame = current_frame;
  // There is no interval until two consecutive frames have been drawn, and the rate is then 0.
  if (ring.filled == 0) return 0;
  double sum = 0;
  // Slots fill from 0 upwards, so the first filled ones are valid both before and after the ring
  // wraps.
  for (int i = 0; i < ring.filled; ++i) sum += ring.intervals[size_t(i)];
  // Averages the intervals and not the rates: a mean of 0.016 s gives 62.5 fps. The floor of 0.001
  // s caps the result at 1000 and avoids dividing by zero.
  return 1 / std::max(sum / ring.filled, 0.001);
}

void draw_stat_row(qui::Context* ctx, std::string_view label, std::string_view value) {
  const qui::Rect row = qui::layout_next(ctx);
  // Puts the row's cell back after its rectangle is known, so the background and the two text
  // columns share the same place.
  qui::layout_queue_rect(ctx, row);
  qui::draw_rect(ctx, row, ctx->style.color(qui::Color_Id::Widget));
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  const qui::Unit widths[] = {qui::Unit(0), qui::Unit(90)};
  qui::layout_row(ctx, widths, {}, true);
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), label, ctx->style.color(qui::Color_Id::Text_Dim),
                         qui::Font_Id::Font, {});
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), value, ctx->style.color(qui::Color_Id::Text), qui::Font_Id::Font,
                         {O::Text_Align_Right});
  qui::pop_layout(ctx);
}

void ui_viewport_stats(qui::Context* ctx) {
  qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(0));
  qui::push_size(ctx, qui::Size_Id::Spacing_X, qui::Unit(ctx->style.size(qui::Size_Id::Divider)));
  qui::push_font(ctx, qui::Font_Id::Font, ctx->style.font(qui::Font_Id::Font_Small_Bold));
  const qui::Unit widths[] = {qui::Unit(0)};
  const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Menu_Item_Height)};
  qui::layout_row(ctx, widths, heights, true);

  // The zeros stand when there is no simulator, so the rows remain and the bounds read 0x0x0.
  std::array<int64_t, 3> n{};
  std::array<int64_t, 2> output{};
  uint64_t particles = 0;
  if (const flamelux_simulator::Context* sim = simulator_context) {
    n = sim->sim_ctx.num_voxels;
    output = sim->sim_ctx.output_size;
    particles = uint64_t(sim->gpu_particles_ctx.compact_particle_count);
  }
  // The average is divided by a million to give milliseconds, so 4,000,000 becomes 4.0 ms here and
  // in the render row.
  const double step_ms = double(qp::get_average("Simulator: Step")) / 1'000'000;
  draw_stat_row(ctx, "Bounds", format_voxel_bounds(n[0], n[1], n[2]));
  draw_stat_row(ctx, "Voxels", format_megavoxels(n[0], n[1], n[2]));
  draw_stat_row(ctx, "Sim Time", fmt::format("{:.1f} ms", step_ms));
  draw_stat_row(ctx, "Sim Speed", format_sim_speed(n[0], n[1], n[2], step_ms));
  draw_stat_row(ctx, "Resolution", fmt::format("{}x{}", output[0], output[1]));
  draw_stat_row(ctx, "Render Time",
                fmt::format("{:.1f} ms", double(qp::get_average("Simulator: Render")) / 1'000'000));
  draw_stat_row(ctx, "UI Framerate", format_frame_rate(stats_frame_rate(ctx->current_frame)));
  draw_stat_row(ctx, "Particles", format_particle_count(particles));

  // The font and both spacing sizes are restored, so the small type and tight rows do not carry
  // over to what is drawn next.
  qui::pop_font(ctx);
  qui::pop_size(ctx);
  qui::pop_size(ctx);
}

}  // namespace flamelux2
