/*
 * Draws one slice of a simulator volume texture with a bar of view options above it and a floating
 * window of controls over it. Each frame first computes the image rectangle and the mouse's place
 * in it, then draws the slice, then runs the controls, and last hands the picked texel to the
 * probe. State lives in two globals: volume_viewer holds the view settings and the probe,
 * volume_viewer_panel the panel's own bookkeeping. The controls run after the image, so a new
 * texture or slice direction changes the image's size one frame later. The free functions for
 * rectangle, texel and text work from their arguments alone.
 */
#include "flamelux2/ui_debug_volume_viewer.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "flamelux2/overlay/fit_rect.h"
#include "flamelux2/renderer/types.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_viewport.h"
#include "qui/colorpicker/colorpicker.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/qprofiler/profiler.h"
#include "qui/renderer/renderer.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

namespace qp = quorvane_profiler;
namespace fsim = flamelux_simulator;
using fsim::Texture_Name;
using qui::Color_Id;
using qui::Context;
using qui::Font_Id;
using qui::Rect;
using qui::Size_Id;
using qui::Unit;
using O = qui::Widget_Opt;
using F = qui::Widget_Result_Flag;

// Must outlive the frame: the image rectangle is built from slice sizes that the controls stored
// here on an earlier pass.
Volume_Viewer_Panel volume_viewer_panel;

namespace {

// The dropdown's entry number indexes this list and TEXTURE_NAMES alike, so both must keep the
// same order. Entry 4, for example, reads "Lighting" and selects Texture_Name::Shadow.
constexpr std::string_view TEXTURE_LABELS[] = {
    "Velocity", "Advection",        "Divergence",    "Pressure",           "Lighting",           "Scattering / Emissive",
    "Animation SDF+Vel", "Animation Mask", "Visibility", "Upscaled Advection", "Upscaled Visibility",
};
constexpr Texture_Name TEXTURE_NAMES[] = {
    Texture_Name::Velocity,      Texture_Name::Advection,      Texture_Name::Divergence,
    Texture_Name::Pressure,      Texture_Name::Shadow,         Texture_Name::Mip0,
    Texture_Name::Animation_SDF_Velocity, Texture_Name::Animation_Mask, Texture_Name::Mip0_Adv,
    Texture_Name::Advection_Upscaled,     Texture_Name::Mip_Adv_Upscale,
};
// Catches a missing entry only. Two swapped entries still compile and would put a label on the
// wrong texture.
static_assert(std::size(TEXTURE_LABELS) == std::size(TEXTURE_NAMES));

constexpr std::string_view AXES[] = {"X", "Y", "Z"};
// The position in this list is the number stored in the swizzles, so reordering it changes what
// stored values mean.
constexpr std::string_view CHANNELS[] = {"R", "G", "B", "A"};
constexpr int32_t ROW_WIDTH = 400;
constexpr int32_t LABEL_WIDTH = 150;

// Keeps the index inside the per-texture arrays: a name past the end shares the last slot instead
// of reading beyond it.
size_t name_index(Texture_Name name) { return std::min(size_t(name), VOLUME_TEXTURE_COUNT - 1); }

// The handles sit in a variant with one container type per alternative, so the count comes from
// whichever is held.
int64_t chain_texture_count(const fsim::Texture_Swap_Chain& chain) {
  return std::visit(
      [](const auto& s) -> int64_t {
        // Has to be decided at compile time: std::monostate has no size(), so an ordinary branch
        // would not compile.
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::monostate>)
          return 0;
        else
          return int64_t(s.size());
      },
      chain.handle_storage_variant);
}

// The axis a slice direction cuts (any value past Y cuts across Z).
int axis_of(int32_t direction) { return direction == 0 ? 0 : direction == 1 ? 1 : 2; }

// ---------------------------------------------------------------- rows

