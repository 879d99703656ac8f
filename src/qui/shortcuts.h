#pragma once
// Named commands and their key bindings. A command is a lower-case,
// hyphen-separated name ("center-graph-on-selection"); key bindings, menu
// items, palettes and links perform it, and the code that carries it out
// consumes it once. Key handling and the panels never call each other.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qui/context.h"
#include "qui/io.h"
#include "qui/keys.h"

namespace qui {

// ---- key strokes

// The text name of a key ("lctrl", "keypad_add", "=", "f12"...);
// "invalid" for values outside the enumeration.
std::string_view key_name(Key key);

// "ctrl+shift+z": split at "+", case-insensitive; modifiers gathered until
// the first part that names a key, which ends the parse (later parts are not
// read, unknown parts are skipped). nullopt when no part names a key.
std::optional<Key_Stroke> parse_key_stroke(std::string_view text);

// The display form: "Ctrl+", "Alt+", "Super+", "Shift+" in this order, then
// the key's name with its first character upper-cased ("Ctrl+Keypad_add").
// It parses back to the same key stroke.
std::string key_stroke_to_string(Key_Stroke key_stroke);

// ---- the registry

// Binds the key stroke to a copy of the command: an existing binding of the
// same key stroke keeps its place and takes the command, else one is
// appended. Text that does not parse changes nothing.
void add_shortcut(Shortcuts* shortcuts, std::string_view key_stroke, std::string_view command);

struct Default_Shortcut {
  std::string_view key_stroke;
  std::string_view command;
};
// The program's default bindings, in the order they are installed.
extern const std::array<Default_Shortcut, 107> default_shortcut_bindings;

// Adds every default binding whose key stroke is still free, in order; a
// key stroke already bound (to any command) keeps its binding.
void add_default_shortcuts(Shortcuts* shortcuts);

// The display text of the command's first binding in `registered`; empty
// when the command has none.
std::string command_key_text(const Shortcuts& shortcuts, std::string_view command);

// Frees the bindings, the pending commands and the labels.
void delete_shortcuts(Shortcuts* shortcuts);

// ---- performing and consuming

// Marks the command as pending since the current frame (once, however often
// it is performed: a menu item or a button).
void perform_shortcut(Context* ctx, std::string_view command);
// A pending command counts each key stroke that performed it. The consumers
// below take its presses (the entry goes with the last); they take nothing
// when nobody performed it or it expired, and in a nested frame for a
// command held while nested (it stays pending for the next frame outside
// the step). Nor do they take a press made after a press, still pending, of
// another command held while nested: held commands are carried out after
// the UI of their frame, so what came after one waits for it, and every
// command acts in the order pressed (Delete, Ctrl+S, Ctrl+Q: the quit finds
// the project saved without the node).
// True once for a pending command, all its presses taken: only for a
// command that does the same however often it was asked (opening a window,
// a reset, a save); the others take `consume_shortcut_presses`,
// `consume_toggle_shortcut` or, for commands whose order matters,
// `consume_first_shortcut`.
bool consume_shortcut(Context* ctx, std::string_view command);
// Performs the command for a caller that wants to learn whether any code
// carried it out: a command no consumer takes (a name nothing knows)
// expires after its frames like any other, and `watched_command_fate` then
// says so.
void perform_watched_shortcut(Context* ctx, std::string_view command);
enum class Command_Fate : uint8_t { Pending, Carried_Out, Expired };
// What became of a command performed by `perform_watched_shortcut`:
// Pending while it waits, then Carried_Out (a consumer took it) or Expired
// (nobody did), which is said once; a command not watched is Carried_Out.
Command_Fate watched_command_fate(Context* ctx, std::string_view command);
// All its presses; their number, 0 when there is none to take.
int consume_shortcut_presses(Context* ctx, std::string_view command);
// All the presses of a toggle; true when they were odd in number: a toggle
// pressed twice ends where it began.
bool consume_toggle_shortcut(Context* ctx, std::string_view command);
// The presses of a panel's own command (delete, paste...) recorded for this
// panel by `panel_takes_keys`; their number.
int consume_panel_shortcut(Context* ctx, const Panel* panel, std::string_view command);
// The earliest press among the commands (undo and redo, in the order
// pressed): the index of its command, -1 when none is pending. The presses
// it leaves of that command count their age from this frame, so a consumer
// that takes one a frame gets each of them.
int consume_first_shortcut(Context* ctx, std::span<const std::string_view> commands);
// Every press among commands that each set the same thing (a preset, a
// tab), taken in the order pressed: the index of the command pressed last,
// which wins; -1 when none is pending.
int consume_last_shortcut(Context* ctx, std::span<const std::string_view> commands);
// The start-of-frame step, after the frame's input and `current_frame` moved
// on. After a frame with a modal window it does nothing. Otherwise pending
// commands three or more frames old are dropped (not those held while
// nested, in a nested frame; the first frame after nested ones counts their
// age anew, and a command waiting behind a held one counts its age from the
// frame that took that one), then, unless a widget is active, for each key
// stroke of the frame in order (`Io::key_presses`, however many;
// auto-repeats left out, and the keys that typed text behind a command held
// through the render step that opens a text entry, which are for what it
// opens, and, with the pointer over a dialog window (`Widget_Opt::Dialog`),
// every stroke without Ctrl, Alt or Super) every binding whose modifiers
// equal the stroke's exactly is performed, a press each. While a widget clicked
// in the last frame lets go, and for keys that typed text right after a
// command stroke (for a box that command may focus), the bindings matched
// wait for the frame's end (see `end_shortcuts_frame`).
void init_shortcuts(Context* ctx);
// The end-of-frame step, once the frame's widgets settled who is active: the
// panels of this frame's key strokes are settled (none when no panel took
// the keys), then the bindings the start left for the frame's end are
// performed now when no widget is active and no modal window came up, else
// dropped.
void end_shortcuts_frame(Context* ctx);

// Whether a panel's own commands (delete, copy, paste...) typed as keys go
// to it this frame: when the pointer is over `view`. So keys go to what is
// under the pointer once no text box is edited (no binding fires while one
// is), without a click first, and to no panel when the pointer is over none
// (the menu bar, the viewport). A panel that takes them records itself on
// the pending key presses that have no panel yet: a command held through a
// render step acts on the panel it was pressed over
// (`consume_panel_shortcut`). A menu row or a button that performs one acts
// on the panel under the pointer, else on the panel last pressed in (whose
// context menu the pointer is over) while the pointer is over no other
// panel that takes keys.
bool panel_takes_keys(Context* ctx, Panel* panel, Rect view);

// ---- labels, menu rows and tooltips

// The label registered for the command, else its name made readable
// ("project-save-as" -> "Project Save As").
std::string get_command_label(Context* ctx, std::string_view command);

// A menu row with the command's key stroke as its hint; performs the command
// when chosen. The label is shown unchanged. Returns the row's result.
Widget_Result menu_item_shortcut(Context* ctx, std::string_view command, std::string_view label,
                                 std::string_view icon, Widget_Opts opts);

// The tooltip of a button that performs a command: the label (the command's
// label when empty) over the key stroke drawn as a key cap.
void command_tooltip(Context* ctx, std::string_view command, std::string_view label);

}  // namespace qui
