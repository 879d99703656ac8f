#include "qui/dialog_box/dialog_box.h"

#include <fmt/format.h>

#include "qts/runtime.h"
#include "qui/common.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_dialog_box {

using namespace qui;
using O = Widget_Opt;

void dialog_no_op(void*, int64_t) {}

bool show_dialog(Dialog* dialog, std::string_view title, std::string_view header, std::string_view message,
                 std::string_view icon, std::span<const std::string_view> buttons, Dialog_Callback callback,
                 void* user_data) {
  if (buttons.empty()) return false;
  dialog->title = title;
  dialog->header = header;
  dialog->message = message;
  dialog->icon = icon;
  dialog->buttons.assign(buttons.begin(), buttons.begin() + std::min(buttons.size(), MAX_DIALOG_BUTTONS));
  dialog->callback = callback ? callback : dialog_no_op;
  dialog->user_data = user_data;
  dialog->show = true;
  return true;
}

int64_t escape_answer(std::span<const std::string_view> buttons) {
  // Named, not guessed: an answer not listed here (a new question's
  // "Discard", "Delete" or "Replace") is never what a stray Escape gives.
  for (std::string_view declining : {"Cancel", "Dismiss"})
    for (size_t i = 0; i < buttons.size(); i++)
      if (buttons[i] == declining) return int64_t(i);
  if (buttons.size() == 1)
    for (std::string_view acknowledging : {"OK", "Okay", "Continue"})
      if (buttons[0] == acknowledging) return 0;
  return -1;
}

namespace {

// The answer a key of this frame gives: Return the first button, Escape the
// declining one, each pressed alone, once the question was up to be seen.
int64_t key_answer(const Context* ctx, const Dialog& d) {
  if (ctx->current_frame <= d.shown_frame) return -1;
  for (const Key_Press& press : ctx->io.key_presses) {
    if (press.repeat || press.after_command || press.after_held_command || !press.key_stroke.modifiers.empty())
      continue;
    const Key key = press.key_stroke.key;
    if (key == Key::Return || key == Key::Kp_Enter) return 0;
    if (key == Key::Escape) {
      if (const int64_t cancel = escape_answer(d.buttons); cancel >= 0) return cancel;
    }
  }
  return -1;
}

// The header, then the message dimmed: inline when short, else in a
// scrolling box.
void dialog_text(Context* ctx, const Dialog& d) {
  Style& st = ctx->style;
  push_layout(ctx, layout_next(ctx), {0, 0});
  text_block(ctx, d.header, Font_Id::Font2_Bold);
  push_color(ctx, Color_Id::Text, st.color(Color_Id::Text_Dim));
  if (d.message.size() < DIALOG_INLINE_MESSAGE_LIMIT) {
    if (!d.message.empty()) text_block(ctx, d.message, Font_Id::Font2);
  } else {
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(250)};
    layout_row(ctx, widths, heights, true);
    const Rect box = layout_next(ctx);
    const uint64_t id = get_id(ctx, "text");
    push_color(ctx, Color_Id::Background, st.color(Color_Id::Background2));
    begin_panel_raw(ctx, get_panel_by_id(ctx, id), id, box, {});
    const Unit rows[] = {Unit(Size_Id::Height)};
    layout_row(ctx, widths, rows, true);
    text_block(ctx, d.message, Font_Id::Font2);
    end_panel(ctx, {});
    pop_color(ctx);
    draw_rounded_rect(ctx, box, st.color(Color_Id::Divider), {});
  }
  pop_color(ctx);
  pop_layout(ctx);
}

// The button row [third, gap, second, first]: the first (primary) button
// sits at the right.
int64_t dialog_buttons(Context* ctx, const Dialog& d) {
  Style& st = ctx->style;
  const Unit widths[] = {Unit(Size_Id::Width), Unit(20), Unit(Size_Id::Width), Unit(Size_Id::Width)};
  const Unit heights[] = {Unit(Size_Id::Height)};
  layout_row(ctx, widths, heights, true);
  Rect cells[4];
  for (Rect& c : cells) c = layout_next(ctx);
  const Widget_Opts opts{O::Text_Align_Center, O::Hand_Cursor};
  int64_t chosen = -1;
  const size_t n = d.buttons.size();
  if (n >= 3) {
    push_color(ctx, Color_Id::Widget, Color{0, 0, 0, 0});
    layout_queue_rect(ctx, cells[0]);
    if (button(ctx, d.buttons[2], {}, opts).has(Widget_Result_Flag::Submit)) chosen = 2;
    pop_color(ctx);
    draw_rounded_rect(ctx, cells[0], st.color(Color_Id::Dimmer), {});
  }
  if (n >= 2) {
    layout_queue_rect(ctx, cells[2]);
    if (button(ctx, d.buttons[1], {}, opts).has(Widget_Result_Flag::Submit)) chosen = 1;
  }
  if (n >= 1) {
    push_font(ctx, Font_Id::Font, st.font(Font_Id::Font_Bold));
    push_color(ctx, Color_Id::Widget, st.color(Color_Id::Accent));
    layout_queue_rect(ctx, cells[3]);
    if (button(ctx, d.buttons[0], {}, opts).has(Widget_Result_Flag::Submit)) chosen = 0;
    pop_color(ctx);
    pop_font(ctx);
  }
  return chosen;
}

}  // namespace

