// Editing groups and notes: a group around the selected nodes, creating
// either by dragging a rectangle, the comment editor and preview, the colour
// grid of the group menu and the note editor.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "qts/utf8.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/editor_widgets.h"
#include "qui/graph/graph/graph_internal.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/textbox.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_graph_graph {

using namespace qui;

namespace {

// Turns user actions on groups and notes into changes to the graph, spread over several frames
// through fields of `Graph_State`. Creating an item only records it there together with a flag;
// the editors read both when they are next drawn, open their window and take the keyboard focus.
// Comment text is edited in the shared buffer `edit_text` and copied to the group on commit, while
// a note's text is edited in place. Both comment windows get their rectangle from
// `place_comment_window`, which must run before they are drawn.
constexpr std::string_view COMMENT_EDITOR = "#set_group_comment";
constexpr std::string_view SUBMIT_BUTTONS = "#submit_buttons";
constexpr std::string_view COMMENT_PREVIEW = "#group_comment";
constexpr std::string_view NOTE_EDITOR = "Edit Note";
// In graph units, like the minimum sizes below: they are applied after pixel sizes were divided by
// `zoom_px`, so they do not depend on the zoom.
constexpr double GROUP_MARGIN = 16;
constexpr double MIN_NOTE_SIZE = 60;
constexpr double MIN_GROUP_W = 120, MIN_GROUP_H = 80;

// The entry at `i - 1` is the swatch for `color_idx` `i`; index 0 stands for the style's own
// header colour. Groups store the index, not the colour, so moving an entry changes which swatch a
// stored index matches.
constexpr Color GROUP_PALETTE[9] = {{34, 44, 99, 255}, {53, 37, 93, 255}, {106, 31, 55, 255},
                                    {74, 46, 37, 255}, {76, 57, 25, 255}, {70, 65, 20, 255},
                                    {31, 71, 32, 255}, {24, 67, 63, 255}, {16, 52, 56, 255}};

// The comment editor opens on the group next frame, with nothing selected.
void open_comment_editor_on(Graph_State* state, graph::Group* group) {
  // `comment_editor` opens only when the flag and the group are both set. The selection is emptied
  // here, so a caller that needs the selected items must read them first.
  state->focus_edit_text = true;
  state->edited_item = group;
  state->selection.selected.clear();
}

void close_popups(Context* ctx) {
  // Only marks the windows closed; the caller's drawing goes on to its end, so its pushes and pops
  // stay balanced.
  for (Window* w : ctx->window_stack)
    if (w->popup) w->open = false;
}

void commit_comment(Graph_State* state) {
  if (state->edited_item == nullptr) return;
  // Copies the buffer without changing it, so committing twice in a frame gives the same comment.
  // Text of nothing but white space becomes an empty comment, which `comment_preview` does not
  // show.
  state->edited_item->comment = std::string(qts::trim_white_space(state->edit_text));
}

}  // namespace

void create_group_around_selection(Context* ctx, Graph_State* state) {
  const std::vector<graph::Node*> nodes = get_selected_nodes(state);
  if (nodes.empty()) return;
  graph::Group* group = graph::add_group(state->graph);
  if (group == nullptr) return;
  constexpr double inf = std::numeric_limits<double>::infinity();
  double min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
  for (const graph::Node* n : nodes) {
    const Rect r = cached_rect(state, n);
    // Node positions are graph units but cached rectangles are pixels, hence the division: 160
    // pixels at a `zoom_px` of 2 are 80 units. Without a zoom the node counts as a point.
    const double w = state->zoom_px > 0 ? r.w / state->zoom_px : 0, h = state->zoom_px > 0 ? r.h / state->zoom_px : 0;
    min_x = std::min(min_x, n->pos[0]);
    min_y = std::min(min_y, n->pos[1]);
    max_x = std::max(max_x, n->pos[0] + w);
    max_y = std::max(max_y, n->pos[1] + h);
  }
  // The title bar's height goes on top only. With a height of 24, a node at (100, 200) measuring
  // 80 by 40 gives `top` 176, position (84, 160) and size 112 by 96, which leaves 16 units free at
  // the right and below.
  const double top = min_y - double(ctx->style.sizes[size_t(Size_Id::Height)]);
  group->pos = {min_x - GROUP_MARGIN, top - GROUP_MARGIN};
  group->size = {max_x - min_x + 2 * GROUP_MARGIN, max_y - top + 2 * GROUP_MARGIN};
  open_comment_editor_on(state, group);
}

