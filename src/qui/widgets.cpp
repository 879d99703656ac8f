// Buttons, toggles and drop-downs.
#include "qui/widgets.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qui/common.h"
#include "qui/layout.h"
#include "qui/window.h"

namespace qui {

using F = Widget_Result_Flag;

// The result is a view into `label`, so it lives only as long as the caller's text. "Save##2"
// gives "Save", "##2" gives an empty view, and a label without "##" comes back whole.
std::string_view shown_text(std::string_view label) {
  const size_t hide = label.find("##");
  return hide == std::string_view::npos ? label : label.substr(0, hide);
}

// The whole label, "##" part included, goes to `next_widget` for the id and only the shown part is
// drawn, so two buttons can show the same text under different ids.
Widget_Result button(Context* ctx, std::string_view label, std::string_view icon, Widget_Opts opts) {
  auto [id, cell, flags] = next_widget(ctx, label, opts);
  if (flags.has(F::Left_Released)) flags.add(F::Submit);
  draw_widget_background(ctx, cell, ctx->style.color(Color_Id::Widget), opts);
  draw_icon_text(ctx, id, cell, shown_text(label), icon, ctx->style.color(Color_Id::Text), Font_Id::Font, opts);
  draw_widget_frame(ctx, id, cell, opts);
  return flags;
}

Widget_Result pulsing_button(Context* ctx, std::string_view label) {
  const Widget_Result flags = button(ctx, label, {}, {Widget_Opt::Hand_Cursor, Widget_Opt::Text_Align_Center});
  // The sine runs from -1 to 1, so p swings between 0.1 and 0.6. For an `Attention` alpha of 255
  // the fill's alpha moves between about 5 and 30, and the outline's between about 25 and 153.
  const double p = (std::sin(10 * ctx->current_time) + 1) / 2 * 0.5 + 0.1;
  const Rect cell = ctx->last_rect;
  Color fill = ctx->style.color(Color_Id::Attention), outline = fill;
  fill.a = uint8_t(double(fill.a) * 0.2 * p);
  outline.a = uint8_t(double(outline.a) * p);
  draw_widget_background(ctx, cell, fill, {});
  draw_rounded_rect(ctx, cell, outline, {});
  return flags;
}

Widget_Result toggle_button(Context* ctx, std::string_view label, bool* value, std::string_view icon_off,
                            std::string_view icon_on, Widget_Opts opts) {
  auto [id, cell, flags] = next_widget(ctx, label, opts);
  if (flags.has(F::Left_Released)) {
    *value = !*value;
    flags.add(F::Submit);
    flags.add(F::Change);
  }
  // Pushed after the flip, so the new state's colour shows in the frame of the click. The override
  // holds for all that reads `Widget` up to the matching pop.
  push_color(ctx, Color_Id::Widget, ctx->style.color(*value ? Color_Id::Widget_Selected : Color_Id::Widget));
  draw_widget_background(ctx, cell, ctx->style.color(Color_Id::Widget), opts);
  draw_widget_icon(ctx, id, cell, *value ? icon_on : icon_off, opts);
  draw_widget_frame(ctx, id, cell, opts);
  pop_color(ctx);
  return flags;
}

Widget_Result checkbox(Context* ctx, std::string_view label, bool* value, Widget_Opts opts) {
  auto [id, cell, flags] = next_widget(ctx, label, opts);
  if (flags.has(F::Left_Released)) {
    *value = !*value;
    flags.add(F::Submit);
    flags.add(F::Change);
  }
  // Box and text are drawn apart, but the interaction ran on the whole cell, so a click on the
  // text flips the value too.
  const int32_t box = ctx->style.size(Size_Id::Checkbox_Size);
  draw_widget_icon(ctx, id, {cell.x + resolve_unit(ctx, 1), cell.y, box, cell.h},
                   *value ? "checkbox_true" : "checkbox_false", {});
  const std::string_view text = shown_text(label);
  if (!text.empty())
    draw_text_clipped(ctx, {cell.x + box, cell.y, cell.w - box, cell.h}, text, ctx->style.color(Color_Id::Text),
                      Font_Id::Font, {});
  return flags;
}

Widget_Result dropdown_button(Context* ctx, std::string_view label, std::string_view icon, bool show_arrow,
                              Widget_Opts opts) {
  auto [id, cell, flags] = next_widget(ctx, label, opts);
  // Submit comes on the press, so the list opens before the button is let go. The comparison is
  // with the left button alone: a set that holds another button as well does not match.
  if (flags.has(F::Active_In) && ctx->io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left}) flags.add(F::Submit);
  draw_widget_background(ctx, cell, ctx->style.color(Color_Id::Widget), opts);
  const Color text = ctx->style.color(Color_Id::Text);
  // The label is the current choice's text, drawn whole ("##" included).
  const Rect text_rect = show_arrow ? Rect{cell.x, cell.y, cell.w - cell.h, cell.h} : cell;
  if (icon.empty())
    draw_text_clipped_raw(ctx, text_rect, label, text, Font_Id::Font, opts);
  else
    draw_icon_text(ctx, id, text_rect, label, icon, text, Font_Id::Font, opts);
  if (show_arrow) draw_widget_icon(ctx, id, {cell.x + cell.w - cell.h, cell.y, cell.h, cell.h}, "scroll_down", {});
  draw_widget_frame(ctx, id, cell, opts);
  return flags;
}

