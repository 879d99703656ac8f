// Labels, menus, tabs and tree rows.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "qui/common.h"
#include "qui/layout.h"
#include "qui/renderer/font.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui {

namespace {

using F = Widget_Result_Flag;

// A menu row's id, cell and interaction. The row takes the hover whatever
// buttons are held, so a press on a menu title can be dragged onto it and
// released there; and it takes it before its interaction runs, so a press in
// the first frame the row is under the pointer lands on it (the interaction
// would otherwise see a row not yet hovered, and the release a frame later
// would end a press that began nowhere).
Next_Widget next_menu_row(Context* ctx, std::string_view label, Widget_Opts opts) {
  const uint64_t id = get_id(ctx, label);
  const Rect cell = layout_next(ctx, true);
  bool took = false;
  if (!opts.has(Widget_Opt::No_Interact) && is_mouse_over(ctx, cell)) {
    const int counter = ctx->widget_counter + 1;  // the one the interaction runs with
    // A row without an id cannot own the hover, but it still covers what lies beneath, so it
    // clears the hover instead of taking it.
    if (id == 0) {
      ctx->hover_id = 0;
      // With the priority at -1, a widget that comes later can take the hover again.
      ctx->hover_priority = -1;
    } else if (counter >= ctx->hover_priority) {
      // True only in the frame the hover passes to this row. It has to be read before `hover_id`
      // is overwritten on the next line.
      took = id != ctx->hover_id;
      ctx->hover_id = id;
      ctx->hover_priority = counter;
      ctx->updated_hover = true;
    }
  }
  Widget_Result flags = update_widget_interaction(ctx, id, cell, opts);
  // `hover_id` was already set when the interaction ran, so the arrival of the pointer is reported
  // here.
  if (took) flags.add(F::Hover);
  return {id, cell, flags};
}

// Reaches only the popups that are begun and not yet ended at the time of the call, which is the
// chain of menus around the current row. Other windows on the stack are left alone.
void set_popups_open(Context* ctx, bool open) {
  for (Window* w : ctx->window_stack)
    if (w->popup) w->open = open;
}

}  // namespace

void label(Context* ctx, std::string_view text, std::string_view icon) {
  const Rect cell = layout_next(ctx, true);
  draw_icon_text(ctx, 0, cell, shown_text(text), icon, ctx->style.color(Color_Id::Text), Font_Id::Font, {});
}

void label_with_divider(Context* ctx, std::string_view text, std::span<const Text_Range> ranges) {
  const Rect cell = layout_next(ctx, true);
  // A label wider than its cell ends in an ellipsis instead of being cut
  // mid-letter; the matches keep what is left of them.
  std::string shortened;
  // Declared at function level, like `shortened`, because `text` and `ranges` are redirected to
  // them and are read after the block that fills them.
  std::vector<Text_Range> kept;
  const int32_t room = cell.w - 2 * ctx->style.size(Size_Id::Padding_X);
  if (text_width(ctx, text, Font_Id::Font) > room) {
    shortened = truncate_string(ctx->style.font(Font_Id::Font), text, room);
    // The ellipsis is no part of the label, so matches are cut at the last kept character. If
    // "Transform" becomes "Trans...", the prefix is 5: a match {3, 7} turns into {3, 5} and one
    // starting at 6 is dropped.
    const size_t prefix = shortened.ends_with("...") ? shortened.size() - 3 : shortened.size();
    for (const Text_Range& r : ranges)
      if (r.start < prefix) kept.push_back({r.start, std::min(r.end, prefix)});
    text = shortened;
    ranges = kept;
  }
  const int32_t w = draw_text_highlighted(ctx, cell, text, ranges, {});
  if (!shortened.empty()) return;  // the label fills its cell: no room for a rule
  // The rule starts one padding and one space after the drawn text; when that point is already at
  // or past the cell's right edge, none is drawn.
  const int32_t x0 = cell.x + w + ctx->style.size(Size_Id::Padding_X) + text_width(ctx, " ", Font_Id::Font);
  qui_renderer::Font* font = ctx->style.font(Font_Id::Font);
  // Without a font the height counts as 0, which keeps the pointer from being read and still gives
  // a usable y.
  const double ch = font ? font->character_height : 0.0;
  const int32_t y = cell.y + int32_t(std::floor(ch * ctx->style.line_height)) - resolve_unit(ctx, 1);
  if (x0 >= cell.x + cell.w) return;
  // The lengths are rounded to whole pixels: at a scale of 1.5 the three become 2, 2 and 3.
  const double s = ctx->style.scale;
  draw_dashed_segment(ctx, {float(x0), float(y)}, {float(cell.x + cell.w), float(y)},
                      ctx->style.color(Color_Id::Dimmer), float(std::round(s)), float(std::round(s)),
                      float(std::round(2 * s)));
}

