#pragma once
// The viewport's Debug tab: a slice through one of the simulator's volumes
// (rendered by the frame's render callback from `volume_viewer`, shown here
// one frame later), the texel read back under the mouse or locked by a click,
// and the floating controls that edit `volume_viewer`.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "flamelux2/viewport_render.h"
#include "qui/context.h"

namespace flamelux2 {

// The viewer's own state, beside the settings the render callback reads.
struct Volume_Viewer_Panel {
  int64_t texture_entry = 0;  // entry of the "Active Texture" list
  // The texel size of each texture's slice, recorded by the controls; 0 until
  // the controls were shown with that texture.
  std::array<int64_t, VOLUME_TEXTURE_COUNT> slice_width{};
  std::array<int64_t, VOLUME_TEXTURE_COUNT> slice_height{};
  bool read_voxel_locked = false;
  std::array<int32_t, 2> image_size{};  // the slice image as displayed this frame
  std::array<int64_t, 2> mouse_position{};
  std::array<double, 2> mouse_uv{};
};
extern Volume_Viewer_Panel volume_viewer_panel;

// The entries of the "Active Texture" list, by label.
std::span<const std::string_view> volume_viewer_texture_labels();
flamelux_simulator::Texture_Name volume_viewer_texture_of_entry(int64_t entry);

// Draws the viewer into rect (the viewport section's Debug tab).
void ui_debug_volume_viewer(qui::Context* ctx, qui::Rect rect);

// The image rectangle of a slice of (w, h) texels shown from a (tw, th)
// colour texture in `area`: scaled to fit or by `percent`, kept inside the
// area with its ratio, centred.
qui::Rect volume_viewer_image_rect(int64_t slice_w, int64_t slice_h, int32_t tw, int32_t th, bool scale_to_fit,
                                   double percent, qui::Rect area);
// The texel under (u, v) of a slice at `slice` across `direction` (0 X, 1 Y,
// 2 Z) of a volume of `size`, kept inside the volume.
std::array<int64_t, 3> volume_viewer_voxel_at(int32_t direction, std::array<double, 2> uv, double slice,
                                              std::array<uint32_t, 3> size);
// "2x 64M 0K 0B": the chain's texture count and the size of one texture.
std::string volume_viewer_memory_text(int64_t texture_count, int64_t data_size);
// The byte a channel value maps to over the range (NaN and an empty range
// give 0, infinities the nearer end) and its row text.
int32_t volume_viewer_readback_byte(float value, double scale, double min_range, double max_range);
std::string volume_viewer_readback_text(float value, double scale, double min_range, double max_range);

// The rows of the floating controls: a label column of 150 units and a
// control, on a background of the Widget colour.
void floating_value_row(qui::Context* ctx, std::string_view label, std::string_view value,
                        qui::Color_Id color = qui::Color_Id::Text);
void floating_slider_row(qui::Context* ctx, std::string_view label, double* value, double min, double max);
void floating_check_color_row(qui::Context* ctx, std::string_view label, bool* value, std::array<double, 3>* color);
// An index outside the list shows an empty button.
void floating_dropdown_row(qui::Context* ctx, std::string_view label, std::span<const std::string_view> items,
                           int64_t* index);

}  // namespace flamelux2