void start_creating(Graph_State* state, Create_Kind kind) {
  state->create_kind = kind;
  state->creating = true;
  state->create_dragging = false;
  state->create_rect = {};
  // Makes the next `create_by_dragging` take the activity whatever holds it, and ignore a mouse
  // release in that same frame.
  state->create_first_frame = true;
}

void create_by_dragging(Context* ctx, Graph_State* state, Rect view) {
  Io& io = ctx->io;
  const bool first = state->create_first_frame;
  state->create_first_frame = false;
  push_clip_rect(ctx, view, true, {});
  // The items under the mouse saw the press before this widget: a left
  // press or release over the view belongs to the mode all the same. The
  // activity is taken before the widget runs so that the toolkit keeps it.
  const uint64_t id = get_id(ctx, "create_group");
  const bool left_in_view =
      is_mouse_over(ctx, view) && (io.mouse_pressed.has(Mouse_Button::Left) ||
                                   io.mouse_released.has(Mouse_Button::Left) || io.mouse_down.has(Mouse_Button::Left));
  // Takes the activity back only from another widget. When nothing is active it stays that way,
  // unless the widget below takes it itself, and the mode ends further down.
  if (first || (left_in_view && ctx->active_id != 0 && ctx->active_id != id)) ctx->active_id = id;
  layout_queue_rect(ctx, view);
  const Next_Widget w = next_widget(ctx, "create_group", {Widget_Opt::Focusable, Widget_Opt::Priority});
  // Escape must be the only key pressed; a combination does not cancel. Dropping the activity
  // leads straight into the exit below, before anything is created.
  if (io.key_pressed == Keys{Key::Escape} && ctx->active_id == w.id) ctx->active_id = 0;
  if (ctx->active_id != w.id) {
    state->creating = false;
    pop_clip_rect(ctx);
    return;
  }
  if (ctx->hover_id == w.id) io.mouse_cursor = Mouse_Cursor::Crosshair;
  if (!first && io.mouse_released.has(Mouse_Button::Left)) {
    // `selection_box` runs further down, so this is the rectangle as an earlier frame left it, in
    // screen pixels.
    const Rect r = state->create_rect;
    const double zp = state->zoom_px > 0 ? state->zoom_px : 1;
    // From screen to graph: x 500 with the view origin at 100 and a `zoom_px` of 2 gives 200.
    const std::array<double, 2> pos{double(r.x - state->view_origin[0]) / zp, double(r.y - state->view_origin[1]) / zp};
    graph::Graph_Context* g = state->graph;
    if (state->create_kind == Create_Kind::Note) {
      if (graph::Note* note = graph::add_note(g)) {
        note->pos = pos;
        // A drag of 90 by 200 pixels at a `zoom_px` of 2 is 45 by 100 units and makes a note of 60
        // by 100. A plain click gets the minimum both ways.
        note->size = {std::max(r.w / zp, MIN_NOTE_SIZE), std::max(r.h / zp, MIN_NOTE_SIZE)};
        state->edited_note = note;
        state->open_note_editor = true;
      }
    } else if (graph::Group* group = graph::add_group(g)) {
      group->pos = pos;
      group->size = {std::max(r.w / zp, MIN_GROUP_W), std::max(r.h / zp, MIN_GROUP_H)};
      open_comment_editor_on(state, group);
    }
    // The mode ends even when the graph returned no new item.
    state->creating = false;
    ctx->active_id = 0;
  }
  draw_rect(ctx, view, detail::with_alpha_scaled(ctx->style.color(Color_Id::Modal_Background), 0.5));
  // The band starts on a press over the view although "create_group" holds
  // the activity.
  const uint64_t active = ctx->active_id;
  // Put back right after the call: left at 0, the activity would be missing next frame and the
  // mode would end in the middle of a drag.
  ctx->active_id = 0;
  selection_box(ctx, &state->create_rect, &state->create_dragging);
  ctx->active_id = active;
  pop_clip_rect(ctx);
}