// The shared frame of a row: its background, then label and control cells.
template <typename Control>
void floating_row(Context* ctx, std::string_view label, Control&& control) {
  const Unit widths[] = {Unit(ROW_WIDTH)};
  const Unit heights[] = {Unit(Size_Id::Height)};
  qui::layout_row(ctx, widths, heights, true);
  const Rect cell = qui::layout_next(ctx);
  qui::draw_rect(ctx, cell, ctx->style.color(Color_Id::Widget));
  const int32_t px = ctx->style.size(Size_Id::Content_Padding_X), py = ctx->style.size(Size_Id::Content_Padding_Y);
  // The nested layout confines the cells to the padded inside of the row. Each max with 0 keeps a
  // cell smaller than its padding from getting a negative size.
  qui::push_layout(ctx, {cell.x + px, cell.y + py, std::max(0, cell.w - 2 * px), std::max(0, cell.h - 2 * py)}, {0, 0});
  const Unit columns[] = {Unit(LABEL_WIDTH), Unit(0)};
  const Unit row[] = {Unit(std::max(0, cell.h - 2 * py))};
  qui::layout_row(ctx, columns, row, true);
  qui::draw_text_clipped(ctx, qui::layout_next(ctx), label, ctx->style.color(Color_Id::Text_Dim), Font_Id::Font, {});
  // Lets rows reuse inner names such as "##checkbox" without sharing an id. The control must leave
  // the id and layout stacks as it found them, because the two pops below undo this function's own
  // pushes.
  qui::push_id_raw(ctx, label);
  control();
  qui::pop_id(ctx);
  qui::pop_layout(ctx);
}

// ---------------------------------------------------------------- the controls

void swizzle_row(Context* ctx, std::string_view label, int32_t* channel) {
  // The dropdown edits a 64-bit index, so the channel goes through a local copy and is written
  // back afterwards.
  int64_t index = *channel;
  floating_dropdown_row(ctx, label, CHANNELS, &index);
  *channel = int32_t(index);
}