void attention_label(Context* ctx, std::string_view label, std::string_view detail, std::string_view icon,
                     std::string_view tooltip_text) {
  const Rect cell = layout_next(ctx, true);
  push_layout(ctx, cell, {0, 0});
  push_id_raw(ctx, label);
  {
    const Unit widths[] = {Unit(0), Unit(30)};
    const Unit heights[] = {Unit(Size_Id::Header_Height)};
    layout_row(ctx, widths, heights, false);
  }
  // x walks rightwards through this cell, past the icon, the label, a space and the detail. What
  // is left after it is the strip the tooltip is given.
  const Rect c1 = layout_next(ctx, true);
  int32_t x = c1.x;
  if (!icon.empty()) {
    draw_widget_icon(ctx, 0, {x, c1.y, resolve_unit(ctx, 28), c1.h}, icon, {});
    x += resolve_unit(ctx, 28) + ctx->style.size(Size_Id::Padding_X);
  }
  // With no padding, each text starts exactly at x and the returned widths add up without gaps;
  // the space between label and detail is added by hand. It is popped before the tooltip reads
  // `Padding_X` for its margins.
  push_size(ctx, Size_Id::Padding_X, 0);
  x += draw_text_clipped(ctx, {x, c1.y, c1.x + c1.w - x, c1.h}, label, ctx->style.color(Color_Id::Text),
                         Font_Id::Font2, {});
  x += text_width(ctx, " ", Font_Id::Font2);
  x += draw_text_clipped(ctx, {x, c1.y, c1.x + c1.w - x, c1.h}, detail, ctx->style.color(Color_Id::Text_Dim),
                         Font_Id::Font2, {});
  pop_size(ctx);
  if (!tooltip_text.empty()) {
    const Rect c2 = layout_next(ctx, true);
    const int32_t side = resolve_unit(ctx, 30);
    // The queued rectangle is what the button's own `layout_next` receives. It is a square centred
    // on the row: with a row 40 high and a side of 30 it starts 5 below the top.
    layout_queue_rect(ctx, {c2.x, c1.y + (c1.h - side) / 2, side, side});
    button(ctx, "##attention", "attention_small", {Widget_Opt::Text_Align_Center, Widget_Opt::No_Frame});
    // `last_id` belongs to the button just drawn, so the test must come before any other widget
    // call.
    if (ctx->hover_id == ctx->last_id) {
      push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Small));
      const int32_t pad = ctx->style.size(Size_Id::Padding_X);
      const bool open =
          begin_tooltip(ctx, {x + pad, c1.y + pad, c1.x + c1.w - x, c1.h - 2 * pad}, true, false);
      if (open) {
        const Unit widths[] = {Unit(0)};
        layout_row(ctx, widths, {}, true);
        text_block(ctx, tooltip_text, Font_Id::Font);
      }
      // The tooltip is ended whether or not it opened, with `open` passed on, and the small font
      // is popped only after that, so the text block is measured and drawn with it.
      end_tooltip(ctx, open);
      pop_font(ctx);
    }
  }
  {
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(Size_Id::Height)};
    layout_row(ctx, widths, heights, true);
  }
  pop_id(ctx);
  pop_layout(ctx);
}

