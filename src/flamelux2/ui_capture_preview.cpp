/*
 * Draws the tab that previews the current render node: menu bar, rendered image, crop frame,
 * floating tools and settings panel. Each frame, ui_capture_preview looks up the render node with
 * its camera and scene, feeds input to the camera, fits the image into the panel and publishes
 * that rectangle for the viewport render. The crop handles share one Crop_Offsets record in the UI
 * context, in screen pixels, until the drag becomes a new display resolution. The menu bar, the
 * lists and the shortcuts write straight into the project, the nodes or the preferences, so what
 * they change can affect whatever is drawn later in the same frame.
 */
#include "flamelux2/ui_capture_preview.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/nodes/node_types.h"
#include "flamelux2/nodes/traversal.h"
#include "flamelux2/project.h"
#include "flamelux2/renderer/types.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_camera.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_parameters_export.h"
#include "flamelux2/ui_viewport.h"
#include "flamelux2/viewport_render.h"
#include "graph/bounds.h"
#include "graph/names.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "graph/registry.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/palette/palette.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/renderer.h"
#include "qui/shortcuts.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

namespace {

using qui::Rect;
using qui::Unit;
using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;
using nodes::Node_Camera;
using nodes::Node_Render;
using flamelux_simulator::Capture_Type;
namespace qp = quorvane_profiler;

constexpr std::string_view COMMON_PARAMETERS[] = {
    "render.common.blend_mode",         "render.common.emissive_alpha_mode",
    "render.common.invert_render_alpha", "render.common.shapes_rendering",
    "render.common.shapes_masking",      "render.common.invert_shapes_alpha",
    "render.common.volume_occludes_particles", "render.common.particles_occlude_volume",
    "render.common.render_volume",       "render.common.render_particles",
};

constexpr qui::Widget_Opts ITEM_OPTS{O::No_Round_Corners, O::Hand_Cursor};

// The viewport the render callback draws for while this tab shows.
Viewport capture_viewport;

// The default source behind capture_preview_image. With no finished render for this tab it returns
// the default image, whose texture of 0 makes draw_preview_image draw nothing. Otherwise width and
// height describe the whole texture, and output_size the part of it that the render fills.
Capture_Preview_Image program_preview_image() {
  Capture_Preview_Image image;
  // Only the Render tab's own render: not the Scene's left from before a
  // switch, while the preview is still to finish.
  const std::optional<std::array<int64_t, 2>> size = viewport_image_of_tab(VIEWPORT_TAB_RENDER_PREVIEW);
  if (!size) return image;
  const renderer::Viewport_Renderer* vr = viewport_renderer;
  image.texture = vr->overlay_color.handle;
  image.width = vr->overlay_color.width;
  image.height = vr->overlay_color.height;
  image.output_size = *size;
  return image;
}

// A real as a pixel count: truncated, and kept inside 32 bits (nothing for
// no number).
int32_t to_pixels(double v) {
  // Only NaN differs from itself. It has to be caught before the clamp, which would pass it
  // through to the cast. The clamp in turn keeps the cast defined for huge values, so 1919.9 gives
  // 1919 and 1e12 gives the largest 32-bit value.
  if (!(v == v)) return 0;
  return int32_t(std::clamp(std::trunc(v), double(std::numeric_limits<int32_t>::min()),
                            double(std::numeric_limits<int32_t>::max())));
}
// Halves away from zero, as node sizes are read.
double rounded(double v) { return std::round(v); }

std::string_view check_icon(bool on) { return on ? "check_button" : "blank"; }

// ---------------------------------------------------------------- the capture type list's search text

struct Search_Slot {
  // Owned by the slot: created by search_text on first use and deleted by free_search_slot, the
  // callback handed over with the state object.
  std::string* text;
};
void free_search_slot(qui::Context*, void* object) {
  auto* slot = static_cast<Search_Slot*>(object);
  delete slot->text;
  slot->text = nullptr;
}
// Gives the same string on every frame, so text typed into the plain list's search box is still
// there on the next frame, when capture_type_selector tests it to choose between its two lists.
std::string* search_text(qui::Context* ctx) {
  auto slot = qui::get_state_object_by_id<Search_Slot>(ctx, qui::get_id(ctx, "#search_text"), free_search_slot);
  if (slot.object->text == nullptr) slot.object->text = new std::string();
  return slot.object->text;
}

// Steps round the list of types in either direction. C++ remainders take the sign of the dividend,
// hence the added n and second remainder: from type 0 a step of -1 gives -1, then n - 1, the last
// type. Steps larger than n wrap as well.
Capture_Type capture_type_after(Capture_Type t, int step) {
  const int n = nodes::CAPTURE_TYPE_COUNT;
  return Capture_Type(((int(t) + step) % n + n) % n);
}

// ---------------------------------------------------------------- the two selectors

void render_node_selector(qui::Context* ctx, Project* project) {
  // The labels are built in the same order as the nodes, so one index serves both. A node with no
  // label is named by its place, the second one becoming "Render 2". The vector has to outlive the
  // button and the popup, because the shown text is a view into it.
  const std::vector<Node_Render*> renders = graph::get_nodes_of_type<Node_Render>(project->graph);
  std::vector<std::string> labels;
  labels.reserve(renders.size());
  for (size_t i = 0; i < renders.size(); ++i)
    labels.push_back(renders[i]->label.empty() ? fmt::format("Render {}", i + 1) : renders[i]->label);
  Node_Render* current = get_current_render_node(*project);
  const auto it = std::find(renders.begin(), renders.end(), current);
  const std::string_view shown = it == renders.end() ? std::string_view("---") : labels[size_t(it - renders.begin())];
  if (qui::dropdown_button(ctx, shown, {}, true, ITEM_OPTS).has(F::Submit)) qui::toggle_popup(ctx, "#render_nodes");
  qui::push_color(ctx, qui::Color_Id::Background, ctx->style.color(qui::Color_Id::Widget));
  if (qui::begin_attached_popup(ctx, "#render_nodes")) {
    for (size_t i = 0; i < renders.size(); ++i) {
      // Labels may repeat: each entry has its own id.
      qui::push_id_value(ctx, qui::get_id_of_value(ctx, i));
      // The choice is stored as a node id. The rest of this frame goes on with the render node
      // that ui_capture_preview looked up before the menu bar ran, and the next frame looks up the
      // new one.
      if (qui::menu_item(ctx, labels[i], {}, {}, ITEM_OPTS).has(F::Submit))
        project->current_render_node_id = renders[i]->id;
      if (renders[i] == current)
        qui::draw_rect(ctx, ctx->last_rect, ctx->style.color(qui::Color_Id::Widget_Highlight));
      qui::pop_id(ctx);
    }
    qui::end_popup(ctx, true);
  }
  qui::pop_color(ctx);
}

// Whether the node maps this capture type to an output. It sets the tick in the type list and
// decides whether mapping_warning shows its button.
bool has_row_of_type(const Node_Render* render, Capture_Type type) {
  return std::any_of(render->rows.begin(), render->rows.end(),
                     [&](const nodes::Node_Render_Row* r) { return r->src.type == type; });
}

// Moves the shown type by the list's keys of this frame (Up and Down, each
// press in order) and answers them.
qui_palette::List_Keys step_by_list_keys(qui::Context* ctx, Node_Render* render) {
  const qui_palette::List_Keys keys = qui_palette::take_list_keys(ctx);
  render->preview_capture_type = capture_type_after(render->preview_capture_type, keys.steps);
  return keys;
}

// The list has two forms. With no search text it shows every type, ticked where the node has a
// row, under a search box; once there is text, the searchable list takes over on the next frame.
// List keys are taken here only for the plain form, and at most once a frame: above the button if
// the list was already open, otherwise inside the popup on the frame it opens. The optional `keys`
// records which of the two has happened.
void capture_type_selector(qui::Context* ctx, Node_Render* render) {
  std::string* search = search_text(ctx);
  // While the list of all types shows, the frame's Up and Down move the
  // choice before anything that shows it is drawn: the button and the list
  // of the frame that takes the keys show where they went, and the preview
  // of the new type renders after that frame is on screen.
  qui::Window* list = qui::get_window(ctx, "#capture_types_dropdown", {O::Closed});
  std::optional<qui_palette::List_Keys> keys;
  if (list != nullptr && list->open && search->empty()) {
    keys = step_by_list_keys(ctx, render);
    // Enter keeps the choice and closes, as Escape does: the frame that
    // takes the key no longer draws the list.
    if (keys->submit || keys->escape) list->open = false;
  }
  if (qui::dropdown_button(ctx, nodes::capture_type_display_name(render->preview_capture_type), {}, true, ITEM_OPTS)
          .has(F::Submit))
    qui::toggle_popup(ctx, "#capture_types_dropdown");
  qui::push_color(ctx, qui::Color_Id::Background, ctx->style.color(qui::Color_Id::Widget));
  if (qui::begin_attached_popup(ctx, "#capture_types_dropdown")) {
    const Unit list_w[] = {Unit(180)};
    const Unit line_h[] = {Unit(qui::Size_Id::Height)};
    qui::layout_row(ctx, list_w, line_h, true);
    if (!search->empty()) {
      const Unit list_h[] = {Unit(400)};
      qui::layout_row(ctx, list_w, list_h, true);
      qui::push_color(ctx, qui::Color_Id::Widget, ctx->style.color(qui::Color_Id::Widget_Highlight));
      const qui_palette::Searchable_List_Result chosen =
          qui_palette::searchable_list_window_body(ctx, "#capture_types_list", capture_type_items(), false, search);
      qui::pop_color(ctx);
      // The item's data points to the capture type's number. Without a choice, or with an item
      // that carries no data, the shown type stays as it is.
      if (chosen.chosen && chosen.item.data != nullptr)
        render->preview_capture_type = Capture_Type(*static_cast<const int*>(chosen.item.data));
    } else {
      // The searchable list's own box, so the letters typed after the first
      // go on into the list that takes over. Typing goes into it from the
      // popup's first frame, however long that frame is.
      qui::Window* popup = ctx->window_stack.empty() ? nullptr : ctx->window_stack.back();
      const uint64_t opened_id = qui::get_id(ctx, "#opened_at");
      // The open time of the popup is remembered from frame to frame. A stored time that differs
      // from the current one marks the first frame of a new opening, and the default of -1 covers
      // a popup that has not been opened before. Storing the time straight away means the search
      // box is told to take the focus once per opening.
      const bool first_frame = popup != nullptr && qui::get_state_as<double>(ctx, opened_id, -1.0) != popup->open_time;
      if (first_frame) qui::set_state(ctx, opened_id, qui::Basic{popup->open_time});
      const qui::Widget_Result typed = qui_palette::search_box(ctx, search, first_frame);
      // The list's first frame takes its keys here.
      if (!keys) keys = step_by_list_keys(ctx, render);
      for (int t = 0; t < nodes::CAPTURE_TYPE_COUNT; ++t) {
        const Capture_Type type = Capture_Type(t);
        if (qui::menu_item(ctx, nodes::capture_type_display_name(type), {}, check_icon(has_row_of_type(render, type)),
                           ITEM_OPTS)
                .has(F::Submit))
          render->preview_capture_type = type;
        // Tested after the item has handled its click, so a type picked in this frame is
        // highlighted at once. The highlight goes over the item just drawn, whose rectangle is
        // last_rect.
        if (type == render->preview_capture_type)
          qui::draw_rect(ctx, ctx->last_rect, ctx->style.color(qui::Color_Id::Widget_Highlight));
      }
      // Enter in the search box, Enter as a list key and Escape all close the list. The type
      // already reached with the arrow keys stays selected, as the steps were written to the node
      // when they were taken; Escape does not restore the earlier type.
      if (popup != nullptr && (typed.has(F::Submit) || keys->submit || keys->escape)) popup->open = false;
    }
    qui::end_popup(ctx, true);
  }
  qui::pop_color(ctx);
}

void selectors(qui::Context* ctx, Project* project, Node_Render* render) {
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  const Unit full[] = {Unit(0)};
  qui::layout_row(ctx, {}, full, true);
  qui::layout_row(ctx, full, {}, true);
  qui::layout_split_columns(ctx, 2);
  render_node_selector(ctx, project);
  capture_type_selector(ctx, render);
  qui::pop_clip_rect(ctx);
  qui::pop_layout(ctx);
}

// The warning that the shown capture type has no mapping, in the next cell,
// which stays empty while it has one.
void mapping_warning(qui::Context* ctx, Node_Render* render) {
  // Both branches use up exactly one layout cell. Returning without layout_next would leave the
  // cell to whatever widget asks next.
  if (has_row_of_type(render, render->preview_capture_type)) {
    qui::layout_next(ctx);
    return;
  }
  // No visible text: the id is that of "add" alone.
  if (qui::button(ctx, "###add", "attention_small",
                  {O::Text_Align_Center, O::No_Highlight, O::No_Frame, O::No_Ellipses, O::Hand_Cursor})
          .has(F::Submit))
    nodes::node_render_add_row(render, render->preview_capture_type, true);
  if (qui::is_mouse_over(ctx, ctx->last_rect))
    qui::tooltip(ctx,
                 "No mapping for this capture type exists on the node, as such it will not be exported. Click "
                 "here to add one",
                 {}, true, false);
}

// Lays out the bar by cutting pieces off its two ends. Cuts from the right stack inwards, so the
// order of the calls is the order on screen from right to left: settings toggle, "Scale to Fit",
// zoom stepper, mapping warning, selectors. Moving a block moves its widget. Camera and render may
// be null, in which case their controls are left out and the others close up.
void menu_bar(qui::Context* ctx, Project* project, Node_Render* render, Node_Camera* camera) {
  Rect bar = qui::layout_next(ctx);
  const int32_t inset = qui::resolve_unit(ctx, Unit(2));
  bar.y += inset;
  bar.h -= 2 * inset;
  qui::push_layout(ctx, bar, {0, 0});
  qui::Style& st = ctx->style;
  qui::push_font(ctx, qui::Font_Id::Font, st.font(qui::Font_Id::Font_Small));
  qui::push_font(ctx, qui::Font_Id::Font_Bold, st.font(qui::Font_Id::Font_Small_Bold));
  const Unit gap(qui::Size_Id::Spacing_X);
  config::Preferences& prefs = config::preferences;

  qui::layout_cut(ctx, qui::Cut_Side::Left, Unit(70), gap);
  qui::compact_dropdown_button(ctx, "View", "#View", "viewport_view_menu");
  if (qui::begin_attached_popup(ctx, "#View")) {
    if (qui::menu_item(ctx, "Stats", {}, check_icon(prefs.show_viewport_stats), ITEM_OPTS).has(F::Submit))
      prefs.show_viewport_stats = !prefs.show_viewport_stats;
    qui::end_popup(ctx, true);
  }

  qui::layout_cut(ctx, qui::Cut_Side::Right, Unit(24), gap);
  qui::toggle_button(ctx, "#toggle_render_settings", &prefs.show_viewport_render_settings, "viewport_settings",
                     "viewport_settings_active", {O::No_Highlight, O::No_Frame, O::Hand_Cursor});
  qui::tooltip(ctx, "Toggles the render settings panel", {}, false, false);
  if (camera != nullptr) {
    qui::layout_cut(ctx, qui::Cut_Side::Right, Unit(90), gap);
    qui::checkbox(ctx, "Scale to Fit", &camera->scale_to_fit, {O::Hand_Cursor});
    qui::tooltip(ctx, "Scales up the preview to fit the available space", {}, false, false);
    // The checkbox has already written its new state, so the stepper appears in the same frame in
    // which fitting is switched off. The value is a percentage, read by
    // capture_preview_image_rect: 100 shows one screen pixel for each pixel of the display
    // resolution.
    if (!camera->scale_to_fit) {
      qui::layout_cut(ctx, qui::Cut_Side::Right, Unit(95), gap);
      qui::scaling_factor_stepper(ctx, "##display_scale_multiplier", &camera->display_scale_multiplier, 0.001, 500);
    }
  }
  if (render != nullptr) {
    // The warning's cell is kept whether or not it shows: the selectors keep
    // their width, so the capture-type button keeps its label and its arrow
    // where they are, and a click aimed at the arrow opens the list.
    qui::layout_cut(ctx, qui::Cut_Side::Right, Unit(24), gap);
    mapping_warning(ctx, render);
    qui::layout_cut(ctx, qui::Cut_Side::Right, Unit(190), gap);
    selectors(ctx, project, render);
  }
  qui::pop_font(ctx);
  qui::pop_font(ctx);
  qui::pop_layout(ctx);
}

// ---------------------------------------------------------------- empty state

void empty_state(qui::Context* ctx, const Node_Render* render, const Node_Camera* camera, const graph::Node* scene) {
  // This leaves the text part of the box queued in the layout. The layout_next in the following
  // line has to come first after it, or another widget would be placed there.
  empty_view_panel(ctx, "empty_capture_view");
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  qui::push_color(ctx, qui::Color_Id::Text, ctx->style.color(qui::Color_Id::Text_Dim));
  qui::text_block(ctx, "To enabled the render please do the following on the node graph:", qui::Font_Id::Font);
  qui::pop_color(ctx);
  const Unit widths[] = {Unit(16), Unit(0)};
  qui::layout_row(ctx, widths, {}, true);
  // One row of the two-column layout: the icon in the first cell, the text in the second. The text
  // cell is taken, moved down by 2 units and queued again, so that text_block uses the shifted
  // rectangle.
  auto line = [&](std::string_view text) {
    qui::draw_widget_icon(ctx, uint64_t(-1), qui::layout_next(ctx), "attention_color", {});
    Rect cell = qui::layout_next(ctx);
    cell.y += qui::resolve_unit(ctx, Unit(2));
    qui::layout_queue_rect(ctx, cell);
    qui::text_block(ctx, text, qui::Font_Id::Font);
  };
  // Camera and scene are inputs of the render node, so without that node a single line covers all
  // three. With it, one line is shown for each missing input.
  if (render == nullptr) {
    line("Create a \"Render\" node and attach a \"Camera\" and \"Scene\" to its inputs.");
  } else {
    if (camera == nullptr) line("Attach a \"Camera\" to the \"Render\" node.");
    if (scene == nullptr) line("Attach a \"Scene\" to the \"Render\" node.");
  }
  qui::pop_layout(ctx);
}

// ---------------------------------------------------------------- crop frame

void crop_block(qui::Context* ctx, uint64_t preview_id, Rect I, Node_Camera* camera) {
  const uint64_t crop_id = qui::hash_label(preview_id, "#crop");
  // A copy, not a pointer: the handles called below can change or reset the shared offsets. The
  // frame, the third lines and all eight handle positions must come from the same values within a
  // frame.
  const Crop_Offsets s = *crop_offsets(ctx, crop_id);
  const int32_t sx = s.x, sy = s.y;
  qui::Style& st = ctx->style;
  qui::Color crop = st.color(qui::Color_Id::Node_Camera);
  crop.a = uint8_t(crop.a * 0.5);
  const int32_t Ti = qui::resolve_unit(ctx, Unit(1)), D = qui::resolve_unit(ctx, Unit(2));
  // The offsets have opposite senses: a positive x widens the frame and a positive y makes it
  // lower. Both act on two opposite sides, so the centre stays put. An image of 960 x 540 at (0,
  // 0) with offsets (10, 20) gives a frame at (-10, 20) of 980 x 500.
  const Rect Fr{I.x - sx, I.y + sy, I.w + 2 * sx, I.h - 2 * sy};

  const float T = float(Ti), fx = float(Fr.x), fy = float(Fr.y), fw = float(Fr.w), fh = float(Fr.h);
  const float dash = float(D);
  using V = qui_renderer::Vec2;
  // Each dashed line runs half its thickness outside the frame, so its inner side touches the edge
  // without covering the picture. Its ends reach one thickness further, which closes the corners.
  qui::draw_dashed_segment(ctx, V{fx - T / 2, fy - T + 0.5f}, V{fx - T / 2, fy + fh + T + 0.5f}, crop, T, dash, dash);
  qui::draw_dashed_segment(ctx, V{fx - T + 0.5f, fy - T / 2}, V{fx + fw + T + 0.5f, fy - T / 2}, crop, T, dash, dash);
  qui::draw_dashed_segment(ctx, V{fx + fw + T / 2, fy - T + 0.5f}, V{fx + fw + T / 2, fy + fh + T + 0.5f}, crop, T,
                           dash, dash);
  qui::draw_dashed_segment(ctx, V{fx - T + 0.5f, fy + fh + T / 2}, V{fx + fw + T + 0.5f, fy + fh + T / 2}, crop, T,
                           dash, dash);

  struct Handle {
    std::string_view label;
    std::array<int32_t, 2> pos, dir;
  };
  // `dir` says how a mouse movement changes the offsets, not where the handle lies on screen. The
  // top handles have y = 1, since moving the mouse down there lowers the frame's height, and the
  // bottom ones -1, since the same movement raises it. A zero keeps that axis out of the drag.
  const Handle handles[] = {
      {"#left", {I.x - sx, I.y + (I.h - D) / 2}, {-1, 0}},
      {"#top", {I.x + (I.w - D) / 2, I.y + sy}, {0, 1}},
      {"#bottom", {I.x + (I.w - D) / 2, I.y + I.h - sy}, {0, -1}},
      {"#right", {I.x + I.w + sx, I.y + (I.h - D) / 2}, {1, 0}},
      {"#top_left", {I.x - sx, I.y + sy}, {-1, 1}},
      {"#top_right", {I.x + I.w + sx, I.y + sy}, {1, 1}},
      {"#bottom_right", {I.x + I.w + sx, I.y + I.h - sy}, {1, -1}},
      {"#bottom_left", {I.x - sx, I.y + I.h - sy}, {-1, -1}},
  };
  for (const Handle& h : handles) capture_camera_gizmo(ctx, crop_id, h.label, h.pos, h.dir, camera, {I.w, I.h});

  // The centre cross is capped at the image's shorter side, so it stays inside a very small
  // preview. It is centred on the image, which is also the centre of the crop frame.
  const int32_t A = std::min({I.h, I.w, qui::resolve_unit(ctx, Unit(18))});
  const qui::Color cross{141, 152, 155, 153};
  qui::draw_rect(ctx, {I.x + (I.w - D) / 2, I.y + (I.h - A) / 2, D, A}, cross);
  qui::draw_rect(ctx, {I.x + (I.w - A) / 2, I.y + (I.h - D) / 2, A, D}, cross);

  // The third lines divide the crop frame, not the image, so they move along with a drag. A frame
  // 980 wide has its vertical lines centred 326 and 653 pixels from its left edge.
  qui::draw_rect(ctx, {Fr.x + Fr.w / 3 - Ti / 2, Fr.y, Ti, Fr.h}, crop);
  qui::draw_rect(ctx, {Fr.x + (2 * Fr.w) / 3 - Ti / 2, Fr.y, Ti, Fr.h}, crop);
  qui::draw_rect(ctx, {Fr.x, Fr.y + Fr.h / 3 - Ti / 2, Fr.w, Ti}, crop);
  qui::draw_rect(ctx, {Fr.x, Fr.y + (2 * Fr.h) / 3 - Ti / 2, Fr.w, Ti}, crop);
}

// Two corners to a rectangle, smaller coordinates first.
Rect bar_rect(std::array<int32_t, 2> a, std::array<int32_t, 2> b) {
  // Handles on the right and bottom build their bars along negative directions, so the second
  // corner can lie left of or above the first. The minimum and the absolute difference give a
  // rectangle without negative sides in those cases too.
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::abs(b[0] - a[0]), std::abs(b[1] - a[1])};
}