// The texture choice comes first because its index selects the scale, range, swizzle and slice
// size that the later rows show and edit.
void do_floating_widgets(Context* ctx, Volume_Viewer& v, Volume_Viewer_Panel& p, bool over_image) {
  // Takes the place of the real chain while there is no simulator, so the rows are still drawn. It
  // is static because the chain is held by reference.
  static const fsim::Texture_Swap_Chain no_chain{};
  floating_dropdown_row(ctx, "Active Texture", volume_viewer_texture_labels(), &p.texture_entry);
  v.volume_texture_name = volume_viewer_texture_of_entry(p.texture_entry);
  const size_t n = name_index(v.volume_texture_name);
  const fsim::Texture_Swap_Chain& chain = simulator_context != nullptr ? simulator_context->textures[n] : no_chain;
  const std::array<uint32_t, 3> size = chain.size;

  floating_value_row(ctx, "Sim Resolution", fmt::format("{} x {} x {}", size[0], size[1], size[2]));
  floating_value_row(ctx, "Texture Format", fsim::internal_format_string(chain.internal));
  floating_value_row(ctx, "Memory Size", volume_viewer_memory_text(chain_texture_count(chain), chain.data_size));
  // Relies on the numeric order of Texture_Format: apart from RI, the enum value less one is taken
  // as the channel count, so value 5 gives four rows. The loop stops at four, the length of
  // READBACK.
  const int channels = chain.format == fsim::Texture_Format::RI ? 1 : std::max(1, int(chain.format) - 1);
  static constexpr std::string_view READBACK[] = {"Readback R", "Readback G", "Readback B", "Readback A"};
  for (int c = 0; c < 4 && c < channels; c++)
    floating_value_row(ctx, READBACK[c],
                       volume_viewer_readback_text(v.probe_value[size_t(c)], v.scale[n], v.min_range[n], v.max_range[n]));

  // Any stored direction is first reduced to 0, 1 or 2, so the dropdown always has a valid entry
  // to show and the tables below are indexed in range.
  int64_t direction = axis_of(v.slice_direction);
  floating_dropdown_row(ctx, "Slice Direction", AXES, &direction);
  v.slice_direction = int32_t(std::clamp<int64_t>(direction, 0, 2));
  const int axis = axis_of(v.slice_direction);
  // For each cut axis, the volume axes that run along the image's width and height. A 64 x 128 x
  // 32 volume cut across Y gives an image 64 wide and 32 high. volume_viewer_voxel_at assigns its
  // axes the same way, and the two must agree.
  static constexpr std::array<std::array<int, 2>, 3> SLICE_AXES = {{{1, 2}, {0, 2}, {0, 1}}};
  p.slice_width[n] = size[size_t(SLICE_AXES[size_t(axis)][0])];
  p.slice_height[n] = size[size_t(SLICE_AXES[size_t(axis)][1])];

  // A reference, so picking a texel below writes straight into the viewer's state.
  std::array<int64_t, 3>& voxel = v.sliced_layer;
  // While locked, the slice is derived from the texel, not the other way round. The added half
  // aims at the middle of the layer: layer 3 of 8 gives 0.4375, which times 8 is 3.5 and truncates
  // back to 3.
  if (p.read_voxel_locked) {
    // The slider shows the locked texel's layer and ignores the mouse.
    if (size[size_t(axis)] > 0) v.slice = (double(voxel[size_t(axis)]) + 0.5) / double(size[size_t(axis)]);
    double shown = v.slice;
    floating_slider_row(ctx, "Slice Position", &shown, 0, 1);
  } else {
    // Runs before the texel is picked, so the texel lies in the layer just chosen.
    floating_slider_row(ctx, "Slice Position", &v.slice, 0, 1);
    // The texel follows the mouse while it is over the image.
    if (over_image) voxel = volume_viewer_voxel_at(v.slice_direction, p.mouse_uv, v.slice, size);
  }
  floating_value_row(ctx, "Read Voxel", fmt::format("{} x {} x {}", voxel[0], voxel[1], voxel[2]),
                     p.read_voxel_locked ? Color_Id::Accent : Color_Id::Text);
  const double layer = double(size[size_t(axis)]) * v.slice;
  // Converting NaN or infinity to an integer is undefined, so such a layer counts as 0. With 8
  // layers and a slice of 0.4375 the row reads "3 + 0.500000".
  const double whole = std::isfinite(layer) ? std::trunc(layer) : 0;
  floating_value_row(ctx, "Sliced Layer", fmt::sprintf("%d + %f", int64_t(whole), layer - whole));

  floating_row(ctx, "Color Range", [&] {
    const Rect cell = qui::layout_next(ctx);
    const int32_t gap = ctx->style.size(Size_Id::Spacing_X);
    const int32_t half = std::max(0, (cell.w - gap) / 2);
    // The right half is queued first and the left half last, before the two sliders that take
    // them; the checkbox and colour row uses the same order.
    qui::layout_queue_rect(ctx, {cell.x + half + gap, cell.y, half, cell.h});
    qui::layout_queue_rect(ctx, {cell.x, cell.y, half, cell.h});
    qui::slider(ctx, "Color Range", &v.min_range[n], "", -1, 1, 1, "%v", {O::No_Round_Corners});
    // Both sliders carry the same label, so the second needs a further id level to stay a separate
    // widget.
    qui::push_id_value(ctx, qui::get_id_of_value(ctx, 1));
    qui::slider(ctx, "Color Range", &v.max_range[n], "", -1, 1, 1, "%v", {O::No_Round_Corners});
    qui::pop_id(ctx);
  });
  // The slider moves the power of ten, which gives small and large scales equal room: 0.01 shows
  // as -2. A scale of 0 or less has no logarithm and shows as 0.
  double exponent = v.scale[n] > 0 ? std::log10(v.scale[n]) : 0;
  const double before = exponent;
  floating_slider_row(ctx, "Color Scale", &exponent, -5, 5);
  // Written only on a real change; otherwise the trip through log10 and pow would round the stored
  // scale again every frame, and a scale of 0 or less would turn into 1 untouched.
  if (exponent != before) v.scale[n] = std::pow(10.0, exponent);
  swizzle_row(ctx, "Color Swizzle R", &v.swizzles[n][0]);
  swizzle_row(ctx, "Color Swizzle G", &v.swizzles[n][1]);
  swizzle_row(ctx, "Color Swizzle B", &v.swizzles[n][2]);
  floating_check_color_row(ctx, "Show Clipped", &v.show_clipped, &v.clipped_color);
  floating_check_color_row(ctx, "Show NaN", &v.show_nan, &v.nan_color);
  floating_check_color_row(ctx, "Show Inf", &v.show_inf, &v.inf_color);
  floating_row(ctx, "Log Colors", [&] { qui::checkbox(ctx, "##checkbox", &v.log_colors, {O::Hand_Cursor}); });
}