Comment_Window place_comment_window(Context* ctx, Graph_State* state, Rect view, std::string_view name,
                                    graph::Group* group, bool fit_text) {
  Window* w = detail::closed_window(ctx, name);
  if (group == nullptr || !state->rects.contains(group)) {
    w->rect = {};
    return {};
  }
  const Rect r = cached_rect(state, group);
  Style& st = ctx->style;
  // The group's width held between 300 and 400 units: at scale 1 a group 200 pixels wide gives
  // 300, one of 350 gives 350 and one of 600 gives 400.
  int32_t width = std::min(resolve_unit(ctx, Unit(400)), std::max(resolve_unit(ctx, Unit(300)), r.w));
  // Can only narrow the window, also below the 300 minimum: text 100 pixels wide with a padding of
  // 8 gives 116.
  if (fit_text && !group->comment.empty())
    width = std::min(width, text_width(ctx, group->comment, Font_Id::Font) + 2 * st.size(Size_Id::Padding_X));
  // The height the window already has, not one worked out from the text now, so the position
  // follows a change of height one call later.
  const int32_t hw = w->rect.h;
  int32_t x = r.x + (r.w - width) / 2;
  // With the group at y 100, a padding of 8 and a window 40 high, y is 52. If the view starts at
  // 60 that is too high, and with a title bar of 24 the window goes to 132 instead.
  int32_t y = r.y - st.size(Size_Id::Padding_Y) - hw;
  bool flipped = false;
  if (y < view.y) {
    y = r.y + st.size(Size_Id::Padding_Y) + st.size(Size_Id::Height);
    flipped = true;
  }
  // The far edge is applied last, so it wins when the window is larger than the view.
  x = std::min(std::max(x, view.x), view.x + view.w - width);
  y = std::min(std::max(y, view.y), view.y + view.h - hw);
  w->rect = {x, y, width, hw};
  return {width, flipped};
}

void group_color_grid(Context* ctx, Graph_State* state) {
  graph::Group* edited = state->edited_item;
  push_size(ctx, Size_Id::Spacing_X, Unit(6));
  push_size(ctx, Size_Id::Spacing_Y, Unit(6));
  const Unit cw[] = {Unit(110)};
  const Unit ch[] = {Unit(85)};
  layout_row(ctx, cw, ch, true);
  const Rect cell = layout_next(ctx);
  const int32_t inset = resolve_unit(ctx, Unit(6));
  // The inset leaves 98 by 73 units of the 110 by 85 cell. Four swatches of 20 with gaps of 6 take
  // exactly 98 across, and three rows take 72, enough for the ten swatches.
  push_layout(ctx, {cell.x + inset, cell.y + inset, cell.w - 2 * inset, cell.h - 2 * inset}, {0, 0});
  const Unit sw[] = {Unit(20), Unit(20), Unit(20), Unit(20)};
  const Unit sh[] = {Unit(20)};
  layout_row(ctx, sw, sh, true);
  for (int i = 0; i <= 9; i++) {
    // All swatches share one widget name; the index on the id stack keeps their ids apart.
    push_id_value(ctx, uint64_t(i));
    const Next_Widget w = next_widget(ctx, "#color_selector", {Widget_Opt::Hand_Cursor});
    const Color c = i == 0 ? ctx->style.color(Color_Id::Group_Header) : GROUP_PALETTE[i - 1];
    draw_rounded_rect(ctx, w.rect, c, {});
    draw_widget_frame(ctx, w.id, w.rect, {});
    draw_rect_outline(ctx, w.rect, ctx->style.color(Color_Id::Dimmer));
    if (ctx->hover_id == w.id) draw_rect_outline(ctx, w.rect, ctx->style.color(Color_Id::Text_Dim));
    // The check mark follows the edited group alone, although a click recolours the whole
    // selection.
    if (edited != nullptr && edited->color_idx == i) draw_icon(ctx, w.rect, "check_button", Color{255, 255, 255, 255});
    // Menus take a release over a row as a choice even when the press began
    // elsewhere (on the row that opened the grid).
    if (w.result.has(Widget_Result_Flag::Left_Released) ||
        (is_mouse_over(ctx, w.rect) && ctx->io.mouse_released.has(Mouse_Button::Left))) {
      close_popups(ctx);
      for (graph::Group* g : get_selected_groups(state)) g->color_idx = i;
    }
    pop_id(ctx);
  }
  pop_layout(ctx);
  pop_size(ctx);
  pop_size(ctx);
}