// ---------------------------------------------------------------- floating windows

void floating_windows(qui::Context* ctx, Rect W) {
  qui::layout_queue_rect(ctx, W);
  const Rect cell = qui::layout_next(ctx);
  const int32_t px = ctx->style.size(qui::Size_Id::Content_Padding_X),
                py = ctx->style.size(qui::Size_Id::Content_Padding_Y);
  qui::push_layout(ctx, {cell.x + px, cell.y + py, cell.w - 2 * px, cell.h - 2 * py}, {0, 0});
  const Unit widths[] = {Unit(qui::Size_Id::Width), Unit(0), Unit(200)};
  qui::layout_row(ctx, widths, {}, true);
  const qui::Widget_Opts floating{O::No_Frame,           O::No_Title,       O::Size_To_Content,
                                  O::No_Content_Padding, O::Clip_To_Parent, O::No_Close};
  config::Preferences& prefs = config::preferences;
  {
    qui::Window* window = qui::get_window(ctx, "##floating-left", {});
    const Rect left = qui::layout_next(ctx);
    // The position is written again each frame before the window begins, so the window follows the
    // panel when that moves or is resized.
    window->rect.x = left.x;
    window->rect.y = left.y;
    if (qui::begin_window(ctx, "##floating-left", window->rect, floating)) {
      qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(0));
      const Unit tool[] = {Unit(qui::Size_Id::Tool_Button_Size)};
      qui::layout_row(ctx, tool, tool, true);
      // Read once, because the button below can flip the preference between the colour's push and
      // its pop. Testing the preference again at the pop would leave the colour stack unbalanced
      // on the frame of the click.
      const bool on = prefs.capture_show_crop_handles;
      if (on) qui::push_color(ctx, qui::Color_Id::Widget, ctx->style.color(qui::Color_Id::Accent));
      if (qui::button(ctx, "camera_crop", "camera_crop", ITEM_OPTS).has(F::Submit))
        prefs.capture_show_crop_handles = !prefs.capture_show_crop_handles;
      if (on) qui::pop_color(ctx);
      qui::pop_size(ctx);
      qui::end_window(ctx);
    }
  }
  qui::layout_next(ctx);  // the middle stays empty
  {
    qui::Window* window = qui::get_window(ctx, "##floating-right", {});
    const Rect right = qui::layout_next(ctx);
    window->rect.x = right.x;
    window->rect.y = right.y;
    if (qui::begin_window(ctx, "##floating-right", window->rect, floating)) {
      qui::Style& st = ctx->style;
      qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(0));
      qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit(qui::Size_Id::Divider));
      qui::push_font(ctx, qui::Font_Id::Font, st.font(qui::Font_Id::Font_Small_Bold));
      qui::push_color(ctx, qui::Color_Id::Widget, st.color(qui::Color_Id::Viewport_Widget));
      const Unit full[] = {Unit(0)};
      const Unit item[] = {Unit(qui::Size_Id::Menu_Item_Height)};
      qui::layout_row(ctx, full, item, true);
      if (prefs.show_viewport_stats) ui_viewport_stats(ctx);
      qui::pop_color(ctx);
      qui::pop_font(ctx);
      qui::pop_size(ctx);
      qui::pop_size(ctx);
      qui::end_window(ctx);
    }
  }
  qui::pop_layout(ctx);
  // Ends the clip rectangle that the caller pushed just before this call. Any other caller has to
  // push one as well.
  qui::pop_clip_rect(ctx);
}

