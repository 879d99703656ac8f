#pragma once
// The Render tab and the pieces of the Render and Export tabs shared with the
// viewport: the preview of the current Render node's capture type through
// its camera, with the menu bar (View, render-settings toggle, fit, zoom,
// Render-node and capture-type selectors), the crop frame whose handles
// resize the camera's output, the floating crop toggle and statistics, the
// render settings rows; and the empty-state box. Main thread, inside the
// frame's UI pass.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "qui/context.h"

namespace nodes {
struct Node_Render;
struct Node_Camera;
}  // namespace nodes

namespace flamelux2 {

// The empty-state box (490 x 130, scaled) centred in the current layout's
// body: the illustration `icon` in its left column, and its text column left
// queued as the caller's next layout cell.
void empty_view_panel(qui::Context* ctx, std::string_view icon);

// The Render tab in the current layout cell, its menu bar in `header` (the
// section's tab row right of the tabs). Publishes the image rectangle as the
// frame's viewport, so the simulator renders at the size shown.
void ui_capture_preview(qui::Context* ctx, qui::Rect header);

// One row of the render settings: the parameter's label, then its widget
// by kind (drop-down, "Enabled" box, slider; "???" for any other kind), in
// the two cells of the current layout row.
void capture_value_row(qui::Context* ctx, nodes::Node_Render* node, std::string_view key);

// One crop handle at `pos` moving the frame's edges along `dir` (each -1, 0
// or 1; y positive for the top edge) over an image of `size`: draws it,
// follows its drag and turns the frame's offsets (kept under `crop_id`) into
// a change of the camera's display resolution and of its field of view or
// orthographic width. With the camera's `scale_to_fit` off a change applies
// at once, else when the drag ends.
void capture_camera_gizmo(qui::Context* ctx, uint64_t crop_id, std::string_view label, std::array<int32_t, 2> pos,
                          std::array<int32_t, 2> dir, nodes::Node_Camera* camera, std::array<int32_t, 2> size);

// The crop frame's offsets in screen pixels: x widens the frame on both
// sides, y lowers its top and raises its bottom. Zero while no change waits.
struct Crop_Offsets {
  int32_t x = 0, y = 0;
};
Crop_Offsets* crop_offsets(qui::Context* ctx, uint64_t crop_id);

// The Render-node parameters shown first in the render settings, in order.
std::span<const std::string_view> render_common_parameter_names();

// Where the preview image of `camera` goes in the widget rectangle `area`:
// its display resolution at its zoom, or fitted to the area, centred.
qui::Rect capture_preview_image_rect(const nodes::Node_Camera& camera, qui::Rect area);

// The texture the preview shows (the viewport texture) and the part of it
// the simulator rendered into.
struct Capture_Preview_Image {
  uint32_t texture = 0;  // OpenGL name; 0: nothing to show
  uint32_t width = 0, height = 0;
  std::array<int64_t, 2> output_size{};
};
// The program's viewport texture while it holds the Render tab's own render
// (nothing otherwise); replaceable by tests.
extern Capture_Preview_Image (*capture_preview_image)();

}  // namespace flamelux2