void top_bar(Context* ctx, Volume_Viewer& v) {
  const Unit widths[] = {Unit(60), Unit(90), Unit(160)};
  const Unit heights[] = {Unit(Size_Id::Height)};
  qui::layout_row(ctx, widths, heights, true);
  // The name "#View" ties the button to the popup opened below; both must use the same one.
  qui::compact_dropdown_button(ctx, "View", "#View", "viewport_view_menu");
  if (qui::begin_attached_popup(ctx, "#View")) {
    const Unit width[] = {Unit(140)};
    qui::layout_row(ctx, width, {}, true);
    constexpr qui::Widget_Opts opts{O::No_Round_Corners, O::Hand_Cursor};
    if (qui::menu_item(ctx, "Boundary", {}, v.boundary ? "check_button" : "blank", opts).has(F::Submit))
      v.boundary = !v.boundary;
    if (qui::menu_item(ctx, "Floating", {}, v.floating ? "check_button" : "blank", opts).has(F::Submit))
      v.floating = !v.floating;
    qui::end_popup(ctx, true);
  }
  // In fit mode the percentage has no effect, so the stepper is left out. Its cell is still
  // consumed, which keeps the checkbox in the third column.
  if (!v.scale_to_fit)
    qui::scaling_factor_stepper(ctx, "##display_scale_multiplier", &v.display_scale, 0.001, 500);
  else
    qui::layout_next(ctx);
  qui::checkbox(ctx, "Scale to Fit", &v.scale_to_fit);
}

// Draws two arms per corner, all inside the rectangle. The arm length is a quarter of the shorter
// side: 200 x 100 gives arms of 25.
void corner_brackets(Context* ctx, Rect r) {
  const qui::Color white{255, 255, 255, 255};
  const int32_t t = std::max(1, qui::resolve_unit(ctx, 1));
  const int32_t len = std::min(r.w / 4, r.h / 4);
  const int32_t right = r.x + r.w - t, bottom = r.y + r.h - t;
  for (const Rect& arm : {Rect{r.x, r.y, len, t}, Rect{r.x, r.y, t, len}, Rect{r.x + r.w - len, r.y, len, t},
                          Rect{right, r.y, t, len}, Rect{r.x, bottom, len, t}, Rect{r.x, r.y + r.h - len, t, len},
                          Rect{r.x + r.w - len, bottom, len, t}, Rect{right, r.y + r.h - len, t, len}})
    qui::draw_rect(ctx, arm, white);
}

}  // namespace

std::span<const std::string_view> volume_viewer_texture_labels() { return TEXTURE_LABELS; }

// An entry outside the list falls back to Velocity, so a stale or negative index cannot read past
// the table.
Texture_Name volume_viewer_texture_of_entry(int64_t entry) {
  if (entry < 0 || size_t(entry) >= std::size(TEXTURE_NAMES)) return Texture_Name::Velocity;
  return TEXTURE_NAMES[size_t(entry)];
}

// ---------------------------------------------------------------- figures

Rect volume_viewer_image_rect(int64_t slice_w, int64_t slice_h, int32_t tw, int32_t th, bool scale_to_fit,
                              double percent, Rect area) {
  // In 64 bits: the fit factor of a million overflows 32.
  int64_t w = std::max<int64_t>(0, std::min<int64_t>(slice_w, tw));
  int64_t h = std::max<int64_t>(0, std::min<int64_t>(slice_h, th));
  // Fit mode blows the slice up far beyond the area and leaves it to the limits below to shrink it
  // in proportion: a 200 x 100 slice in a 400 x 300 area ends as 400 x 200.
  if (scale_to_fit) {
    w *= 1000000, h *= 1000000;
  } else {
    // 200 percent becomes a factor of 2. The upper bound keeps the products within 64 bits, and a
    // percentage that is not finite counts as 100.
    const double f = std::isfinite(percent) ? std::clamp(percent, 0.0, 1e6) * 0.01 : 1.0;
    w = int64_t(double(w) * f), h = int64_t(double(h) * f);
  }
  const int64_t aw = std::max(0, area.w), ah = std::max(0, area.h);
  // The other side is computed before this one is overwritten, since it needs the old ratio. Width
  // is limited first, then height: 800 x 600 in 400 x 200 becomes 400 x 300, then 266 x 200. The
  // second step only shrinks, so the width limit still holds.
  if (w > aw) h = w > 0 ? int64_t(double(aw) * double(h) / double(w)) : 0, w = aw;
  if (h > ah) w = h > 0 ? int64_t(double(ah) * double(w) / double(h)) : 0, h = ah;
  return {area.x + int32_t((aw - w) / 2), area.y + int32_t((ah - h) / 2), int32_t(w), int32_t(h)};
}