void draw_preview_image(qui::Context* ctx, Rect I) {
  const Capture_Preview_Image image = capture_preview_image();
  if (image.texture == 0) return;
  qui_renderer::Renderer* r = &ctx->renderer;
  const qui_renderer::Texture_Id id = r->backend->texture_link(r->ctx, uintptr_t(image.texture)).id;
  // The render may fill only part of its texture, so only that fraction is shown. An output of 960
  // x 540 in a texture of 1024 x 1024 gives u = 0.9375 and v of about 0.527. The lower limit of 1
  // avoids dividing by zero.
  const double u = double(image.output_size[0]) / std::max(double(image.width), 1.0);
  const double v = double(image.output_size[1]) / std::max(double(image.height), 1.0);
  // The texture's last row goes on top: the image stands upright.
  qui::draw_texture(ctx, I, id, {255, 255, 255, 255}, {0, v}, {u, 0});
}

}  // namespace

// A replaceable function pointer, called once for each preview drawn. A replacement returns a
// texture of 0 when there is nothing to show, and otherwise has to fill in the texture's size and
// the output size, since the texture coordinates are computed from both.
Capture_Preview_Image (*capture_preview_image)() = program_preview_image;

// ---------------------------------------------------------------- empty-state box

void empty_view_panel(qui::Context* ctx, std::string_view icon) {
  // Centres a box of 490 x 130 units in the current layout, draws the icon in its left 162 units
  // and queues the rest for the caller. The inner layout is popped before the queueing, so the
  // text cell belongs to the caller's own layout.
  const qui::Rect body = qui::current_layout(ctx).body;
  const int32_t w = qui::resolve_unit(ctx, qui::Unit(490)), h = qui::resolve_unit(ctx, qui::Unit(130));
  qui::layout_queue_rect(ctx, {body.x + (body.w - w) / 2, body.y + (body.h - h) / 2, w, h});
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  const qui::Unit widths[] = {qui::Unit(162), qui::Unit(0)};
  const qui::Unit heights[] = {qui::Unit(0)};
  qui::layout_row(ctx, widths, heights, true);
  // An id no widget has: the icon shows its normal state.
  qui::draw_widget_icon(ctx, uint64_t(-1), qui::layout_next(ctx), icon, {});
  const qui::Rect text = qui::layout_next(ctx);
  qui::pop_layout(ctx);
  qui::layout_queue_rect(ctx, text);
}

