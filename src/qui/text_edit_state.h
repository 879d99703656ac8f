#pragma once
// The editing state that every text box shares: the context holds one, and
// it belongs to whichever box is being edited. Kept apart from the text box
// itself so that the context can hold it by value.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qui {

struct Context;

// One undo or redo step: the whole text and the selection at that moment.
struct Text_Edit_Undo_State {
  std::array<int64_t, 2> selection{};  // caret, anchor
  std::string text;
};

struct Text_Edit_State {
  Context* ctx = nullptr;
  uint64_t id = 0;  // the box being edited; 0 when none
  std::string text;  // the working copy, UTF-8
  std::array<int64_t, 2> selection{};  // byte offsets: caret (the moving end), then anchor
  int64_t up_index = 0;  // one line above / below the caret, at its x, as last drawn
  int64_t down_index = 0;
  int64_t line_start = 0;  // the caret's line, as last drawn
  int64_t line_end = 0;
  std::vector<Text_Edit_Undo_State> undo;  // newest last
  std::vector<Text_Edit_Undo_State> redo;
  double last_input_time = 0;  // phase of the caret blink
  double last_edit_time = 0;   // basis of undo grouping
  std::string* text_ptr = nullptr;  // where the committed text goes
  uint64_t pending_number_edit = 0;
  std::string number_edit_text;
  bool error = false;  // the last commit of a number box was rejected
  double last_error_time = 0;
  std::array<int32_t, 2> scroll{};  // x used by single-line boxes; y stays 0
  // The frame in which the edited box was last called: a box that stopped
  // being called may have taken its string with it, so its edit is dropped
  // rather than written through `text_ptr`.
  int last_frame = 0;
};

}  // namespace qui