// Turns an image position and a slice into a texel. For a 64 x 128 x 32 volume cut across Y, uv
// (0.25, 0.25) and slice 0.5 give 16, 64, 24.
std::array<int64_t, 3> volume_viewer_voxel_at(int32_t direction, std::array<double, 2> uv, double slice,
                                              std::array<uint32_t, 3> size) {
  // Truncates to the texel that contains t. A t that is not finite and an axis of size 0 both give
  // 0.
  auto at = [](uint32_t n, double t) {
    const double x = std::isfinite(t) ? double(n) * std::clamp(t, 0.0, 1.0) : 0.0;
    // At t = 1 the product is one past the last texel.
    return std::clamp<int64_t>(int64_t(x), 0, std::max<int64_t>(int64_t(n) - 1, 0));
  };
  // The mouse position counts from the top while the image is drawn flipped, so the vertical
  // coordinate is turned round here.
  const double u = uv[0], v = 1.0 - uv[1];
  switch (axis_of(direction)) {
    case 0: return {at(size[0], slice), at(size[1], uv[0]), at(size[2], v)};
    case 1: return {at(size[0], u), at(size[1], slice), at(size[2], v)};
    default: return {at(size[0], u), at(size[1], v), at(size[2], slice)};
  }
}

// The byte size is shared out evenly over the textures: 2 textures with 3 MiB in total read "2x 1M
// 512K 0B". The early return also keeps the division from meeting a count of 0.
std::string volume_viewer_memory_text(int64_t texture_count, int64_t data_size) {
  if (texture_count <= 0) return "0x 0B";
  const int64_t bytes = std::max<int64_t>(0, data_size / texture_count);
  const int64_t g = bytes / (1024LL * 1024 * 1024), m = (bytes / (1024 * 1024)) % 1024, k = (bytes / 1024) % 1024,
                b = bytes % 1024;
  if (g >= 1) return fmt::format("{}x {}G {}M {}K {}B", texture_count, g, m, k, b);
  if (m >= 1) return fmt::format("{}x {}M {}K {}B", texture_count, m, k, b);
  if (k >= 1) return fmt::format("{}x {}K {}B", texture_count, k, b);
  return fmt::format("{}x {}B", texture_count, b);
}

// Undoes the scale, then maps the range onto 0 to 255: with scale 1 and range 0 to 1, a value of
// 0.5 gives 127.5 and so 127.
int32_t volume_viewer_readback_byte(float value, double scale, double min_range, double max_range) {
  // The viewer exists to show NaN and infinite texels: they, and a range
  // without width, map to fixed bytes instead of a meaningless conversion.
  if (std::isnan(value) || max_range == min_range) return 0;
  if (std::isinf(value)) return value > 0 ? 255 : 0;
  const double x = (double(value) / scale - min_range) * 255.0 / (max_range - min_range);
  // A value and a scale that are both 0 divide to NaN, which would pass both comparisons below and
  // reach the integer conversion.
  if (std::isnan(x)) return 0;
  // The limits are tested on the double, because converting one that does not fit an int32_t is
  // undefined.
  if (x >= 256) return 255;
  if (x < 0) return 0;
  return int32_t(x);
}

std::string volume_viewer_readback_text(float value, double scale, double min_range, double max_range) {
  const int32_t b = volume_viewer_readback_byte(value, scale, min_range, max_range);
  return fmt::sprintf("%+.6f -> %03d = 0x%2X", double(value), b, b);
}

// ---------------------------------------------------------------- rows

void floating_value_row(Context* ctx, std::string_view label, std::string_view value, Color_Id color) {
  // floating_row calls the lambda before it returns, so capturing the arguments by reference is
  // fine here and in the other rows.
  floating_row(ctx, label, [&] {
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), value, ctx->style.color(color), Font_Id::Font,
                           {O::Text_Align_Right});
  });
}

void floating_slider_row(Context* ctx, std::string_view label, double* value, double min, double max) {
  floating_row(ctx, label, [&] { qui::slider(ctx, label, value, "", min, max, 1, "%v", {O::No_Round_Corners}); });
}