Widget_Result dropdown_popup(Context* ctx, int* selected, std::span<const std::string_view> items) {
  Widget_Result flags;
  const bool open = begin_attached_popup(ctx, "#dropdown");
  if (open) {
    const Io& io = ctx->io;
    // Kept from before the loop because a chosen row overwrites *selected. Choosing the row that
    // was already current gives Submit without Change.
    const int previous = *selected;
    const bool keyboard_cursor = io.last_key_press_time > io.last_mouse_press_time;
    for (size_t i = 0; i < items.size(); i++) {
      const Widget_Result r =
          menu_item(ctx, items[i], {}, {}, {Widget_Opt::Hand_Cursor, Widget_Opt::No_Round_Corners});
      if (int(i) == *selected && keyboard_cursor)
        draw_rect(ctx, ctx->last_rect, ctx->style.color(Color_Id::Widget_Highlight));
      if (r.has(F::Submit)) {
        flags.add(F::Submit);
        if (int(i) != previous) flags.add(F::Change);
        *selected = int(i);
      }
    }
    // Up and Down in the same frame cancel out. With three items, Down from 2 gives 3 and wraps to
    // 0, and Up from 0 gives -1 and wraps to 2; from -1 (no row) Down goes to 0 and Up to the
    // last. The rows are already drawn, so the highlight follows in the next frame.
    int count = 0;
    if (io.key_pressed.has(Key::Up) && io.modifiers.empty()) count -= 1;
    if (io.key_pressed.has(Key::Down) && io.modifiers.empty()) count += 1;
    if (count != 0 && !items.empty()) {
      const int64_t next = int64_t(*selected) + count;
      *selected = next < 0 ? int(items.size()) - 1 : next > int64_t(items.size()) - 1 ? 0 : int(next);
    }
  }
  end_popup(ctx, open);
  return flags;
}

void toggle_popup(Context* ctx, std::string_view name) {
  Window* w = get_window(ctx, name, {Widget_Opt::Closed});
  if (w && w->open)
    w->open = false;
  else
    open_popup(ctx, name);
}

void compact_dropdown_button(Context* ctx, std::string_view label, std::string_view popup_name,
                             std::string_view icon) {
  push_color(ctx, Color_Id::Widget, Color{0, 0, 0, 0});
  push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Small));
  // Measured under the small font pushed above, the one the button draws with. `Height` leaves
  // room for the arrow's square.
  const int32_t width = text_width(ctx, label, Font_Id::Font) + 4 * ctx->style.size(Size_Id::Padding_X) + ctx->style.size(Size_Id::Height);
  const Unit widths[] = {Unit(-width)};
  layout_row(ctx, widths, {}, false);
  if (dropdown_button(ctx, label, icon, true, {Widget_Opt::No_Ellipses}).has(F::Submit))
    toggle_popup(ctx, popup_name);
  pop_font(ctx);
  pop_color(ctx);
}

int dropdown_enum_index(Context* ctx, int64_t* value, std::span<const std::string_view> identifiers,
                        std::string_view id) {
  // `views` points into these strings, so they must be complete before it is built and must
  // outlive the popup call below.
  std::vector<std::string> names;
  names.reserve(identifiers.size());
  for (std::string_view s : identifiers) names.push_back(prettify_name(s));
  std::vector<std::string_view> views(names.begin(), names.end());
  // The button, the toggle and the list all run inside this id scope, so the fixed name
  // "#dropdown" means this control's own popup in both calls.
  push_id_raw(ctx, id);
  // A value that is no enumerator shows nothing, and the list starts with no
  // row selected.
  const bool known = *value >= 0 && *value < int64_t(views.size());
  int index = known ? int(*value) : -1;
  if (dropdown_button(ctx, known ? views[size_t(index)] : std::string_view{}, {}, true, {Widget_Opt::Hand_Cursor})
          .has(F::Submit))
    toggle_popup(ctx, "#dropdown");
  // Only a changed index is written back: a value of 9 with four names stays 9 while `index` stays
  // -1. A move by arrow key in the open list changes `index` too and is stored the same way.
  const int start = index;
  dropdown_popup(ctx, &index, views);
  pop_id(ctx);
  if (index != start) *value = index;
  return index;
}

}  // namespace qui