Widget_Result menu_item(Context* ctx, std::string_view label, std::string_view hint, std::string_view icon,
                        Widget_Opts opts) {
  auto [id, cell, flags] = next_menu_row(ctx, label, opts);
  const Io& io = ctx->io;
  const bool hovered = id == ctx->hover_id;
  // The first test accepts a release over the row even when the press began elsewhere, such as on
  // the menu title, unless drag protection is on. The second accepts an ordinary click that began
  // on the row.
  if ((hovered && io.mouse_released.has(Mouse_Button::Left) && !io.mouse_drag_protection) ||
      flags.has(F::Left_Released))
    flags.add(F::Submit);
  draw_widget_background(ctx, cell, ctx->style.color(hovered ? Color_Id::Selected : Color_Id::Widget), opts);
  // The label keeps clear of the hint at the right (a key stroke): one that
  // does not fit is shortened with an ellipsis rather than run into it.
  Rect label_cell = cell;
  // With a cell of 200, a hint of 40 and a padding of 8 the label gets 152. The hint itself is
  // drawn right-aligned in the full cell, and a hint wider than the cell leaves the label a width
  // of 0, not a negative one.
  if (!hint.empty())
    label_cell.w =
        std::max(0, cell.w - text_width(ctx, hint, Font_Id::Font) - ctx->style.size(Size_Id::Padding_X));
  draw_icon_text(ctx, id, label_cell, shown_text(label), icon, ctx->style.color(Color_Id::Text), Font_Id::Font_Bold,
                 opts);
  if (!hint.empty())
    draw_text_clipped(ctx, cell, hint, ctx->style.color(Color_Id::Text_Dim), Font_Id::Font,
                      opts | Widget_Opt::Text_Align_Right);
  draw_widget_frame(ctx, id, cell, opts);
  // Only the open flags change here. The popup being drawn is still begun, so the caller goes on
  // to its `end_popup` as usual.
  if (flags.has(F::Submit)) set_popups_open(ctx, false);
  return flags;
}

void menu_separator(Context* ctx) {
  const Unit six[] = {Unit(6)};
  layout_row(ctx, {}, six, false);
  Rect cell = layout_next(ctx, true);
  // Hands the same cell out again, so the background and the line are drawn in one row and not in
  // two.
  layout_queue_rect(ctx, cell);
  draw_rect(ctx, cell, ctx->style.color(Color_Id::Widget));
  cell = layout_next(ctx, true);
  const int32_t d = ctx->style.size(Size_Id::Divider);
  draw_rect(ctx, {cell.x, cell.y + (cell.h - d) / 2, cell.w, d}, ctx->style.color(Color_Id::Dimmer));
  // Restores the menu row height, without which the items after the separator would be laid out 6
  // units tall.
  const Unit menu[] = {Unit(Size_Id::Menu_Item_Height)};
  layout_row(ctx, {}, menu, false);
}

