/*
 * Lays out and runs a section's header bar as one row of cells: grip, title, optional search,
 * icons. Widgets take the cells in the order the widths were declared, so the two orders must
 * agree. Whether the search is open is kept as per-id state between frames, because the row's
 * widths are needed before the search widgets run.
 */
#include "qui/section.h"

#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui {

namespace {
using O = Widget_Opt;
using F = Widget_Result_Flag;
}  // namespace

Section_Result begin_section(Context* ctx, std::string_view title, std::string* search_text,
                             std::span<const Section_Icon> icons) {
  Section_Result out;
  Style& st = ctx->style;
  push_font(ctx, Font_Id::Font, st.font(Font_Id::Font_Small));
  push_id_raw(ctx, title);

  // A fixed header over the content; both halves stay queued.
  draggable(ctx, "#split", false, nullptr, true, 24);
  const Rect h = layout_next(ctx);
  // Taking the rect consumed it; queueing it again lets the row's layout below claim the same
  // header area after its background is drawn.
  layout_queue_rect(ctx, h);
  draw_rect(ctx, h, st.color(Color_Id::Background2));

  const uint64_t search_state_id = get_id(ctx, "#search");
  const bool stored_open = get_state_as<bool>(ctx, search_state_id, false);
  // Performed before the row is declared, so a search opened by the command
  // gets its full-width cell in the same frame.
  const bool performed = search_text != nullptr && consume_shortcut(ctx, "search-section");

  push_layout(ctx, layout_next(ctx), {0, 0});
  push_size(ctx, Size_Id::Spacing_X, Unit(0));
  Array16<Unit> widths;
  widths.push_back(Unit(18));
  widths.push_back(Unit(0));
  if (search_text) widths.push_back(Unit(stored_open || performed ? 172 : 20));
  // Stops one short of the capacity so that the closing 4-unit cell still fits.
  for (size_t i = 0; i < icons.size() && widths.size() + 1 < widths.capacity(); i++) widths.push_back(Unit(20));
  widths.push_back(Unit(4));
  const Unit heights[] = {Unit(0)};
  layout_row(ctx, std::span<const Unit>(widths.data(), widths.size()), heights, true);

  if (button(ctx, "", "section_drag", {O::Text_Align_Center, O::No_Highlight, O::No_Frame}).has(F::Active_In)) {
    out.result.add(F::Submit);
    out.index = -1;
  }
  const Rect title_cell = layout_next(ctx);

  if (search_text) {
    bool open = performed || stored_open;
    bool clicked = false;
    if (!open) {
      clicked = button(ctx, "##search", "search", {O::Text_Align_Center, O::No_Frame, O::Hand_Cursor}).has(F::Submit);
      tooltip(ctx, "Open search box", "", false, false);
      open = clicked;
    }
    // The id comes from the string's address, so the caller must pass the same string object each
    // frame or the box loses the keyboard.
    const uint64_t box_id = get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(search_text)));
    if (clicked) {
      // The magnifier took the cell this frame: the box exists in an empty
      // rect so it can hold the keyboard at once.
      layout_queue_rect(ctx, Rect{});
    }
    if (open) {
      // Set before the textbox runs, so it already has the keyboard in the frame it opens.
      if (performed || clicked) ctx->active_id = box_id;
      textbox_raw(ctx, box_id, layout_next(ctx), search_text, "Search",
                  {O::Update_On_Change, O::Search_Icon, O::Clear_Icon});
      // Clicking away from an empty box closes it, and the cell shrinks from 172 to 20 next frame;
      // with text left in it the box stays open.
      if (ctx->active_id != box_id && search_text->empty()) open = false;
    }
    set_state(ctx, search_state_id, Basic{open});
  }

  for (size_t i = 0; i < icons.size(); i++) {
    // All icon buttons share the label "##icon"; the index in the id scope keeps them apart.
    push_id_value(ctx, get_id_of_value(ctx, i));
    const Widget_Result r =
        button(ctx, "##icon", icons[i].icon, {O::Text_Align_Center, O::No_Frame, O::Hand_Cursor});
    if (!icons[i].tooltip.empty()) tooltip(ctx, icons[i].tooltip, "", false, false);
    pop_id(ctx);
    if (r.has(F::Submit)) {
      out.result.add(F::Submit);
      out.index = int(i);
    }
  }

  pop_size(ctx);
  pop_layout(ctx);
  // Only after the header's layout is popped does this reach the caller's layout, ahead of the
  // content rect.
  layout_queue_rect(ctx, title_cell);
  pop_font(ctx);
  return out;
}

}  // namespace qui
