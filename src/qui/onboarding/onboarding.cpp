/*
 * Plays a guided tutorial one step at a time on top of the running user interface.
 * tutorial_begin_frame hides mouse buttons from the panels and delivers a queued click; the panels
 * then draw and register their rectangles; tutorial_end_frame gives the buttons back and carries
 * out the step at `current`. A step that names an area waits until get_rect finds it. For an Item
 * step the box drawn by tutorial_overlay writes `action`, which is consumed in the same frame. The
 * tutorial ends when `current` reaches the number of steps.
 */
#include "qui/onboarding/onboarding.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "qts/random.h"
#include "qts/runtime.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/formatted_text.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui_onboarding {

using qui::Rect;
using qui::Unit;
using qui::Widget_Opt;

Onboarding_State onboarding_state;

namespace {

constexpr qui::Color BOX_COLOR{64, 53, 137, 255};
constexpr qui::Color RING_COLOR{140, 85, 255, 255};
constexpr qui::Color LINK_ACCENT{3, 144, 252, 255};
// The largest int32_t, so no other z of that type can lie above the rings.
constexpr int32_t TOP_Z = 2147483647;

// The right and bottom edges are outside: x 10 with width 5 covers 10 to 14. A rect of zero size
// contains no point.
bool point_in(Rect r, qui::Vec2i p) { return p[0] >= r.x && p[1] >= r.y && p[0] < r.x + r.w && p[1] < r.y + r.h; }

void draw_rings(qui::Context* ctx, Rect r) {
  qui_renderer::Renderer* renderer = &ctx->renderer;
  qui_renderer::add_draw_command_on_change(renderer->draw_list, TOP_Z);
  // The rings spread beyond the highlighted rect, so they are drawn under a clip rect far larger
  // than a screen.
  qui::push_clip_rect(ctx, {-16777216, -16777216, 33554432, 33554432}, false, {});
  for (int j = 0; j < 4; j++) {
    const Pulse_Ring ring = pulse_ring(ctx->current_time, j, r, ctx->style.scale);
    qui_renderer::add_rect_rounded_outline(renderer, ring.color, qui_renderer::ALL_CORNERS,
                                           {float(ring.rect.x), float(ring.rect.y)},
                                           {float(ring.rect.w), float(ring.rect.h)}, ring.rounding, ring.thickness);
  }
  qui::pop_clip_rect(ctx);
  // The draw command was switched to TOP_Z above; the box that follows needs one of the window's
  // own again.
  qui::open_window_command(ctx);
}

// Counts the Item steps before index upto, which is exclusive and may exceed the number of steps.
int64_t item_count(std::span<const Entry> steps, int64_t upto) {
  int64_t n = 0;
  for (int64_t i = 0; i < int64_t(steps.size()) && i < upto; i++) n += steps[size_t(i)].tag == Entry_Tag::Item;
  return n;
}

// Shows the box as a tooltip beside a named area, or as a centred modal window when the rect has
// zero size, as it does for an empty name. Both colours are pushed so that either form gets the
// same background.
void show_step_box(qui::Context* ctx, Onboarding_State& s, const Entry& e, Rect r) {
  qui::Style& st = ctx->style;
  qui::push_color(ctx, qui::Color_Id::Tooltip_Background, BOX_COLOR);
  qui::push_color(ctx, qui::Color_Id::Background, BOX_COLOR);
  qui_renderer::Font* regular = st.font(qui::Font_Id::Font);
  qui_renderer::Font* bold = st.font(qui::Font_Id::Font_Bold);
  if (r.w != 0 || r.h != 0) {
    Rect anchor = r;
    // A click outside the box makes it shake, fading out over half a second: t is 1 at the click,
    // 0.5 after 0.25 s and 0 from 0.5 s on. The initial last_outside_click lies far in the past,
    // so a fresh tutorial does not shake.
    const double t = 1 - std::min((ctx->current_time - s.last_outside_click) * 2, 1.0);
    if (t > 0) {
      anchor.x += int32_t(std::trunc(t * (2 * qts::random_f64() - 1) * 3 * st.scale));
      anchor.y += int32_t(std::trunc(t * (2 * qts::random_f64() - 1) * 3 * st.scale));
    }
    ctx->last_rect = anchor;  // the tooltip is placed beside the last rectangle
    const bool open = qui::begin_tooltip(ctx, {0, 0, 0, 0}, true, true, "#tooltip", true);
    if (open) {
      tutorial_overlay(ctx, s, e.title, e.text, regular, bold);
      qui::end_tooltip(ctx, open);
    }
  } else {
    const qui::Widget_Opts opts{Widget_Opt::No_Title, Widget_Opt::Size_To_Content, Widget_Opt::No_Close,
                                Widget_Opt::Modal};
    if (qui::Window* w = qui::get_window(ctx, "window", opts)) {
      w->open = true;
      // Requested again in each frame the box is shown, so it stays centred when its content or
      // the main window changes size.
      w->pending_position = true;
      w->pending_anchor = qui::Anchor::Center;
      w->pending_offset = {0, 0};
    }
    if (qui::begin_window(ctx, "window", {0, 0, 0, 0}, opts)) {
      tutorial_overlay(ctx, s, e.title, e.text, regular, bold);
      qui::end_window(ctx);
    }
  }
  qui::pop_color(ctx);
  qui::pop_color(ctx);
}

}  // namespace