// ---------------------------------------------------------------- values

std::span<const std::string_view> render_common_parameter_names() { return COMMON_PARAMETERS; }

// The rectangle of the image, centred in the panel W. Without fitting, the size is the resolution
// times the zoom in percent: 1920 x 1080 at 50 gives 960 x 540, and an image larger than the panel
// reaches past it on both sides.
qui::Rect capture_preview_image_rect(const Node_Camera& camera, Rect W) {
  const int32_t res_w = to_pixels(camera.display_resolution.w.value),
                res_h = to_pixels(camera.display_resolution.h.value);
  const double aspect = double(res_w) / std::max(double(res_h), 1.0);
  const double m = camera.display_scale_multiplier;
  // A zoom that truncates a side to nothing still shows a pixel, and the fit
  // below never divides by zero.
  std::array<int32_t, 2> size{std::max(1, to_pixels(res_w * m * 0.01)), std::max(1, to_pixels(res_h * m * 0.01))};
  if (camera.scale_to_fit) {
    // A panel wider than the image is limited by its height, otherwise by its width. With a size
    // of 960 x 540, a panel of 2000 x 900 gives 1600 x 900, set 200 in from the left; one of 1000
    // x 1000 gives 1000 x 562, set 219 down from the top.
    if (double(W.w) / std::max(double(W.h), 1.0) > aspect)
      size = {to_pixels(double(W.h) * size[0] / size[1]), W.h};
    else
      size = {W.w, to_pixels(double(W.w) * size[1] / size[0])};
  }
  return {W.x + (W.w - size[0]) / 2, W.y + (W.h - size[1]) / 2, size[0], size[1]};
}

