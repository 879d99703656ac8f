// The timeline's lanes view: the animated nodes with their parameter rows,
// toggles, menus and reordering; the region bars of export and import
// ranges, the backplate and modulator lanes; then the loop and repeat
// markers, the simulation time, the playhead and the scrubber.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_simulation.h"
#include "flamelux2/nodes/traversal.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/render_backplate.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/ui_timeline.h"
#include "flamelux2/ui_timeline_keys.h"
#include "flamelux2/update_frame.h"
#include "graph/automation.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "graph/registry.h"
#include "graph/update.h"
#include "graph/values.h"
#include "qui/app_hooks.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/onboarding/onboarding.h"
#include "qui/renderer/draw_list.h"
#include "qui/renderer/renderer.h"
#include "qui/reorderable/reorderable.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

using qui::Color_Id;
using qui::Rect;
using qui::Size_Id;
using qui::Unit;
using qui::Widget_Opt;
using qui::Widget_Opts;
using F = qui::Widget_Result_Flag;
using Looping = flamelux_simulator::Simulation_Looping_Mode;

namespace {

// Multiplies the alpha channel and leaves red, green and blue alone. The product is rounded and
// clamped to 0..255 before the narrowing cast, so a factor above 1 saturates instead of wrapping.
// An alpha of 255 with f = 0.2 gives 51.
qui::Color scaled_alpha(qui::Color c, double f) {
  c.a = uint8_t(std::clamp(std::round(double(c.a) * f), 0.0, 255.0));
  return c;
}

// Turns a size in logical units into device pixels. Layout constants in this code are written in
// logical units, while rectangles and mouse positions are in device pixels, so a constant has to
// pass through here before it is added to a rectangle.
int32_t px(qui::Context* ctx, int32_t logical) { return qui::resolve_unit(ctx, Unit(logical)); }

Rect current_clip(const qui::Context* ctx) {
  return ctx->clip_stack.empty() ? ctx->window_bounds : ctx->clip_stack.back();
}

// Maps a time in seconds to a pixel column, using the horizontal pan and zoom. The result is empty
// when the time has no usable position, so a caller must test it before drawing or supply a
// fallback, as the scrubber does.
std::optional<int32_t> time_x(const qui::Context* ctx, const Timeline_State* state, int32_t origin, double t) {
  return timeline_time_to_x(t, origin, state->pan[0], state->zoom[0], ctx->style.scale);
}

// The rectangle the next full-width row of the current layout takes.
Rect next_row_rect(qui::Context* ctx) {
  // Reads the layout cursor without advancing it, so a caller can paint a background and test for
  // hover before the row's widgets exist. The height is the standard row height; the row laid out
  // afterwards must use the same height, or background and content no longer line up.
  const qui::Layout& l = qui::current_layout(ctx);
  return {l.body.x, l.body.y + l.next_row, l.body.w, ctx->style.size(Size_Id::Height)};
}

void full_row(qui::Context* ctx, Unit height) {
  const Unit w[] = {Unit(0)};
  const Unit h[] = {height};
  qui::layout_row(ctx, w, h, true);
}

// The background of a row behind its label and lane: the whole clip width,
// or only the list column in curve-editor mode.
void row_background(qui::Context* ctx, const Timeline_State* state, Rect row, Color_Id color) {
  const Rect clip = current_clip(ctx);
  const int32_t w = state->curve_editor ? px(ctx, 316) : clip.w;
  qui::draw_rect(ctx, {clip.x, row.y, w, row.h}, ctx->style.color(color));
}

const Widget_Opts MENU_OPTS{Widget_Opt::No_Round_Corners, Widget_Opt::Hand_Cursor};
// Priority is set because these toggles lie on top of a row's own tree node or lane and compete
// with it for the same mouse position.
const Widget_Opts ROW_TOGGLE_OPTS{Widget_Opt::No_Highlight, Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor,
                                  Widget_Opt::Priority};

// A node without type information matches no type. The node pointer itself must not be null.
bool is_type(const graph::Node* node, graph::Type_Id type) { return node->info != nullptr && node->info->type == type; }
// A checked downcast: null on a mismatch, which lets callers chain types in if/else. The match is
// on the exact registered type, so a type derived from T does not pass.
template <typename T>
T* as(graph::Node* node) {
  return is_type(node, graph::type_of<T>()) ? static_cast<T*>(node) : nullptr;
}

// Makes the node active and puts it on top. The shared counter moves just when the node is not
// already at the maximum: with a maximum of 7 and a node at 3, both become 8, and a second call
// changes nothing.
void make_active_and_raise(graph::Graph_Context* graph, graph::Node* node) {
  graph->active_node_id = node->id;
  if (node->z_index != graph->max_z_index) node->z_index = ++graph->max_z_index;
}

// Null covers two cases, a node without an entry in the map and an entry that holds a null asset,
// so callers need one test.
const flamelux_simulator::Asset* import_asset(const Project* project, const graph::Node* node) {
  const auto it = project->imported_assets.find(node->id);
  return it != project->imported_assets.end() ? it->second : nullptr;
}

bool backplate_lane(const graph::Node* node) {
  const auto* camera = is_type(node, graph::type_of<nodes::Node_Camera>()) ? static_cast<const nodes::Node_Camera*>(node)
                                                                            : nullptr;
  return camera != nullptr && camera->use_back_plate && camera->animated_backplate;
}

// Reads the type information without a null check, so the caller must pass a node whose info is
// set.
bool modulator_lanes(const graph::Node* node) {
  return config::preferences.show_modulator_output && node->info->vtable.modulator_output != nullptr;
}

// Decides whether a node earns a place in the list even with no automated parameter, because it
// has a bar or lane of its own to show. In curve-editor mode the answer is false for all nodes,
// which matches special_lanes drawing nothing there.
bool is_special_lane_node(const Project* project, const Timeline_State* state, graph::Node* node) {
  if (state->curve_editor) return false;
  if (as<nodes::Node_Render>(node) || as<nodes::Node_Export_VDB>(node) || as<nodes::Node_Export_Particles>(node))
    return true;
  if (as<nodes::Node_Import>(node)) {
    const flamelux_simulator::Asset* asset = import_asset(project, node);
    if (asset != nullptr && !asset->animations.empty() && asset->curr_anim_index >= 0) return true;
  }
  return backplate_lane(node) || modulator_lanes(node);
}

// A parameter that passed the search filter, with the matched parts of its label for highlighting.
// It keeps the index rather than a pointer into the automation map, so the entry is looked up
// again when its row is drawn.
struct Listed_Parameter {
  int64_t index = 0;
  std::vector<qui::Text_Range> ranges;
};

// ---------------------------------------------------------------- special lanes

void import_region_bar(qui::Context* ctx, Timeline_State* state, Project* project, nodes::Node_Import* node,
                       const nodes::Node_Simulation* sim) {
  const flamelux_simulator::Asset* asset = import_asset(project, node);
  const qam::FBX_Animation* take = nullptr;
  if (asset != nullptr && !asset->animations.empty()) {
    // The current index may be negative, so it is clamped into the list: -1 falls back to take 0,
    // and an index past the end gives the last take.
    const int64_t last = int64_t(asset->animations.size()) - 1;
    take = &asset->animations[size_t(std::clamp<int64_t>(asset->curr_anim_index, 0, last))];
  }
  const double take_rate = take != nullptr ? double(take->frame_rate) : 0;
  // r is the number of simulation frames per imported frame. The region bar works in simulation
  // frames while the node stores imported frames, so values are multiplied by r on the way in and
  // divided by r on the way out.
  const double r =
      import_frame_ratio(simulation_rate(project), node->override_fps, node->fps, take != nullptr ? &take_rate : nullptr);
  const double frames = take != nullptr ? double(take->frame_count) : 0;
  // With r = 2, an offset of 10, a take of 100 frames and a duration offset of -5, the bar gets
  // first = 20 and count = 190. If the user stretches it to 200, the value stored back is 200 / 2
  // - 100 = 0.
  double first = node->frame_offset * r;
  // The node stores its duration as a difference from the take's length, which a large negative
  // offset could push below zero; the floor of one frame keeps the bar drawable.
  double count = std::max(1.0, node->duration_offset + frames) * r;
  // The bar needs a stride to compute its length. Here it is a local of 1 that is not written back
  // to the node.
  double stride = 1;
  if (ui_timeline_region_bar(ctx, state, sim, {&first, &count, &stride, 0}) & REGION_BAR_CHANGED) {
    node->frame_offset = first / r;
    node->duration_offset = count / r - frames;
  }
}

// Shows the image sequence behind a camera as one row: label, file name and a bar in the lane.
// Dragging the bar sideways changes the sequence's first frame; its length follows from the number
// of images and the frame rate and cannot be dragged.
void backplate_row(qui::Context* ctx, Timeline_State* state, nodes::Node_Camera* camera) {
  qui::Style& st = ctx->style;
  const Rect row = qui::layout_next(ctx);
  row_background(ctx, state, row, Color_Id::Background2);
  const int32_t d = st.size(Size_Id::Divider);
  const int32_t label_w = px(ctx, 62);
  qui::draw_text_clipped(ctx, {row.x, row.y + d, label_w, row.h - 2 * d}, "Backplate", st.color(Color_Id::Text),
                         qui::Font_Id::Font, {Widget_Opt::No_Ellipses});
  const std::string& path = camera->backplate_filename;
  // Shows the part after the last slash, or the whole string when there is no slash.
  const size_t slash = path.find_last_of('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  qui::draw_text_clipped(ctx, {row.x + label_w, row.y + d, row.w - label_w, row.h - 2 * d}, base,
                         st.color(Color_Id::Dimmer), qui::Font_Id::Font, {});

  const Rect clip = current_clip(ctx);
  const Rect lane{clip.x + timeline_key_area_offset, row.y, clip.w - timeline_key_area_offset, row.h};
  const double rate = camera->backplate_frame_rate.value;
  // A rate of 0 (its bound is soft) has no length to draw.
  if (!(rate != 0 && std::isfinite(rate))) return;
  // The early return above comes before this push, so each push here meets its pop at the end of
  // the function.
  qui::push_clip_rect(ctx, lane, true, {Widget_Opt::No_Round_Corners});
  // Frames become seconds here. With a first frame of 48, a rate of 24 and 120 images, the bar
  // runs from 2 s to 7 s. A negative first frame is drawn at 0.
  const double s = std::max(0.0, timeline_round(camera->backplate_first_frame.value)) / rate;
  const int64_t n = flamelux_simulator::count_sequence_frames(ctx->qio_ctx, path);
  const auto a = time_x(ctx, state, lane.x, s);
  const auto b = time_x(ctx, state, lane.x, s + double(n) / rate);
  if (a && b) {
    const int32_t inset = px(ctx, 4);
    const Rect region{*a, lane.y + inset, *b - *a, lane.h - 2 * inset};
    // Queuing the rectangle makes the next widget take the bar's place in the lane instead of the
    // next layout cell.
    qui::layout_queue_rect(ctx, region);
    const qui::Next_Widget w = qui::next_widget(ctx, "#animation_region", {});
    qui::draw_widget_background(ctx, region, scaled_alpha(st.color(Color_Id::Dynamic_Accent), 0.2), {});
    if (ctx->active_id == w.id && ctx->io.mouse_down.has(qui::Mouse_Button::Left)) {
      double& first = camera->backplate_first_frame.value;
      // Pixels divided by scale and zoom are seconds, and seconds times the rate are frames: 50
      // pixels at scale 2, zoom 100 and rate 24 are 0.25 s, or 6 frames. The field keeps the
      // fraction and rounding happens at drawing, so a slow drag of less than one frame per update
      // still adds up.
      first += double(ctx->io.mouse_delta[0]) / st.scale / state->zoom[0] * timeline_round(rate);
      first = std::max(0.0, first);
    }
  }
  qui::pop_clip_rect(ctx);
}

// Plots the modulator's output over the visible time span, one row per axis. The curve is sampled
// afresh on each draw, so it follows pan, zoom and edits to the node without any cache to
// invalidate.
void modulator_rows(qui::Context* ctx, Timeline_State* state, graph::Node* node, qui::Color line_color) {
  qui::Style& st = ctx->style;
  static const char* const AXES[] = {"X", "Y", "Z"};
  const int32_t d = st.size(Size_Id::Divider);
  const double scale = st.scale;
  full_row(ctx, Unit(40));
  for (int c = 0; c < 3; ++c) {
    const Rect row = qui::layout_next(ctx);
    row_background(ctx, state, row, Color_Id::Background2);
    qui::draw_text_clipped(ctx, {row.x, row.y + d, row.w, row.h - 2 * d}, fmt::format("Output {}", AXES[c]),
                           st.color(Color_Id::Text), qui::Font_Id::Font, {});
    const Rect clip = current_clip(ctx);
    const Rect lane{clip.x + timeline_key_area_offset, row.y, clip.w - timeline_key_area_offset,
                    row.h - px(ctx, 1)};
    // Skips rows scrolled out of view before any sampling is done. The row has already been taken
    // from the layout by this point, so skipping it does not shift the rows below.
    if (lane.y + lane.h < clip.y || lane.y > clip.y + clip.h || lane.w <= 0) continue;
    qui::draw_rect(ctx, lane, st.color(Color_Id::Background4));
    qui::push_clip_rect(ctx, lane, true, {Widget_Opt::No_Round_Corners});
    const float mid = float(lane.y) + float(lane.h) / 2;
    const float thick = float(std::max(1.0, std::round(scale)));
    const float dash = float(std::round(3 * scale));
    qui::draw_dashed_segment(ctx, {float(lane.x), mid}, {float(lane.x + lane.w), mid}, st.color(Color_Id::Dimmer),
                             thick, dash, dash);
    // The curve goes straight to the renderer's line function rather than through a qui draw call,
    // so a window draw command has to be opened first, after the lane's clip is in place.
    qui::open_window_command(ctx);
    bool has_previous = false;
    qui_renderer::Vec2 previous{};
    // One sample every three device pixels: a lane 300 pixels wide costs 100 calls to the
    // modulator per axis. A smaller step gives a smoother curve at a proportional cost.
    for (int32_t column = 0; column < lane.w; column += 3) {
      // The inverse of the time-to-pixel mapping. Column 90 with a pan of 10, a zoom of 100 and
      // scale 1 is 1 s. The pan is in device pixels, so it is added before the division.
      const double t = (double(column) + state->pan[0]) / state->zoom[0] / scale;
      const double v = node->info->vtable.modulator_output(node, t)[size_t(c)];
      // A value that is not finite breaks the curve. Forgetting the previous point stops the next
      // good sample from being joined across the gap.
      if (!std::isfinite(v)) {
        has_previous = false;
        continue;
      }
      // Maps 1 to the top of the lane, 0 to the dashed middle line and -1 to the bottom. Larger
      // values land outside the lane and are cut off by its clip rectangle.
      const qui_renderer::Vec2 p{float(lane.x + column), float(lane.y + (1 - v) / 2 * lane.h)};
      if (has_previous)
        qui_renderer::add_line_aa(&ctx->renderer, line_color, previous, p, float(scale));
      previous = p;
      has_previous = true;
    }
    qui::pop_clip_rect(ctx);
  }
  // Puts the standard row height back, because the parameter rows that follow measure themselves
  // with it.
  full_row(ctx, Unit(Size_Id::Height));
}

// Draws what a node shows above its parameter rows. The export, render and import bars exclude
// each other by type, but the modulator test stands apart, since it depends on a function in the
// type's table and can hold for a node that also has a bar.
void special_lanes(qui::Context* ctx, Timeline_State* state, Project* project, graph::Node* node,
                   qui::Color node_color) {
  if (state->curve_editor) return;
  const auto* sim = nodes::find_connected_node<nodes::Node_Simulation>(node, 1);
  if (auto* vdb = as<nodes::Node_Export_VDB>(node)) {
    // The bar receives pointers to the node's own fields and edits them in place, so its return
    // value is not needed here. Import differs: it passes converted copies and has to copy them
    // back.
    ui_timeline_region_bar(ctx, state, sim,
                           {&vdb->first_frame.value, &vdb->num_frames.value, &vdb->stride_frames.value, 0});
  } else if (auto* particles = as<nodes::Node_Export_Particles>(node)) {
    ui_timeline_region_bar(
        ctx, state, sim,
        {&particles->first_frame.value, &particles->num_frames.value, &particles->stride_frames.value, 0});
  } else if (auto* render = as<nodes::Node_Render>(node)) {
    // The limit is the number of frames that will be exported. A flipbook has room for columns
    // times rows, so an 8 by 8 sheet with 100 frames gets a limit of 64, and the bar paints the
    // remaining 36 frames in a different colour.
    double limit = timeline_round(render->unbounded_num_frames.value);
    if (render->export_mode == nodes::Export_Image_Mode::Flipbook)
      limit = timeline_round(std::min(limit, timeline_round(render->sizes.flipbook_col_row[0].value) *
                                                 timeline_round(render->sizes.flipbook_col_row[1].value)));
    ui_timeline_region_bar(
        ctx, state, sim,
        {&render->first_frame.value, &render->unbounded_num_frames.value, &render->stride_frames.value, limit});
    // Uses the last rectangle, which the collapsed region bar leaves set to its own bar. A widget
    // placed between the two calls would move the onboarding highlight.
    qui_onboarding::add_rect_rect("timeline/first_export_image_region", ctx->last_rect, true);
  } else if (auto* import = as<nodes::Node_Import>(node)) {
    import_region_bar(ctx, state, project, import, sim);
  }
  if (auto* camera = as<nodes::Node_Camera>(node); camera != nullptr && backplate_lane(node))
    backplate_row(ctx, state, camera);
  if (modulator_lanes(node)) modulator_rows(ctx, state, node, node_color);
}

// ---------------------------------------------------------------- rows

bool all_disabled(const graph::Node* node) {
  // An empty map yields true. node_rows calls this after checking that the node has automation, so
  // the header toggle does not show as disabled for a node with nothing to disable.
  for (const auto& [index, automation] : node->parameter_automation)
    if (!automation.disabled) return false;
  return true;
}

// A parameter of an unsupported type has no components but still has a row with a visibility
// toggle. Counting it as one gives that toggle a flag to read and write; with zero, the loops
// would run over nothing and it would read as visible whatever the user clicked.
int visible_components(const graph::Node* node, int64_t index) {
  const int n = parameter_component_count(node, index);
  return n == 0 ? 1 : n;
}

// True when all lanes in use are visible; one hidden component is enough to turn the row's toggle
// off. Lanes beyond the component count are ignored, so their flags have no effect on the answer.
bool lanes_visible(const graph::Node* node, int64_t index, const graph::Automation& automation) {
  const int n = visible_components(node, index);
  for (int c = 0; c < n; ++c)
    if (!automation.lanes[size_t(c)].visible) return false;
  return true;
}

bool all_lanes_visible(const graph::Node* node) {
  for (const auto& [index, automation] : node->parameter_automation)
    if (!lanes_visible(node, index, automation)) return false;
  return true;
}

// Clears the flags of all lanes, beyond the component count too, across the whole graph. The
// Shift-click handlers call it first and then set the clicked row, which leaves that row alone on
// the curve editor; in the opposite order the clicked row would be hidden as well.
void hide_every_lane(graph::Graph_Context* graph) {
  for (graph::Node* node : graph->nodes) {
    if (node == nullptr) continue;
    for (auto& [index, automation] : node->parameter_automation)
      for (graph::Lane& lane : automation.lanes) lane.visible = false;
  }
}

void set_lanes_visible(graph::Node* node, int64_t index, graph::Automation& automation, bool visible) {
  const int n = visible_components(node, index);
  for (int c = 0; c < n; ++c) automation.lanes[size_t(c)].visible = visible;
}

void menu_width(qui::Context* ctx) {
  const Unit w[] = {Unit(180)};
  qui::layout_row(ctx, w, {}, true);
}

// Must run inside the ID scope that parameter_row pushes, because the popup is opened there under
// the same name. end_popup is called whether or not the popup is open.
void parameter_menu(qui::Context* ctx, Timeline_State* state, Project* project, graph::Node* node, int64_t index) {
  const bool open = qui::begin_popup(ctx, "parameter_menu");
  if (open) {
    menu_width(ctx);
    if (qui::menu_item(ctx, "Select All Keys", {}, {}, MENU_OPTS).has(F::Submit)) {
      // Clearing first makes the command replace the selection rather than extend it. The -1
      // stands where a component number would go and covers the whole parameter.
      state->selection.selected.clear();
      select_automation_keys(state, node, index, -1);
    }
    const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
    if (info != nullptr && info->bounds_mode != 1 && qui::menu_item(ctx, "Set Bounds", {}, {}, MENU_OPTS).has(F::Submit))
      qui_graph_parameters::open_parameter_bounds_window(ctx);
    if (qui::menu_item(ctx, "Show Parameter", {}, {}, MENU_OPTS).has(F::Submit)) {
      make_active_and_raise(project->graph, node);
      // The active node changes first, then this request is left for the parameter view to pick
      // up. It carries the current time along with the index.
      qui::parameter_reveal_request = {.set = true, .index = index, .time = ctx->current_time, .tab = {}};
    }
    if (qui::menu_item(ctx, "Remove From Timeline", {}, {}, MENU_OPTS).has(F::Submit)) {
      // Removal waits for the end of the frame because parameter_row still holds a reference to
      // this automation and node_rows is still walking its list of parameters. Erasing the entry
      // here would leave that reference dangling.
      remove_automation_at_frame_end(ctx, node, index);
    }
  }
  qui::end_popup(ctx, open);
}

void node_menu(qui::Context* ctx, Timeline_State* state, Project* project, graph::Node* node) {
  const bool open = qui::begin_popup(ctx, "node_context_menu");
  if (open) {
    menu_width(ctx);
    if (qui::menu_item(ctx, "Show Node Details", {}, {}, MENU_OPTS).has(F::Submit))
      make_active_and_raise(project->graph, node);
    if (qui::menu_item(ctx, "Select All Keys", {}, {}, MENU_OPTS).has(F::Submit)) {
      state->selection.selected.clear();
      for (const auto& [index, automation] : node->parameter_automation)
        select_automation_keys(state, node, index, -1);
    }
    // These types can stay listed for their bar even without automation, so the menu does not
    // offer them an item that promises to take them off the timeline.
    const bool keeps_rows = as<nodes::Node_Import>(node) || as<nodes::Node_Render>(node) || as<nodes::Node_Export_VDB>(node);
    if (!keeps_rows && qui::menu_item(ctx, "Remove From Timeline", {}, {}, MENU_OPTS).has(F::Submit)) {
      remove_automation_at_frame_end(ctx, node, -1);
    }
  }
  qui::end_popup(ctx, open);
}

// The two toggles at the right end of a row: "disabled" and "visible".
struct Row_Toggles {
  bool show = false;
  bool disabled = false;
  bool visible = false;
  // The two changed flags are set for the frame of the click. Callers must test them before
  // writing back: the header's values summarise many parameters, and storing them every frame
  // would flatten the parameters' separate settings.
  bool disabled_changed = false;
  bool visible_changed = false;
};

// Draws each toggle when the row is hovered or the state is on. A disabled or visible row thus
// keeps its icon, while other rows stay empty until the mouse arrives.
void row_toggles(qui::Context* ctx, Rect row, std::string_view disabled_id, std::string_view visible_id,
                 std::string_view disabled_tip, std::string_view visible_tip, Row_Toggles* t, bool hovered) {
  const int32_t cell = px(ctx, 20);
  if (hovered || t->disabled) {
    // The cells are placed by hand because the row has already been laid out. For a row from 0 to
    // 300 with 20-pixel cells, the disabled toggle starts at 260 and the visible one at 280, so
    // neither moves when the other is absent.
    qui::layout_queue_rect(ctx, {row.x + row.w - 2 * cell, row.y, cell, row.h});
    t->disabled_changed =
        qui::toggle_button(ctx, disabled_id, &t->disabled, "timeline_enabled", "timeline_disabled", ROW_TOGGLE_OPTS)
            .has(F::Change);
    qui::tooltip(ctx, disabled_tip, {}, false, false);
  }
  if (hovered || t->visible) {
    qui::layout_queue_rect(ctx, {row.x + row.w - cell, row.y, cell, row.h});
    t->visible_changed =
        qui::toggle_button(ctx, visible_id, &t->visible, "timeline_hidden", "timeline_visible", ROW_TOGGLE_OPTS)
            .has(F::Change);
    qui::tooltip(ctx, visible_tip, {}, false, false);
  }
}

// Draws one automated parameter in one of three forms: a notice for an unsupported type, a single
// lane, or a tree node with a lane per component. The toggles, the menu and the bounds window are
// common to all three.
void parameter_row(qui::Context* ctx, Timeline_State* state, Project* project, graph::Node* node,
                   const Listed_Parameter& listed) {
  const int64_t index = listed.index;
  // at() throws for a missing index, so the caller checks that the entry still exists. The
  // reference stays in use until the toggles have been handled.
  graph::Automation& automation = node->parameter_automation.at(index);
  // The widget and popup names below are the same in every row. The pushed index tells the rows
  // apart; without it they would share toggle state and menus.
  qui::push_id_value(ctx, qui::get_id_of_value(ctx, uint64_t(index)));
  const Rect row = next_row_rect(ctx);
  row_background(ctx, state, row, Color_Id::Background2);
  const bool hovered = qui::is_mouse_over(ctx, row);
  const int n = parameter_component_count(node, index);
  const std::string label(graph::get_parameter_label(node, index));
  if (n == 0) {
    full_row(ctx, Unit(Size_Id::Height));
    qui::label(ctx, fmt::format("Unsupported type '{}'", graph::get_parameter_info(node->info, index)->type()->name));
  } else if (n == 1) {
    qui::Io& io = ctx->io;
    // A plain lane has no tree node to open the menu for it, so the right click is detected here.
    // Requiring that no button is still down leaves out a right release in the middle of another
    // drag.
    if (hovered && io.mouse_released == qui::Mouse_Buttons{qui::Mouse_Button::Right} && io.mouse_down.empty())
      qui::open_popup(ctx, "parameter_menu");
    full_row(ctx, Unit(Size_Id::Height));
    ui_timeline_lane(ctx, state, node, index, 0, {}, listed.ranges);
  } else {
    qui::push_color(ctx, Color_Id::Text, ctx->style.color(Color_Id::Text_Dim));
    const bool open = qui::tree_node(ctx, label, {}, false, listed.ranges, 0, 0, "parameter_menu", MENU_OPTS);
    qui::pop_color(ctx);
    if (open) {
      const std::span<const std::string> names = graph::get_parameter_component_names(node, index);
      for (int c = 0; c < n; ++c) {
        const Rect component_row = next_row_rect(ctx);
        row_background(ctx, state, component_row, Color_Id::Background3);
        full_row(ctx, Unit(Size_Id::Height));
        ui_timeline_lane(ctx, state, node, index, c, names, {});
      }
    }
    qui::end_tree_node(ctx, open);
  }
  // Comes after the row's content so the toggles lie on top of it. The row rectangle was measured
  // before the content, so an unfolded parameter keeps its toggles on the first line.
  Row_Toggles t{.disabled = automation.disabled, .visible = lanes_visible(node, index, automation)};
  row_toggles(ctx, row, "##disabled", "##visible", "Toggles whether the timeline effects this parameter",
              "Toggles whether this parameter's components are visible on the curve editor", &t, hovered);
  if (t.disabled_changed) automation.disabled = t.disabled;
  if (t.visible_changed) {
    // Shift isolates the row: everything in the graph is hidden, then this parameter takes its new
    // state. Shift-clicking a visible row therefore ends with nothing visible.
    if (ctx->io.modifiers.has(qui::Modifier_Key::Shift)) hide_every_lane(project->graph);
    set_lanes_visible(node, index, automation, t.visible);
  }
  parameter_menu(ctx, state, project, node, index);
  if (node->parameter_automation.contains(index)) qui_graph_parameters::set_parameter_bounds_window(ctx, node, index);
  qui::pop_id(ctx);
}

// Draws the node's rows when it is listed; the header row (the reorder
// handle) or, for an unlisted node, where the next row goes becomes the last
// rect.
void node_rows(qui::Context* ctx, Timeline_State* state, Project* project, graph::Node* node, Rect list) {
  const Rect next = next_row_rect(ctx);
  // A rectangle of zero height keeps an unlisted node in the reordering list without taking up
  // space. The main loop reports one item per node, so item positions keep matching positions in
  // the graph's node list.
  const Rect unlisted{next.x, next.y, next.w, 0};
  if (node == nullptr || node->disabled) {
    ctx->last_rect = unlisted;
    return;
  }
  const bool special = is_special_lane_node(project, state, node);
  if (!special && node->parameter_automation.empty()) {
    ctx->last_rect = unlisted;
    return;
  }
  std::vector<Listed_Parameter> listed;
  for (const auto& [index, automation] : node->parameter_automation) {
    // Skips automation whose index no longer fits the node type's parameter list, since the label
    // lookup below needs a valid index.
    if (index < 0 || index >= node->info->parameter_count) continue;
    qui::Search_Result m = qui::search_match(graph::get_parameter_label(node, index), state->search_text);
    if (m.matched) listed.push_back({index, std::move(m.ranges)});
  }
  // With a search that matches nothing, an ordinary node disappears, while a node with a bar or
  // lane of its own stays listed.
  if (!special && listed.empty()) {
    ctx->last_rect = unlisted;
    return;
  }

  // All early returns lie above this push, so the ID and colour pushed here are popped on every
  // path that reaches them.
  qui::push_id_value(ctx, qui::get_id_of_value(ctx, node->id));
  const qui::Ui_Node* entry = nullptr;
  if (const auto it = ui_node_registry.node_entries.find(node->info->type); it != ui_node_registry.node_entries.end())
    entry = &it->second;
  const qui::Color node_color = ctx->style.color(entry != nullptr ? entry->color : Color_Id::Text);
  // The region bar, the backplate bar and other widgets inside read this accent, which gives them
  // the node's colour without passing it along.
  qui::push_color(ctx, Color_Id::Dynamic_Accent, node_color);
  std::string icon;
  // A variant icon, chosen for this particular node, takes precedence. When the hook is unset or
  // returns nothing, the icon of the node's type is used.
  if (ui_node_registry.get_variant_icon != nullptr) {
    const std::string_view variant = ui_node_registry.get_variant_icon(&ui_node_registry, node);
    if (!variant.empty()) icon = fmt::format("{}_small", variant);
  }
  if (icon.empty()) icon = qui::get_node_icon_name(ui_node_registry, node->info->type, false);

  // Measured before the tree node advances the layout, because the toggles and the reorder handle
  // both refer to the header after other rows have been placed.
  const Rect header = next_row_rect(ctx);
  const bool header_hovered = qui::is_mouse_over(ctx, header);
  qui::push_size(ctx, Size_Id::Treenode_Indent, Unit(28));
  const std::string_view label = node->label.empty() ? std::string_view(node->info->label) : node->label;
  const bool open = qui::tree_node(ctx, label, icon, false, {}, 0, 0, "node_context_menu", MENU_OPTS);
  qui::pop_size(ctx);
  if (open) {
    if (!node->parameter_automation.empty()) {
      // The header toggles are summaries: disabled when all parameters are, visible when all lanes
      // are. A click writes one value to all of the node's parameters, including those the search
      // filter hides.
      Row_Toggles t{.disabled = all_disabled(node), .visible = all_lanes_visible(node)};
      row_toggles(ctx, header, "##node_disabled", "##node_visible",
                  "Toggles whether all the parameters for this node are effected by the timeline",
                  "Toggles whether all the parameters for this node are visible on the curve editor", &t,
                  header_hovered);
      if (t.disabled_changed)
        for (auto& [index, automation] : node->parameter_automation) automation.disabled = t.disabled;
      if (t.visible_changed) {
        if (ctx->io.modifiers.has(qui::Modifier_Key::Shift)) hide_every_lane(project->graph);
        for (auto& [index, automation] : node->parameter_automation)
          set_lanes_visible(node, index, automation, t.visible);
      }
    }
    special_lanes(ctx, state, project, node, node_color);
    for (const Listed_Parameter& p : listed)
      if (node->parameter_automation.contains(p.index)) parameter_row(ctx, state, project, node, p);
  }
  qui::end_tree_node(ctx, open);
  node_menu(ctx, state, project, node);
  qui::pop_color(ctx);
  qui::pop_id(ctx);
  // Must be the last step, since widgets overwrite the last rectangle and the reordering code
  // reads it right after this function returns. The handle is widened to the left edge of the
  // list: a header at x = 8 with width 300 in a list at 0 gives a width of 308.
  ctx->last_rect = {list.x, header.y, header.x + header.w - list.x, header.h};
}

// ---------------------------------------------------------------- markers

void marker_line(qui::Context* ctx, const Timeline_State* state, Rect area, double t, qui::Color color) {
  // Draws nothing for a time without a position. The line is far taller than any window and relies
  // on the clip rectangle that markers pushes to end it.
  const auto x = time_x(ctx, state, area.x, t);
  if (!x) return;
  const int32_t d = ctx->style.size(Size_Id::Divider);
  qui::draw_rect(ctx, {*x - d / 2, area.y, d, 1000000}, color);
}

// Draws and handles everything that spans the lanes vertically. Later items cover earlier ones:
// loop region, repeat frame, simulation time, playhead, and the scrubber on top. The simulation
// node may be null, and the parts that need it are then left out.
void markers(qui::Context* ctx, Timeline_State* state, Project* project, Rect area) {
  qui::Style& st = ctx->style;
  nodes::Node_Simulation* sim = find_simulation_node(project->graph);
  // The lines reach up through the ruler but end with the lanes: below the
  // timeline is the status bar.
  qui::push_clip_rect(ctx, {area.x, area.y - 100, area.w, area.h + 100}, false, {Widget_Opt::No_Round_Corners});
  const bool sim_loops = sim != nullptr && sim->looping_mode == Looping::Loop_Simulation;
  if (project->settings.loop || sim_loops) {
    // The project's own loop takes precedence and keeps the normal accent. The simulation's colour
    // is used when the project loop is off and the simulation alone is looping. The same flag
    // guards the pop, so the colour stack stays balanced.
    const bool sim_colour = !project->settings.loop;
    if (sim_colour) qui::push_color(ctx, Color_Id::Accent, st.color(Color_Id::Node_Simulation));
    const qui::Color accent = st.color(Color_Id::Accent);
    const auto& region = project->settings.loop_region;
    marker_line(ctx, state, area, region[0], scaled_alpha(accent, 0.3));
    marker_line(ctx, state, area, region[1], scaled_alpha(accent, 0.3));
    const auto a = time_x(ctx, state, area.x, region[0]);
    const auto b = time_x(ctx, state, area.x, region[1]);
    if (a && b) {
      const int32_t d = st.size(Size_Id::Divider);
      // The fill starts at the right edge of the first line, so the two translucent colours do not
      // add up there. With d = 2 and a = 100 the line covers 99 to 101 and the fill begins at 101.
      qui::draw_rect(ctx, {*a - d / 2 + d, area.y, *b - *a, 1000000}, scaled_alpha(accent, 0.03));
    }
    if (sim_colour) qui::pop_color(ctx);
  }
  if (sim != nullptr && sim->looping_mode == Looping::Repeat_Simulation) {
    const qui::Color colour = scaled_alpha(st.color(Color_Id::Attention), 0.7);
    const double rate = nodes::simulation_step_rate(*sim);
    // The node stores a frame number and the timeline works in seconds: frame 120 at 60 steps per
    // second sits at 2 s. The drag below does the reverse.
    const double t = sim->repeat_frames.value / rate;
    marker_line(ctx, state, area, t, colour);
    if (const auto x = time_x(ctx, state, area.x, t)) {
      const int32_t d = st.size(Size_Id::Divider);
      const int32_t size = px(ctx, 20);
      const Rect handle{*x - d / 2 + px(ctx, 1) - size, area.y - px(ctx, 21), size, size};
      // The background and frame are drawn twice as tall as the handle and cut off at its lower
      // edge by this clip. That gives a tab with rounded upper corners and a square base.
      qui::push_clip_rect(ctx, {ctx->window_bounds.x, ctx->window_bounds.y, 100000, handle.y + handle.h - ctx->window_bounds.y},
                          false, {Widget_Opt::No_Round_Corners});
      qui::draw_widget_background(ctx, {handle.x, handle.y, handle.w, 2 * handle.h},
                                  scaled_alpha(st.color(Color_Id::Background), 0.4), {});
      qui::draw_icon(ctx, handle, "reset_timeline", colour);
      qui::draw_rounded_rect(ctx, {handle.x, handle.y, handle.w, 2 * handle.h}, colour, {});
      qui::pop_clip_rect(ctx);
      const uint64_t id = qui::get_id(ctx, "#repeat_sim_marker");
      qui::update_widget_interaction(ctx, id, handle, {});
      if (ctx->active_id == id && ctx->io.mouse_down.has(qui::Mouse_Button::Left)) {
        const double tm =
            timeline_x_to_time(ctx->io.mouse_pos[0], area.x, state->pan[0], state->zoom[0], st.scale);
        // The frame comes from the mouse position rather than from a sum of movements, so rounding
        // on each update does not build up. Times before zero stop at frame 0.
        sim->repeat_frames.value = std::max(0.0, timeline_round(tm * rate));
        ctx->last_rect = handle;
        qui::tooltip(ctx, fmt::format("Repeat Frame: {} f", int64_t(sim->repeat_frames.value)), {}, true, true);
      }
    }
  }
  // Shown when the simulator has not reached, or has gone past, the time on the playhead. When the
  // two are equal the playhead alone is drawn.
  if (simulator_context != nullptr && simulator_context->sim_ctx.simulation_time != project->time)
    marker_line(ctx, state, area, simulator_context->sim_ctx.simulation_time, st.color(Color_Id::Node_Simulation));
  marker_line(ctx, state, area, project->time, st.color(Color_Id::Accent));
  qui::pop_clip_rect(ctx);

  // The scrubber.
  qui::push_clip_rect(ctx, {area.x, ctx->window_bounds.y, 10000, 10000}, false, {Widget_Opt::No_Round_Corners});
  const int32_t hw = px(ctx, 17), hh = px(ctx, 12);
  const int32_t cx = time_x(ctx, state, area.x, project->time).value_or(area.x);
  const int32_t cy = area.y - st.size(Size_Id::Padding_Y);
  const Rect handle{cx - hw / 2, cy - hh / 2, hw, hh};
  // Kept in the shared state so that code outside this function can tell where the handle is.
  state->scrubber_rect = handle;
  const uint64_t id = qui::get_id(ctx, "#scrubber");
  const qui::Widget_Result res = qui::update_widget_interaction(ctx, id, handle, {Widget_Opt::Priority});
  ctx->last_id = id;
  ctx->last_rect = handle;
  qui::Io& io = ctx->io;
  // A scrub starts by pressing the handle or through the ruler flag. In the second case the handle
  // did not receive the press, so it is made the active widget by hand and the rest of the drag
  // runs through the same code.
  if (res.has(F::Active_In) || state->ruler_dragging) {
    if (ctx->active_id != id) {
      ctx->active_id = id;
      ctx->updated_active = true;
    }
    // Playback is paused for the drag and its earlier state remembered for the release. The ruler
    // flag is cleared in the same step; left set, it would bring the code back here on the next
    // frame and store the paused state as the one to restore.
    state->was_playing = project->playing;
    project->playing = false;
    state->ruler_dragging = false;
  }
  if (res.has(F::Active_Out)) project->playing = state->was_playing;
  if (ctx->active_id == id) {
    const double tm = timeline_x_to_time(io.mouse_pos[0], area.x, state->pan[0], state->zoom[0], st.scale);
    project->time = std::max(0.0, tm);
    // The graph is updated and its automation applied on each frame the handle is held, so the
    // scene follows the mouse although playback is paused.
    graph::update_graph_at_time(project->graph, project->time);
    graph::apply_automation_at_time(project->graph, project->time);
    // Holding the mouse beyond an edge scrolls the view by a fifth of the distance per frame: 50
    // pixels past the right edge add 10 to the pan. Moving further out scrolls faster.
    if (io.mouse_pos[0] < area.x) state->pan[0] += double(io.mouse_pos[0] - area.x) / 5;
    if (io.mouse_pos[0] > area.x + area.w) state->pan[0] += double(io.mouse_pos[0] - (area.x + area.w)) / 5;
    // Lets the view go one padding width before time zero, so the start does not stick to the
    // edge, and no further.
    state->pan[0] = std::max(state->pan[0], -double(st.size(Size_Id::Padding_X)));
  }
  qui::draw_icon_state(ctx, handle, "timeline_handle",
                       ctx->active_id == id    ? qui::Icon_State::Active
                       : res.has(F::Hover) ? qui::Icon_State::Hover
                                           : qui::Icon_State::Normal);
  if (ctx->active_id == id) {
    const bool open = qui::begin_tooltip(ctx, handle, true, true);
    if (open) {
      qui::push_size(ctx, Size_Id::Padding_X, Unit(2));
      qui::push_size(ctx, Size_Id::Spacing_X, Unit(0));
      qui::push_size(ctx, Size_Id::Padding_Y, Unit(0));
      // Appends a piece of text in a cell fitted to its width, so a number and its dimmed unit can
      // have different colours and still read as one line.
      const auto piece = [&](const std::string& text, Color_Id colour) {
        const std::string_view labels[] = {text};
        qui::layout_row_fit_labels(ctx, labels, false, 0);
        qui::draw_text_clipped(ctx, qui::layout_next(ctx), text, st.color(colour), qui::Font_Id::Font,
                               {Widget_Opt::No_Ellipses});
      };
      full_row(ctx, Unit(15));
      piece(fmt::format("{:f}", project->time), Color_Id::Text);
      piece("s", Color_Id::Text_Dim);
      if (sim != nullptr) {
        // The frame number needs a step rate, so it appears when there is a simulation node. At 60
        // steps per second, 1.5 s reads as 90 f.
        piece(fmt::format("{}", int64_t(timeline_round(project->time * nodes::simulation_step_rate(*sim)))),
              Color_Id::Text);
        piece("f", Color_Id::Text_Dim);
      }
      qui::pop_size(ctx);
      qui::pop_size(ctx);
      qui::pop_size(ctx);
    }
    qui::end_tooltip(ctx, open);
  }
  qui::pop_clip_rect(ctx);
}

}  // namespace