bool submenu_item(Context* ctx, std::string_view label, std::string_view icon) {
  const Widget_Opts square{Widget_Opt::No_Round_Corners};
  auto [id, cell, flags] = next_menu_row(ctx, label, square);
  const bool hovered = id == ctx->hover_id;
  draw_rect(ctx, cell, ctx->style.color(hovered ? Color_Id::Selected : Color_Id::Widget));
  draw_widget_icon(ctx, id, {cell.x + cell.w - cell.h, cell.y, cell.h, cell.h}, "scroll_right", {});
  draw_icon_text(ctx, id, {cell.x, cell.y, cell.w - cell.h, cell.h}, shown_text(label), icon,
                 ctx->style.color(Color_Id::Text), Font_Id::Font_Bold, square);
  draw_widget_frame(ctx, id, cell, square);

  const Io& io = ctx->io;
  const Window* current = ctx->window_stack.empty() ? nullptr : ctx->window_stack.back();
  // The pointer must also be in the window that holds this row; a row covered by another window
  // does not open its sub-menu.
  const bool over = is_mouse_over(ctx, cell) && ctx->hover_window == current;
  const Rect& wb = ctx->window_bounds;
  // Asks for room for a second cell as wide as this one. A row at x 100 and 200 wide needs the
  // window to reach beyond 500, else the sub-menu goes to the left.
  const bool fits_right = cell.x + 2 * cell.w < wb.x + wb.w;
  bool keep = over;
  // Looked up before `begin_popup`, which scopes ids under the sub-menu.
  Window* sub = get_window(ctx, label, {Widget_Opt::Closed});
  if (sub && sub->open) {
    const int32_t mx = io.mouse_pos[0];
    const int32_t d = ctx->style.size(Size_Id::Divider);
    // Once open, the sub-menu stays while the pointer is anywhere on its side, so a slanted path
    // from the row to a lower entry does not close it. On the right side the gap of one divider
    // counts as part of it.
    const bool on_side = fits_right ? mx >= sub->rect.x - d : mx <= sub->rect.x + sub->rect.w;
    auto inside = [&](Rect r) {
      const Vec2i p = io.mouse_pressed_pos;
      return r.x <= p[0] && p[0] < r.x + r.w && r.y <= p[1] && p[1] < r.y + r.h;
    };
    // A press that began outside both the row and the sub-menu withdraws this allowance.
    if (on_side && (io.mouse_pressed.empty() || inside(cell) || inside(sub->rect))) keep = true;
  }
  // A release of any button overrides both reasons to keep it open, for this frame.
  keep = keep && io.mouse_released.empty();
  // Shut by Escape, it stays shut while the pointer rests on its row, and
  // opens again only once the pointer left the row (or its menu closed) and
  // came back onto it.
  if (sub != nullptr && sub->shut_by_escape_frame != 0) {
    // The stored frame is renewed on every frame the pointer rests on the row. Shut in frame 100,
    // it is moved to 101, 102 and so on; if the row is next drawn in frame 110, 102 is older than
    // 109 and the block is lifted.
    if (over && sub->shut_by_escape_frame >= ctx->current_frame - 1) {
      keep = false;
      sub->shut_by_escape_frame = ctx->current_frame;
    } else {
      sub->shut_by_escape_frame = 0;
    }
  }

  // Read before the popup begins, so the placement below is relative to this row.
  const Rect item = ctx->last_rect;
  const bool r = begin_popup(ctx, label);
  if (keep) {
    // When the popup has begun, its window is the top of the stack and ids are already scoped
    // under it, so looking up the label again would name a different window. Otherwise the label
    // is still resolved in the parent's scope.
    Window* w = r ? ctx->window_stack.back() : get_window(ctx, label, {});
    w->open = true;
    const int32_t d = ctx->style.size(Size_Id::Divider);
    w->rect.x = fits_right ? item.x + item.w + d : item.x - w->rect.w - d;
    w->rect.y = item.y;
    if (ctx->hover_id == id && w->z_index < ctx->top_z_index) w->z_index = ++ctx->top_z_index;
    // Opens the surrounding menus too, so the parents stay up while the sub-menu is in use.
    set_popups_open(ctx, true);
  } else if (sub) {
    sub->open = false;
  }
  // `r` dates from before the open flag was changed. A sub-menu opened just now shows its rows
  // from a later frame, and one closed just now is still drawn and ended once more.
  return r;
}