// The drag state shared by crop_block and all eight handles, found by the id that crop_block
// derives from the preview's id. Code that passes another id gets separate offsets, and its
// handles would no longer move the drawn frame.
Crop_Offsets* crop_offsets(qui::Context* ctx, uint64_t crop_id) {
  return qui::get_state_object_by_id<Crop_Offsets>(ctx, crop_id).object;
}

// ---------------------------------------------------------------- crop handle

void capture_camera_gizmo(qui::Context* ctx, uint64_t crop_id, std::string_view label, std::array<int32_t, 2> pos,
                          std::array<int32_t, 2> dir, Node_Camera* camera, std::array<int32_t, 2> size) {
  // Handles one grip of the crop frame: input first, then turning the shared offsets into a
  // resolution change, then drawing. It runs for all eight grips each frame, and the conversion in
  // the middle runs in each of those calls, whichever grip is being dragged.
  Crop_Offsets* s = crop_offsets(ctx, crop_id);
  const int32_t fw = size[0] + 2 * s->x, fh = size[1] - 2 * s->y;
  const int32_t D = qui::resolve_unit(ctx, Unit(2));
  // The grip's length is 18 units, less on a small frame: a shorter side of 30 pixels gives 30 / 3
  // - 1 = 9. It never drops below 1, so the bars do not vanish or turn negative.
  const int32_t L = std::max(1, std::min(qui::resolve_unit(ctx, Unit(18)), std::min(fw, fh) / 3 - 1));
  const int32_t M = D, N = L / 2;
  const int32_t dx = dir[0], dy = dir[1];
  const bool edge = dx == 0 || dy == 0;
  using P = std::array<int32_t, 2>;
  // For an edge grip, `a` runs along the edge and `b` points into the frame; for a corner, `a` and
  // `b` point inwards along its two sides. The same formulas then give a T shape on edges and an L
  // shape in corners. For the left grip at (100, 200) with D = 2 and L = 18, bar1 is at (98, 192),
  // 2 x 18, and bar2 at (98, 200), 9 x 2.
  const P a = edge ? P{std::abs(dy), std::abs(dx)} : P{-dx, 0};
  const P b = edge ? P{-dx, dy} : P{0, dy};
  auto add = [](P p, P q, int32_t k) { return P{p[0] + k * q[0], p[1] + k * q[1]}; };
  const int32_t t = edge ? N - 1 : M;
  const P b1 = add(add(pos, a, -t), b, -M);
  const Rect bar1 = bar_rect(b1, add(add(b1, a, L), b, M));
  const int32_t w = edge ? 0 : M, L2 = edge ? N : L;
  const P b2 = add(add(pos, a, -w), b, -M);
  const Rect bar2 = bar_rect(b2, add(add(b2, b, L2), a, M));

  const uint64_t id = qui::hash_label(crop_id, label);
  // The area that reacts to the mouse is the box around both bars, one pixel larger on each side
  // to match the outline drawn below. It therefore includes the empty space between the arms of a
  // corner grip.
  const int32_t x0 = std::min(bar1.x, bar2.x) - 1, y0 = std::min(bar1.y, bar2.y) - 1;
  const int32_t x1 = std::max(bar1.x + bar1.w, bar2.x + bar2.w) + 1, y1 = std::max(bar1.y + bar1.h, bar2.y + bar2.h) + 1;
  const qui::Widget_Result result = qui::update_widget_interaction(ctx, id, {x0, y0, x1 - x0, y1 - y0}, {O::Priority});
  const qui::Io& io = ctx->io;
  // The left button has to be the only one held; with a second button down the drag pauses.
  // Movements add up in the shared offsets, so a drag continues from where the previous frame left
  // it.
  if (ctx->active_id == id && io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left}) {
    s->x += dx * io.mouse_delta[0];
    s->y += dy * io.mouse_delta[1];
  }

  // An image or a resolution of no size has no scale between them: nothing
  // changes until it has one.
  const double old_w = rounded(camera->display_resolution.w.value), old_h = rounded(camera->display_resolution.h.value);
  if (size[0] >= 1 && size[1] >= 1 && old_w >= 1 && old_h >= 1) {
    // The factor 2 comes from both opposite sides moving. For a resolution 1920 wide shown at 960
    // pixels, 10 pixels of drag mean 2 * 10 * 1920 / 960 = 40 more pixels of resolution.
    const double delta_x = 2.0 * s->x * old_w / size[0], delta_y = -(2.0 * s->y * old_h / size[1]);
    const double d_x = std::max(old_w + delta_x, 8.0) - old_w, d_y = std::max(old_h + delta_y, 8.0) - old_h;
    // Written back from the limited change, so the drawn frame stops where the resolution does, at
    // 8 pixels a side. In the same example an offset of -1000 would ask for 4000 pixels less; only
    // 1912 are allowed, and the offset becomes -478.
    s->x = to_pixels(size[0] * d_x / old_w / 2);
    s->y = to_pixels(-size[1] * d_y / old_h / 2);
    // Only a real change is applied: an idle tab leaves the camera's bits
    // alone (the field of view would not survive the round trip exactly).
    const bool apply = result.has(F::Active_Out) || !camera->scale_to_fit;
    if (apply && (d_x != 0 || d_y != 0)) {
      // Has to be read before the width changes: r is the new width divided by this one. Scaling
      // the view by r keeps the same scene width per pixel, so the drag crops instead of zooming.
      // An orthographic width of 10 going from 1920 to 2400 pixels becomes 12.5. In perspective
      // the tangent of the half angle scales, not the angle: 90 degrees at r = 0.5 becomes about
      // 53.1. Other projections change only their resolution.
      const double g = rounded(camera->display_resolution.w.value);
      camera->display_resolution.w.value += d_x;
      camera->display_resolution.h.value += d_y;
      const double r = rounded(camera->display_resolution.w.value) / g;
      // A change of height alone keeps the view's width exactly.
      const auto projection = camera->projection;
      if (r != 1 && projection == flamelux_simulator::Camera_Projection::Orthographic)
        camera->exposed.orthographic_width *= r;
      else if (r != 1 && projection == flamelux_simulator::Camera_Projection::Perspective)
        camera->exposed.field_of_view = 2 * std::atan(r * std::tan(camera->exposed.field_of_view * M_PI / 180 / 2)) *
                                        180 / M_PI;
      *s = {};
    }
  }

  // Because y is positive for the top grips, equal signs mean top right or bottom left, and
  // unequal signs mean the other diagonal.
  if (ctx->hover_id == id || ctx->active_id == id)
    ctx->io.mouse_cursor = dx == 0    ? qui::Mouse_Cursor::Vertical_Resize
                           : dy == 0  ? qui::Mouse_Cursor::Horizontal_Resize
                           : dx == dy ? qui::Mouse_Cursor::Nesw_Resize
                                      : qui::Mouse_Cursor::Nwse_Resize;
  const qui::Color outline = ctx->style.color(qui::Color_Id::Background);
  const qui::Color fill = ctx->style.color(qui::Color_Id::Node_Camera);
  // Both outlines come before either fill. Drawn bar by bar, the second outline would cut across
  // the first bar where the two meet.
  for (const Rect& bar : {bar1, bar2}) qui::draw_rect(ctx, {bar.x - 1, bar.y - 1, bar.w + 2, bar.h + 2}, outline);
  for (const Rect& bar : {bar1, bar2}) qui::draw_rect(ctx, bar, fill);
}