// The step builders copy their text into the Entry, so the caller's strings need not outlive the
// call.
Entry shortcut_step(std::string_view command) {
  Entry e;
  e.tag = Entry_Tag::Shortcut;
  e.shortcut = command;
  return e;
}
// Only the pointer udata is stored; what it points to has to live until the step has run.
Entry callback_step(void (*fn)(void*), void* udata) {
  Entry e;
  e.tag = Entry_Tag::Callback;
  e.fn = fn;
  e.udata = udata;
  return e;
}
Entry click_step(std::string_view rect) {
  Entry e;
  e.tag = Entry_Tag::Click;
  e.rect = rect;
  return e;
}
Entry item_step(std::string_view rect, std::string_view title, std::string_view text) {
  Entry e;
  e.tag = Entry_Tag::Item;
  e.rect = rect;
  e.title = title;
  e.text = text;
  return e;
}

// With no steps this is 0 < 0, so an empty state counts as not running.
bool tutorial_running(const Onboarding_State& s) { return s.current < int64_t(s.steps.size()); }

void add_rect_rect(Registry& registry, std::string_view name, Rect rect, bool keep_first) {
  // With keep_first the first control to register a shared name wins; otherwise the latest one
  // does.
  if (keep_first) {
    registry.try_emplace(std::string(name), rect);
  } else {
    registry.insert_or_assign(std::string(name), rect);
  }
}

void add_rect_rect(std::string_view name, Rect rect, bool keep_first) {
  add_rect_rect(onboarding_state.rects, name, rect, keep_first);
}

std::optional<Rect> get_rect(Onboarding_State& s, std::string_view name) {
  if (name.empty()) return Rect{};
  if (const auto it = s.rects.find(std::string(name)); it != s.rects.end()) {
    s.failures = 0;
    return it->second;
  }
  s.failures += 1;
  // The limit itself is still tolerated: the 17th miss in a row ends the tutorial. A step is
  // looked up once a frame, so a control has some frames to appear.
  if (s.failures > FAILURE_LIMIT) {
    qlog::info("Failure limit ({}) for rect lookup '{}' reached; abandoning sequence at {}", FAILURE_LIMIT, name,
               s.current);
    s.current = int64_t(s.steps.size());
  }
  return std::nullopt;
}

void start_tutorial(std::span<const Entry> steps) {
  Registry rects = std::move(onboarding_state.rects);
  // This clears the old steps before the new ones are copied, so `steps` must not refer to
  // onboarding_state.steps.
  onboarding_state = {};
  onboarding_state.steps.assign(steps.begin(), steps.end());
  onboarding_state.rects = std::move(rects);
}

Pulse_Ring pulse_ring(double now, int j, Rect r, double scale) {
  // Each ring lives 5 seconds and the four are a quarter cycle apart. The power 0.3 makes a ring
  // grow fast and then slow down while it fades. At now = 0, ring 2 has phase 0.5 and s = 0.81, so
  // at scale 1 it is 17 pixels out with alpha 47.
  const double phase = now / 5 + j / 4.0;
  const double s = std::pow(phase - std::floor(phase), 0.3);
  const int32_t g = int32_t(22 * s * scale);
  Pulse_Ring ring;
  ring.rect = {r.x - g, r.y - g, r.w + 2 * g, r.h + 2 * g};
  ring.color = RING_COLOR;
  ring.color.a = uint8_t(std::trunc(255 * (1 - s)));
  ring.rounding = ring.rect.w / scale > 100 ? 0.1f : 1.0f;
  ring.thickness = float(3 * scale);
  return ring;
}