// ---------------------------------------------------------------- public

double import_frame_ratio(double simulation_rate, bool override_fps, double fps, const double* take_rate) {
  // Gives the number of simulation frames per imported frame. An overriding rate wins over the
  // take's own, and with neither the ratio is 1. The sign of the override is dropped, so -30 in a
  // 60-step simulation gives 2, as 30 does.
  double r = 1;
  if (override_fps)
    r = simulation_rate / std::fabs(fps);
  else if (take_rate != nullptr)
    r = simulation_rate / *take_rate;
  // A rate of 0 (soft bounds allow it; a take may report it) has no ratio.
  return std::isfinite(r) && r != 0 ? r : 1;
}

// Tells how many lanes a parameter needs, with 0 for a type the timeline cannot draw. The result
// indexes the automation's lanes, so a new type added here must not return more than that array
// holds.
int parameter_component_count(const graph::Node* node, int64_t index) {
  const graph::Parameter_Info* info = graph::get_parameter_info(node->info, index);
  if (info == nullptr) return 0;
  const graph::Type_Id t = info->type();
  using namespace graph;
  if (t == type_of<Integer>() || t == type_of<f64>() || t == type_of<bool>() || t == type_of<Parameter_Enum>())
    return 1;
  // Has to stand before the tests below, which read through the type pointer.
  if (t == nullptr) return 0;
  if (t->kind == Type_Kind::ENUM) return 1;
  if (t == type_of<Min_Max_Float>() || t == type_of<Min_Max_Int>() || t == type_of<Image_Dimensions>()) return 2;
  // A gradient is counted like its colour: three lanes for RGB, four for RGBA.
  if (t == type_of<Color_Rgb>() || t == type_of<Color_Rgb_Gradient>()) return 3;
  if (t == type_of<Color_Rgba>() || t == type_of<Color_Rgba_Gradient>()) return 4;
  // Arrays of two or three numbers are accepted for both element types, but four elements count
  // for f64 alone; an array of four integers ends up at 0.
  if (t->kind == Type_Kind::ARRAY && (t->elem == type_of<Integer>() || t->elem == type_of<f64>())) {
    if (t->count == 2 || t->count == 3) return int(t->count);
    if (t->count == 4 && t->elem == type_of<f64>()) return 4;
  }
  return 0;
}