// ---------------------------------------------------------------- settings rows

void capture_value_row(qui::Context* ctx, Node_Render* node, std::string_view key) {
  const auto found = node->info->parameter_name_map.find(std::string(key));
  if (found == node->info->parameter_name_map.end()) {
    // Not a parameter of the node: the row keeps its place.
    qui::layout_next(ctx);
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), "???", ctx->style.color(qui::Color_Id::Text),
                           qui::Font_Id::Font, {});
    return;
  }
  const int64_t p = found->second;
  qui::push_color(ctx, qui::Color_Id::Text, ctx->style.color(qui::Color_Id::Text_Dim));
  qui::label_with_divider(ctx, graph::get_parameter_label(node, p));
  qui::pop_color(ctx);

  const graph::Parameter_Info* info = node->info->registry->get_parameter_info(node->info, p);
  // The offset counts from the graph::Node part of the object, hence the cast to that base before
  // the addition. Starting from the Node_Render pointer would be right only if the base lay at the
  // same address.
  char* field = reinterpret_cast<char*>(static_cast<graph::Node*>(node)) + info->offset;
  const uint64_t seed = ctx->id_stack.empty() ? qui::ID_SEED : ctx->id_stack.back();
  // The id depends on the field's address, so the equally named controls of different rows, such
  // as "#number" and "#value", stay apart. Every path that gets this far has to reach the pop_id
  // at the end.
  qui::push_id_value(ctx, (seed ^ uint64_t(reinterpret_cast<uintptr_t>(field))) * 1099511628211ull);

  const graph::Type_Id type = info->type();
  const graph::Type_Id base = graph::base_type(type);
  if (base != nullptr && base->kind == graph::Type_Kind::ENUM) {
    int64_t value = 0;
    // The enum is read at its own width and signedness, so that it compares equal to its member's
    // value: a signed one-byte -1 has to become -1, not 255. Reading a wider type would also pull
    // in the bytes of neighbouring fields.
    if (base->is_signed) {
      switch (base->size) {
        case 1: value = *reinterpret_cast<int8_t*>(field); break;
        case 2: value = *reinterpret_cast<int16_t*>(field); break;
        case 4: value = *reinterpret_cast<int32_t*>(field); break;
        default: value = *reinterpret_cast<int64_t*>(field); break;
      }
    } else {
      switch (base->size) {
        case 1: value = *reinterpret_cast<uint8_t*>(field); break;
        case 2: value = *reinterpret_cast<uint16_t*>(field); break;
        case 4: value = *reinterpret_cast<uint32_t*>(field); break;
        default: value = int64_t(*reinterpret_cast<uint64_t*>(field)); break;
      }
    }
    int index = -1;
    for (size_t i = 0; i < base->members.size(); ++i)
      if (base->members[i].value == value) index = int(i);
    const std::vector<std::string> names = graph::get_parameter_enum_strings(node, p);
    const std::vector<std::string_view> views(names.begin(), names.end());
    // Names and members come from two lists that may differ in length. Offering only the shorter
    // count keeps every choice a valid index into the members.
    const int count = int(std::min(views.size(), base->members.size()));
    qui::push_id_raw(ctx, "#value");
    // A value that is no member (a damaged or newer project) shows nothing
    // and is kept until the user picks one.
    const std::string_view shown = index >= 0 && index < int(views.size()) ? views[size_t(index)] : std::string_view();
    if (qui::dropdown_button(ctx, shown, {}, true, {O::Hand_Cursor}).has(F::Submit)) qui::toggle_popup(ctx, "#dropdown");
    int chosen = index;
    qui::dropdown_popup(ctx, &chosen, std::span(views.data(), size_t(count)));
    qui::pop_id(ctx);
    // Written only when the user picked another entry. An unknown value has index -1, and
    // rewriting it on each frame would need a member to index.
    if (chosen >= 0 && chosen < count && chosen != index)
      graph::set_parameter_integer(node, p, base->members[size_t(chosen)].value);
  } else if (type == graph::type_of<bool>()) {
    qui::checkbox(ctx, "Enabled", reinterpret_cast<bool*>(field), {O::Hand_Cursor});
  } else if (type == graph::type_of<double>() || type == graph::type_of<graph::Integer>()) {
    // graph::Integer keeps its number in a double, so one slider serves both types by pointing at
    // that double.
    double* value = type == graph::type_of<double>() ? reinterpret_cast<double*>(field)
                                                     : &reinterpret_cast<graph::Integer*>(field)->value;
    // A stored override past a fixed bound: the slider stops at that bound.
    const std::array<double, 2> reach = graph::get_parameter_reach(node, p);
    qui::Widget_Opts opts;
    // Mode 0 leaves both ends open, 2 the lower and 3 the upper one; with any other mode the
    // slider holds to both bounds.
    switch (info->bounds_mode) {
      case 0:
        opts.add(O::Allow_Out_Of_Upper_Bounds);
        opts.add(O::Allow_Out_Of_Lower_Bounds);
        break;
      case 2: opts.add(O::Allow_Out_Of_Lower_Bounds); break;
      case 3: opts.add(O::Allow_Out_Of_Upper_Bounds); break;
      default: break;
    }
    qui::slider(ctx, "#number", value, info->unit, reach[0], reach[1], graph::get_parameter_exponent(node, p), "%v",
                opts);
  } else {
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), "???", ctx->style.color(qui::Color_Id::Text),
                           qui::Font_Id::Font, {});
  }
  qui::pop_id(ctx);
}