Tab_Result tab_bar(Context* ctx, std::span<const std::string_view> names, std::span<const Tab_Extra> extras,
                   int selected) {
  const Rect cell = layout_next(ctx, true);
  push_id_raw(ctx, "#node_tabs");
  const uint64_t state_id = get_id(ctx, "#tab_idx");
  Tab_Result out;
  out.selected = selected >= 0 ? selected : int(get_state_as<int64_t>(ctx, state_id, 0));
  const int count = int(names.size());
  if (count == 0) {  // nothing to choose from: nothing drawn, nothing stored
    pop_id(ctx);
    out.selected = -1;
    return out;
  }
  // A remembered index can be too large after the list has shrunk: 5 with three names becomes 2.
  out.selected = std::min(out.selected, count - 1);
  const Style& st = ctx->style;
  const int32_t d = st.sizes[size_t(Size_Id::Divider)], pad = st.sizes[size_t(Size_Id::Padding_X)];
  int32_t widest = 0;
  for (std::string_view n : names) widest = std::max(widest, text_width(ctx, shown_text(n), Font_Id::Font));
  const int32_t tw = std::max(st.sizes[size_t(Size_Id::Min_Tab_Width)], widest) + 2 * pad + resolve_unit(ctx, 24);
  const int32_t cap = std::max(st.sizes[size_t(Size_Id::Max_Tab_Width)], tw);
  // n tabs need n * tw + (n - 1) * d pixels, hence the added d on both sides. A cell of 400 with
  // tw 98 and d 2 gives 402 / 100 = 4 columns, so six names take two rows. At least one column is
  // used however narrow the cell is.
  const int32_t cols = std::clamp((cell.w + d) / std::max(tw + d, 1), 1, count);
  const int32_t rows = (count + cols - 1) / cols;
  const int32_t tab_w = std::min(cell.w / cols - d, cap);
  layout_queue_rect(ctx, {cell.x, cell.y, cols * tab_w + std::max((cols - 1) * d, 0),
                          rows * cell.h + std::max((rows - 1) * d, 0)});
  const Rect area = layout_next(ctx, true);
  push_clip_rect(ctx, area, true, {Widget_Opt::Round_Top_Corners_Only});
  const Widget_Opts tab_opts{Widget_Opt::Text_Align_Center, Widget_Opt::No_Round_Corners};
  // Every tab takes its input before any is drawn, so a press on a tab left
  // of the selected one does not leave that one highlighted for a frame.
  std::vector<std::pair<uint64_t, Rect>> tabs(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    // Tabs fill row by row: with four columns, tab 5 lands in column 1 of row 1.
    layout_queue_rect(ctx, {area.x + (i % cols) * (tab_w + d), area.y + (i / cols) * (cell.h + d), tab_w, cell.h});
    auto [id, r, flags] = next_widget(ctx, names[size_t(i)], tab_opts);
    tabs[size_t(i)] = {id, r};
    if (flags.has(F::Active_In)) {  // on the press, not the release
      out.selected = i;
      out.result.add(F::Change);
    }
  }
  for (int i = 0; i < count; i++) {
    const auto [id, r] = tabs[size_t(i)];
    const bool on = i == out.selected;
    draw_rect(ctx, r, ctx->style.color(on ? Color_Id::Accent : Color_Id::Widget));
    draw_text_clipped(ctx, r, names[size_t(i)], ctx->style.color(Color_Id::Text),
                      on ? Font_Id::Font_Bold : Font_Id::Font, tab_opts);
    draw_widget_frame(ctx, id, r, tab_opts);
    // `extras` may be shorter than `names`; the tabs beyond its end have no icon or count.
    if (size_t(i) < extras.size()) {
      const Tab_Extra& e = extras[size_t(i)];
      if (!e.icon.empty())
        draw_icon(ctx, {r.x, r.y, r.h, r.h}, e.icon,
                  ctx->style.color(on ? Color_Id::Text : Color_Id::Dynamic_Accent));
      if (e.count > 0)
        draw_text_clipped(ctx, r, format_number("(%v)", double(e.count)),
                          ctx->style.color(on ? Color_Id::Text : Color_Id::Text_Highlight), Font_Id::Font,
                          {Widget_Opt::Text_Align_Right});
    }
  }
  pop_clip_rect(ctx);
  // Stored even when the caller gave the selection, so a later call with -1 continues from it.
  set_state(ctx, state_id, Basic{int64_t(out.selected)});
  pop_id(ctx);
  return out;
}

Tab_Result section_tab_bar(Context* ctx, std::string_view label, std::span<const std::string_view> names,
                           int selected) {
  push_id_raw(ctx, label);
  const uint64_t state_id = get_id(ctx, "#tab_idx");
  Tab_Result out;
  out.selected = selected >= 0 ? selected : int(get_state_as<int64_t>(ctx, state_id, 0));
  push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Small));
  const Rect cell = layout_next(ctx, true);
  const Unit fill[] = {Unit(0)};
  push_size(ctx, Size_Id::Spacing_X, Unit(1));
  const int32_t pad = ctx->style.size(Size_Id::Padding_X);
  // `on` measures in the bold font. The caller passes false when that font is already pushed.
  auto tab_width = [&](size_t i, bool on) {
    if (on) push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Small_Bold));
    const int32_t w = text_width(ctx, shown_text(names[i]), Font_Id::Font) + 2 * pad;
    if (on) pop_font(ctx);
    return w;
  };
  // The tab a press of this frame lands on is drawn selected in this same
  // frame, as the content below it already is: found over the tabs as the
  // last frame laid them out, before any of them is drawn.
  int drawn_selected = out.selected;
  if (ctx->io.mouse_pressed.has(Mouse_Button::Left)) {
    push_layout(ctx, cell, {0, 0});
    layout_row(ctx, {}, fill, true);
    for (size_t i = 0; i < names.size(); i++) {
      // Widths follow the old selection, since the bold tab's width shifts all tabs to its right.
      const Unit width[] = {Unit(-tab_width(i, int(i) == out.selected))};
      layout_row(ctx, width, {}, false);
      if (is_mouse_over(ctx, layout_next(ctx, false))) drawn_selected = int(i);
    }
    // The trial layout is discarded, and the real pass below starts afresh in the same cell.
    drop_layout(ctx);
  }
  push_layout(ctx, cell, {0, 0});
  layout_row(ctx, {}, fill, true);
  for (size_t i = 0; i < names.size(); i++) {
    const bool on = int(i) == drawn_selected;
    if (on) {
      push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Small_Bold));
    } else {
      push_color(ctx, Color_Id::Widget, Color{0, 0, 0, 0});
      push_color(ctx, Color_Id::Text, ctx->style.color(Color_Id::Text_Dim));
    }
    const Unit width[] = {Unit(-tab_width(i, false))};
    layout_row(ctx, width, {}, false);
    const Widget_Result r =
        button(ctx, names[i], {}, {Widget_Opt::Text_Align_Center, Widget_Opt::Round_Top_Corners_Only});
    if (on) {
      pop_font(ctx);
    } else {
      pop_color(ctx);
      pop_color(ctx);
    }
    // The stored selection follows the button's own press flag; `drawn_selected` only decides the
    // looks.
    if (r.has(F::Active_In)) {
      out.selected = int(i);
      out.result.add(F::Change);
    }
  }
  pop_size(ctx);
  pop_layout(ctx);
  pop_font(ctx);
  set_state(ctx, state_id, Basic{int64_t(out.selected)});
  pop_id(ctx);
  return out;
}