// Steps that are not Items do not count: for Item, Callback, Item the last step reads "2/2".
std::string step_counter(std::span<const Entry> steps, int64_t current) {
  return fmt::format("{}/{}", item_count(steps, current + 1), item_count(steps, int64_t(steps.size())));
}

void tutorial_begin_frame(qui::Context* ctx, Onboarding_State& s) {
  if (!tutorial_running(s)) return;
  qui::Io& io = ctx->io;
  // Saved before the buttons are cleared below, since tutorial_end_frame restores them from here.
  s.saved_mouse = {io.mouse_pressed, io.mouse_released, io.mouse_down};
  const Rect b = ctx->window_bounds;
  if (point_in(b, io.mouse_pos) || point_in({0, 0, b.w / 2, b.y}, io.mouse_pos)) {
    io.mouse_pressed = {};
    io.mouse_released = {};
    io.mouse_down = {};
    io.scroll_delta = {0, 0};
  }
  // Comes after the clearing, which would otherwise wipe the click. Press and release arrive in
  // one frame, and pending_click is reset so that the click happens once.
  if (s.pending_click != std::array<int32_t, 2>{0, 0}) {
    io.mouse_pos = {s.pending_click[0], s.pending_click[1]};
    io.mouse_pressed = {qui::Mouse_Button::Left};
    io.mouse_released = {qui::Mouse_Button::Left};
    s.pending_click = {0, 0};
  }
}

void tutorial_end_frame(qui::Context* ctx, Onboarding_State& s) {
  if (!tutorial_running(s)) return;
  qui::Io& io = ctx->io;
  // The real buttons have to be back before the box is drawn, or its own buttons could not be
  // pressed.
  io.mouse_pressed = s.saved_mouse.pressed;
  io.mouse_released = s.saved_mouse.released;
  io.mouse_down = s.saved_mouse.held;
  // A copy, so that e stays valid if a command or callback replaces the steps.
  const Entry e = s.steps[size_t(s.current)];
  switch (e.tag) {
    case Entry_Tag::None:
      s.current += 1;
      break;
    case Entry_Tag::Shortcut:
      qui::perform_shortcut(ctx, e.shortcut);
      s.current += 1;
      break;
    case Entry_Tag::Callback:
      if (e.fn != nullptr) e.fn(e.udata);
      s.current += 1;
      break;
    case Entry_Tag::Click: {
      const std::optional<Rect> r = get_rect(s, e.rect);
      // Returning early skips the reset of failures at the end, so misses add up over the frames.
      if (!r) return;
      // Queued only; the next tutorial_begin_frame delivers it, when `current` has already moved
      // on.
      s.pending_click = {r->x + r->w / 2, r->y + r->h / 2};
      // (0, 0) means no click: a control at the origin is clicked one pixel in.
      if (s.pending_click == std::array<int32_t, 2>{0, 0}) s.pending_click = {1, 1};
      s.current += 1;
      break;
    }
    case Entry_Tag::Item: {
      const std::optional<Rect> r = get_rect(s, e.rect);
      if (!r) return;
      if (s.action == ACTION_NONE) {
        // The id mixes the state's address with the title, so steps with different titles do not
        // share widget ids.
        qui::push_id_value(ctx, (uint64_t(reinterpret_cast<uintptr_t>(&s)) ^ qui::hash_label(qui::ID_SEED, e.title)) *
                                    1099511628211ull);
        if (r->w != 0 || r->h != 0) draw_rings(ctx, *r);
        show_step_box(ctx, s, e, *r);
        qui::pop_id(ctx);
      }
      if (s.action == ACTION_NEXT) {
        s.action = ACTION_NONE;
        s.current += 1;
      } else if (s.action == ACTION_SKIP) {
        s.action = ACTION_NONE;
        s.current = int64_t(s.steps.size());
      }
      break;
    }
  }
  s.failures = 0;
}

