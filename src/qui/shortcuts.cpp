#include "qui/shortcuts.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "qui/common.h"
#include "qui/draw.h"
#include "qui/layout.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui {

namespace {

// Indexed by the key's value.
constexpr std::array<std::string_view, size_t(Key::COUNT)> KEY_NAMES = {
    "invalid", "lctrl", "lshift", "lalt", "lsuper", "rctrl", "rshift", "ralt", "rsuper",
    "escape", "return", "tab", "backspace", "space", "delete", "insert",
    "'", ",", "-", ".", "/", ";", "=", "\\", "[", "]", "`",
    "home", "end", "capslock",
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
    "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z",
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0",
    "keypad_0", "keypad_1", "keypad_2", "keypad_3", "keypad_4",
    "keypad_5", "keypad_6", "keypad_7", "keypad_8", "keypad_9",
    "keypad_divide", "keypad_multiply", "keypad_subtract", "keypad_add", "keypad_enter", "keypad_decimal",
    "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
    "right", "up", "left", "down"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool equals_lower(std::string_view part, std::string_view lower) {
  return part.size() == lower.size() &&
         std::equal(part.begin(), part.end(), lower.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

std::optional<Key> key_of_name(std::string_view part) {
  for (size_t i = 0; i < KEY_NAMES.size(); i++)
    if (equals_lower(part, KEY_NAMES[i])) return Key(i);
  return std::nullopt;
}

Shortcut_Item* find_binding(Shortcuts* shortcuts, Key_Stroke key_stroke) {
  for (Shortcut_Item& item : shortcuts->registered)
    if (item.key_stroke == key_stroke) return &item;
  return nullptr;
}

}  // namespace

std::string_view key_name(Key key) { return key < Key::COUNT ? KEY_NAMES[size_t(key)] : KEY_NAMES[0]; }

std::optional<Key_Stroke> parse_key_stroke(std::string_view text) {
  Modifier_Keys modifiers;
  for (size_t start = 0;;) {
    const size_t plus = text.find('+', start);
    const std::string_view part = text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    if (equals_lower(part, "ctrl"))
      modifiers.add(Modifier_Key::Ctrl);
    else if (equals_lower(part, "alt"))
      modifiers.add(Modifier_Key::Alt);
    else if (equals_lower(part, "shift"))
      modifiers.add(Modifier_Key::Shift);
    else if (equals_lower(part, "super"))
      modifiers.add(Modifier_Key::Super);
    else if (const auto key = key_of_name(part))
      return Key_Stroke{modifiers, *key};
    if (plus == std::string_view::npos) return std::nullopt;
    start = plus + 1;
  }
}

std::string key_stroke_to_string(Key_Stroke key_stroke) {
  std::string out;
  if (key_stroke.modifiers.has(Modifier_Key::Ctrl)) out += "Ctrl+";
  if (key_stroke.modifiers.has(Modifier_Key::Alt)) out += "Alt+";
  if (key_stroke.modifiers.has(Modifier_Key::Super)) out += "Super+";
  if (key_stroke.modifiers.has(Modifier_Key::Shift)) out += "Shift+";
  const size_t at = out.size();
  out += key_name(key_stroke.key);
  out[at] = ascii_upper(out[at]);
  return out;
}

void add_shortcut(Shortcuts* shortcuts, std::string_view key_stroke, std::string_view command) {
  const auto parsed = parse_key_stroke(key_stroke);
  if (!parsed) return;
  if (Shortcut_Item* item = find_binding(shortcuts, *parsed))
    item->command = std::string(command);
  else
    shortcuts->registered.push_back({*parsed, std::string(command)});
}

const std::array<Default_Shortcut, 107> default_shortcut_bindings = {{
    {"ctrl+q", "quit"},
    {"ctrl+=", "zoom-in"},
    {"ctrl+keypad_add", "zoom-in"},
    {"ctrl+-", "zoom-out"},
    {"ctrl+keypad_subtract", "zoom-out"},
    {"ctrl+0", "reset-zoom"},
    {"shift+0", "reset-graph-zoom"},
    {"ctrl+shift+g", "center-graph"},
    {"ctrl+shift+h", "center-graph-on-selection"},
    {"ctrl+x", "cut"},
    {"shift+delete", "cut"},
    {"ctrl+c", "copy"},
    {"ctrl+insert", "copy"},
    {"ctrl+v", "paste"},
    {"shift+insert", "paste"},
    {"ctrl+d", "duplicate"},
    {"ctrl+a", "select-all"},
    {"ctrl+u", "select-upstream"},
    {"ctrl+shift+u", "select-downstream"},
    {"ctrl+e", "edit-parameters"},
    {"alt+e", "toggle-selected-nodes"},
    {"ctrl+z", "undo"},
    {"ctrl+shift+z", "redo"},
    {"ctrl+y", "redo"},
    {"ctrl+f", "search"},
    {"ctrl+g", "create-comment"},
    {"c", "create-comment"},
    {"ctrl+h", "create-note"},
    {"d", "toggle-timeline-sync"},
    {"delete", "delete"},
    {"backspace", "delete"},
    {"f2", "rename"},
    {"space", "pause"},
    {"r", "reset"},
    {"ctrl+r", "hard-reset"},
    {"shift+t", "toggle-node-graph-tree"},
    {"`", "toggle-curve-editor"},
    {"l", "toggle-loop"},
    {"g", "reset-camera"},
    {"z", "step-once"},
    {"ctrl+,", "open-preferences"},
    {"ctrl+shift+,", "open-project-settings"},
    {"alt+a", "auto-arrange"},
    {"ctrl+l", "autolink"},
    {"ctrl+shift+l", "unlink"},
    {"tab", "switch-to-previous-node"},
    {"right", "go-to-next-key"},
    {"left", "go-to-previous-key"},
    {"ctrl+return", "open-command-palette"},
    {"ctrl+p", "open-parameter-palette"},
    {"ctrl+shift+o", "open-project-palette"},
    {"ctrl+shift+i", "import-file"},
    {"f", "toggle-follow-playhead"},
    {"a", "toggle-timeline-autokey"},
    {"shift+f", "toggle-timeline-frame-units"},
    {"ctrl+shift+v", "toggle-floating-viewport"},
    {"ctrl+space", "toggle-fullscreen-under-mouse"},
    {"alt+1", "toggle-fullscreen-viewport"},
    {"alt+2", "toggle-fullscreen-graph"},
    {"alt+3", "toggle-fullscreen-timeline"},
    {"alt+4", "toggle-fullscreen-node-details"},
    {"ctrl+f1", "switch-to-layout-1"},
    {"ctrl+f2", "switch-to-layout-2"},
    {"ctrl+f3", "switch-to-layout-3"},
    {"ctrl+f4", "switch-to-layout-4"},
    {"ctrl+1", "set-viewport-quality-low"},
    {"ctrl+2", "set-viewport-quality-medium"},
    {"ctrl+3", "set-viewport-quality-high"},
    {"b", "toggle-viewport-bounding-box"},
    {"u", "toggle-viewport-unlit-mode"},
    {"m", "toggle-viewport-simulation"},
    {"shift+s", "toggle-viewport-stats"},
    {"h", "toggle-viewport-shapes"},
    {"shift+b", "toggle-viewport-backplates"},
    {"shift+q", "toggle-viewport-manipulators"},
    {"ctrl+n", "project-new"},
    {"ctrl+s", "project-save"},
    {"ctrl+shift+s", "project-save-as"},
    {"alt+shift+s", "project-increment-and-save"},
    {"ctrl+o", "project-open"},
    {"ctrl+shift+e", "export-selected"},
    {"ctrl+shift+[", "previous-capture-type"},
    {"ctrl+shift+]", "next-capture-type"},
    {"q", "switch-to-manipulator-move"},
    {"w", "switch-to-manipulator-rotate"},
    {"e", "switch-to-manipulator-scale"},
    {",", "previous-export-frame"},
    {".", "next-export-frame"},
    {"shift+,", "first-export-frame"},
    {"shift+.", "last-export-frame"},
    {"t", "focus-camera-on-active"},
    {"keypad_1", "camera-front"},
    {"keypad_2", "camera-orbit-down"},
    {"keypad_3", "camera-right"},
    {"keypad_4", "camera-orbit-left"},
    {"keypad_6", "camera-orbit-right"},
    {"keypad_7", "camera-top"},
    {"keypad_8", "camera-orbit-up"},
    {"keypad_9", "camera-roll-right"},
    {"keypad_add", "camera-zoom-in"},
    {"keypad_subtract", "camera-zoom-out"},
    {"shift+keypad_4", "camera-roll-ccw"},
    {"shift+keypad_6", "camera-roll-cw"},
    {"ctrl+keypad_2", "camera-pan-down"},
    {"ctrl+keypad_4", "camera-pan-left"},
    {"ctrl+keypad_6", "camera-pan-right"},
    {"ctrl+keypad_8", "camera-pan-up"},
}};

void add_default_shortcuts(Shortcuts* shortcuts) {
  for (const Default_Shortcut& row : default_shortcut_bindings) {
    const auto parsed = parse_key_stroke(row.key_stroke);
    if (parsed && !find_binding(shortcuts, *parsed)) add_shortcut(shortcuts, row.key_stroke, row.command);
  }
}

std::string command_key_text(const Shortcuts& shortcuts, std::string_view command) {
  for (const Shortcut_Item& item : shortcuts.registered)
    if (item.command == command) return key_stroke_to_string(item.key_stroke);
  return {};
}

void delete_shortcuts(Shortcuts* shortcuts) {
  shortcuts->registered = {};
  shortcuts->performed = {};
  shortcuts->watched = {};
  shortcuts->labels = {};
}

// ---------------------------------------------------------------- performing

namespace {

void add_press(Context* ctx, std::string_view command, bool by_key) {
  Shortcuts& s = ctx->io.shortcuts;
  auto it = s.performed.find(command);
  if (it == s.performed.end()) {
    it = s.performed.emplace(std::string(command), Pending_Command{}).first;
  } else if (!by_key) {
    it->second.frame = ctx->current_frame;
    return;
  }
  it->second.frame = ctx->current_frame;
  it->second.presses.push_back({.order = s.next_order++, .by_key = by_key});
}

// The order of the earliest press still pending that the presses of
// `command` after it wait for, so that commands act in the order they were
// pressed: a press of any other held command; and, for a held command, a
// press of any other command at all, since a held command is carried out
// late in its frame (Delete, Ctrl+C, Delete: the second delete waits for
// the copy, which waits for the first).
uint64_t held_barrier(const Shortcuts& s, std::string_view command) {
  const bool held = s.held_while_nested.contains(command);
  uint64_t barrier = UINT64_MAX;
  for (const auto& [name, pending] : s.performed)
    if (!pending.presses.empty() && name != command && (held || s.held_while_nested.contains(name)))
      barrier = std::min(barrier, pending.presses.front().order);
  return barrier;
}

// A pending command a consumer may take now, with the order before which its
// presses may be taken (`held_barrier`).
struct Consumable {
  Pending_Command* pending = nullptr;
  uint64_t before = 0;
};

// The pending entry of a command a consumer may take now: none in a nested
// frame for a command held while nested, and none while its first press
// waits behind a held command pressed before it. Found for a command that
// acts on the whole, it first lets the application settle
// (`before_whole_command`).
Consumable consumable(Context* ctx, std::string_view command) {
  auto& performed = ctx->io.shortcuts.performed;
  auto it = performed.find(command);
  if (it == performed.end() || it->second.presses.empty()) return {};
  const Shortcuts& s = ctx->io.shortcuts;
  if (ctx->nested_frame && s.held_while_nested.contains(command)) return {};
  const uint64_t before = held_barrier(s, command);
  if (it->second.presses.front().order >= before) return {};
  if (s.before_whole_command != nullptr && s.whole_commands.contains(command)) s.before_whole_command(ctx);
  return {&it->second, before};
}

void erase_if_done(Context* ctx, std::string_view command) {
  auto& performed = ctx->io.shortcuts.performed;
  auto it = performed.find(command);
  if (it != performed.end() && it->second.presses.empty()) performed.erase(it);
}

}  // namespace

void perform_shortcut(Context* ctx, std::string_view command) { add_press(ctx, command, false); }

void perform_watched_shortcut(Context* ctx, std::string_view command) {
  ctx->io.shortcuts.watched.insert_or_assign(std::string(command), false);
  add_press(ctx, command, false);
}

Command_Fate watched_command_fate(Context* ctx, std::string_view command) {
  Shortcuts& s = ctx->io.shortcuts;
  const auto it = s.watched.find(command);
  if (it == s.watched.end()) return Command_Fate::Carried_Out;
  if (!it->second && s.performed.contains(command)) return Command_Fate::Pending;
  const Command_Fate fate = it->second ? Command_Fate::Expired : Command_Fate::Carried_Out;
  s.watched.erase(it);
  return fate;
}

bool consume_shortcut(Context* ctx, std::string_view command) { return consume_shortcut_presses(ctx, command) > 0; }

int consume_shortcut_presses(Context* ctx, std::string_view command) {
  if (ctx->io.shortcuts.performed.empty()) return 0;  // most frames: nothing to look up
  const Consumable c = consumable(ctx, command);
  if (c.pending == nullptr) return 0;
  const size_t before = c.pending->presses.size();
  std::erase_if(c.pending->presses, [&](const Command_Press& press) { return press.order < c.before; });
  const int n = int(before - c.pending->presses.size());
  erase_if_done(ctx, command);
  return n;
}

bool consume_toggle_shortcut(Context* ctx, std::string_view command) {
  return consume_shortcut_presses(ctx, command) % 2 == 1;
}

int consume_panel_shortcut(Context* ctx, const Panel* panel, std::string_view command) {
  std::set<std::string, std::less<>>& panel_commands = ctx->io.shortcuts.panel_commands;
  if (!panel_commands.contains(command)) panel_commands.emplace(command);
  if (panel == nullptr) return 0;
  const Consumable c = consumable(ctx, command);
  if (c.pending == nullptr) return 0;
  const size_t before = c.pending->presses.size();
  std::erase_if(c.pending->presses,
                [&](const Command_Press& press) { return press.panel == panel && press.order < c.before; });
  const int n = int(before - c.pending->presses.size());
  erase_if_done(ctx, command);
  return n;
}

int consume_first_shortcut(Context* ctx, std::span<const std::string_view> commands) {
  if (ctx->io.shortcuts.performed.empty()) return -1;  // most frames: nothing to look up
  int first = -1;
  uint64_t order = 0;
  for (size_t i = 0; i < commands.size(); ++i) {
    const Pending_Command* p = consumable(ctx, commands[i]).pending;
    if (p != nullptr && (first < 0 || p->presses.front().order < order)) {
      first = int(i);
      order = p->presses.front().order;
    }
  }
  if (first < 0) return -1;
  Pending_Command* p = consumable(ctx, commands[size_t(first)]).pending;
  p->presses.erase(p->presses.begin());
  // The presses left wait for later frames: their age counts from now.
  p->frame = ctx->current_frame;
  erase_if_done(ctx, commands[size_t(first)]);
  return first;
}

int consume_last_shortcut(Context* ctx, std::span<const std::string_view> commands) {
  int last = -1;
  for (int which; (which = consume_first_shortcut(ctx, commands)) >= 0;) last = which;
  return last;
}

void init_shortcuts(Context* ctx) {
  Shortcuts& s = ctx->io.shortcuts;
  const auto held = [&](std::string_view command) { return s.held_while_nested.contains(command); };
  if (!ctx->nested_frame) {
    // Commands held through the nested frames of the last step: their age
    // counts from the first frame that may carry them out.
    if (s.nested_since_outer)
      for (auto& [command, pending] : s.performed)
        if (held(command)) pending.frame = ctx->current_frame;
    s.nested_since_outer = false;
  } else {
    s.nested_since_outer = true;
  }
  s.last_hovered_key_panel = std::exchange(s.hovered_key_panel, nullptr);
  // A modal window holds the keys; what was pending before it waits for it.
  if (ctx->modal_window_active) return;
  // A command waiting behind a held one pressed before it counts its age
  // from the frame that carries that one out.
  for (auto& [command, pending] : s.performed)
    if (!pending.presses.empty() && pending.presses.front().order >= held_barrier(s, command))
      pending.frame = ctx->current_frame;
  std::erase_if(s.performed, [&](const auto& e) {
    const bool expired = !(ctx->nested_frame && held(e.first)) && ctx->current_frame - e.second.frame >= 3;
    if (expired)
      if (const auto watched = s.watched.find(e.first); watched != s.watched.end()) watched->second = true;
    return expired;
  });
  const Io& io = ctx->io;
  s.for_frame_end.clear();
  // Keys belong to the widget being edited or dragged. A widget clicked in
  // the last frame stays active until it sees the release in this one: a key
  // typed right after the click (both in one slow frame) is not its own,
  // unless the click opens typed entry there, which the frame's end shows.
  const bool releasing = ctx->active_id != 0 && ctx->active_id == ctx->active_until_release_id && io.mouse_down.empty();
  if (ctx->active_id != 0 && !releasing) return;
  // Each stroke of the frame in order, every binding of it once, however
  // many land in one frame; a held key does not repeat its command. What
  // was typed for something a command opens is not for the bindings: text
  // typed behind a command held through the render step that opens a text
  // entry (a path after Ctrl+O while playing, for the file dialog) runs
  // none, and text typed right after any other command runs its bindings
  // only if, by the frame's end, no widget took the keys (the search box a
  // palette focuses). Chords among either run theirs.
  // Keys typed at a dialog are the dialog's: with the pointer over one (or
  // over a list or tooltip it opened) a stroke without Ctrl, Alt or Super,
  // a letter, a digit, Space, performs no binding of the main window. Its
  // chords (Ctrl+S, Ctrl+Z) still do.
  const bool at_dialog = ctx->hover_window != nullptr && ctx->hover_window->dialog;
  const auto plain = [](Key_Stroke stroke) {
    return !stroke.modifiers.has(Modifier_Key::Ctrl) && !stroke.modifiers.has(Modifier_Key::Alt) &&
           !stroke.modifiers.has(Modifier_Key::Super);
  };
  for (const Key_Press& press : io.key_presses) {
    if (press.repeat || (press.typed && press.after_held_command)) continue;
    if (at_dialog && plain(press.key_stroke)) continue;
    const bool at_frame_end = releasing || (press.typed && press.after_command);
    for (const Shortcut_Item& item : s.registered)
      if (item.key_stroke == press.key_stroke) {
        if (at_frame_end)
          s.for_frame_end.push_back(item.command);
        else
          add_press(ctx, item.command, true);
      }
  }
}

bool panel_takes_keys(Context* ctx, Panel* panel, Rect view) {
  Shortcuts& s = ctx->io.shortcuts;
  const bool under = is_mouse_over(ctx, view);
  if (under) s.hovered_key_panel = panel;
  // A menu row or a button of the panel last pressed in (its context menu,
  // over which the pointer now is) acts on it, unless another panel is
  // under the pointer, found earlier in this frame or in the last (it may
  // come later in this one).
  const auto elsewhere = [panel](const Panel* p) { return p != nullptr && p != panel; };
  const bool chosen_here =
      under || (s.active_panel == panel && !elsewhere(s.hovered_key_panel) && !elsewhere(s.last_hovered_key_panel));
  // The pending commands whose panel is not known yet are this panel's: a
  // key stroke's only when the pointer is over it.
  for (auto& [command, pending] : s.performed)
    for (Command_Press& press : pending.presses)
      if (!press.panel_known && press.panel == nullptr && (press.by_key ? under : chosen_here)) press.panel = panel;
  return under;
}

void end_shortcuts_frame(Context* ctx) {
  Shortcuts& s = ctx->io.shortcuts;
  // A key stroke's panel is the one that took the keys in the frame that
  // performed it, or none: it acts there later, whatever takes keys then. A
  // panel's command that no panel took acts nowhere: it goes now.
  for (auto& [command, pending] : s.performed) {
    for (Command_Press& press : pending.presses)
      if (press.by_key) press.panel_known = true;
    if (s.panel_commands.contains(command))
      std::erase_if(pending.presses, [](const Command_Press& press) { return press.by_key && press.panel == nullptr; });
  }
  std::erase_if(s.performed, [](const auto& e) { return e.second.presses.empty(); });
  if (ctx->active_id == 0 && !ctx->modal_window_active)
    for (const std::string& command : s.for_frame_end) add_press(ctx, command, true);
  s.for_frame_end.clear();
}

// ---------------------------------------------------------------- labels

std::string get_command_label(Context* ctx, std::string_view command) {
  const auto& labels = ctx->io.shortcuts.labels;
  const auto it = labels.find(command);
  return it != labels.end() ? it->second : prettify_name(command);
}

Widget_Result menu_item_shortcut(Context* ctx, std::string_view command, std::string_view label,
                                 std::string_view icon, Widget_Opts opts) {
  const Widget_Result r = menu_item(ctx, label, command_key_text(ctx->io.shortcuts, command), icon, opts);
  if (r.has(Widget_Result_Flag::Submit)) perform_shortcut(ctx, command);
  return r;
}

void command_tooltip(Context* ctx, std::string_view command, std::string_view label) {
  const bool open = begin_tooltip(ctx, {}, false, false);
  if (open) {
    const std::string text = label.empty() ? get_command_label(ctx, command) : std::string(label);
    const std::string key = command_key_text(ctx->io.shortcuts, command);
    const Color color = ctx->style.color(Color_Id::Text);

    push_size(ctx, Size_Id::Padding_X, 0);
    const std::string_view first[] = {text};
    layout_row_fit_labels(ctx, first, false, 0);
    draw_text_clipped(ctx, layout_next(ctx), text, color, Font_Id::Font, {});
    pop_size(ctx);

    // The key stroke on a faint key cap a little larger than its text.
    push_size(ctx, Size_Id::Padding_X, 2);
    const std::string_view second[] = {key};
    layout_row_fit_labels(ctx, second, false, 0);
    const Rect cell = layout_next(ctx);
    layout_queue_rect(ctx, cell);
    const int32_t m = resolve_unit(ctx, 3);
    Color cap = color;
    cap.a = uint8_t(double(cap.a) * 0.1);
    draw_widget_background(ctx, {cell.x - m, cell.y - m, cell.w + 2 * m, cell.h + 2 * m}, cap, {});
    draw_text_clipped(ctx, layout_next(ctx), key, color, Font_Id::Font, {});
    pop_size(ctx);
  }
  end_tooltip(ctx, open);
}

}  // namespace qui
