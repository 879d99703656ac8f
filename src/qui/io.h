#pragma once
// The toolkit's input record, filled from window events by the platform
// layer through the input routines below, and reset at the end of every
// frame. Key bindings and the typed key-sequence recogniser live in it.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qui/cheatcode.h"
#include "qui/keys.h"

namespace qui {

struct Context;
struct Panel;

using Vec2i = std::array<int32_t, 2>;

struct Shortcut_Item {
  Key_Stroke key_stroke;
  std::string command;
};

// One performance of a pending command.
struct Command_Press {
  uint64_t order = 0;  // across all commands: the order they were performed in
  // The panel that took the keys when it was performed: its stroke's panel
  // for a key stroke, the first panel to take keys for a menu item or a
  // button. `panel_known` with a null panel: a stroke no panel took.
  const Panel* panel = nullptr;
  bool panel_known = false;
  bool by_key = false;
};
struct Pending_Command {
  int frame = 0;  // the frame it was last performed in
  std::vector<Command_Press> presses;  // in order, never empty
};

struct Shortcuts {
  std::vector<Shortcut_Item> registered;  // in the order first added
  std::map<std::string, Pending_Command, std::less<>> performed;
  uint64_t next_order = 0;
  std::map<std::string, std::string, std::less<>> labels;  // command -> display label
  Panel* active_panel = nullptr;  // the panel last pressed in
  // The panels that take keys (see `panel_takes_keys`) found under the
  // pointer in this frame and in the last.
  Panel* hovered_key_panel = nullptr;
  Panel* last_hovered_key_panel = nullptr;
  // Commands matched for the frame's end, performed then if no widget took
  // the keys: those of strokes while a clicked widget let go, and of keys
  // that typed text right after a command (for what it may open: the
  // palette's search box).
  std::vector<std::string> for_frame_end;
  // Commands that change what a running render step reads (graph edits,
  // loading a project): performed in a nested frame they stay pending,
  // unconsumed and unexpired, until the next frame outside the step. They
  // are carried out after the UI of their frame, so whatever was performed
  // after one of them, in any frame, waits until it was taken: every command
  // acts in the order pressed (a quit after a delete and a save finds the
  // project saved).
  std::set<std::string, std::less<>> held_while_nested;
  // Whether carrying the command out opens something that takes typed text
  // (a file dialog's name box): the keys typed behind such a command held
  // through the render step are for it, not for the bindings. Null: none.
  bool (*opens_text_entry)(std::string_view command) = nullptr;
  // The commands a panel takes as its own (`consume_panel_shortcut`): a key
  // press of one that no panel took acts nowhere, and goes at the end of the
  // frame that took it rather than holding up what was pressed after it.
  std::set<std::string, std::less<>> panel_commands;
  // A nested frame ran since the last frame outside the step.
  bool nested_since_outer = false;
  // Commands that act on the whole of what the application edits (saving,
  // opening, quitting, exporting): `before_whole_command` runs before any
  // consumer takes one, however it was performed, so the application can
  // first put what is still pending into its history.
  std::set<std::string, std::less<>> whole_commands;
  void (*before_whole_command)(Context* ctx) = nullptr;
  // Commands performed by someone who asks whether anything carried them
  // out (`watched_command_fate`): true once the command expired with
  // presses nobody took.
  std::map<std::string, bool, std::less<>> watched;
};

// One window event for the input routines below, as the platform layer
// queues them (`queue_input_event`).
struct Input_Event {
  enum class Kind : uint8_t { Mouse_Press, Mouse_Release, Mouse_Move, Wheel, Key_Down, Key_Up, Text, Drop };
  Kind kind = Kind::Mouse_Move;
  Mouse_Button button = Mouse_Button::Left;
  Key key = Key::Invalid;
  bool repeat = false;
  Vec2i v{};      // the pointer's position, or the wheel's steps
  std::string s;  // typed UTF-8 text, or a dropped file's path
  // Where a file was dropped, in window pixels, when the window system said:
  // the frame that takes the drop has the pointer there. Unset, the drop
  // lands where the pointer is at its place in the queue.
  std::optional<Vec2i> pos;
  // When it happened on the UI clock (the platform layer takes it from the
  // window system's own time stamp); unset, `queue_input_event` gives it
  // the time of the last frame. Presses are counted as clicks by it, not by
  // the frame that takes them.
  std::optional<double> time;
  // Set by the queue on a key-down that waited behind a command stroke of
  // an earlier frame, or behind a command held through the render step that
  // opens something that takes text (`Shortcuts::opens_text_entry`).
  bool after_command = false;
  bool after_held_command = false;
};

// A key-down of a key that is not a modifier, with the modifiers held then.
struct Key_Press {
  Key_Stroke key_stroke;
  bool repeat = false;
  bool typed = false;  // it typed text (known for queued input only)
  // It waited in the queue behind a command stroke (`after_command`), or
  // behind a command held through the render step that opens a text entry
  // (`after_held_command`): typed, it was meant for what that command opens.
  bool after_command = false;
  bool after_held_command = false;
};

using Set_Clipboard_Fn = void (*)(void* udata, std::string_view text);
using Get_Clipboard_Fn = std::string (*)(void* udata);
using Set_Mouse_Pos_Fn = bool (*)(void* udata, Vec2i pos);

struct Io {
  void* udata = nullptr;
  Set_Clipboard_Fn set_clipboard = nullptr;
  Get_Clipboard_Fn get_clipboard = nullptr;
  Set_Mouse_Pos_Fn set_mouse_pos = nullptr;
  Vec2i window_size{};
  Vec2i mouse_pos{};
  Vec2i last_mouse_pos{};
  Vec2i mouse_pressed_pos{};
  Vec2i mouse_delta{};
  Mouse_Buttons mouse_down;
  Mouse_Buttons mouse_pressed;
  Mouse_Buttons mouse_released;
  Mouse_Cursor mouse_cursor = Mouse_Cursor::Default;
  Keys key_down;
  Keys key_pressed;
  Keys key_released;
  Keys key_repeat;
  std::vector<std::string> dropped_files;
  bool mouse_drag_protection = false;
  Modifier_Keys modifiers;
  Modifier_Keys modifiers_released;
  Vec2i scroll_delta{};
  std::vector<char32_t> text;
  Key_Stroke pressed_key_stroke;
  // Every key-down of this frame that is not a modifier, in order: the
  // bindings are matched against each (`init_shortcuts`).
  std::vector<Key_Press> key_presses;
  int click_count = 0;
  Mouse_Button last_mouse_button = Mouse_Button::Left;
  double last_mouse_press_time = 0;
  double last_key_press_time = 0;
  double last_input_time = 0;
  // A button, a non-modifier key or a widget (`widget_holds_gesture`) was
  // still held when the last frame ended (`reset_input`): its gesture goes
  // on into the next frame.
  bool held_at_frame_end = false;
  // A typed number was entered (Return, Tab, a click elsewhere): its edit
  // is whole, however soon the next one's typing follows. Set by the number
  // box; the application ends the undo step there and clears it.
  bool typed_edit_entered = false;
  bool active_alt_press = false;
  Shortcuts shortcuts;
  Cheat_Code cheat_code;
  Panel* pressed_panel = nullptr;
  bool use_middle_click_emulation = false;
  bool use_scroll_wheel_emulation = false;
  bool use_mouse_compatibility_mode = false;
  std::array<double, 2> active_in_value{};
  // Window events not yet applied: those that would have shared a frame
  // with input whose meaning they change wait here for the next frame.
  std::deque<Input_Event> queued_events;
  // This frame took a key stroke that is a command (a modifier other than
  // Shift held, or a key that typed no text): nothing typed may follow it.
  bool command_stroke = false;
  // The keys the widget holding the keys reads in order from `key_presses`
  // (a list's arrows, Return and Escape), set again by it every frame
  // (`begin_frame` empties it): strokes of them with no modifier held do not
  // wait for one another in the queue.
  Keys keys_in_order;
};

// Whether the frame took input: a key or button pressed or released, typed
// text, a wheel turn or a dropped file (pointer moves alone are not).
bool took_input(const Io& io);
// Whether a button or a key other than a modifier is held.
bool holds_input(const Io& io);
// Whether the active widget still holds a gesture: one being edited or
// dragged, not a button whose click came and went (it stays active until
// its next call sees the release).
bool widget_holds_gesture(const Context* ctx);
// The end-of-frame input reset: per-frame sets, deltas, text and drops are
// emptied, released modifiers dropped; `last_input_time` is set when the
// frame took input (`took_input`) and while a button, a non-modifier key or
// a widget is held, and `held_at_frame_end` says whether one is. `all`
// also clears what is held (used when the window loses the focus).
void reset_input(Context* ctx, bool all);

// ---- input routines: the platform layer's event pump applies each window
// event through one of these, at the context's `current_time`.

// A button press: click counting (same button within 0.4 s and 2 pixels on
// each axis), drag protection, and Alt + left reported as middle when the
// middle-click emulation is on.
void input_mouse_press(Context* ctx, Mouse_Button button);
void input_mouse_release(Context* ctx, Mouse_Button button);
// The pointer's position in window pixels; drag protection ends once it is
// more than 4 pixels from the press on either axis.
void input_mouse_move(Context* ctx, Vec2i pos);
// Wheel steps (x right, y up): 40 x scale pixels a step, x negated, the axes
// swapped while exactly Shift is held.
void input_mouse_wheel(Context* ctx, int32_t steps_x, int32_t steps_y);
inline constexpr double WHEEL_STEP_PIXELS = 40;  // a wheel step's scroll at UI scale 1
// A key-down (auto-repeats included); modifiers set their modifier, other
// keys the frame's key stroke; every key-down reaches the key-sequence
// recogniser.
void input_key_down(Context* ctx, Key key, bool repeat);
void input_key_up(Context* ctx, Key key);
// Typed UTF-8 text; invalid bytes become U+FFFD.
void input_text(Context* ctx, std::string_view utf8);
void input_drop_file(Context* ctx, std::string_view path);

// ---- the queue: on a slow frame a whole burst of input arrives between two
// frames, while each frame's input is sets (keys pressed, buttons pressed
// and released), one pointer position and one typed text, which keep no
// order. So a frame takes the queued events in order only as long as their
// order cannot matter: the rest wait for the next frame, still in order.
// Key strokes keep their order in `Io::key_presses`, so while the keys go
// to the bindings (no widget is active and no modal window is up) a frame
// takes every chord (Ctrl, Alt or Super held) that follows a command in it,
// modifiers pressed between them included; while a widget takes the keys it
// reads the sets, and a frame takes one command stroke, or every stroke of
// the keys it reads in order (`Io::keys_in_order`). A frame stops before
//   - a key stroke that is a command (Ctrl, Alt or Super held, or a key
//     that types nothing: Return, Backspace, the arrows...) once it holds
//     typed text, or, while a widget takes the keys, any key stroke; and
//     before any key stroke or text after a command but a chord for the
//     bindings (Ctrl+A then typing: the selection comes first; Ctrl+Q then
//     Return: the question comes first), and while the bindings take the
//     keys, before any but a chord while a command held through the render
//     step that opens a text entry waits for the frame after it (Ctrl+O then
//     a path typed while playing: the file dialog comes first, and the path
//     stays one burst; the keys after a held Delete are their bindings');
//   - a modifier pressed after a key stroke or typed text (it would change
//     what those keys meant), unless the frame's strokes are all commands
//     for the bindings;
//   - a key stroke or text after a mouse press or release, and a press
//     after a key stroke or text (a click that moves the keyboard to a
//     text box comes before the typing);
//   - a second press of a button in one frame (a double-click spans two);
//   - a pointer move after a press, a release or a drop (the frame's
//     pointer is where they happened, which is where widgets judge them),
//     and a drop elsewhere after a press, a release or another drop;
//   - a release after the pointer dragged the held button in this frame
//     (the dragged widget sees the move while the button is down).
// Auto-repeats of the key the frame's last stroke pressed never wait: they
// count once, in the frame they arrive in.
void queue_input_event(Context* ctx, Input_Event event);
struct Applied_Input {
  bool moved = false;  // a pointer position was applied
  Vec2i last_move{};
  bool waiting = false;  // events wait for the next frame
  // Where this frame's drops landed: the platform layer keeps the pointer
  // there for the frame, wherever it went since.
  std::optional<Vec2i> dropped_at;
};
Applied_Input apply_queued_input(Context* ctx);
// Drops every queued key-down of a key that is not a modifier, with the
// text it typed: keys typed for a dialog of another program (a file
// dialog), which could not be given to it, and must not reach a binding or
// a field here once it closes. Key-ups and modifiers stay, so what is held
// stays known.
void discard_typed_input(Context* ctx);
// What was typed at the window for a dialog that can be handed text (a file
// dialog of the program's own toolkit, whose location entry takes a path):
// the queued text in the order typed, a Backspace taking back the character
// before it, up to the first Return (or keypad Enter) or Escape, and whether
// one came: a Return accepts, an Escape cancels the dialog. The keys and text
// go from the queue as `discard_typed_input` drops them, those after the
// Return or Escape too: typed while the dialog came up, they were for it.
struct Typed_Ahead {
  std::string text;
  bool accept = false;
  bool cancel = false;
};
Typed_Ahead take_typed_input(Context* ctx);

}  // namespace qui