void tutorial_overlay(qui::Context* ctx, Onboarding_State& s, std::string_view title, std::string_view text,
                      qui_renderer::Font* regular_font, qui_renderer::Font* bold_font) {
  qui::Io& io = ctx->io;
  const Rect window = ctx->window_stack.empty() ? ctx->window_bounds : ctx->window_stack.back()->rect;
  // Remembered for show_step_box, which shakes the box from the next frame on.
  if (!io.mouse_pressed.empty() && !point_in(window, io.mouse_pos)) s.last_outside_click = ctx->current_time;
  const qui::Color faint{255, 255, 255, 60};
  qui::push_font(ctx, qui::Font_Id::Font, regular_font);
  qui::push_font(ctx, qui::Font_Id::Font_Bold, bold_font);
  qui::push_size(ctx, qui::Size_Id::Padding_X, 0);

  const Unit column[] = {Unit(230)};
  const Unit first_row[] = {Unit(42)};
  qui::layout_row(ctx, column, first_row, true);
  const Rect top = qui::layout_next(ctx);
  qui::push_layout(ctx, top, {0, 0});
  const Unit top_widths[] = {Unit(42), Unit(0)};
  qui::layout_row(ctx, top_widths, first_row, true);
  qui::draw_icon(ctx, qui::layout_next(ctx), "tutorial", ctx->style.color(qui::Color_Id::White));
  const Rect area = qui::layout_next(ctx);
  qui::push_layout(ctx, area, {0, 0});
  qui::push_color(ctx, qui::Color_Id::Text, faint);
  qui::push_size(ctx, qui::Size_Id::Spacing_X, 0);
  qui::push_size(ctx, qui::Size_Id::Spacing_Y, 0);
  // Untracked, so the counter does not advance the row and the title below starts at the same
  // height.
  const Rect counter_cell = qui::layout_next(ctx, false);
  qui::draw_text_clipped(ctx, {counter_cell.x, counter_cell.y - 3, counter_cell.w, counter_cell.h},
                         step_counter(s.steps, s.current), faint, qui::Font_Id::Font, {Widget_Opt::Text_Align_Right});
  qui::pop_size(ctx);
  qui::pop_size(ctx);
  qui::pop_color(ctx);
  const Unit full[] = {Unit(0)};
  const Unit line[] = {Unit(qui::Size_Id::Height)};
  qui::layout_row(ctx, full, line, true);
  qui::push_font(ctx, qui::Font_Id::Font, ctx->style.font(qui::Font_Id::Font2_Bold));
  qui::markup_text(ctx, title, true);
  qui::pop_font(ctx);
  qui::push_color(ctx, qui::Color_Id::Accent, LINK_ACCENT);
  qui::markup_text(ctx, text, true);
  qui::pop_color(ctx);
  // The two nested layouts are popped in turn, each growing its parent, so the box becomes as tall
  // as the title and text need.
  qui::pop_layout(ctx);
  qui::pop_layout(ctx);

  const Unit spacer[] = {Unit(1)};
  qui::layout_row(ctx, column, spacer, true);
  qui::layout_next(ctx);
  const Unit footer_widths[] = {Unit(90), Unit(0), Unit(90)};
  const Unit footer_height[] = {Unit(32)};
  qui::layout_row(ctx, footer_widths, footer_height, true);
  const int64_t n = int64_t(s.steps.size());
  // The last step has nothing left to skip; an empty cell keeps the next button in the third
  // column.
  if (s.current >= n - 1) {
    qui::layout_next(ctx);
  } else {
    qui::push_color(ctx, qui::Color_Id::Text, faint);
    if (qui::button(ctx, "Skip Tutorial", {}, {Widget_Opt::No_Frame, Widget_Opt::Hand_Cursor})
            .has(qui::Widget_Result_Flag::Left_Released))
      s.action = ACTION_SKIP;
    qui::pop_color(ctx);
  }
  qui::layout_next(ctx);
  qui::push_color(ctx, qui::Color_Id::Accent, {255, 255, 255, 20});
  qui::push_color(ctx, qui::Color_Id::Widget, {255, 255, 255, 20});
  qui::push_font(ctx, qui::Font_Id::Font, bold_font);
  // The index runs over all steps, not just Items, and the test for 0 comes first, so a tutorial
  // with a single step shows "Start".
  const std::string_view next = s.current == 0 ? "Start" : s.current + 1 == n ? "Finish" : "Next";
  if (qui::button(ctx, next, {}, {Widget_Opt::Text_Align_Center, Widget_Opt::Hand_Cursor})
          .has(qui::Widget_Result_Flag::Left_Released))
    s.action = ACTION_NEXT;
  qui::pop_font(ctx);
  qui::pop_color(ctx);
  qui::pop_color(ctx);
  // The last three pops match the padding and the two fonts pushed at the top; each push here
  // needs its pop, or the style would leak into later widgets.
  qui::pop_size(ctx);
  qui::pop_font(ctx);
  qui::pop_font(ctx);
}

}  // namespace qui_onboarding
