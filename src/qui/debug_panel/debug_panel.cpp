/*
 * Draws the parts of a panel and keeps which sections are open between runs. `begin` fetches the
 * retained state, fills it from the file when it was just made and rewinds the header counter;
 * each header then takes the next flag, and `finalize_state` writes the flags back. Flags belong
 * to positions, not labels, so headers must be drawn in the same order every frame.
 */
#include "qui/debug_panel/debug_panel.h"

#include <algorithm>
#include <cstring>

#include "qio/filesystem.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_debug_panel {

using namespace qui;

namespace {

void full_width_rows(Context* ctx, int32_t height) {
  const Unit widths[] = {Unit(0)};
  const Unit heights[] = {Unit(height)};
  layout_row(ctx, widths, heights, true);
}

// Leaves the row's second cell untaken: the caller's next layout_next gets it for the value. The
// dim colour ends with the label.
void label_column(Context* ctx, int32_t width, std::string_view label) {
  const Unit widths[] = {Unit(width), Unit(0)};
  layout_row(ctx, widths, {}, true);
  push_color(ctx, Color_Id::Text, ctx->style.color(Color_Id::Text_Dim));
  label_with_divider(ctx, label);
  pop_color(ctx);
}

void finalize_state(Context* ctx, void* udata) {
  auto* state = static_cast<Debug_Panel_State*>(udata);
  // A failed write at shutdown only loses which sections were open.
  qio::write_entire_file(ctx->qio_ctx, state->path.data(), state->expanded.data(), state->expanded.size());
}

}  // namespace

Debug_Panel_State* begin(Context* ctx) {
  // The panel takes what is left of the window's layout.
  layout_cut(ctx, Cut_Side::Whole, 0, 0);
  const Rect rect = layout_next(ctx, true);
  const uint64_t id = get_id(ctx, "#debug");
  begin_panel_raw(ctx, get_panel_by_id(ctx, id), id, rect, {Widget_Opt::No_Round_Corners});
  // These three overrides stay in force until `end` pops them, so a skipped `end` would leak them
  // into later drawing.
  push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Small));
  push_font(ctx, Font_Id::Font_Bold, ctx->style.font(Font_Id::Font_Small_Bold));
  push_size(ctx, Size_Id::Spacing_Y, 6);
  const auto [state, found] = get_state_object_by_id<Debug_Panel_State>(ctx, get_id(ctx, "#debug_obj"), finalize_state);
  if (!found) {
    // Copies 15 characters without a terminator; the zeroed rest of the array supplies it.
    std::copy(STATE_FILE.begin(), STATE_FILE.end(), state->path.begin());
    // Without a readable file the flags stay zero and every section starts closed. A short file
    // sets only the first flags.
    if (const auto bytes = qio::read_entire_file(ctx->qio_ctx, STATE_FILE))
      std::memcpy(state->expanded.data(), bytes->data(), std::min(bytes->size(), state->expanded.size()));
  }
  state->header_index = 0;
  return state;
}

void end(Context* ctx) {
  pop_size(ctx);
  pop_font(ctx);
  pop_font(ctx);
  end_panel(ctx, {Widget_Opt::No_Round_Corners});
}

bool debug_panel_header(Context* ctx, Debug_Panel_State* state, std::string_view label) {
  full_width_rows(ctx, 30);
  const Rect r = layout_next(ctx, true);
  const int64_t index = state->header_index++;
  // The index keeps growing past the limit, so this guards each access to `expanded`.
  const bool counted = index < MAX_HEADERS;
  const uint64_t id = get_id(ctx, label);
  // Only the hit area is widened: a row at x 100 with width 300 reacts from -9900 to 10400.
  const Rect wide{r.x - 10000, r.y, r.w + 20000, r.h};
  const Widget_Result result =
      counted ? update_widget_interaction(ctx, id, wide, {Widget_Opt::Hand_Cursor}) : Widget_Result{};
  // Toggled before `open` is read, so the icon and the result change in the frame of the click.
  if (counted && result.has(Widget_Result_Flag::Left_Released)) state->expanded[size_t(index)] ^= 1;
  const bool open = counted && state->expanded[size_t(index)] != 0;

  draw_rect(ctx, r, ctx->style.color(Color_Id::Background3));
  const bool lit = ctx->hover_id == id || ctx->active_id == id;
  const Color color = ctx->style.color(lit ? Color_Id::Text : Color_Id::Text_Dim);
  const int32_t m = resolve_unit(ctx, 2);
  draw_icon_text(ctx, id, {r.x, r.y + m, r.w, r.h - 2 * m}, label, open ? "minimize_cell" : "expand_cell", color,
                 Font_Id::Font_Bold, {});
  full_width_rows(ctx, 14);
  return open;
}

void debug_panel_separator(Context* ctx) {
  const Rect r = layout_next(ctx, true);
  const int32_t d = ctx->style.size(Size_Id::Divider);
  draw_rect(ctx, {r.x, r.y + (r.h - d) / 2, r.w, d}, ctx->style.color(Color_Id::Dimmer));
  full_width_rows(ctx, 14);
}

void debug_panel_value_text(Context* ctx, std::string_view label, std::string_view value) {
  label_column(ctx, 180, label);
  draw_text_clipped(ctx, layout_next(ctx, true), value, ctx->style.color(Color_Id::Text), Font_Id::Font, {});
}

void debug_panel_checkbox_row(Context* ctx, std::string_view label, bool* value) {
  label_column(ctx, 120, label);
  const Rect r = layout_next(ctx, true);
  const uint64_t id = get_id(ctx, label);
  // Only the cell beside the label reacts, and the flip comes first so the icon shows the new
  // value.
  if (update_widget_interaction(ctx, id, r, {Widget_Opt::Hand_Cursor}).has(Widget_Result_Flag::Left_Released))
    *value = !*value;
  draw_widget_icon(ctx, id, {r.x + resolve_unit(ctx, 1), r.y, ctx->style.size(Size_Id::Checkbox_Size), r.h},
                   *value ? "checkbox_true" : "checkbox_false", {});
}

std::string human_size_bytes(uint64_t count) {
  static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double x = double(count);
  size_t unit = 0;
  // Past "TiB" there is no unit to name: larger counts stay in TiB.
  while (x >= 1024 && unit + 1 < std::size(units)) {
    x /= 1024;
    unit++;
  }
  // Every decimal of x (a count over a power of two is exact in few digits),
  // then cut after the second.
  std::string number = fmt::format("{:.60f}", x);
  // Keeps the point and two digits: 1048575 bytes give "1023.99 KiB", where rounding would print
  // "1024.00 KiB".
  number.resize(number.find('.') + 3);
  return fmt::format("{} {}", number, units[unit]);
}

}  // namespace qui_debug_panel
