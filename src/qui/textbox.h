#pragma once
// Text box editing commands.
#include <cstdint>

namespace qui {

struct Context;

// The one text-editing state all text boxes share; `ctx` points back to the
// context that holds it.
struct Text_Edit_State {
  Context* ctx = nullptr;
};

// The text box's editing actions, in command-number order.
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

// The commands only multi-line boxes perform: line breaks and line moves.
inline constexpr int64_t multi_line_text_commands[] = {
    int64_t(Text_Edit_Action::New_Line), int64_t(Text_Edit_Action::Up), int64_t(Text_Edit_Action::Down),
    int64_t(Text_Edit_Action::Select_Up), int64_t(Text_Edit_Action::Select_Down)};

// Whether only multi-line boxes perform the command (line breaks and line
// moves); a single-line box ignores it.
bool is_multi_line_text_command(int64_t command);

}  // namespace qui