bool tree_node(Context* ctx, std::string_view label, std::string_view icon, bool default_open,
               std::span<const Text_Range> ranges, int32_t span_x, int32_t span_w, std::string_view popup_name,
               Widget_Opts opts) {
  {
    const Unit widths[] = {Unit(0)};
    layout_row(ctx, widths, {}, true);
  }
  const uint64_t id = get_id(ctx, label);
  Rect cell = layout_next(ctx, true);
  // A non-zero width lets an indented row cover a wider strip than its layout cell; `span_x` is
  // ignored when the width is 0.
  if (span_w != 0) cell.x = span_x, cell.w = span_w;
  const Widget_Result flags = update_widget_interaction(ctx, id, cell, opts);
  draw_widget_background(ctx, cell, ctx->style.color(Color_Id::Treenode_Background), opts);
  // `default_open` counts until a state is stored under the row's id, which happens at the first
  // toggle.
  bool open = get_state_as<bool>(ctx, id, default_open);
  if (opts.has(Widget_Opt::No_Toggle)) {
    // Such a node never opens.
    if (open) set_state(ctx, id, Basic{false});
    open = false;
  } else if (flags.has(F::Left_Released)) {
    open = !open;
    set_state(ctx, id, Basic{open});
  }
  int32_t x = cell.x;
  if (!icon.empty()) {
    draw_widget_icon(ctx, id, {x, cell.y, cell.h, cell.h}, icon, opts);
    x += cell.h;
  }
  const std::string_view arrow =
      opts.has(Widget_Opt::No_Toggle) ? "blank" : open ? "minimize_cell" : "expand_cell";
  draw_widget_icon(ctx, id, {x, cell.y, cell.h, cell.h}, arrow, opts);
  x += cell.h;
  push_size(ctx, Size_Id::Padding_X, 0);
  draw_text_highlighted(ctx, {x, cell.y, cell.x + cell.w - x, cell.h}, label, ranges, opts);
  pop_size(ctx);
  draw_widget_frame(ctx, id, cell, opts);
  if (!popup_name.empty() && flags.has(F::Right_Released)) open_popup(ctx, popup_name);
  if (open) {
    const Unit widths[] = {Unit(Size_Id::Treenode_Indent), Unit(0)};
    layout_row(ctx, widths, {}, true);
    // The indent column is taken and left empty; the children get a layout of their own in the
    // second column. This layout and the id scope stay pushed on return, so `end_tree_node` needs
    // the returned value to know whether to undo them.
    layout_next(ctx, true);
    push_layout(ctx, layout_next(ctx, true), {0, 0});
    push_id_value(ctx, id);
  }
  // Points `last_rect` back at the row, so whatever the caller attaches to the last item lands
  // there and not on the children's area.
  ctx->last_rect = cell;
  return open;
}

}  // namespace qui
