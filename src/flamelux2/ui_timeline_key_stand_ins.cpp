/*
 * Draws and drags the tangent handles of a key and shows a short properties menu, logging each
 * call in one global record. A tangent is mapped to pixels, the handle there takes the mouse, and
 * while it is held the movement is written back to the key, so the line follows on the next call.
 * The menu changes keys only through "Reset Handle". Both functions log first, so a call that
 * draws nothing is still counted.
 */
#include "flamelux2/ui_timeline_key_stand_ins.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qui/icons.h"
#include "qui/renderer/draw_list.h"
#include "qui/widgets.h"

namespace qui_value_curve {

// Entries hold plain key pointers and don't keep the keys alive.
Key_Stand_In_Calls key_stand_in_calls;

namespace {
// A program that runs for hours records no more than the last few calls.
constexpr size_t KEPT_CALLS = 256;
template <typename T>
void record(std::vector<T>* calls, T call) {
  // Drops the oldest 128 of 256 at once, so the costly shift is rare.
  if (calls->size() >= KEPT_CALLS) calls->erase(calls->begin(), calls->begin() + KEPT_CALLS / 2);
  calls->push_back(std::move(call));
}
}  // namespace

void keyframe_marker(qui::Context* ctx, curve::Key* key, qui::Rect marker, int side, double x_scale, double y_scale) {
  record(&key_stand_in_calls.markers, {key, marker, side, x_scale, y_scale});
  const curve::Tangent& t = key->tangents[side != 0 ? 1 : 0];
  const double cx = marker.x + marker.w / 2.0, cy = marker.y + marker.h / 2.0;
  const double hx = cx + t.delta_time * x_scale, hy = cy - t.delta_value * y_scale;
  // Stops before the integer casts below, which are undefined for NaN.
  if (!std::isfinite(hx) || !std::isfinite(hy)) return;
  const int32_t s = std::max(4, marker.w / 2);
  const qui::Rect handle{int32_t(std::clamp(hx, -1e9, 1e9)) - s / 2, int32_t(std::clamp(hy, -1e9, 1e9)) - s / 2, s, s};
  // Address plus 1 or 2, so both handles differ from the marker's id, which uses the bare address.
  const uint64_t id = qui::get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(key)) + uint64_t(side) + 1);
  const qui::Widget_Result r = qui::update_widget_interaction(ctx, id, handle, {});
  (void)r;
  const bool hot = ctx->hover_id == id || ctx->active_id == id;
  const qui::Color colour = ctx->style.color(qui::Color_Id::Dynamic_Accent);
  qui_renderer::add_line_aa(&ctx->renderer, colour, {float(cx), float(cy)}, {float(hx), float(hy)}, 1);
  qui::draw_icon(ctx, handle, hot ? "circle" : "pin", colour);
  // Both scales are divisors here.
  if (ctx->active_id == id && x_scale > 0 && y_scale > 0) {
    curve::Tangent& moved = key->tangents[side != 0 ? 1 : 0];
    moved.delta_time += ctx->io.mouse_delta[0] / x_scale;
    moved.delta_value -= ctx->io.mouse_delta[1] / y_scale;
    // The out handle can't go before its key, nor the in handle past it.
    moved.delta_time = side != 0 ? std::max(0.0, moved.delta_time) : std::min(0.0, moved.delta_time);
    // A held handle ends automatic shaping, even before the mouse moves.
    if (key->handle_type == curve::Tangent_Handle_Type::Auto_Vectored) key->handle_type = curve::Tangent_Handle_Type::Free;
    if (key->handle_type == curve::Tangent_Handle_Type::Auto_Clamped) key->handle_type = curve::Tangent_Handle_Type::Aligned;
  }
}

void curve_key_properties_menu(qui::Context* ctx, curve::Key* key, std::span<curve::Key* const> selected,
                               double handle_length) {
  // Copies the selection, because the span is only borrowed.
  record(&key_stand_in_calls.menus, {key, {selected.begin(), selected.end()}, handle_length});
  const qui::Widget_Opts opts{qui::Widget_Opt::No_Round_Corners, qui::Widget_Opt::Hand_Cursor};
  qui::menu_item(ctx, "Interpolation Mode", {}, {}, opts);
  qui::menu_item(ctx, "Handle Type", {}, {}, opts);
  if (qui::menu_item(ctx, "Reset Handle", {}, {}, opts).has(qui::Widget_Result_Flag::Submit)) {
    for (curve::Key* k : selected) {
      k->handle_type = curve::Tangent_Handle_Type::Auto_Clamped;
      // Flat handles: a length of 3 gives time offsets of -3 and 3.
      k->tangents[0] = {curve::Tangent_Mode::Bezier, -handle_length, 0};
      k->tangents[1] = {curve::Tangent_Mode::Bezier, handle_length, 0};
    }
  }
}

}  // namespace qui_value_curve