void comment_editor(Context* ctx, Graph_State* state, Rect view) {
  Window* editor = detail::closed_window(ctx, COMMENT_EDITOR);
  if (state->focus_edit_text && state->edited_item != nullptr) {
    editor->open = true;
    // Loads the group's comment over whatever the buffer held, so it must happen before the text
    // box is drawn.
    state->edit_text = state->edited_item->comment;
  }
  // Must come before the submit button, whose position is taken from the editor's rectangle.
  const Comment_Window placed = place_comment_window(ctx, state, view, COMMENT_EDITOR, state->edited_item, false);
  bool check_pressed = false;
  if (editor->open) {
    const Rect er = editor->rect;
    const Rect br{er.x + er.w + ctx->style.size(Size_Id::Spacing_X), er.y + resolve_unit(ctx, Unit(4)), 0, 0};
    Window* buttons = get_window(ctx, SUBMIT_BUTTONS, {});
    buttons->rect.x = br.x;
    buttons->rect.y = br.y;
    buttons->z_index = 16777215;
    if (begin_window(ctx, SUBMIT_BUTTONS, br,
                     {Widget_Opt::No_Title, Widget_Opt::No_Round_Corners, Widget_Opt::Size_To_Content,
                      Widget_Opt::No_Content_Padding, Widget_Opt::No_Shadow})) {
      const Unit bw[] = {Unit(22)};
      layout_row(ctx, bw, bw, true);
      push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Bold));
      push_color(ctx, Color_Id::Widget, ctx->style.color(Color_Id::Accent));
      const Widget_Result res =
          button(ctx, "##check", "check_comment", {Widget_Opt::Text_Align_Center, Widget_Opt::Hand_Cursor});
      check_pressed = res.has(Widget_Result_Flag::Active_In);
      pop_color(ctx);
      pop_font(ctx);
      end_window(ctx);
    }
  }
  bool drawn = false;
  if (begin_window(ctx, COMMENT_EDITOR, editor->rect,
                   {Widget_Opt::No_Title, Widget_Opt::Size_To_Content, Widget_Opt::No_Content_Padding,
                    Widget_Opt::No_Shadow, Widget_Opt::Popup, Widget_Opt::Closed})) {
    drawn = true;
    // `placed.width` is already in pixels, unlike the fixed units used elsewhere, and is passed
    // negated.
    const Unit w[] = {Unit(-placed.width)};
    const Unit h[] = {Unit(Size_Id::Height)};
    layout_row(ctx, w, h, true);
    // The id comes from the buffer's address, so it is the same whichever group is edited.
    const uint64_t id = get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(&state->edit_text)));
    // Set before the text box runs: without the activity, the check after it would close the
    // editor in the frame it opened.
    if (state->focus_edit_text) ctx->active_id = id;
    push_color(ctx, Color_Id::Background3, ctx->style.color(Color_Id::Widget));
    const Widget_Result res =
        textbox_raw(ctx, id, layout_next(ctx), &state->edit_text, "",
                    {Widget_Opt::Multi_Line, Widget_Opt::No_New_Line, Widget_Opt::Size_To_Content});
    pop_color(ctx);
    if (res.has(Widget_Result_Flag::Submit) || check_pressed) commit_comment(state);
    if (ctx->active_id != id) {
      // The focus went elsewhere: the edit counts.
      editor->open = false;
      commit_comment(state);
    }
    end_window(ctx);
  }
  // The editor may not be drawn in the frame the check button is pressed; the buffer still holds
  // the text, so it is committed here.
  if (!drawn && check_pressed) commit_comment(state);
}