void floating_check_color_row(Context* ctx, std::string_view label, bool* value, std::array<double, 3>* color) {
  floating_row(ctx, label, [&] {
    const Rect cell = qui::layout_next(ctx);
    // The box may not be taller than the row; the colour button gets the width that remains after
    // the box and the gap.
    const int32_t box = std::min(cell.h, ctx->style.size(Size_Id::Checkbox_Size) + qui::resolve_unit(ctx, 4));
    qui::layout_queue_rect(ctx, {cell.x + box + ctx->style.size(Size_Id::Spacing_X), cell.y,
                                 std::max(0, cell.w - box - ctx->style.size(Size_Id::Spacing_X)), cell.h});
    qui::layout_queue_rect(ctx, {cell.x, cell.y, box, cell.h});
    qui::checkbox(ctx, "##checkboxpicker", value, {O::Hand_Cursor});
    qui::push_id_value(ctx, qui::get_id_of_value(ctx, 1));
    qui_colorpicker::color_picker_button(ctx, label, color, nullptr);
    qui::pop_id(ctx);
  });
}

void floating_dropdown_row(Context* ctx, std::string_view label, std::span<const std::string_view> items,
                           int64_t* index) {
  floating_row(ctx, label, [&] {
    // An index outside the list shows an empty button and marks no item, and it stays as it is
    // until the user picks one.
    const bool valid = *index >= 0 && size_t(*index) < items.size();
    // The row's label is already on the id stack.
    const std::string_view shown = valid ? items[size_t(*index)] : std::string_view{};
    // The label also names the popup, so toggling and opening must both happen inside this row's
    // id scope to mean the same popup.
    if (qui::dropdown_button(ctx, shown, {}, true, {O::No_Round_Corners, O::Hand_Cursor}).has(F::Submit))
      qui::toggle_popup(ctx, label);
    if (qui::begin_popup(ctx, label)) {
      const Unit width[] = {Unit(160)};
      qui::layout_row(ctx, width, {}, true);
      for (size_t i = 0; i < items.size(); i++) {
        const bool current = int64_t(i) == *index;
        if (current) qui::push_color(ctx, Color_Id::Widget, ctx->style.color(Color_Id::Selected));
        const bool chosen = qui::menu_item(ctx, items[i], {}, "blank", {O::No_Round_Corners, O::Hand_Cursor})
                                .has(F::Submit);
        if (current) qui::pop_color(ctx);
        if (chosen) *index = int64_t(i);
      }
      qui::end_popup(ctx, true);
    }
  });
}

// ---------------------------------------------------------------- the viewer