// ---------------------------------------------------------------- the tab

void ui_capture_preview(qui::Context* ctx, qui::Rect header) {
  qp::Scoped_Block zone("UI: Preview");
  config::Preferences& prefs = config::preferences;
  // Kept for the whole frame, because the menu bar's toggle can change the preference halfway
  // through. The split made just below and the panel that fills its second part further down have
  // to agree, or a cell would be left over or missing.
  const bool settings = prefs.show_viewport_render_settings;
  if (settings) {
    qui::push_color(ctx, qui::Color_Id::Divider, qui::Color{0, 0, 0, 0});
    qui::draggable(ctx, "#render_settings_split", true, nullptr, false, 300);
    qui::pop_color(ctx);
  }
  // From here up to the preview itself, each early return also skips publishing the viewport, so
  // this tab sets no frame_viewport while errors, a missing project or missing nodes keep the
  // image away.
  if (ui_graph_errors_overlay(ctx)) return;

  Project* project = current_project;
  if (project == nullptr) return;
  Node_Render* render = get_current_render_node(*project);
  Node_Camera* camera = nullptr;
  nodes::Node_Scene* scene = nullptr;
  if (render != nullptr) {
    camera = nodes::find_input_node<Node_Camera>(render);
    scene = nodes::find_input_node<nodes::Node_Scene>(render);
  }
  const bool empty = render == nullptr || camera == nullptr || scene == nullptr;
  if (empty) empty_state(ctx, render, camera, scene);

  const Unit full[] = {Unit(0)};
  qui::layout_row(ctx, full, full, true);
  const Rect C = qui::layout_next(ctx);
  // The menu bar takes the header and next_widget then takes C. This relies on the rectangle
  // queued last being handed out first, so the two calls cannot be swapped.
  qui::layout_queue_rect(ctx, C);
  qui::layout_queue_rect(ctx, header);
  menu_bar(ctx, project, render, camera);
  if (empty) return;

  qui::push_id_raw(ctx, "#capture_preview");
  const qui::Next_Widget preview = qui::next_widget(ctx, "capture", {});
  const uint64_t P = preview.id;
  const Rect W = preview.rect;
  qui::push_clip_rect(ctx, W, true, {O::No_Round_Corners});
  if (ctx->hover_id == P || ctx->active_id == P) {
    // Camera commands are held back while the preview is active, so a key cannot start a glide in
    // the middle of a mouse drag. A locked camera gets no control input at all.
    if (ctx->active_id != P) camera_shortcuts(ctx, camera);
    if (!camera->locked) camera_control_input(ctx, camera, P);
  }
  // Runs even when the mouse is elsewhere, so a glide that has started also finishes. It comes
  // after the input, so a movement made in this frame can stop the glide before it takes another
  // step.
  camera_transition_update(ctx, *project, camera);

  // Computed before the crop handles run. A resolution they apply in this frame changes the image
  // rectangle on the next one, while the picture, frame and grips of this frame still match each
  // other.
  const Rect I = capture_preview_image_rect(*camera, W);
  viewport_rect = I;
  viewport_id = P;
  capture_viewport.rect = I;
  // Points at an object that lives as long as the program, so the pointer stays valid after this
  // function returns.
  frame_viewport = &capture_viewport;
  project->viewport_panel_size = {I.w, I.h};

  draw_preview_image(ctx, I);
  if (prefs.capture_show_crop_handles) crop_block(ctx, P, I, camera);
  camera_gizmo_widget(ctx, camera, W);
  qui::pop_clip_rect(ctx);
  // The image, grips and gizmo have drawn over the widget state since the preview was laid out.
  // Restoring both values lets later code that looks at the last widget find the whole preview
  // area.
  ctx->last_rect = W;
  ctx->last_id = P;
  qui::push_clip_rect(ctx, W, true, {O::No_Round_Corners});
  floating_windows(ctx, W);

  if (qui::consume_shortcut(ctx, "render-preview-default-zoom")) camera->display_scale_multiplier = 100;

  // The padding applies only while the panel begins; both sizes are popped right after, so the
  // controls inside use the normal ones. The type-specific rows follow the common ones and use the
  // type as the menu bar may have changed it in this frame.
  if (settings) {
    qui::push_size(ctx, qui::Size_Id::Content_Padding_X, Unit(10));
    qui::push_size(ctx, qui::Size_Id::Content_Padding_Y, Unit(10));
    const Rect right = qui::layout_next(ctx);
    const uint64_t panel_id = qui::get_id(ctx, "#render_settings");
    qui::begin_panel_raw(ctx, qui::get_panel_by_id(ctx, panel_id), panel_id, right, {O::No_Round_Corners});
    qui::pop_size(ctx);
    qui::pop_size(ctx);
    qui::draw_rect(ctx, {0, 0, 100000, 100000}, ctx->style.color(qui::Color_Id::Background3));
    qui::push_font(ctx, qui::Font_Id::Font, ctx->style.font(qui::Font_Id::Font_Small));
    const Unit widths[] = {Unit(90), Unit(0)};
    const Unit heights[] = {Unit(20)};
    qui::layout_row(ctx, widths, heights, true);
    for (std::string_view key : render_common_parameter_names()) capture_value_row(ctx, render, key);
    for (std::string_view key : nodes::capture_type_parameters(render->preview_capture_type))
      capture_value_row(ctx, render, key);
    qui::pop_font(ctx);
    qui::end_panel(ctx, {O::No_Round_Corners});
  }

  // One capture type a press, in the order pressed.
  static constexpr std::string_view CAPTURE_STEPS[] = {"previous-capture-type", "next-capture-type"};
  // Each pass takes one press, until a negative index says none is left: next, next, previous
  // moves on by one type. As this comes after the drawing, the new type is shown from the next
  // frame.
  for (int which; (which = qui::consume_first_shortcut(ctx, CAPTURE_STEPS)) >= 0;)
    render->preview_capture_type = capture_type_after(render->preview_capture_type, which == 0 ? -1 : 1);
  qui::pop_id(ctx);
}

}  // namespace flamelux2
