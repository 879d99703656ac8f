// Notes and comment groups in the view: drawing, selection, the title bar's
// edit requests and the corner handles that resize them.
#include <fmt/format.h>

#include <algorithm>

#include "qui/draw.h"
#include "qui/formatted_text.h"
#include "qui/graph/graph/graph_internal.h"
#include "qui/layout.h"
#include "qui/renderer/draw_list.h"
#include "qui/widgets.h"

namespace qui_graph_graph::detail {

using namespace qui;

namespace {

// group->color_idx counts from 1: index 1 takes the first entry and 9 the last. For 0 or any other
// index outside that range group_item falls back to the style's group header colour.
constexpr Color GROUP_PALETTE[9] = {{34, 44, 99, 255},  {53, 37, 93, 255}, {106, 31, 55, 255},
                                    {74, 46, 37, 255},  {76, 57, 25, 255}, {70, 65, 20, 255},
                                    {31, 71, 32, 255},  {24, 67, 63, 255}, {16, 52, 56, 255}};

// Per axis, resize is the sign that turns mouse travel into growth, and move is 1 where the item's
// position has to shift so that the opposite edge stays still.
struct Handle {
  Anchor anchor;
  int move[2];
  int resize[2];
  Mouse_Cursor cursor;
};
// Top_Left drags both near edges, so both of its axes carry move 1 and resize -1. An entry that
// breaks this pairing would let the opposite corner drift during a resize.
constexpr Handle HANDLES[4] = {
    {Anchor::Bottom_Right, {0, 0}, {1, 1}, Mouse_Cursor::Nwse_Resize},
    {Anchor::Bottom_Left, {1, 0}, {-1, 1}, Mouse_Cursor::Nesw_Resize},
    {Anchor::Top_Right, {0, 1}, {1, -1}, Mouse_Cursor::Nesw_Resize},
    {Anchor::Top_Left, {1, 1}, {-1, -1}, Mouse_Cursor::Nwse_Resize},
};

// In graph units, so the smallest size on screen follows the zoom: 60 at zoom_px 2 is 120 pixels.
constexpr double MIN_ITEM_SIZE = 60;

// The four corner handles; true when one of them is hovered or held.
bool resize_handles(Context* ctx, const Graph_State* state, Rect r, std::array<double, 2>* pos,
                    std::array<double, 2>* size) {
  Io& io = ctx->io;
  const int32_t h = resolve_unit(ctx, Unit(16));
  // The handles are anchored in a rectangle grown by a third of a handle on each side. With h at
  // 16, h / 3 is 5, so the rectangle starts 5 pixels before the item and is 10 wider and higher.
  const Rect e{r.x - h / 3, r.y - h / 3, r.w + 2 * (h / 3), r.h + 2 * (h / 3)};
  bool touched = false;
  for (int i = 0; i < 4; i++) {
    const Handle& handle = HANDLES[i];
    layout_queue_rect(ctx, anchor_rect({h, h}, e, handle.anchor, {0, 0}));
    const Next_Widget w = next_widget(ctx, fmt::format("#resize_handle{}", i), {});
    const bool active = ctx->active_id == w.id;
    if (active || ctx->hover_id == w.id) {
      io.mouse_cursor = handle.cursor;
      touched = true;
    }
    // The size at the press is kept and the drag is measured from it, so rounding and clamping do
    // not add up over the frames.
    if (w.result.has(Widget_Result_Flag::Active_In)) io.active_in_value = *size;
    if (!active) continue;
    const double d[2] = {double(io.mouse_pos[0] - io.mouse_pressed_pos[0]),
                         double(io.mouse_pos[1] - io.mouse_pressed_pos[1])};
    for (size_t a = 0; a < 2; a++) {
      // For a left handle at zoom_px 2, moving the mouse 40 pixels left gives -40 / (-1 * 2) = 20,
      // so a width of 200 becomes 220 and x drops by 20. The position shift uses the clamped
      // value, so it stops once the size reaches 60.
      const double value = std::max(io.active_in_value[a] + d[a] / (handle.resize[a] * state->zoom_px), MIN_ITEM_SIZE);
      (*pos)[a] -= handle.move[a] * (value - (*size)[a]);
      (*size)[a] = value;
    }
  }
  return touched;
}

void dashed_outline(Context* ctx, Rect r, Color c) { draw_dashed_line(ctx, r, c); }

void note_item(Context* ctx, Graph_State* state, graph::Note* note) {
  const Rect r = cached_rect(state, note);
  layout_queue_rect(ctx, r);
  layout_next(ctx, false);
  const uint64_t id = get_id_of_value(ctx, uint64_t(uintptr_t(note)));
  const Widget_Result res = update_widget_interaction(ctx, id, r, {});
  // The double click is acted on at its release, so the editor opens when the second click ends.
  if (res.has(Widget_Result_Flag::Left_Released) && ctx->io.click_count == 2) {
    state->edited_note = note;
    state->open_note_editor = true;
  }
  bool handle = false;
  push_id_value(ctx, id);
  // In the frame of a button release no handle is submitted, so the size set last during the drag
  // stands.
  if (ctx->io.mouse_released.empty()) handle = resize_handles(ctx, state, r, &note->pos, &note->size);
  // Notes come from shared projects and pastes: their links never run
  // commands or open programs without asking.
  push_clip_rect(ctx, r, true, {Widget_Opt::No_Round_Corners});
  push_layout(ctx, r, {0, 0});
  markup_text(ctx, note->text, false);
  pop_layout(ctx);
  pop_clip_rect(ctx);
  pop_id(ctx);
  if (handle || is_mouse_over(ctx, r)) dashed_outline(ctx, r, with_alpha_scaled(ctx->style.color(Color_Id::Text), 0.2));
  // The handles and the text came after the note's own interaction, so the note is made the last
  // widget again before the selection is updated.
  ctx->last_id = id;
  ctx->last_rect = r;
  qui_selection::update_item(ctx, &state->selection, graph::Entity_Ptr(note));
  if (state->selection.selected.contains(graph::Entity_Ptr(note)))
    dashed_outline(ctx, r, ctx->style.color(Color_Id::Accent));
}

void group_item(Context* ctx, Graph_State* state, graph::Group* group) {
  const Rect r = cached_rect(state, group);
  const Color c = group->color_idx >= 1 && group->color_idx <= 9 ? GROUP_PALETTE[group->color_idx - 1]
                                                                 : ctx->style.color(Color_Id::Group_Header);
  const uint64_t gid = get_id_of_value(ctx, uint64_t(uintptr_t(group)));
  push_id_value(ctx, gid);
  push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Bold));
  push_color(ctx, Color_Id::Widget, c);
  push_clip_rect(ctx, r, true, {Widget_Opt::Wide_Round_Corners});
  layout_queue_rect(ctx, {r.x, r.y, r.w, ctx->style.size(Size_Id::Height)});
  // The comment is user text: "##" in it must not cut the title.
  const std::string label = fmt::format("{}###title", group->comment);
  const Widget_Result res = button(ctx, label, {}, {Widget_Opt::No_Round_Corners});
  const uint64_t bar = ctx->last_id;
  // Called right after the title button, before the resize handles submit widgets of their own.
  qui_selection::update_item(ctx, &state->selection, graph::Entity_Ptr(group));
  const bool active = ctx->active_id == bar;
  if ((active && !ctx->io.mouse_pressed.empty()) || res.has(Widget_Result_Flag::Right_Released))
    state->edited_item = group;
  if (res.has(Widget_Result_Flag::Right_Released)) state->group_menu_requested = true;
  if (ctx->hover_id == bar && !group->comment.empty() && ctx->active_id == 0) state->previewed_group = group;
  // The press is consumed here, so code that runs later in the frame sees no mouse press from this
  // double click.
  if (active && ctx->io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left} && ctx->io.click_count == 2) {
    state->focus_edit_text = true;
    ctx->io.mouse_pressed = {};
  }
  draw_rect(ctx, r, with_alpha_scaled(c, 0.1));
  const Color outline =
      state->selection.selected.contains(graph::Entity_Ptr(group)) ? ctx->style.color(Color_Id::Accent) : c;
  open_window_command(ctx);
  qui_renderer::add_rect_rounded_outline(&ctx->renderer, outline, qui_renderer::ALL_CORNERS,
                                         {float(r.x), float(r.y)}, {float(r.w), float(r.h)},
                                         corner_rounding(ctx, r, {Widget_Opt::Wide_Round_Corners}),
                                         float(ctx->style.scale));
  pop_clip_rect(ctx);
  // The handles reach past the group's edge, so they come after the clip rectangle is popped;
  // inside it their outer parts would be cut off.
  if (ctx->io.mouse_released.empty()) resize_handles(ctx, state, r, &group->pos, &group->size);
  pop_color(ctx);
  pop_font(ctx);
  pop_id(ctx);
}

}  // namespace

// The menu request and the previewed group last for one pass: both are cleared here and set again
// by group_item. Notes are submitted before groups, each kind in list order.
void notes_and_groups_pass(Context* ctx, Graph_State* state, Frame*) {
  state->group_menu_requested = false;
  state->previewed_group = nullptr;
  for (graph::Note* note : state->graph->notes) note_item(ctx, state, note);
  for (graph::Group* group : state->graph->groups) group_item(ctx, state, group);
}

}  // namespace qui_graph_graph::detail
