#pragma once
// The text box: the one widget through which the user types text, single-
// or multi-line, with selection, clipboard, undo and redo grouped by time,
// dropped files, search and clear icons and a masked password mode; and the
// number text box that edits a real as an expression.
//
// Only one box edits at a time. It works on the shared `Text_Edit_State`'s
// copy of the text and hands the result to the caller's string when the
// edit ends (or after every change, with `Update_On_Change`).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qui/context.h"
#include "qui/keys.h"
#include "qui/text_edit_state.h"

namespace qui {

// The editing actions, in this fixed order.
enum class Text_Edit_Action : uint8_t {
  Undo, Redo, Cut, Copy, Paste, Select_All, Backspace, Delete, Delete_Word_Left, Delete_Word_Right,
  New_Line,  // 10
  Left, Right,
  Up, Down,  // 13, 14
  Word_Left, Word_Right, Start, End, Line_Start, Line_End, Select_Left, Select_Right,
  Select_Up, Select_Down,  // 23, 24
  Select_Word_Left, Select_Word_Right, Select_Start, Select_End, Select_Line_Start, Select_Line_End,
  COUNT
};
static_assert(uint8_t(Text_Edit_Action::Select_Line_End) == 30);

// Line breaks and line moves: a single-line box ignores them.
inline constexpr Text_Edit_Action multi_line_only_actions[] = {
    Text_Edit_Action::New_Line, Text_Edit_Action::Up, Text_Edit_Action::Down, Text_Edit_Action::Select_Up,
    Text_Edit_Action::Select_Down};
bool is_multi_line_only_action(Text_Edit_Action action);

// A row matches when the modifiers held equal the row's exactly and its key
// was pressed this frame. Rows are searched in order; several may apply.
struct Text_Edit_Binding {
  Key_Stroke key_stroke;
  Text_Edit_Action action;
};
inline constexpr size_t TEXT_EDIT_BINDING_COUNT = 38;
extern const std::array<Text_Edit_Binding, TEXT_EDIT_BINDING_COUNT> text_edit_bindings;

// ---- the editing state's operations (the clock is `ctx->current_time`)

void text_edit_set_text(Text_Edit_State* state, std::string_view text);
Text_Edit_Undo_State text_edit_make_undo_state(const Text_Edit_State* state);
void text_edit_clear_undo(std::vector<Text_Edit_Undo_State>* stack);
// Undo grouping: any edit empties the redo stack; an edit more than 0.3 s
// after the previous one first saves the text and selection on `undo`.
void text_edit_check_undo(Text_Edit_State* state);
// One undo (undo -> redo) or redo (redo -> undo); nothing when `from` is empty.
void text_edit_undo(Text_Edit_State* state, std::vector<Text_Edit_Undo_State>* from,
                    std::vector<Text_Edit_Undo_State>* to);
// Inserts at byte `index` (the text first grows with zero bytes when the
// index lies beyond its end). False only when the text cannot grow.
bool text_edit_insert(Text_Edit_State* state, int64_t index, std::string_view text);
// Removes bytes [lo, hi); 0 <= lo <= hi <= length, else a fatal bounds error.
void text_edit_remove(Text_Edit_State* state, int64_t lo, int64_t hi);
// Steps the digit at the caret (or the selection's last digit) by `step`
// units of its decimal place; carries reach the digits before it.
void text_edit_increment_number(Text_Edit_State* state, double step);

// Same length as the text: "*" for every byte that starts a character, a
// zero byte (drawn as nothing, no width) for every continuation byte, so
// offsets into the text stay valid in the masked form.
std::string handle_password_string(std::string_view text);

// ---- widgets

// The text box with its id and rect (usually from `next_widget`); `text` is
// replaced, never edited in place. Adds `Submit` (committed by Return, or a
// file dropped on the idle box) and `Change` to the interaction flags, and
// leaves `ctx->last_id` at `id`.
Widget_Result textbox_raw(Context* ctx, uint64_t id, Rect rect, std::string* text, std::string_view hint,
                          Widget_Opts opts);
void textbox_draw_icons(Context* ctx, Rect rect, bool clear_hovered, Widget_Opts opts);

// A real typed as an expression; the edit starts from the value's text in
// `format` (as for `format_number`). The bool is true when the value was
// submitted this frame or the box is editing (the number widget then skips
// its own handling). Starts editing when `pending_number_edit` names it, or
// when the panel's keyboard focus reaches it (on the next frame).
// A typed value is stored clamped to the range on the sides the
// `Allow_Out_Of_` options do not free, and never beyond this magnitude (what
// every integer and every 32-bit real the program works with holds). A value
// stored otherwise than typed is told under the field, as is why a text
// that gives no number (an invalid expression, 1/0, sqrt(-1)) is refused,
// until the next number edit starts. Return on a refused text keeps the box
// editing it; leaving the box otherwise (Escape, Tab, a click elsewhere)
// keeps the last good value.
// A `Number_Limit` holds a typed value inside [lo, hi] on every side, the
// freed ones too (for a value the field cannot mean past it), and says so
// as the range does.
inline constexpr double NUMBER_FIELD_LIMIT = 1e12;
std::pair<bool, Widget_Result> number_textbox(Context* ctx, uint64_t id, Rect rect, double* value,
                                              std::string_view format, double min, double max, Widget_Opts opts,
                                              Number_Limit limit = {});
// What was typed into the number box that stored `stored` in this frame
// otherwise than typed (1e40 kept at NUMBER_FIELD_LIMIT); none when no box
// did. For a caller that brings the stored value further in and tells why:
// it names the typed number, and the box's own note, which the caller's
// replaces, is dropped.
std::optional<double> take_typed_number(Context* ctx, double stored);

}  // namespace qui