// Draws and edits a range of frames as a bar. The caller's values are in frames; they become
// seconds for drawing and dragging, and go back to frames in step 11. A collapsed bar can be moved
// and resized, while an expanded one shows frame ticks and number fields.
uint32_t ui_timeline_region_bar(qui::Context* ctx, Timeline_State* state, const nodes::Node_Simulation* sim,
                                Region_Bar_Values values) {
  qui::Style& st = ctx->style;
  qui::Io& io = ctx->io;
  // Device pixels per second, the factor between bar lengths and durations.
  const double pps = state->zoom[0] * st.scale;
  // 1.
  const uint64_t state_id = qui::get_id(ctx, "#region_state_id");
  // Whether the bar is expanded lives in the interface state under this ID, not in the node, so
  // the caller's ID scope keeps the bars of different nodes apart.
  bool expanded = qui::get_state_as<bool>(ctx, state_id, false);
  // Taken before the stride is corrected, so a correction also counts as a change in the return
  // value.
  const double entry_first = *values.first_frame, entry_count = *values.frame_count, entry_stride = *values.stride;
  if (!(*values.stride >= 1)) *values.stride = 1;  // NaN too
  const double rate = nodes::simulation_step_rate(sim);
  const double stride_r = timeline_round(*values.stride);
  const double inv = 1 / rate;
  // With a first frame of 30, 120 frames, a stride of 2 and a rate of 60, the bar starts at 0.5 s
  // and lasts 4 s: a stride of 2 covers twice the simulation time with the same number of frames.
  double start_s = *values.first_frame * inv;
  double dur_s = *values.frame_count * stride_r * inv;
  // 2.
  if (expanded) full_row(ctx, Unit(110));
  // 3.
  const Rect lane = qui::layout_next(ctx);
  // Queued a second time so that the peek below sees this lane. The layout_next after it uses the
  // queued rectangle up; otherwise the next widget would be placed on it.
  qui::layout_queue_rect(ctx, lane);
  qui::draw_rect(ctx, qui::layout_peek_visible(ctx), st.color(Color_Id::Background2));
  qui::layout_next(ctx);
  // 4.
  const int32_t d = st.size(Size_Id::Divider);
  qui::push_layout(ctx, {lane.x, lane.y + d, lane.w, lane.h - 2 * d}, {0, 0});
  qui::push_size(ctx, Size_Id::Spacing_X, Unit(0));
  const Unit widths[] = {Unit(0), Unit(22), Unit(4), Unit(80), Unit(20), Unit(20)};
  const Unit heights[] = {Unit(20)};
  qui::layout_row(ctx, widths, heights, true);
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), "Duration", st.color(Color_Id::Text_Dim), qui::Font_Id::Font, {});
  qui::push_color(ctx, Color_Id::Widget, expanded ? st.color(Color_Id::Selected) : qui::Color{0, 0, 0, 0});
  qui::toggle_button(ctx, "##toggle_curve", &expanded, "animation_curve_mode", "animation_curve_mode_active",
                     {Widget_Opt::No_Highlight, Widget_Opt::Hand_Cursor});
  qui::pop_color(ctx);
  // Stored after the toggle has run, so a click is kept for the next frame. The lane's height was
  // chosen further up from the earlier value and follows one frame later.
  qui::set_state(ctx, state_id, qui::Basic{expanded});
  qui::tooltip(ctx, "Toggle Curve Editor", {}, false, false);
  qui::layout_next(ctx);
  qui::push_color(ctx, Color_Id::Widget, scaled_alpha(st.color(Color_Id::Dynamic_Accent), 0.07));
  // Edits the duration in seconds. The new value reaches the caller as a frame count in step 11,
  // along with any change from dragging.
  ui_timeline_time_value(ctx, "#time_text", &dur_s, false, {});
  qui::pop_color(ctx);
  qui::layout_next(ctx);
  qui::layout_next(ctx);
  const Unit rest[] = {Unit(0)};
  qui::layout_row(ctx, rest, rest, true);
  // The space left under the duration row is set aside here, while the inner layout still exists;
  // step 12 fills it with the number fields.
  const Rect extras_cell = qui::layout_next(ctx);
  qui::pop_size(ctx);
  qui::pop_layout(ctx);

  // 5.
  const Rect clip = current_clip(ctx);
  const Rect key_area{clip.x + timeline_key_area_offset, lane.y, clip.w - timeline_key_area_offset, lane.h};
  qui::push_clip_rect(ctx, key_area, true, {Widget_Opt::No_Round_Corners});
  // Clamping to a billion keeps the cast to a 32-bit integer valid at extreme zooms. A NaN passes
  // through the clamp and is turned into 0 by the finite test. Time 2 s at 100 pixels per second
  // with a pan of 50 gives 150.
  const auto x_of = [&](double t) {
    const double v = std::trunc(std::clamp(t * pps - state->pan[0], -1e9, 1e9));
    return std::isfinite(v) ? int32_t(v) : 0;
  };
  const int32_t a = x_of(start_s), b = x_of(start_s + dur_s);
  const int32_t inset = px(ctx, 4);
  const Rect bar{key_area.x + a, key_area.y + inset, b - a, key_area.h - 2 * inset};
  qui::layout_queue_rect(ctx, bar);
  const qui::Next_Widget region = qui::next_widget(ctx, "#animation_region", {});
  // 6.
  if (region.result.has(F::Right_Released)) qui::open_popup(ctx, "#context_menu");
  {
    const bool open = qui::begin_popup(ctx, "#context_menu");
    if (open && qui::menu_item(ctx, "Set Loop Region Here", {}, {}, MENU_OPTS).has(F::Submit) &&
        current_project != nullptr) {
      // The loop region is stored in seconds, so the bar's start and end go in without conversion.
      current_project->settings.loop_region = {start_s, start_s + dur_s};
      current_project->settings.loop = true;
    }
    qui::end_popup(ctx, open);
  }
  bool drag_ended = false;
  if (expanded) {
    // 7.
    qui::draw_widget_background(ctx, bar, st.color(Color_Id::Background3), {});
    if (qui::is_mouse_over(ctx, bar))
      qui::draw_rect(ctx, {io.mouse_pos[0], bar.y, 1, bar.h}, scaled_alpha(st.color(Color_Id::Dimmer), 0.3));
  } else {
    // 8.
    if (region.result.has(F::Active_In)) io.active_in_value = {start_s, start_s};
    if (ctx->active_id == region.id)
      start_s = std::max(0.0, io.active_in_value[0] + double(io.mouse_pos[0] - io.mouse_pressed_pos[0]) / pps);
    // The handle takes at most half of the bar, so a short bar can still be grabbed and moved: at
    // 10 pixels wide, 5 remain for moving.
    const int32_t h = std::min(px(ctx, 8), bar.w / 2);
    const uint64_t handle_id = qui::get_id(ctx, "#resize_handle");
    const qui::Widget_Result handle =
        qui::update_widget_interaction(ctx, handle_id, {bar.x + bar.w - h, bar.y, h, bar.h}, {});
    const bool handle_hot = handle.has(F::Hover) || ctx->active_id == handle_id;
    if (handle_hot) io.mouse_cursor = qui::Mouse_Cursor::Horizontal_Resize;
    if (handle.has(F::Active_In)) io.active_in_value = {dur_s, dur_s};
    if (ctx->active_id == handle_id)
      dur_s = std::max(io.active_in_value[0] + double(io.mouse_pos[0] - io.mouse_pressed_pos[0]) / pps,
                       4 / std::max(rate, 1.0));
    drag_ended = region.result.has(F::Active_Out) || handle.has(F::Active_Out);
    const double f = handle_hot ? 0.25 : 0.2;
    int32_t w = bar.w;
    // Splits the bar at the frame limit: 100 pixels for 100 frames with a limit of 64 give 64
    // pixels in the accent colour and 36 in the plain one. A limit of 0 means there is none.
    if (values.frame_limit > 0 && values.frame_limit < *values.frame_count)
      w = int32_t(double(bar.w) * values.frame_limit / *values.frame_count);
    qui::push_clip_rect(ctx, bar, true, {Widget_Opt::No_Round_Corners});
    qui::draw_rect(ctx, {bar.x, bar.y, w, bar.h}, scaled_alpha(st.color(Color_Id::Dynamic_Accent), f));
    qui::draw_rect(ctx, {bar.x + w, bar.y, bar.w - w, bar.h}, scaled_alpha(st.color(Color_Id::Text), f / 2));
    qui::pop_clip_rect(ctx);
  }
  // 9.
  ctx->last_rect = bar;
  qui::pop_clip_rect(ctx);
  // 10.
  if (expanded) full_row(ctx, Unit(Size_Id::Height));
  // 11.
  *values.first_frame = start_s / inv;
  *values.frame_count = dur_s / stride_r / inv;
  // Frame numbers stay fractional during a drag so that the bar follows the mouse smoothly; on
  // release they snap to whole frames.
  if (drag_ended) {
    *values.first_frame = timeline_round(*values.first_frame);
    *values.frame_count = timeline_round(*values.frame_count);
  }
  // 12.
  if (expanded) {
    qui::push_clip_rect(ctx, bar, true, {Widget_Opt::No_Round_Corners});
    // Bounds the number of ticks whatever the frame count is.
    const int64_t n = int64_t(std::clamp(*values.frame_count, 0.0, 100000.0));
    const qui::Color tick = scaled_alpha(st.color(Color_Id::Dynamic_Accent), 0.3);
    for (int64_t i = 0; i < n; ++i) {
      const int32_t x = int32_t(bar.x + double(i) * bar.w / std::max(*values.frame_count, 1.0));
      // Positions grow with i, so once one tick lies beyond the right edge the remaining ones do
      // too.
      if (x > key_area.x + key_area.w) break;
      qui::draw_rect(ctx, {x, bar.y, 1, bar.h}, tick);
    }
    qui::pop_clip_rect(ctx);
    if (qui::is_mouse_over(ctx, bar) && bar.w > 0) {
      ctx->last_rect = {io.mouse_pos[0], bar.y, 1, bar.h};
      const bool open = qui::begin_tooltip(ctx, ctx->last_rect, true, true);
      if (open) {
        // Time measured from the start of the bar. With 120 frames, a stride of 2 and a rate of 60
        // the bar lasts 4 s, so a mouse 50 pixels into a 200-pixel bar reads 1 s and frame 60. The
        // width test above keeps the division valid.
        const double t = double(io.mouse_pos[0] - bar.x) / bar.w *
                         (timeline_round(*values.stride) * *values.frame_count / std::max(rate, 1.0));
        qui::push_size(ctx, Size_Id::Spacing_X, Unit(0));
        const Unit cols[] = {Unit(46), Unit(60)};
        qui::layout_row(ctx, cols, {}, true);
        qui::push_color(ctx, Color_Id::Text, st.color(Color_Id::Text_Dim));
        qui::label_with_divider(ctx, "Time");
        qui::pop_color(ctx);
        qui::label(ctx, qui::format_number("%v", t) + " s");
        qui::layout_row(ctx, cols, {}, true);
        qui::push_color(ctx, Color_Id::Text, st.color(Color_Id::Text_Dim));
        qui::label_with_divider(ctx, "Frame");
        qui::pop_color(ctx);
        qui::label(ctx, std::to_string(int64_t(timeline_round(t * rate))));
        qui::pop_size(ctx);
      }
      qui::end_tooltip(ctx, open);
    }
    qui::push_layout(ctx, extras_cell, {0, 0});
    qui::push_size(ctx, Size_Id::Spacing_X, Unit(0));
    const Unit cols[] = {Unit(0), Unit(80), Unit(40)};
    const Unit h20[] = {Unit(20)};
    struct Field {
      // The initialisers below depend on this member order, in which the maximum precedes the
      // minimum.
      const char* text;
      const char* id;
      double* value;
      double max;
      double min;
    };
    const Field fields[] = {{"Frames:", "##frames", values.frame_count, 2048, 1},
                            {"Stride:", "##stride-frame", values.stride, 2048, 1},
                            {"First Frame:", "##first-frame", values.first_frame, 1000000, 0}};
    // The fields write straight to the caller's values. They have to come after step 11, which
    // would otherwise overwrite an edit with the frames computed from the bar.
    for (const Field& field : fields) {
      qui::layout_row(ctx, cols, h20, true);
      qui::draw_text_clipped(ctx, qui::layout_next(ctx), field.text, st.color(Color_Id::Text), qui::Font_Id::Font, {});
      qui::drag_number_format(ctx, field.id, field.value, "f", field.min, field.max, "%.0f", {});
      *field.value = timeline_round(*field.value);
      qui::layout_next(ctx);
    }
    qui::pop_size(ctx);
    qui::pop_layout(ctx);
  }
  // 13.
  const bool changed = *values.first_frame != entry_first || *values.frame_count != entry_count ||
                       *values.stride != entry_stride;
  // The comparison is exact, with no tolerance, and covers all sources of change: dragging, the
  // duration text, the number fields and the stride correction.
  return changed ? REGION_BAR_CHANGED : 0;
}

