#include "qui/io.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "qui/context.h"
#include "qts/utf8.h"

namespace qui {

namespace {

// The modifiers held now: those let go in this frame still count as held in
// `Io::modifiers` until its end.
Modifier_Keys held_modifiers(const Io& io) {
  Modifier_Keys m = io.modifiers;
  m.bits &= ~io.modifiers_released.bits;
  return m;
}

Keys modifier_keys_set() {
  Keys s;
  for (uint16_t k = 1; k <= 8; k++) s.add(Key(k));
  return s;
}

}  // namespace

bool took_input(const Io& io) {
  return !io.key_pressed.empty() || !io.key_released.empty() || !io.mouse_pressed.empty() ||
         !io.mouse_released.empty() || !io.text.empty() || io.scroll_delta[0] != 0 || io.scroll_delta[1] != 0 ||
         !io.dropped_files.empty();
}

bool holds_input(const Io& io) {
  return !io.mouse_down.empty() || (io.key_down.bits & ~modifier_keys_set().bits) != 0;
}

void reset_input(Context* ctx, bool all) {
  Io& io = ctx->io;
  // Input that came and went within the frame counts as much as input still
  // held: on a slow frame a whole click or key stroke arrives between two.
  if (took_input(io) || holds_input(io) || ctx->active_id != 0) io.last_input_time = ctx->current_time;
  io.mouse_pressed = {};
  io.mouse_released = {};
  io.mouse_delta = {0, 0};
  io.scroll_delta = {0, 0};
  io.key_pressed = {};
  io.key_released = {};
  io.key_repeat = {};
  io.pressed_key_stroke = {};
  io.key_presses.clear();
  io.last_mouse_pos = io.mouse_pos;
  io.text.clear();
  io.dropped_files.clear();
  io.modifiers.bits &= ~io.modifiers_released.bits;
  io.modifiers_released = {};
  io.command_stroke = false;
  if (all) {
    io.mouse_down = {};
    io.key_down = {};
    io.modifiers = {};
  }
  io.held_at_frame_end = holds_input(io) || (!all && widget_holds_gesture(ctx));
}

bool widget_holds_gesture(const Context* ctx) {
  if (ctx->active_id == 0) return false;
  // A widget a press made active that lets go once the buttons are up (a
  // button) stays active until its next call sees the release: a click that
  // came and went within the frame holds nothing of it, unless the click
  // opened typed entry there (a slider's).
  const Text_Edit_State& st = ctx->text_edit_state;
  const bool let_go = ctx->active_id == ctx->active_until_release_id && ctx->io.mouse_down.empty() &&
                      st.id != ctx->active_id && st.pending_number_edit != ctx->active_id;
  return !let_go;
}

namespace {

using Kind = Input_Event::Kind;

bool command_modifiers(Modifier_Keys m) {
  return m.has(Modifier_Key::Ctrl) || m.has(Modifier_Key::Alt) || m.has(Modifier_Key::Super);
}

// Whether the key-down at `at` types text: its text event follows before
// the next key-down.
bool types_text(const std::deque<Input_Event>& q, size_t at) {
  for (size_t i = at + 1; i < q.size(); ++i) {
    if (q[i].kind == Kind::Text) return true;
    if (q[i].kind != Kind::Key_Up) return false;
  }
  return false;
}

// What the frame took so far, beyond the input record's sets.
struct Frame_Taken {
  bool after_key_down = false;  // the last event taken was a key-down (or its key-up)
  bool dragged = false;         // the pointer moved past drag protection with a button held
  bool dropped = false;         // a file was dropped
  bool unordered_command = false;  // a command stroke of a key not in `Io::keys_in_order`
};

// A stroke of a key the widget holding the keys reads in order, with no
// modifier held.
bool in_order(const Io& io, Key key) { return io.keys_in_order.has(key) && held_modifiers(io).empty(); }

// Whether the keys go to the bindings rather than to a widget: no widget is
// active and no modal window holds them (as the last frame left them).
bool keys_to_bindings(const Context* ctx) { return ctx->active_id == 0 && !ctx->modal_window_active; }

// A command held through the render step that has not acted yet (see
// `Shortcuts::held_while_nested`) and opens something that takes text:
// performed in a frame nested in the step, it is carried out by the first
// frame after it, until which what it opens (a file dialog) is not there to
// take the keys typed for it. The keys typed behind any other held command
// are their bindings' presses, which wait behind it in the order pressed.
bool held_command_waits(const Io& io) {
  const Shortcuts& s = io.shortcuts;
  if (!s.nested_since_outer || s.opens_text_entry == nullptr) return false;
  for (const auto& [command, pending] : s.performed)
    if (!pending.presses.empty() && s.held_while_nested.contains(command) && s.opens_text_entry(command)) return true;
  return false;
}

// An auto-repeat of the key the frame's last stroke pressed.
bool repeats_last_stroke(const Io& io, const Input_Event& e) {
  return e.repeat && !io.key_presses.empty() && io.key_presses.back().key_stroke == Key_Stroke{held_modifiers(io), e.key};
}

// Whether the event must wait for the next frame, given what this frame
// holds already (see `apply_queued_input`).
bool waits(const Context* ctx, const std::deque<Input_Event>& q, size_t at, const Frame_Taken& taken) {
  const Io& io = ctx->io;
  const Input_Event& e = q[at];
  const bool stroke = io.pressed_key_stroke.key != Key::Invalid || !io.text.empty();
  const bool clicked = !io.mouse_pressed.empty() || !io.mouse_released.empty();
  const bool bindings = keys_to_bindings(ctx);
  switch (e.kind) {
    case Kind::Key_Down: {
      if (const auto m = modifier_of_key(e.key)) {
        const bool commands_only = bindings && io.command_stroke && io.text.empty();
        return stroke && !io.modifiers.has(*m) && !commands_only;
      }
      if (repeats_last_stroke(io, e)) return false;
      const bool typed = types_text(q, at);
      const bool command = command_modifiers(io.modifiers) || !typed;
      if (clicked) return true;
      // A key for what a command may open (Return or Escape for the question
      // Ctrl+Q asks, a Backspace for the box Ctrl+F focuses) waits for it:
      // only chords follow a command in its frame.
      const bool chord = command_modifiers(held_modifiers(io));
      // So do the keys typed after a command held through the render step
      // that opens a text entry, until the frame that carries it out: frames
      // nested in the step would otherwise hand the typing to the bindings a
      // few letters at a time.
      if (bindings && held_command_waits(io) && !chord) return true;
      if (bindings) return (io.command_stroke && (typed || !chord)) || (command && !io.text.empty());
      if (in_order(io, e.key) && !taken.unordered_command && io.text.empty()) return false;
      return io.command_stroke || (command && stroke);
    }
    // A key-down's own text goes with it.
    case Kind::Text: return !taken.after_key_down && (io.command_stroke || clicked);
    case Kind::Mouse_Press: return stroke || io.mouse_pressed.has(e.button) || io.mouse_released.has(e.button);
    case Kind::Mouse_Move: return clicked || taken.dropped;
    case Kind::Mouse_Release: return taken.dragged;
    case Kind::Drop: return (clicked || taken.dropped) && e.pos && *e.pos != io.mouse_pos;
    default: return false;
  }
}

// A press at `now` on the UI clock.
void press_at(Context* ctx, Mouse_Button button, double now) {
  Io& io = ctx->io;
  if (button == Mouse_Button::Left && io.use_middle_click_emulation && io.modifiers == Modifier_Keys{Modifier_Key::Alt}) {
    button = Mouse_Button::Middle;
    io.active_alt_press = true;
  }
  const bool again = io.click_count > 0 && button == io.last_mouse_button && now - io.last_mouse_press_time <= 0.4 &&
                     std::abs(io.mouse_pos[0] - io.mouse_pressed_pos[0]) <= 2 &&
                     std::abs(io.mouse_pos[1] - io.mouse_pressed_pos[1]) <= 2;
  io.click_count = again ? io.click_count + 1 : 1;
  io.mouse_down.add(button);
  io.mouse_pressed.add(button);
  io.mouse_pressed_pos = io.mouse_pos;
  io.last_mouse_press_time = now;
  io.last_mouse_button = button;
  io.mouse_drag_protection = true;
}

}  // namespace

void queue_input_event(Context* ctx, Input_Event event) {
  if (!event.time) event.time = ctx->current_time;
  ctx->io.queued_events.push_back(std::move(event));
}

Applied_Input apply_queued_input(Context* ctx) {
  Io& io = ctx->io;
  std::deque<Input_Event>& q = io.queued_events;
  Applied_Input applied;
  size_t i = 0;
  Frame_Taken taken;
  for (; i < q.size(); ++i) {
    if (waits(ctx, q, i, taken)) break;
    const Input_Event& e = q[i];
    if (e.kind != Kind::Key_Up) taken.after_key_down = false;
    switch (e.kind) {
      case Kind::Mouse_Press: press_at(ctx, e.button, e.time.value_or(ctx->current_time)); break;
      case Kind::Mouse_Release: input_mouse_release(ctx, e.button); break;
      case Kind::Mouse_Move:
        input_mouse_move(ctx, e.v);
        applied.moved = true;
        applied.last_move = e.v;
        if (!io.mouse_down.empty() && !io.mouse_drag_protection) taken.dragged = true;
        break;
      case Kind::Wheel: input_mouse_wheel(ctx, e.v[0], e.v[1]); break;
      case Kind::Key_Down: {
        const bool stroke = modifier_of_key(e.key) == std::nullopt;
        const bool typed = types_text(q, i);
        if (stroke) {
          const bool command = command_modifiers(io.modifiers) || !typed;
          if (command) io.command_stroke = true;
          if (command && !in_order(io, e.key)) taken.unordered_command = true;
          taken.after_key_down = true;
        }
        const size_t presses = io.key_presses.size();
        input_key_down(ctx, e.key, e.repeat);
        if (stroke && io.key_presses.size() > presses) {
          Key_Press& press = io.key_presses.back();
          press.typed = typed;
          press.after_command = e.after_command;
          press.after_held_command = e.after_held_command;
        }
        break;
      }
      case Kind::Key_Up: input_key_up(ctx, e.key); break;
      case Kind::Text: input_text(ctx, e.s); break;
      case Kind::Drop:
        // The frame's pointer is where the file was dropped, which is where
        // widgets judge the drop.
        if (e.pos) input_mouse_move(ctx, *e.pos);
        applied.dropped_at = io.mouse_pos;
        taken.dropped = true;
        input_drop_file(ctx, e.s);
        break;
    }
  }
  // The keys left behind a command stroke of this frame, or behind a command
  // held through the render step that opens a text entry, were typed after
  // it: up to the next click (which may give the keys to another widget)
  // they may be meant for what it opens.
  const bool behind_held = keys_to_bindings(ctx) && held_command_waits(io);
  if (io.command_stroke || behind_held)
    for (size_t j = i; j < q.size() && q[j].kind != Kind::Mouse_Press; ++j) {
      if (q[j].kind != Kind::Key_Down || modifier_of_key(q[j].key)) continue;
      q[j].after_command = q[j].after_command || io.command_stroke;
      q[j].after_held_command = q[j].after_held_command || behind_held;
    }
  q.erase(q.begin(), q.begin() + std::ptrdiff_t(i));
  applied.waiting = !q.empty();
  return applied;
}

void discard_typed_input(Context* ctx) {
  std::erase_if(ctx->io.queued_events, [](const Input_Event& e) {
    return e.kind == Kind::Text || (e.kind == Kind::Key_Down && !modifier_of_key(e.key));
  });
}

Typed_Ahead take_typed_input(Context* ctx) {
  Typed_Ahead typed;
  for (const Input_Event& e : ctx->io.queued_events) {
    if (typed.accept || typed.cancel) break;
    if (e.kind == Kind::Text) {
      typed.text += e.s;
    } else if (e.kind == Kind::Key_Down && (e.key == Key::Return || e.key == Key::Kp_Enter)) {
      typed.accept = true;
    } else if (e.kind == Kind::Key_Down && e.key == Key::Escape) {
      typed.cancel = true;
    } else if (e.kind == Kind::Key_Down && e.key == Key::Backspace && !typed.text.empty()) {
      // Back over one character: its continuation bytes, then its lead.
      while (!typed.text.empty() && (uint8_t(typed.text.back()) & 0xC0) == 0x80) typed.text.pop_back();
      if (!typed.text.empty()) typed.text.pop_back();
    }
  }
  discard_typed_input(ctx);
  return typed;
}

void input_mouse_press(Context* ctx, Mouse_Button button) { press_at(ctx, button, ctx->current_time); }

void input_mouse_release(Context* ctx, Mouse_Button button) {
  Io& io = ctx->io;
  if (button == Mouse_Button::Left && io.active_alt_press) {
    button = Mouse_Button::Middle;
    io.active_alt_press = false;
  }
  io.mouse_down.remove(button);
  io.mouse_released.add(button);
}

void input_mouse_move(Context* ctx, Vec2i pos) {
  Io& io = ctx->io;
  io.mouse_pos = pos;
  if (std::abs(pos[0] - io.mouse_pressed_pos[0]) > 4 || std::abs(pos[1] - io.mouse_pressed_pos[1]) > 4)
    io.mouse_drag_protection = false;
}

void input_mouse_wheel(Context* ctx, int32_t steps_x, int32_t steps_y) {
  Io& io = ctx->io;
  const double step = WHEEL_STEP_PIXELS * ctx->style.scale;
  int32_t dx = int32_t(-steps_x * step), dy = int32_t(steps_y * step);
  if (io.modifiers == Modifier_Keys{Modifier_Key::Shift}) std::swap(dx, dy);
  io.scroll_delta[0] += dx;
  io.scroll_delta[1] += dy;
}

void input_key_down(Context* ctx, Key key, bool repeat) {
  Io& io = ctx->io;
  if (key == Key::Invalid || key >= Key::COUNT) return;
  io.key_down.add(key);
  io.key_pressed.add(key);
  if (repeat) io.key_repeat.add(key);
  io.last_key_press_time = ctx->current_time;
  if (const auto m = modifier_of_key(key)) {
    io.modifiers.add(*m);
    // Released and pressed again within one frame (the end of one chord and
    // the start of the next): held, so the frame's end must not drop it.
    io.modifiers_released.remove(*m);
  } else {
    io.pressed_key_stroke = {io.modifiers, key};
    io.key_presses.push_back({{held_modifiers(io), key}, repeat});
  }
  cheat_code_key_pressed(&io.cheat_code, key);
}

void input_key_up(Context* ctx, Key key) {
  Io& io = ctx->io;
  if (key == Key::Invalid || key >= Key::COUNT) return;
  io.key_down.remove(key);
  io.key_released.add(key);
  if (const auto m = modifier_of_key(key)) io.modifiers_released.add(*m);
}

void input_text(Context* ctx, std::string_view utf8) {
  while (!utf8.empty()) {
    const qts::Decoded_Rune d = qts::decode_utf8(utf8);
    ctx->io.text.push_back(d.rune);
    utf8.remove_prefix(std::clamp<size_t>(d.width, 1, utf8.size()));
  }
}

void input_drop_file(Context* ctx, std::string_view path) { ctx->io.dropped_files.emplace_back(path); }

}  // namespace qui