void ui_debug_volume_viewer(Context* ctx, Rect rect) {
  qp::begin_block("UI: Debug Volume Viewer");
  // When the overlay reports true it replaces the viewer for this frame: the settings and the
  // probe stay untouched, and the profiler block must be closed before leaving.
  if (ui_graph_errors_overlay(ctx)) {
    qp::end_block("UI: Debug Volume Viewer");
    return;
  }
  Volume_Viewer& v = volume_viewer;
  Volume_Viewer_Panel& p = volume_viewer_panel;
  qui::push_layout(ctx, rect, {0, 0});
  top_bar(ctx, v);

  qui::push_id_raw(ctx, "#debug_volume_viewer");
  const Unit fill[] = {Unit(0)};
  // The height left under the top bar, so it can only be read once the bar has laid out its row: a
  // 600 high panel with the next row at 34 leaves 566.
  const Unit rest[] = {Unit(std::max(0, rect.y + rect.h - (rect.y + qui::current_layout(ctx).next_row)))};
  qui::layout_row(ctx, fill, rest, true);
  const qui::Next_Widget area = qui::next_widget(ctx, "debug_volume_viewer", {});
  // A click anywhere in the area toggles the lock, not just one on the image. It is handled before
  // the controls run, so locking keeps the texel of the frame before.
  if (area.result.has(F::Left_Released)) p.read_voxel_locked = !p.read_voxel_locked;

  const renderer::Viewport_Renderer* vr = viewport_renderer;
  // Without a renderer the target counts as 0 x 0, which makes the image empty and skips the
  // drawing below.
  const int32_t tw = vr != nullptr ? int32_t(vr->overlay_color.width) : 0;
  const int32_t th = vr != nullptr ? int32_t(vr->overlay_color.height) : 0;
  const size_t n = name_index(v.volume_texture_name);
  const Rect image =
      volume_viewer_image_rect(p.slice_width[n], p.slice_height[n], tw, th, v.scale_to_fit, v.display_scale, area.rect);
  p.image_size = {image.w, image.h};
  v.volume_viewer_size = p.image_size;
  const qui::Vec2i mouse = ctx->io.mouse_pos;
  p.mouse_position = {mouse[0], mouse[1]};
  // Measures to the middle of the pixel: offset 0 of 100 gives 0.005 and offset 99 gives 0.995.
  // Positions outside are clamped to the edge, and an empty image gives 0.
  auto uv_of = [](int32_t offset, int32_t extent) {
    return extent > 0 ? std::clamp((double(offset) + 0.5) / double(extent), 0.0, 1.0) : 0.0;
  };
  p.mouse_uv = {uv_of(mouse[0] - image.x, image.w), uv_of(mouse[1] - image.y, image.h)};

  // The size checks also protect the divisions by tw and th below.
  if (vr != nullptr && vr->overlay_color.handle != 0 && tw > 0 && th > 0) {
    // The part of the colour texture the render callback fills, flipped.
    const std::array<int32_t, 4> box = volume_viewer_letterbox(p.image_size, {tw, th});
    qui_renderer::Renderer* r = &ctx->renderer;
    const qui_renderer::Texture_Id id = r->backend->texture_link(r->ctx, uintptr_t(vr->overlay_color.handle)).id;
    // The first corner takes the lower edge of the box and the second the upper, which does the
    // flip. A box at 0, 50 of 400 x 200 in a 400 x 300 target samples from (0, 0.833) to (1,
    // 0.167).
    qui::draw_texture(ctx, image, id, {255, 255, 255, 255},
                      {std::min(1.0, double(box[0]) / tw), std::min(1.0, double(box[1] + box[3]) / th)},
                      {std::min(1.0, double(box[0] + box[2]) / tw), std::min(1.0, double(box[1]) / th)});
  }
  if (v.boundary) corner_brackets(ctx, image);

  // Slice size, texel and texture choice are updated only inside this branch; with the controls
  // hidden they keep their last values.
  if (v.floating) {
    // Tested in pixels because mouse_uv is clamped and cannot tell a mouse outside the image from
    // one on its edge.
    const bool over_image = mouse[0] >= image.x && mouse[0] < image.x + image.w && mouse[1] >= image.y &&
                            mouse[1] < image.y + image.h;

    qui::push_clip_rect(ctx, area.rect, true, {});
    const int32_t margin = qui::resolve_unit(ctx, 8);
    // Two equal columns with three margins: an area 824 wide with margins of 8 gives 400 each. The
    // controls take the right one.
    const int32_t column = std::max(0, (area.rect.w - 3 * margin) / 2);
    qui::get_window(ctx, "##floating-left", {});
    qui::Window* right = qui::get_window(ctx, "##floating-right", {});
    const Rect place{area.rect.x + 2 * margin + column, area.rect.y + margin, column, std::max(0, area.rect.h - 2 * margin)};
    // The position is set again each frame, so the window follows the panel when it moves or is
    // resized.
    if (right != nullptr) right->rect.x = place.x, right->rect.y = place.y;
    if (qui::begin_window(ctx, "##floating-right", place,
                          {O::No_Title, O::Size_To_Content, O::No_Content_Padding, O::Clip_To_Parent, O::No_Close})) {
      // These overrides apply to the window's content only and are popped in reverse before it
      // ends.
      qui::push_size(ctx, Size_Id::Spacing_Y, 4);
      qui::push_size(ctx, Size_Id::Spacing_X, 4);
      qui::push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Small_Bold));
      do_floating_widgets(ctx, v, p, over_image);
      qui::pop_font(ctx);
      qui::pop_size(ctx);
      qui::pop_size(ctx);
      qui::end_window(ctx);
    }
    qui::pop_clip_rect(ctx);
  }
  // What the render callback reads back: the chosen texel, kept inside the
  // volume (the start value -1 reads nothing).
  v.probe_pixel = {int32_t(v.sliced_layer[0]), int32_t(v.sliced_layer[1])};
  // Set after the controls, so the probe gets the texel picked in this same frame.
  v.probe_layer = int32_t(v.sliced_layer[2]);
  qui::pop_id(ctx);
  qui::pop_layout(ctx);
  qp::end_block("UI: Debug Volume Viewer");
}

}  // namespace flamelux2