// Runs the lanes view for one frame: list rows first, then reordering, the curve editor, key
// gestures and commands, and the markers over everything. A current project with a graph must
// exist, since both are used without a check.
void ui_timeline_main(qui::Context* ctx, Timeline_State* state) {
  Project* project = current_project;
  qui::Style& st = ctx->style;
  const Rect cell = qui::layout_next(ctx);
  const uint64_t panel_id = qui::get_id(ctx, "main");
  qui::Panel* panel = qui::get_panel_by_id(ctx, panel_id);
  const Widget_Opts panel_opts{Widget_Opt::No_Content_Padding, Widget_Opt::No_Scrollbar_X};
  qui::begin_panel_raw(ctx, panel, panel_id, cell, panel_opts);
  qui::push_size(ctx, Size_Id::Spacing_Y, Unit(0));
  const Rect clip = current_clip(ctx);
  const qui::Layout& body = qui::current_layout(ctx);
  const int32_t pad = st.size(Size_Id::Padding_X);
  const int32_t list_w = std::max(0, timeline_key_area_offset - st.size(Size_Id::Divider));
  const Rect list{body.body.x, body.body.y, list_w, std::max(body.body.h, cell.h)};
  qui::push_layout(ctx, {list.x + pad, list.y, std::max(0, list.w - 2 * pad), list.h}, {0, 0});

  // These lists describe one frame and are filled again while the view is drawn. Without clearing,
  // they would keep entries for rows that have since been closed or removed.
  state->visible_keys.clear();
  state->curve_lanes.clear();
  // Last frame's lanes with a selected key (rows and curve editor alike)
  // frame this frame's value cells.
  std::swap(state->selected_lanes, state->previous_selected_lanes);
  state->selected_lanes.clear();
  qui_selection::begin_items(ctx, &state->selection);
  qui_reorderable::begin_reorderable(ctx, "#timeline_reorderable", {clip.x, clip.y, list_w, cell.h});
  graph::Graph_Context* graph = project->graph;
  // A copy, so the loop does not depend on the graph's list staying untouched while the rows are
  // drawn.
  const std::vector<graph::Node*> order(graph->nodes.begin(), graph->nodes.end());
  for (graph::Node* node : order) {
    node_rows(ctx, state, project, node, list);
    // Called for null and unlisted nodes too. The reordering works on positions in the full node
    // list, and leaving one out would shift the nodes after it.
    qui_reorderable::reorderable_item(ctx);
  }
  std::vector<graph::Node*> reordered(graph->nodes.begin(), graph->nodes.end());
  // The move is made on a copy and handed to the graph only if something moved, so an ordinary
  // frame leaves the graph's order alone.
  if (qui_reorderable::move_element(ctx, reordered).moved) graph::reorder_nodes(graph, reordered);

  const bool scrollbar = panel->content_size[1] > cell.h;
  const int32_t d = st.size(Size_Id::Divider);
  // The part to the right of the list, less the scrollbar when the content is taller than the
  // cell. The rest of the function uses it to place the curve editor, the key handling and the
  // markers.
  const Rect area{clip.x + timeline_key_area_offset, cell.y,
                  std::max(0, clip.w - timeline_key_area_offset - (scrollbar ? st.size(Size_Id::Scrollbar_Size) : 0)),
                  cell.h};
  qui::draw_rect(ctx, {area.x - d, cell.y, d, cell.h}, st.color(Color_Id::Divider));
  if (state->curve_editor) ui_timeline_curve_editor(ctx, state, area);
  // Runs after the rows, when this frame's lanes have been laid out, and before the list's layout
  // is closed.
  timeline_key_gestures(ctx, state, area);
  timeline_key_commands(ctx, state, panel, area, clip);
  qui::pop_layout(ctx);
  qui::pop_size(ctx);
  qui::end_panel(ctx, panel_opts);

  // Comes after the panel has ended, so the markers lie over the lanes and do not scroll with
  // them. They set their own clip rectangles and reach up into the ruler.
  markers(ctx, state, project, area);

  // Records the selection last, after the gestures and commands have had their effect, so the next
  // frame can compare against the final state of this one.
  state->previous_selection.clear();
  for (curve::Key* key : state->selection.selected) state->previous_selection[key] = true;
}

}  // namespace flamelux2
