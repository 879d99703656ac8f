/*
 * Draws overlays from the UI context's input state and clock: a jolt of the root panel with a
 * coloured bar, a pointer icon in a window of its own, and a list of held buttons and recent key
 * strokes. The three functions do not depend on each other. The shake keeps its state in two
 * globals, while the feedback list sits in a record that the context holds by id, so it lasts from
 * frame to frame.
 */
#include "flamelux2/ui_overlays.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string_view>

#include "qui/common.h"
#include "qui/context.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace flamelux2 {

double shake_time = 0;
int64_t shake_count = 0;

namespace {

double default_random() {
  static std::mt19937 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

using qui::Color_Id;
using qui::Size_Id;
using qui::Widget_Opt;

// The feedback list lives in the UI's per-id state, so it is a plain record:
// commands are kept in fixed buffers (a longer name is cut).
struct Feedback_Entry {
  qui::Key_Stroke stroke;
  double time;
  std::array<char, 64> command;
  // Bytes used in command, at most 64. A name that fills the buffer has no terminating zero, so
  // read it through this length, as command_of does.
  uint8_t command_length;
};
struct Feedback_State {
  std::array<Feedback_Entry, INPUT_FEEDBACK_ENTRIES> entries;
  int32_t count;
};

std::string_view command_of(const Feedback_Entry& e) { return {e.command.data(), e.command_length}; }

// Puts this frame's key stroke at the front of the list; a default stroke means none was pressed.
// A stroke without a registered shortcut is still listed, with an empty command, and among several
// shortcuts on one stroke the first registered gives the name.
void record_stroke(qui::Context* ctx, Feedback_State* st) {
  const qui::Key_Stroke stroke = ctx->io.pressed_key_stroke;
  if (stroke == qui::Key_Stroke{}) return;
  Feedback_Entry e{stroke, ctx->current_time, {}, 0};
  for (const qui::Shortcut_Item& item : ctx->io.shortcuts.registered) {
    // Field by field: the record's padding bytes carry nothing.
    if (!(item.key_stroke == stroke)) continue;
    e.command_length = uint8_t(std::min(item.command.size(), e.command.size()));
    std::memcpy(e.command.data(), item.command.data(), e.command_length);
    break;
  }
  // A full list keeps its newest five: entries 0 to 4 move to 1 to 5 and the oldest is
  // overwritten. The ranges overlap, so the move runs from the back.
  const int kept = std::min(st->count, INPUT_FEEDBACK_ENTRIES - 1);
  std::move_backward(st->entries.begin(), st->entries.begin() + kept, st->entries.begin() + kept + 1);
  st->entries[0] = e;
  st->count = kept + 1;
}

// A row of flat, inert buttons, lit in `Accent` while held.
template <typename E, size_t N>
void held_row(qui::Context* ctx, const std::array<std::pair<E, std::string_view>, N>& items, auto held) {
  qui::layout_split_columns(ctx, int(N));
  for (const auto& [value, name] : items) {
    qui::push_color(ctx, Color_Id::Widget, held(value) ? ctx->style.color(Color_Id::Accent) : qui::Color{0, 0, 0, 200});
    qui::button(ctx, name, {}, {Widget_Opt::No_Interact, Widget_Opt::No_Round_Corners});
    qui::pop_color(ctx);
  }
  qui::pop_clip_rect(ctx);
}

}  // namespace

// A source with a fixed sequence must reckon with the order of draws: two for the scroll if there
// is a root window, then three for red, green and blue while the bar is visible.
double (*shake_random)() = default_random;

void ui_screen_shake(qui::Context* ctx) {
  const qui::Io& io = ctx->io;
  if (!io.mouse_pressed.empty() || !io.key_pressed.empty()) {
    shake_count++;
    shake_time = ctx->current_time;
  }
  // Falls in a line from 1 at the press to 0 after 0.2 s, so 0.05 s gives 0.75; the max holds it
  // at 0 from then on.
  const double t = std::max(0.0, 1.0 - (ctx->current_time - shake_time) / 0.2);
  const double scale = ctx->style.scale;
  if (!ctx->window_stack.empty()) {
    qui::Panel& root = ctx->window_stack.front()->panel;
    const double u = shake_random(), v = shake_random();
    // 2 * u - 1 spreads the draw over [-1, 1): with t 0.5, scale 1 and u 0.75 the scroll is 2.
    // Once t is 0 this writes a zero scroll, which brings the panel back to rest.
    root.scroll = {int32_t(t * (2 * u - 1) * 8 * scale), int32_t(t * (2 * v - 1) * 8 * scale)};
  }
  const int32_t k = int32_t(t * 8 * scale);
  if (k < 1) return;
  const auto channel = [] { return uint8_t(55 + int(200 * (double(uint32_t(shake_random() * (1 << 24))) / (1 << 24)))); };
  const uint8_t r = channel(), g = channel(), b = channel();
  const qui::Color color{r, g, b, 255};
  const int32_t mx = io.mouse_pos[0], my = io.mouse_pos[1];
  if (shake_count % 2 != 0)
    qui::draw_rect(ctx, {mx - k / 2, 0, k, 1000000}, color);
  else
    qui::draw_rect(ctx, {0, my - k / 2, 1000000, k}, color);
  if (!io.mouse_pressed.empty()) qui::draw_rect(ctx, {0, 0, 1000000, 1000000}, color);
}

void ui_software_cursor(qui::Context* ctx) {
  if (ctx->io.mouse_cursor == qui::Mouse_Cursor::None) return;
  constexpr std::string_view NAME = "##software_cursor_dummy";
  const qui::Widget_Opts opts{Widget_Opt::No_Frame, Widget_Opt::No_Title, Widget_Opt::No_Shadow};
  qui::get_window(ctx, NAME, opts)->z_index = 268435455;
  if (!qui::begin_window(ctx, NAME, {0, 0, 10, 10}, opts)) return;
  // The icon is larger than the 10 by 10 window and sits at the pointer, so the clip is widened to
  // the whole application window.
  qui::push_clip_rect(ctx, {0, 0, ctx->io.window_size[0], ctx->io.window_size[1]}, false, {Widget_Opt::No_Round_Corners});
  qui::draw_icon(ctx, {ctx->io.mouse_pos[0], ctx->io.mouse_pos[1], 16, 16}, "software_cursor", {255, 255, 255, 255});
  qui::pop_clip_rect(ctx);
  qui::end_window(ctx);
}

void ui_input_feedback(qui::Context* ctx) {
  Feedback_State* st = qui::get_state_object_by_id<Feedback_State>(ctx, qui::get_id(ctx, "##input_feedback_state")).object;
  record_stroke(ctx, st);

  qui::Style& style = ctx->style;
  qui::layout_queue_rect(ctx, ctx->window_bounds);
  qui::Rect area = qui::layout_next(ctx);
  const int32_t pad = style.size(Size_Id::Padding_X);
  area = {area.x + pad, area.y + 34, area.w - 2 * pad, area.h - 68};
  qui::push_layout(ctx, area, {0, 0});
  const qui::Unit widths[] = {qui::Unit(0), qui::Unit(200)};
  qui::layout_row(ctx, widths, {}, true);
  qui::layout_next(ctx);
  const qui::Rect overlay = qui::layout_next(ctx);
  qui::layout_queue_rect(ctx, overlay);
  qui::push_layout(ctx, qui::layout_next(ctx), {0, 0});
  qui::push_font(ctx, qui::Font_Id::Font_Bold, style.font(qui::Font_Id::Font));
  qui::push_color(ctx, Color_Id::Text, style.color(Color_Id::Text_Dim));
  // The negative spacing makes neighbouring rows overlap by one divider. It is in force until
  // pop_size, so the spacing read below for the background is this value too.
  qui::push_size(ctx, Size_Id::Spacing_Y, qui::Unit(-style.size(Size_Id::Divider)));

  const qui::Unit full[] = {qui::Unit(0)};
  const qui::Unit row_height[] = {qui::Unit(Size_Id::Height)};
  qui::layout_row(ctx, full, row_height, true);
  held_row(ctx,
           std::array<std::pair<qui::Mouse_Button, std::string_view>, 3>{
               {{qui::Mouse_Button::Left, "Left"}, {qui::Mouse_Button::Middle, "Middle"}, {qui::Mouse_Button::Right, "Right"}}},
           [&](qui::Mouse_Button b) { return ctx->io.mouse_down.has(b); });
  held_row(ctx,
           std::array<std::pair<qui::Modifier_Key, std::string_view>, 4>{{{qui::Modifier_Key::Ctrl, "Ctrl"},
                                                                            {qui::Modifier_Key::Shift, "Shift"},
                                                                            {qui::Modifier_Key::Alt, "Alt"},
                                                                            {qui::Modifier_Key::Super, "Super"}}},
           [&](qui::Modifier_Key m) { return ctx->io.modifiers.has(m); });

  // Must be read before another widget is drawn: it is the last modifier button, under which the
  // list begins.
  const qui::Rect last = ctx->last_rect;
  const int32_t spacing = style.size(Size_Id::Spacing_Y);
  const int32_t height = style.size(Size_Id::Height);
  qui::draw_widget_background(ctx, {overlay.x, last.y + last.h + spacing, 200, (height + spacing) * st->count},
                              {0, 0, 0, 200}, {});
  const qui::Unit columns[] = {qui::Unit(100), qui::Unit(0)};
  qui::layout_row(ctx, columns, row_height, true);
  const qui::Color text = style.color(Color_Id::Text);
  for (int32_t i = 0; i < st->count; i++) {
    const Feedback_Entry& e = st->entries[size_t(i)];
    qui::Color faded = text;
    // Full strength at the press, half after 1 s and a fifth from 1.6 s on, so old strokes stay
    // visible until newer ones push them out.
    faded.a = uint8_t(double(text.a) * std::max(0.2, 1.0 - 0.5 * (ctx->current_time - e.time)));
    qui::push_color(ctx, Color_Id::Text, faded);
    const std::string stroke = qui::key_stroke_to_string(e.stroke);
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), stroke, faded, qui::Font_Id::Font, {});
    qui::draw_text_clipped(ctx, qui::layout_next(ctx), command_of(e), faded, qui::Font_Id::Font, {});
    qui::pop_color(ctx);
  }
  qui::pop_size(ctx);
  qui::pop_color(ctx);
  qui::pop_font(ctx);
  qui::pop_layout(ctx);
  qui::pop_layout(ctx);
}

}  // namespace flamelux2