void comment_preview(Context* ctx, Graph_State* state, Rect view) {
  graph::Group* group = state->previewed_group;
  if (group == nullptr || group->comment.empty()) return;
  const Comment_Window placed = place_comment_window(ctx, state, view, COMMENT_PREVIEW, group, true);
  Window* w = detail::closed_window(ctx, COMMENT_PREVIEW);
  w->open = true;
  push_color(ctx, Color_Id::Background, ctx->style.color(Color_Id::Background3));
  Widget_Opts opts{Widget_Opt::No_Title, Widget_Opt::Size_To_Content, Widget_Opt::No_Content_Padding,
                   Widget_Opt::No_Shadow, Widget_Opt::Closed};
  // The tail is on the side facing the group: at the bottom when the window sits above it, at the
  // top when it was flipped below.
  opts.add(placed.flipped ? Widget_Opt::Tail_Top : Widget_Opt::Tail_Bottom);
  if (begin_window(ctx, COMMENT_PREVIEW, w->rect, opts)) {
    const Rect body = current_layout(ctx).body;
    const int32_t px = ctx->style.size(Size_Id::Padding_X), py = ctx->style.size(Size_Id::Padding_Y);
    // Takes off the padding that `place_comment_window` added for fitted text: a window of 116
    // with a padding of 8 leaves the 100 pixels the text measured.
    push_layout(ctx, {body.x + px, body.y + py, placed.width - 2 * px, body.h}, {0, 0});
    const Unit rw[] = {Unit(-(placed.width - 2 * px))};
    const Unit rh[] = {Unit(Size_Id::Height)};
    layout_row(ctx, rw, rh, true);
    text_block(ctx, group->comment, Font_Id::Font);
    pop_layout(ctx);
    end_window(ctx);
  }
  pop_color(ctx);
  // Shown only while hovered: closed again until the next hover.
  w->open = false;
}

void note_editor(Context* ctx, Graph_State* state) {
  graph::Note* note = state->edited_note;
  const auto& notes = state->graph->notes;
  Window* w = detail::closed_window(ctx, NOTE_EDITOR);
  // The pointer is only compared with the graph's notes, not followed, until it is found among
  // them; a note that has left the graph closes the editor.
  if (note == nullptr || std::find(notes.begin(), notes.end(), note) == notes.end()) {
    w->open = false;
    state->open_note_editor = false;
    return;
  }
  const double scale = ctx->style.scale;
  // At a scale of 1.5 the window is 675 by 600 pixels.
  const int32_t ww = int32_t(std::round(450 * scale)), wh = int32_t(std::round(400 * scale));
  const Vec2i m = ctx->io.mouse_pos;
  const Rect rect{m[0] - ww / 2, m[1] - wh / 2, ww, wh};
  // Raises the window and centres it on the mouse in the opening frame only.
  if (state->open_note_editor) {
    ctx->top_z_index += 1;
    w->z_index = ctx->top_z_index;
    w->open = true;
    w->rect = rect;
  }
  push_size(ctx, Size_Id::Content_Padding_X, Unit(0));
  push_size(ctx, Size_Id::Content_Padding_Y, Unit(0));
  if (begin_window(ctx, NOTE_EDITOR, rect, {Widget_Opt::Closed, Widget_Opt::Popup, Widget_Opt::Resizable})) {
    const Unit fill[] = {Unit(0)};
    layout_row(ctx, fill, fill, true);
    push_font(ctx, Font_Id::Font, ctx->style.font(Font_Id::Font_Mono));
    // Taken from the note's address, so each note has a text box id of its own.
    const uint64_t id = get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(note)));
    if (state->open_note_editor) ctx->active_id = id;
    // Writes straight into the note; there is no commit step as there is for comments.
    textbox_raw(ctx, id, layout_next(ctx), &note->text, "", {Widget_Opt::Multi_Line, Widget_Opt::Update_On_Change});
    pop_font(ctx);
    end_window(ctx);
  }
  pop_size(ctx);
  pop_size(ctx);
  // Left set, the flag would move the window back to the mouse and take the focus again every
  // frame.
  state->open_note_editor = false;
}

}  // namespace qui_graph_graph