void draw_dialog(Context* ctx, Dialog* d) {
  push_id_value(ctx, get_id_of_value(ctx, uint64_t(reinterpret_cast<uintptr_t>(d))));
  if (d->show) {
    // A new question: the window starts over, in front and centred.
    Window* w = get_window(ctx, "###dialog", {});
    w->rect = {};
    w->panel.content_size = {0, 0};
    ctx->top_z_index += 1;
    w->z_index = ctx->top_z_index;
    w->open = true;
    w->pending_position = true;
    w->pending_anchor = Anchor::Center;
    w->pending_offset = {0, 0};
    d->show = false;
    d->shown_frame = ctx->current_frame;
  }
  int64_t chosen = -1;
  const std::string_view label = temp_format("{}###dialog", d->title);
  if (begin_window(ctx, label, {}, {O::Size_To_Content, O::Closed, O::No_Close, O::Modal})) {
    Style& st = ctx->style;
    push_font(ctx, Font_Id::Font, st.font(Font_Id::Font2));
    push_font(ctx, Font_Id::Font_Bold, st.font(Font_Id::Font2_Bold));
    push_size(ctx, Size_Id::Width, Unit(132));
    push_size(ctx, Size_Id::Height, Unit(32));
    push_size(ctx, Size_Id::Spacing_X, Unit(16));
    push_size(ctx, Size_Id::Spacing_Y, Unit(16));
    // The text's nested layout grows its row to what it needs.
    const Unit heights[] = {Unit(1)};
    if (!d->icon.empty()) {
      const Unit widths[] = {Unit(70), Unit(0)};
      const Unit icon_heights[] = {Unit(70)};
      layout_row(ctx, widths, icon_heights, true);
      const Rect cell = layout_next(ctx);
      const int32_t side = std::min(cell.w, resolve_unit(ctx, Unit(70)));
      // In the icon's own colours with its second layer (the mark on the
      // error and warning discs); no widget id: it never shows hover.
      draw_widget_icon(ctx, 0, {cell.x, cell.y, side, side}, d->icon, {});
    } else {
      const Unit widths[] = {Unit(0)};
      layout_row(ctx, widths, heights, true);
    }
    dialog_text(ctx, *d);
    const Unit spacer_widths[] = {Unit(0)};
    layout_row(ctx, spacer_widths, heights, true);
    layout_next(ctx);
    chosen = dialog_buttons(ctx, *d);
    if (chosen < 0) chosen = key_answer(ctx, *d);
    if (chosen >= 0) ctx->window_stack.back()->open = false;
    for (int i = 0; i < 4; i++) pop_size(ctx);
    pop_font(ctx);
    pop_font(ctx);
    end_window(ctx);
  }
  pop_id(ctx);
  // The callback may show the next question, so it runs last. In a frame
  // nested in the application's long render step the dialog closes at once
  // and its answer takes effect once the step is done (an answer may open or
  // replace the project the step works on).
  if (chosen < 0) return;
  if (ctx->nested_frame)
    defer_to_frame_end(ctx, [callback = d->callback, user = d->user_data, chosen] { callback(user, chosen); });
  else
    d->callback(d->user_data, chosen);
}

namespace {

// The one question about a command link; a later link replaces it, as a
// later dialog replaces an earlier one.
struct Command_Question {
  Dialog* dialog = nullptr;
  qui::Context* ctx = nullptr;
  std::string command;
};
Command_Question g_command_question;

void answer_command_question(void* user_data, int64_t button_index) {
  const auto* q = static_cast<Command_Question*>(user_data);
  if (button_index == 0) qui::perform_shortcut(q->ctx, q->command);
}

void ask_about_command(qui::Context* ctx, std::string_view command) {
  static constexpr std::string_view buttons[] = {"Run", "Cancel"};
  g_command_question.ctx = ctx;
  g_command_question.command = command;
  show_dialog(g_command_question.dialog, "Run Command", fmt::format("Run the command \"{}\"?", command),
              "This link comes from a file and asks to run a command.", "", buttons, answer_command_question,
              &g_command_question);
}

}  // namespace

void ask_before_running_commands(qui::Context* ctx, Dialog* dialog) {
  g_command_question.dialog = dialog;
  ctx->confirm_command = ask_about_command;
}

}  // namespace qui_dialog_box
