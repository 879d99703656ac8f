#pragma once
// The dialog box: the application's single modal question, a centred
// window with an optional icon, a bold header, a message and one to three
// buttons. Choosing a button (or Return for the first, Escape for the one
// that declines without loss, see `escape_answer`) closes it and calls the
// caller's procedure with the button's index. Only keys pressed once the
// question is up answer it: none of the frame that first draws it, nor any
// typed behind the command that led to it (meant for what that command was
// to open).
// Showing a new dialog replaces the current one, whose question then gets
// no answer.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qui/context.h"

namespace qui_dialog_box {

using Dialog_Callback = void (*)(void* user_data, int64_t button_index);
void dialog_no_op(void* user_data, int64_t button_index);

inline constexpr size_t MAX_DIALOG_BUTTONS = 3;
// Messages this long or longer scroll in a box instead of running inline.
inline constexpr size_t DIALOG_INLINE_MESSAGE_LIMIT = 321;

struct Dialog {
  bool show = false;       // set by show_dialog, cleared once the window is (re)opened
  std::string_view title;  // referenced: callers pass constant texts
  std::string header;
  std::string message;  // may be empty
  std::string icon;     // icon name, may be empty
  std::vector<std::string_view> buttons;  // 1 to 3; the labels are referenced
  Dialog_Callback callback = dialog_no_op;
  void* user_data = nullptr;
  int shown_frame = 0;  // the frame that first drew the current question
};

// The button Escape answers: one that declines and leaves everything as it
// was ("Cancel", else "Dismiss"), else a lone button that only acknowledges
// a notice ("OK", "Okay", "Continue"). -1 for any other set: where every
// answer acts ("Load" or "Discard", "Replace", "Don't Save" alone), Escape
// leaves the question open, as a key pressed by mistake must not throw work
// away.
int64_t escape_answer(std::span<const std::string_view> buttons);

// Replaces the dialog's question and asks for its window to open. Refused
// (false, nothing changes) without buttons, as the first button is the
// answer Return gives; labels past the third are ignored.
bool show_dialog(Dialog* dialog, std::string_view title, std::string_view header, std::string_view message,
                 std::string_view icon, std::span<const std::string_view> buttons, Dialog_Callback callback,
                 void* user_data);

// Draws the dialog once per frame; calls the callback after a choice.
void draw_dialog(qui::Context* ctx, Dialog* dialog);

// Command links in untrusted text (notes of shared project files) ask
// through this dialog, naming the command; only "Run" performs it. The
// dialog must outlive the context's use of it.
void ask_before_running_commands(qui::Context* ctx, Dialog* dialog);

}  // namespace qui_dialog_box
