/*
 * Runs text boxes, and number boxes built on them, around one editing state in the context.
 * textbox_raw settles which box is active; a box that becomes active copies its string into the
 * state, input changes that working copy, and a commit writes it back. The lines are measured
 * after the frame's edits, and the next frame's line moves use those offsets, which count bytes.
 * number_textbox gives textbox_raw a buffer of its own, evaluates the committed text as an
 * expression, and tells of refused or limited values in a note under the field.
 */
#include "qui/textbox.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "expr_lang/expr_lang.h"
#include "qts/utf8.h"
#include "qui/clipboard.h"
#include "qui/common.h"
#include "qui/draw.h"
#include "qui/icons.h"
#include "qui/layout.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace qui {

namespace qr = qui_renderer;
using R = Widget_Result_Flag;
using A = Text_Edit_Action;
using O = Widget_Opt;

namespace {

// Bindings compare modifiers for equality, so a combination that should work has to be spelled
// out.
constexpr Modifier_Keys NONE{};
constexpr Modifier_Keys CTRL{Modifier_Key::Ctrl};
constexpr Modifier_Keys SHIFT{Modifier_Key::Shift};
constexpr Modifier_Keys CTRL_SHIFT{Modifier_Key::Ctrl, Modifier_Key::Shift};

// Edits closer together than this undo as one step.
constexpr double UNDO_GROUP_SECONDS = 0.3;

}  // namespace

// Modifiers must match exactly, which is why Shift+Backspace has a row beside plain Backspace,
// while Shift+Delete cuts. textbox_raw walks the rows from the top and performs each match, so
// several keys pressed in one frame act in table order, not in the order pressed.
const std::array<Text_Edit_Binding, TEXT_EDIT_BINDING_COUNT> text_edit_bindings = {{
    {{CTRL, Key::Z}, A::Undo},
    {{CTRL, Key::Y}, A::Redo},
    {{CTRL, Key::X}, A::Cut},
    {{SHIFT, Key::Delete}, A::Cut},
    {{CTRL, Key::C}, A::Copy},
    {{CTRL, Key::Insert}, A::Copy},
    {{CTRL, Key::V}, A::Paste},
    {{SHIFT, Key::Insert}, A::Paste},
    {{CTRL, Key::A}, A::Select_All},
    {{NONE, Key::Backspace}, A::Backspace},
    {{SHIFT, Key::Backspace}, A::Backspace},
    {{NONE, Key::Delete}, A::Delete},
    {{CTRL, Key::Backspace}, A::Delete_Word_Left},
    {{CTRL_SHIFT, Key::Backspace}, A::Delete_Word_Left},
    {{CTRL, Key::Delete}, A::Delete_Word_Right},
    {{CTRL_SHIFT, Key::Delete}, A::Delete_Word_Right},
    {{NONE, Key::Return}, A::New_Line},
    {{NONE, Key::Kp_Enter}, A::New_Line},
    {{NONE, Key::Left}, A::Left},
    {{NONE, Key::Right}, A::Right},
    {{NONE, Key::Up}, A::Up},
    {{NONE, Key::Down}, A::Down},
    {{CTRL, Key::Left}, A::Word_Left},
    {{CTRL, Key::Right}, A::Word_Right},
    {{CTRL, Key::Home}, A::Start},
    {{CTRL, Key::End}, A::End},
    {{NONE, Key::Home}, A::Line_Start},
    {{NONE, Key::End}, A::Line_End},
    {{SHIFT, Key::Left}, A::Select_Left},
    {{SHIFT, Key::Right}, A::Select_Right},
    {{SHIFT, Key::Up}, A::Select_Up},
    {{SHIFT, Key::Down}, A::Select_Down},
    {{CTRL_SHIFT, Key::Left}, A::Select_Word_Left},
    {{CTRL_SHIFT, Key::Right}, A::Select_Word_Right},
    {{CTRL_SHIFT, Key::Home}, A::Select_Start},
    {{CTRL_SHIFT, Key::End}, A::Select_End},
    {{SHIFT, Key::Home}, A::Select_Line_Start},
    {{SHIFT, Key::End}, A::Select_Line_End},
}};

// Lets single-line boxes share the binding table: textbox_raw skips the rows for which this is
// true.
bool is_multi_line_only_action(Text_Edit_Action action) {
  return std::find(std::begin(multi_line_only_actions), std::end(multi_line_only_actions), action) !=
         std::end(multi_line_only_actions);
}

// ---------------------------------------------------------------- positions

namespace {

// Signed, so that an offset minus one can go below zero and be clamped instead of wrapping.
int64_t size_of(std::string_view t) { return int64_t(t.size()); }
// UTF-8 bytes of the form 10xxxxxx continue a character, so a caret must not stand in front of
// one.
bool is_continuation(char c) { return (uint8_t(c) & 0xC0) == 0x80; }
// Word moves stop at exactly these three bytes; every other byte, non-ASCII
// ones included, belongs to a word.
bool is_space(char c) { return c == '\t' || c == '\n' || c == ' '; }

// Gives the start of the character before i; an i beyond the text counts as its end, and 0 stays
// 0. With one ASCII byte followed by a two-byte character, 3 gives 1, because byte 2 continues the
// character.
int64_t char_back(std::string_view t, int64_t i) {
  i = std::min(i, size_of(t)) - 1;
  while (i > 0 && is_continuation(t[size_t(i)])) i--;
  return std::max<int64_t>(i, 0);
}

// Passes the byte at i and the continuation bytes after it, and stops at the end of the text. In
// the same three bytes, 1 gives 3.
int64_t char_forward(std::string_view t, int64_t i) {
  i = std::max<int64_t>(i, 0) + 1;
  while (i < size_of(t) && is_continuation(t[size_t(i)])) i++;
  return std::min(i, size_of(t));
}

// Onto the start of the character that holds byte i, within [0, length]:
// offsets found by measuring (hit tests, line ends before a multi-byte
// break, text that is not valid UTF-8) may land inside a character.
int64_t snap_to_char(std::string_view t, int64_t i) {
  // The length itself is a valid caret place, so the loop leaves it alone and reads no byte there.
  i = std::clamp<int64_t>(i, 0, size_of(t));
  while (i > 0 && i < size_of(t) && is_continuation(t[size_t(i)])) i--;
  return i;
}

// Passes the spaces to the left first, then the word before them: in "foo bar " 8 goes to 7 and
// ends at 4.
int64_t word_back(std::string_view t, int64_t i) {
  i = std::clamp<int64_t>(i, 0, size_of(t));
  while (i > 0 && is_space(t[size_t(i - 1)])) i--;
  while (i > 0 && !is_space(t[size_t(i - 1)])) i--;
  return i;
}

// Passes the rest of the word and then the spaces behind it, so it lands on the start of the next
// word: in "foo bar" 1 goes to 3 and ends at 4.
int64_t word_forward(std::string_view t, int64_t i) {
  i = std::clamp<int64_t>(i, 0, size_of(t));
  while (i < size_of(t) && !is_space(t[size_t(i)])) i++;
  while (i < size_of(t) && is_space(t[size_t(i)])) i++;
  return i;
}

// A state without a context counts as time 0.
double now_of(const Text_Edit_State* state) { return state->ctx ? state->ctx->current_time : 0.0; }

}  // namespace

// ---------------------------------------------------------------- editing state

void text_edit_set_text(Text_Edit_State* state, std::string_view text) {
  std::string copy(text);  // text may view the working copy itself
  state->text = std::move(copy);
}

Text_Edit_Undo_State text_edit_make_undo_state(const Text_Edit_State* state) {
  return {state->selection, state->text};
}

void text_edit_clear_undo(std::vector<Text_Edit_Undo_State>* stack) { stack->clear(); }

// Has to run before the text changes, since it saves the text as it stands. Each edit moves
// last_edit_time, so a run of edits at most 0.3 seconds apart undoes as one step however long it
// lasts: after a pause, edits at 1.0, 1.2 and 1.4 save only the text before the first. An edit
// also drops the redo steps.
void text_edit_check_undo(Text_Edit_State* state) {
  text_edit_clear_undo(&state->redo);
  const double now = now_of(state);
  if (now - state->last_edit_time > UNDO_GROUP_SECONDS) state->undo.push_back(text_edit_make_undo_state(state));
  state->last_edit_time = now;
}

// Serves undo and redo alike, with the two stacks swapped. The present text goes onto the other
// stack first, so that the step can be reversed; an empty source stack changes nothing.
void text_edit_undo(Text_Edit_State* state, std::vector<Text_Edit_Undo_State>* from,
                    std::vector<Text_Edit_Undo_State>* to) {
  if (from->empty()) return;
  to->push_back(text_edit_make_undo_state(state));
  Text_Edit_Undo_State step = std::move(from->back());
  from->pop_back();
  state->selection = step.selection;
  state->text = std::move(step.text);
}

// Builds the result in a separate string and moves it in last, so running out of memory there
// leaves the text as it was and returns false. An index past the end is reached by filling with
// zero bytes: "x" inserted at 4 into "ab" gives five bytes.
bool text_edit_insert(Text_Edit_State* state, int64_t index, std::string_view text) {
  // A negative index would turn into a huge one in the conversion to size_t.
  qts::ensure(index >= 0, "text_edit_insert before the text");
  text_edit_check_undo(state);
  try {
    std::string next;
    next.reserve(std::max(state->text.size(), size_t(index)) + text.size());
    next = state->text;
    if (size_t(index) > next.size()) next.resize(size_t(index), '\0');
    next.insert(size_t(index), text);
    state->text = std::move(next);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// The range is in bytes and leaves out the one at hi. It must lie within the text, so callers
// clamp or snap their offsets first.
void text_edit_remove(Text_Edit_State* state, int64_t lo, int64_t hi) {
  text_edit_check_undo(state);
  qts::ensure(0 <= lo && lo <= hi && hi <= size_of(state->text), "text_edit_remove outside the text");
  state->text.erase(size_t(lo), size_t(hi - lo));
}

// Keeps the byte length: the first byte of a character becomes a star and its continuation bytes
// become zeros. Caret, selection and line offsets thus mean the same in the masked text as in the
// real one.
std::string handle_password_string(std::string_view text) {
  std::string masked(text.size(), '\0');
  for (size_t i = 0; i < text.size(); i++)
    if (!is_continuation(text[i])) masked[i] = '*';
  return masked;
}

// ---------------------------------------------------------------- digit steps

namespace {

// A plus sign or an exponent letter is not among them, so the scan to the left stops there.
bool is_number_byte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

// Steps the digit at the caret, or the number that ends where the selection ends. Digits to the
// right stay out of it: with the caret before the 2 of "125", the number read is 12, and a step of
// 1 gives "135".
void text_edit_increment_number(Text_Edit_State* state, double step) {
  auto& sel = state->selection;
  if (sel[0] == sel[1]) {
    // With the caret at the end there is no digit to step, so a 0 is added to be one: "1.5"
    // becomes "1.50", and a step up then gives "1.51".
    if (sel[0] >= size_of(state->text)) {
      sel[0] = sel[1] = size_of(state->text);
      text_edit_insert(state, sel[0], "0");
    }
    sel[1] = sel[0];
    sel[0] += 1;
  }
  const std::string& t = state->text;
  int64_t lo = std::clamp<int64_t>(std::min(sel[0], sel[1]), 0, size_of(t));
  int64_t hi = std::clamp<int64_t>(std::max(sel[0], sel[1]), lo, size_of(t));
  while (lo > 0 && is_number_byte(t[size_t(lo - 1)])) {
    // Crossing the decimal point shrinks the step to the place of the last digit taken in. In
    // "1.25" with the 5 selected, hi is 4 and lo is 1 here, so the step is divided by 10 to the
    // power 2 and the result is "1.26".
    if (lo < size_of(t) && t[size_t(lo)] == '.') step /= std::pow(10.0, double(hi - lo - 1));
    lo--;
  }
  // When the point itself is what was selected, the whole part before it is stepped: "1.5" becomes
  // "2.5".
  if (hi > lo && t[size_t(hi - 1)] == '.') hi--;
  const std::string_view number = std::string_view(t).substr(size_t(lo), size_t(hi - lo));
  const size_t point = number.find('.');
  const int decimals = point == std::string_view::npos ? 0 : int(number.size() - point - 1);
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Something that is not one plain number, such as "2-1", is not stepped. The check stands before
  // the removal, so nothing is lost.
  if (ec != std::errc() || end != number.data() + number.size() || number.empty()) return;
  // As many decimals are written as were read, so 1.19 stepped by 0.01 reads "1.20" and keeps its
  // last digit.
  const std::string stepped = fmt::format("{:.{}f}", value + step, decimals);
  // The removal and the insertion undo as one step, because the frame's time does not move between
  // them.
  text_edit_remove(state, lo, hi);
  text_edit_insert(state, lo, stepped);
  const int64_t grow = size_of(stepped) - (hi - lo);
  // The right end of the selection follows the change in length. When "99" becomes "100" it moves
  // by one, so the next step reads the whole number again.
  int64_t& larger = sel[0] >= sel[1] ? sel[0] : sel[1];
  larger += grow;
  sel[0] = std::clamp<int64_t>(sel[0], 0, size_of(state->text));
  sel[1] = std::clamp<int64_t>(sel[1], 0, size_of(state->text));
}

// ---------------------------------------------------------------- the text box

namespace {

// The length includes the line's break, so adding the lengths up gives the start of the next line.
struct Line {
  int64_t s = 0, n = 0;  // start and length in bytes
};

float width_of(qr::Font* font, std::string_view text) { return font ? qr::measure_text_width(font, text) : 0.0f; }

// The caret stop nearest to x within the line, as a byte offset into it.
int64_t position_at(qr::Font* font, std::string_view line, float x) {
  return int64_t(qr::string_positions_at_codepoints(font, line, x));
}

std::string_view trim_spaces_right(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

Color with_alpha(Color c, int a) {
  c.a = uint8_t(std::clamp(a, 0, 255));
  return c;
}

// Starts are summed from the lengths, which counts on format_to_lines returning adjacent pieces
// with their breaks. At least one line comes back, empty if need be, so callers may index the last
// one.
std::vector<Line> lines_of(qr::Font* font, std::string_view display, bool multi, int32_t wrap_width) {
  std::vector<Line> lines;
  if (multi) {
    int64_t s = 0;
    for (std::string_view l : format_to_lines(font, display, wrap_width)) {
      lines.push_back({s, size_of(l)});
      s += size_of(l);
    }
  } else {
    lines.push_back({0, size_of(display)});
  }
  if (lines.empty()) lines.push_back({});
  return lines;
}

// Everything one call of the text box works with.
struct Box {
  Context* ctx;
  Text_Edit_State* state;
  uint64_t id;
  Rect rect;
  Rect text_rect;
  Widget_Opts opts;
  bool multi;
  qr::Font* font;
  int32_t pitch;
  int32_t pad_x;      // as pushed for the call
  int32_t pad_x0;     // as the call found it
  int32_t pad_y;
  int32_t caret_w;
  double now;
};

int64_t& caret(Box& b) { return b.state->selection[0]; }
int64_t& anchor(Box& b) { return b.state->selection[1]; }
int64_t sel_min(const Box& b) { return std::min(b.state->selection[0], b.state->selection[1]); }
int64_t sel_max(const Box& b) { return std::max(b.state->selection[0], b.state->selection[1]); }

// Called after edits and after mouse input, because an offset inside a character would make the
// next edit split it.
void snap_selection(Box& b) {
  caret(b) = snap_to_char(b.state->text, caret(b));
  anchor(b) = snap_to_char(b.state->text, anchor(b));
}

// Both ends are read before the text changes, and the caret and anchor then meet where the removed
// text began.
void remove_selection(Box& b) {
  const int64_t lo = sel_min(b), hi = sel_max(b);
  text_edit_remove(b.state, lo, hi);
  caret(b) = anchor(b) = lo;
}

// A selection is replaced, not kept beside the new text. The caret moves behind the insertion only
// if that worked; otherwise it stays at its place in the unchanged text.
void insert_at_caret(Box& b, std::string_view text) {
  if (sel_min(b) != sel_max(b)) remove_selection(b);
  const int64_t at = caret(b);
  if (text_edit_insert(b.state, at, text)) caret(b) = anchor(b) = at + size_of(text);
}

// Ends the edit but leaves the working copy in place. textbox_raw still draws from it after
// Return, and number_textbox goes on editing it when the text was refused.
void commit(Text_Edit_State* state) {
  state->id = 0;
  if (state->text_ptr) replace_string(state->text_ptr, state->text);
}

// The box `id` takes the state over, editing a copy of *target with all of
// it selected; the box edited so far gets its text first.
void begin_edit(Context* ctx, Text_Edit_State* st, uint64_t id, std::string* target) {
  // The number buffer belongs to the state, so it can be written at any time. Another string is
  // written only if its box was called in this frame or the one before; otherwise the edit is
  // dropped.
  if (st->id != 0) {
    if (st->text_ptr == &st->number_edit_text || st->last_frame >= ctx->current_frame - 1)
      commit(st);
    else
      st->id = 0;
  }
  st->id = id;
  // The caret at the end and the anchor at 0 select everything, so the first character typed
  // replaces the old text.
  st->selection = {size_of(*target), 0};
  st->last_input_time = ctx->current_time;
  st->text_ptr = target;
  st->error = false;
  st->scroll = {0, 0};
  st->last_error_time = 0;
  // The first edit saves an undo step, however soon after another box's edits.
  st->last_edit_time = -std::numeric_limits<double>::infinity();
  st->last_frame = ctx->current_frame;
  text_edit_set_text(st, *target);
  text_edit_clear_undo(&st->undo);
  text_edit_clear_undo(&st->redo);
}

void apply_action(Box& b, Text_Edit_Action action) {
  Text_Edit_State* st = b.state;
  // This views the working text, so offsets have to be worked out from it before an edit, and it
  // must not be read after one.
  const std::string_view t = st->text;
  const bool selected = sel_min(b) != sel_max(b);
  const bool password = b.opts.has(O::Password);
  // Moving both ends together drops the selection. The Select actions move the caret alone, which
  // stretches the selection from the anchor.
  auto move_both = [&](int64_t to) { caret(b) = anchor(b) = to; };
  switch (action) {
    case A::Undo: text_edit_undo(st, &st->undo, &st->redo); break;
    case A::Redo: text_edit_undo(st, &st->redo, &st->undo); break;
    case A::Cut:
      // A password box neither cuts nor copies, so its text does not reach the clipboard from
      // here; pasting into it works.
      if (password) break;
      // The clipboard is filled first, since the view of the text is stale once the selection is
      // removed.
      set_clipboard_text(b.ctx, t.substr(size_t(sel_min(b)), size_t(sel_max(b) - sel_min(b))));
      remove_selection(b);
      break;
    case A::Copy:
      if (password) break;
      set_clipboard_text(b.ctx, t.substr(size_t(sel_min(b)), size_t(sel_max(b) - sel_min(b))));
      break;
    case A::Paste: {
      const Clipboard_Value v = get_clipboard(b.ctx);
      // Content of another type, or empty text, returns before the insertion, so the selection is
      // not deleted for nothing.
      if (v.type != uint64_t(Clipboard_Type::Text) || v.bytes.empty()) break;
      insert_at_caret(b, {reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size()});
      break;
    }
    case A::Select_All: caret(b) = size_of(t), anchor(b) = 0; break;
    case A::Backspace:
      if (selected) {
        remove_selection(b);
      } else {
        const int64_t from = char_back(t, caret(b));
        text_edit_remove(st, from, caret(b));
        move_both(from);
      }
      break;
    case A::Delete:
      if (selected) {
        remove_selection(b);
      } else {
        text_edit_remove(st, caret(b), char_forward(t, caret(b)));
        move_both(caret(b));
      }
      break;
    case A::Delete_Word_Left:
      if (selected) {
        remove_selection(b);
      } else {
        const int64_t from = word_back(t, caret(b));
        text_edit_remove(st, from, caret(b));
        move_both(from);
      }
      break;
    case A::Delete_Word_Right:
      if (selected) {
        remove_selection(b);
      } else {
        text_edit_remove(st, caret(b), word_forward(t, caret(b)));
        move_both(caret(b));
      }
      break;
    case A::New_Line: insert_at_caret(b, "\n"); break;
    // With a selection, Left goes to its start and no character further; Right does the same at
    // its end.
    case A::Left: move_both(selected ? sel_min(b) : char_back(t, caret(b))); break;
    case A::Right: move_both(selected ? sel_max(b) : char_forward(t, caret(b))); break;
    // The target was stored by the last `measure`. On the first line it is the caret's own place,
    // so Up only drops the selection there.
    case A::Up: move_both(st->up_index); break;
    case A::Down: move_both(st->down_index); break;
    case A::Word_Left: move_both(word_back(t, caret(b))); break;
    case A::Word_Right: move_both(word_forward(t, caret(b))); break;
    case A::Start: move_both(0); break;
    case A::End: move_both(size_of(t)); break;
    case A::Line_Start: move_both(st->line_start); break;
    case A::Line_End: move_both(st->line_end); break;
    case A::Select_Left: caret(b) = char_back(t, caret(b)); break;
    case A::Select_Right: caret(b) = char_forward(t, caret(b)); break;
    case A::Select_Up: caret(b) = st->up_index; break;
    case A::Select_Down: caret(b) = st->down_index; break;
    case A::Select_Word_Left: caret(b) = word_back(t, caret(b)); break;
    case A::Select_Word_Right: caret(b) = word_forward(t, caret(b)); break;
    case A::Select_Start: caret(b) = 0; break;
    case A::Select_End: caret(b) = size_of(t); break;
    case A::Select_Line_Start: caret(b) = st->line_start; break;
    case A::Select_Line_End: caret(b) = st->line_end; break;
    case A::COUNT: break;
  }
  // Line moves use the previous frame's geometry, which an edit since may
  // have made stale.
  caret(b) = std::clamp<int64_t>(caret(b), 0, size_of(st->text));
  anchor(b) = std::clamp<int64_t>(anchor(b), 0, size_of(st->text));
}

// The layout of one frame, shared by the mouse and the drawing code. `origin_x` is where the text
// starts on screen with the scroll taken off, and `hit` is the byte offset under the pointer.
struct Geometry {
  std::vector<Line> lines;
  float origin_x = 0;
  int64_t hit = 0;
};

// Scroll, the mouse position in the text, and the caret line's fields.
Geometry measure(Box& b, std::string_view display) {
  Text_Edit_State* st = b.state;
  Io& io = b.ctx->io;
  Geometry g;
  // Wraps at the padding the call found, not at the pushed one. The content sizing in textbox_raw
  // and the idle drawing use the same width, so the number of lines does not change when the box
  // becomes active.
  g.lines = lines_of(b.font, display, b.multi, b.rect.w - 2 * b.pad_x0);
  const int64_t len = size_of(display);
  const int64_t car = std::clamp<int64_t>(caret(b), 0, len);
  if (!b.multi) {
    const int32_t c = qr::measure_text(display.substr(0, size_t(car)), b.font);
    // Moves the scroll only as far as the caret needs. In a text rect 100 wide with padding 8 and
    // a caret 2 wide, a caret at 150 scrolls to 68; going back to 100 keeps 68, and going to 50
    // scrolls to 50.
    st->scroll[0] = std::max(0, std::max(std::min(st->scroll[0], c), c + b.caret_w + 2 * b.pad_x - b.text_rect.w));
  }
  g.origin_x = float(b.text_rect.x + b.pad_x - (b.multi ? 0 : st->scroll[0]));
  auto text_of = [&](const Line& l) { return display.substr(size_t(l.s), size_t(l.n)); };
  // A position on a line other than the last stays before its break.
  auto on_line = [&](size_t i, int64_t p) {
    // For the line "ab" with its break, at start 0 and length 3, position 3 becomes 2. Without
    // this, a click behind the text would put the caret on the next line.
    const Line& l = g.lines[i];
    const bool last = i + 1 == g.lines.size();
    return std::clamp<int64_t>(l.s + std::min(last ? l.n : l.n - 1, p), 0, len);
  };
  const int32_t my = io.mouse_pos[1];
  const int32_t first_top = b.text_rect.y + b.pad_y;
  // Above the first line the pointer means the start of the text, below the last one the end. The
  // loop replaces this when a line is hit; a single-line box takes its line at any height.
  g.hit = my < first_top ? 0 : len;
  for (size_t i = 0; i < g.lines.size(); i++) {
    const int32_t top = first_top + int32_t(i) * b.pitch;
    if (b.multi && !(my >= top && my < top + b.pitch)) continue;
    g.hit = on_line(i, position_at(b.font, text_of(g.lines[i]), float(io.mouse_pos[0]) - g.origin_x));
  }
  // The last line is the default because a caret at the very end lies in no line's half-open
  // range. A caret on the border of two lines belongs to the later one.
  size_t ci = g.lines.size() - 1;
  for (size_t i = 0; i < g.lines.size(); i++)
    if (g.lines[i].s <= car && car < g.lines[i].s + g.lines[i].n) {
      ci = i;
      break;
    }
  const Line& cl = g.lines[ci];
  // The horizontal place is worked out afresh from the caret, so moving through a short line does
  // not bring an earlier column back.
  const float x = width_of(b.font, display.substr(size_t(cl.s), size_t(car - cl.s)));
  st->up_index = ci == 0 ? car : on_line(ci - 1, position_at(b.font, text_of(g.lines[ci - 1]), x));
  st->down_index =
      ci + 1 == g.lines.size() ? car : on_line(ci + 1, position_at(b.font, text_of(g.lines[ci + 1]), x));
  st->line_start = cl.s;
  // Stops before the break on every line but the last, so that End does not jump to the next line.
  st->line_end = ci + 1 == g.lines.size() ? cl.s + cl.n : cl.s + cl.n - 1;
  // Offsets found by measuring land on the characters of the working text.
  st->up_index = snap_to_char(st->text, st->up_index);
  st->down_index = snap_to_char(st->text, st->down_index);
  st->line_start = snap_to_char(st->text, st->line_start);
  st->line_end = snap_to_char(st->text, st->line_end);
  g.hit = snap_to_char(st->text, g.hit);
  return g;
}

// Uses the offsets of this frame's `measure`, which therefore has to run first. They also fit the
// real text of a password box, since masking keeps the byte length.
void handle_mouse(Box& b, const Geometry& g, Widget_Result result) {
  Io& io = b.ctx->io;
  Text_Edit_State* st = b.state;
  if (io.mouse_pressed.has(Mouse_Button::Left)) {
    // The press that activates a single-line box selects all of it instead of placing the caret; a
    // further click then places it.
    if (!b.multi && result.has(R::Active_In)) {
      caret(b) = size_of(st->text), anchor(b) = 0;
    } else if (io.click_count == 1) {
      caret(b) = anchor(b) = g.hit;
    } else if (io.click_count == 2) {
      // In "foo bar" a double click at byte 1 puts the caret at 0 and the anchor at 4, so the
      // space after the word is selected too.
      caret(b) = word_back(st->text, g.hit);
      anchor(b) = word_forward(st->text, g.hit);
    } else if (io.click_count == 3) {
      caret(b) = st->line_start, anchor(b) = st->line_end;
    }
  }
  // Dragging moves the caret and leaves the anchor where the press put it. A press without
  // movement does not get here, so a selection made by the click survives.
  if (io.mouse_down.has(Mouse_Button::Left) && (io.mouse_delta[0] != 0 || io.mouse_delta[1] != 0)) caret(b) = g.hit;
}

void draw_editing(Box& b, std::string_view display, const Geometry& g, bool clear_hovered, std::string_view hint) {
  Context* ctx = b.ctx;
  Text_Edit_State* st = b.state;
  Style& style = ctx->style;
  draw_widget_background(ctx, b.rect, style.color(Color_Id::Textbox_Background), b.opts);
  textbox_draw_icons(ctx, b.rect, clear_hovered, b.opts);
  push_clip_rect(ctx, b.text_rect, true, {O::No_Round_Corners});
  const double ch = b.font ? b.font->character_height : 0.0;
  // A multi-line text starts at the top padding, as in `measure`, so clicks match what is drawn; a
  // single line is centered in height.
  const int32_t first_top =
      b.multi ? b.text_rect.y + b.pad_y : b.text_rect.y + (b.text_rect.h - int32_t(ch * style.line_height)) / 2;
  if (display.empty()) {
    Rect hint_rect = b.text_rect;
    if (b.multi) hint_rect.h = b.pitch + 2 * b.pad_y;
    draw_text_clipped(ctx, hint_rect, hint, style.color(Color_Id::Text_Dim), Font_Id::Font, b.opts);
  }
  const int64_t lo = sel_min(b), hi = sel_max(b), car = caret(b);
  const Color accent = style.color(Color_Id::Accent);
  const int32_t baseline = int32_t(0.8 * ch * style.line_height);
  for (size_t i = 0; i < g.lines.size(); i++) {
    const Line& l = g.lines[i];
    const std::string_view line = display.substr(size_t(l.s), size_t(l.n));
    const int32_t top = first_top + int32_t(i) * b.pitch;
    // The highlight is cut to the line: for a line at 10 with length 6 and a selection from 4 to
    // 13, it covers the line's bytes 0 to 3.
    if (lo < hi && lo < l.s + l.n && hi >= l.s) {
      const int64_t a = std::max(lo, l.s) - l.s, e = std::min(hi, l.s + l.n) - l.s;
      const float x0 = g.origin_x + width_of(b.font, line.substr(0, size_t(a)));
      const float w = width_of(b.font, line.substr(size_t(a), size_t(e - a)));
      draw_rect(ctx, {int32_t(x0), top, int32_t(w), b.pitch}, with_alpha(accent, 70));
    }
    draw_text(ctx, {int32_t(g.origin_x), top + baseline}, trim_spaces_right(line), style.color(Color_Id::Text),
              Font_Id::Font);
    const bool last = i + 1 == g.lines.size();
    // Only one line draws the caret: the one whose range holds it, or the last one when it stands
    // at the end of the text.
    if ((l.s <= car && car < l.s + l.n) || (last && car >= l.s + l.n)) {
      const float x = g.origin_x + width_of(b.font, line.substr(0, size_t(std::clamp<int64_t>(car - l.s, 0, l.n))));
      // A sine of the time since the last input fades the caret in and out about every 0.79
      // seconds. It starts at half strength and rises, so it soon shows fully after a move.
      const int alpha = int((std::sin(8.0 * (b.now - st->last_input_time)) + 1.0) * 0.5 * 255.0);
      draw_rect(ctx, {int32_t(x), top, b.caret_w, b.pitch}, with_alpha(accent, alpha));
    }
  }
  pop_clip_rect(ctx);
  // While the error lasts, its time is kept at now, so the frame has the full error color. Once
  // the error is cleared, the frame fades to the accent within 0.2 seconds, half mixed after 0.1.
  if (st->error) st->last_error_time = b.now;
  const double t = std::clamp((b.now - st->last_error_time) / 0.2, 0.0, 1.0);
  const Color e = style.color(Color_Id::Error);
  auto mix = [&](uint8_t x, uint8_t y) { return uint8_t(int(double(x) * (1 - t) + double(y) * t)); };
  draw_rounded_rect(ctx, b.rect, {mix(e.r, accent.r), mix(e.g, accent.g), mix(e.b, accent.b), mix(e.a, accent.a)},
                    b.opts);
}

// Draws the caller's string, not the working copy, and touches neither the selection nor the
// scroll.
void draw_idle(Box& b, std::string_view text, std::string_view hint, bool clear_hovered) {
  Context* ctx = b.ctx;
  Style& style = ctx->style;
  draw_widget_background(ctx, b.rect, style.color(Color_Id::Widget), b.opts);
  textbox_draw_icons(ctx, b.rect, clear_hovered, b.opts);
  const double ch = b.font ? b.font->character_height : 0.0;
  if (!text.empty()) {
    std::string masked;
    std::string_view display = text;
    // The view points into `masked`, which is declared outside this block so that it lives until
    // the text is drawn.
    if (b.opts.has(O::Password)) display = masked = handle_password_string(text);
    const Color color = style.color(Color_Id::Text);
    if (b.multi) {
      push_clip_rect(ctx, b.text_rect, true, {O::No_Round_Corners});
      const int32_t baseline = b.text_rect.y + b.pad_y + int32_t(0.8 * ch * style.line_height);
      int32_t i = 0;
      for (std::string_view line : format_to_lines(b.font, display, b.rect.w - 2 * b.pad_x0))
        draw_text(ctx, {b.text_rect.x + b.pad_x, baseline + i++ * b.pitch}, trim_spaces_right(line), color,
                  Font_Id::Font);
      pop_clip_rect(ctx);
    } else {
      Widget_Opts low = Widget_Opts::from_bits(b.opts.bits & 0xFF);
      // Right alignment is dropped while the text fits, so it takes effect only for text wider
      // than the field.
      if (int32_t(width_of(b.font, display)) + 2 * b.pad_x <= b.text_rect.w) low.remove(O::Text_Align_Right);
      draw_text_clipped_raw(ctx, b.text_rect, display, color, Font_Id::Font, low);
    }
  } else {
    Rect hint_rect = b.text_rect;
    if (b.multi) hint_rect.h = b.pitch + 2 * b.pad_y;
    draw_text_clipped(ctx, hint_rect, hint, style.color(Color_Id::Text_Dim), Font_Id::Font, b.opts);
  }
  if (ctx->hover_id == b.id) draw_widget_frame(ctx, b.id, b.rect, b.opts);
}

}  // namespace

// Each icon takes a square as wide as the box is high. textbox_raw takes the same width off the
// text rect, so the two have to change together.
void textbox_draw_icons(Context* ctx, Rect rect, bool clear_hovered, Widget_Opts opts) {
  const Style& style = ctx->style;
  if (opts.has(O::Search_Icon))
    draw_icon(ctx, {rect.x, rect.y, rect.h, rect.h}, "search", style.colors[size_t(Color_Id::Text_Dim)]);
  if (opts.has(O::Clear_Icon))
    draw_icon(ctx, {rect.x + rect.w - rect.h, rect.y, rect.h, rect.h}, "close_comment_small",
              style.colors[size_t(clear_hovered ? Color_Id::Text : Color_Id::Text_Dim)]);
}

// Reads the string while the box is idle and the working copy while it is edited. Without
// Update_On_Change the string changes only on a commit, or at once when files are dropped on an
// idle box. The padding pushed below has to be popped on each way out.
Widget_Result textbox_raw(Context* ctx, uint64_t id, Rect rect, std::string* text, std::string_view hint,
                          Widget_Opts opts) {
  Text_Edit_State* st = &ctx->text_edit_state;
  Io& io = ctx->io;
  ctx->last_id = id;
  const double now = ctx->current_time;
  const bool multi = opts.has(O::Multi_Line);
  opts.add(O::Focusable);
  opts.add(O::Defocus_On_Escape);
  // An id of 0 means that no box is edited, so it must not match a state that is free.
  const bool edited = st->id == id && id != 0;
  if ((edited ? st->text : *text).empty()) opts.remove(O::Clear_Icon);
  if (ctx->hover_id == id && !opts.has(O::No_Interact)) io.mouse_cursor = Mouse_Cursor::I_Beam;

  Widget_Result result;
  qr::Font* font = ctx->style.font(Font_Id::Font);
  const int32_t pitch = int32_t((font ? font->character_height : 0.0) * ctx->style.line_height);
  const int32_t pad_x0 = ctx->style.size(Size_Id::Padding_X);
  const int32_t pad_y = ctx->style.size(Size_Id::Padding_Y);

  // Dropped files: the first path, or in a multi-line box all of them.
  std::string dropped;
  const bool drop_here = ctx->hover_id == id && !io.dropped_files.empty();
  if (drop_here) {
    dropped = io.dropped_files[0];
    if (multi)
      for (size_t i = 1; i < io.dropped_files.size(); i++) dropped += "\n" + io.dropped_files[i];
    // An idle box takes dropped paths as its whole new text and reports them at once. An active
    // one inserts them at the caret further down, like typed text.
    if (ctx->active_id != id) {
      replace_string(text, dropped);
      result.add(R::Submit);
      result.add(R::Change);
    }
  }

  if (opts.has(O::Size_To_Content) && !ctx->layout_stack.empty()) {
    const std::string_view current = edited ? std::string_view(st->text) : std::string_view(*text);
    std::string masked;
    const std::string_view shown = opts.has(O::Password) ? (masked = handle_password_string(current)) : current;
    const size_t count = std::max<size_t>(1, format_to_lines(font, shown, rect.w - 2 * pad_x0).size());
    // Three lines of pitch 16 with a padding of 8 need 64 pixels. The rect only grows, and this
    // comes before the interaction so that the pointer is tested against the new size.
    const int32_t needed = int32_t(count) * pitch + 2 * pad_y;
    if (rect.h < needed && layout_queue_rect(ctx, {rect.x, rect.y, rect.w, needed})) rect = layout_next(ctx, true);
  }

  result = result | update_widget_interaction(ctx, id, rect, opts);

  // The state follows the context's active id: a box that became active takes it over, and one
  // that lost activity writes its text back, whatever took the activity away.
  if (ctx->active_id == id && st->id != id)
    begin_edit(ctx, st, id, text);
  else if (ctx->active_id != id && st->id == id)
    commit(st);
  // Keeps the edit alive: `begin_edit` of another box writes to this string only if this frame
  // number is recent.
  if (st->id == id) st->last_frame = ctx->current_frame;

  Rect text_rect = rect;
  if (opts.has(O::Search_Icon)) text_rect.x += rect.h, text_rect.w -= rect.h;
  if (opts.has(O::Clear_Icon)) text_rect.w -= rect.h;
  // The text rect is already shortened by the icon's width, so a pointer to the right of it is
  // over the icon.
  const bool clear_hovered =
      opts.has(O::Clear_Icon) && ctx->hover_id == id && io.mouse_pos[0] > text_rect.x + text_rect.w;
  if (clear_hovered) io.mouse_cursor = Mouse_Cursor::Hand;
  // A negative unit means exact pixels, so padding that is already scaled is not scaled again.
  // Beside a search icon the padding is 0, as the icon's square already sets the text apart.
  const int32_t pad_x = push_size(ctx, Size_Id::Padding_X, opts.has(O::Search_Icon) ? Unit(0) : Unit(-pad_x0));

  Box b{ctx, st, id, rect, text_rect, opts, multi, font, pitch, pad_x, pad_x0, pad_y,
        std::max(1, int32_t(std::lround(2 * ctx->style.scale))), now};

  if (ctx->active_id != id) {
    draw_idle(b, *text, hint, clear_hovered);
    pop_size(ctx);
    return result;
  }

  // Taken before any input, so that changes are judged over the whole frame.
  const std::array<int64_t, 2> selection_before = st->selection;
  const std::string text_before = st->text;

  if (clear_hovered && io.mouse_pressed.has(Mouse_Button::Left)) {
    text_edit_remove(st, 0, size_of(st->text));
    caret(b) = anchor(b) = 0;
    if (result.has(R::Active_In)) {
      // The click that hit the icon also activated the box: it does not stay.
      ctx->active_id = 0;
      ctx->updated_active = true;
      pop_size(ctx);
      // The nested call finds the box inactive while the state still belongs to it, so it commits
      // the emptied text and draws the box idle. The padding is popped first because that call
      // pushes its own.
      Widget_Opts idle = opts;
      idle.add(O::No_Interact);
      return textbox_raw(ctx, id, rect, text, hint, idle);
    }
  }

  // The frame's characters go in as one insertion, so they replace the selection once and follow
  // each other in the order typed.
  std::string typed = drop_here ? dropped : std::string();
  for (char32_t c : io.text) qts::append_utf8(typed, c);
  if (!typed.empty()) insert_at_caret(b, typed);

  for (const Text_Edit_Binding& row : text_edit_bindings) {
    // The typed text is in place by now, so a key pressed in the same frame acts on it.
    if (row.key_stroke.modifiers != io.modifiers || !io.key_pressed.has(row.key_stroke.key)) continue;
    if (!multi && is_multi_line_only_action(row.action)) continue;
    if (row.action == A::New_Line && opts.has(O::No_New_Line)) continue;
    apply_action(b, row.action);
  }
  if (opts.has(O::Number_Increment_Shortcuts)) {
    if (io.key_pressed.has(Key::Up)) text_edit_increment_number(st, 1.0);
    if (io.key_pressed.has(Key::Down)) text_edit_increment_number(st, -1.0);
  }
  // Line moves and word moves may have used offsets of an older text, so both ends are put on
  // character starts before anything is measured.
  snap_selection(b);

  // Comparing with the text at the start means that an edit undone within the frame reports no
  // change. A real change also clears the error of a refused number.
  if (st->text != text_before) {
    result.add(R::Change);
    st->error = false;
    if (opts.has(O::Update_On_Change)) replace_string(text, st->text);
  }

  const bool enter = io.key_pressed.has(Key::Return) || io.key_pressed.has(Key::Kp_Enter);
  // In a multi-line box Return makes a new line instead, unless No_New_Line turns it into a submit
  // as well.
  if (enter && (!multi || opts.has(O::No_New_Line))) {
    commit(st);
    result.add(R::Submit);
    // Ctrl+Return submits and leaves the box active. As the commit freed the state, the next call
    // begins a new edit with everything selected.
    if (io.modifiers != CTRL) {
      ctx->active_id = 0;
      ctx->updated_active = true;
    }
  }

  std::string masked;
  std::string_view display = st->text;
  if (opts.has(O::Password) && !display.empty()) display = masked = handle_password_string(st->text);
  // Measured after the edits, so that the mouse and the drawing work on the text of this frame,
  // and before the mouse, which needs the offsets.
  const Geometry g = measure(b, display);
  handle_mouse(b, g, result);
  snap_selection(b);
  // Restarts the blink when the caret or the selection moved, so that the caret is visible while
  // the user works.
  if (st->selection != selection_before) st->last_input_time = now;

  draw_editing(b, display, g, clear_hovered, hint);
  pop_size(ctx);
  return result;
}

// ---------------------------------------------------------------- number text box

namespace {

// What a number box tells under itself: why its text was refused, or what
// became of a typed value it could not use as typed. One for the context,
// under a fixed id; cleared when a number edit starts.
struct Number_Note {
  uint64_t box;       // the number box it is about; 0: none
  std::string* text;  // owned
  // The value typed and the one stored instead, and the frame that did it
  // (0: none); see `take_typed_number`.
  double typed, stored;
  int frame;
  // Whether the pointer was over the box's row when the box last ran, and
  // the frame that was in.
  bool pointer_in;
  int seen_frame;
};
// Frees the text the note owns; the note itself is kept by the context's state storage, which
// calls this.
void free_number_note(Context*, void* object) {
  auto* note = static_cast<Number_Note*>(object);
  delete note->text;
  note->text = nullptr;
}
Number_Note* number_note(Context* ctx) {
  Number_Note* note =
      get_state_object_by_id<Number_Note>(ctx, hash_label(ID_SEED, "#number_note"), free_number_note).object;
  // The text is made on first use, so the functions below may use the pointer without a check.
  if (note->text == nullptr) note->text = new std::string();
  return note;
}
// An empty text clears the note, whatever box was given. The frame is reset too, so a caller that
// wants `take_typed_number` to find the value has to set `frame` after this call.
void set_number_note(Context* ctx, uint64_t box, std::string text, bool pointer_in = false) {
  Number_Note* note = number_note(ctx);
  note->box = text.empty() ? 0 : box;
  *note->text = std::move(text);
  note->frame = 0;
  note->pointer_in = pointer_in;
  note->seen_frame = ctx->current_frame;
}

// The band of the current window at the height of a field: the row the
// field sits in, whatever else the row holds (a label, the unit).
bool pointer_in_row(const Context* ctx, Rect field) {
  const Window* w = ctx->window_stack.empty() ? nullptr : ctx->window_stack.back();
  // A field in a window that is not under the pointer has no pointer in its row, even when the
  // coordinates fit.
  if (w != ctx->hover_window) return false;
  const Rect across = w != nullptr ? w->rect : ctx->window_bounds;
  const Vec2i p = ctx->io.mouse_pos;
  // The lower edge is left out, so two rows that touch do not both claim the pointer.
  return across.x <= p[0] && p[0] < across.x + across.w && field.y <= p[1] && p[1] < field.y + field.h;
}

// A note stays with its box until the user goes elsewhere: the pointer
// leaves the box's row, a press lands outside the row, another number edit
// starts, or the box is no longer drawn. So it never stays over the rows
// below once the user has gone on to them, while a value entered from the
// keyboard with the pointer resting elsewhere is still told.
void keep_or_drop_number_note(Context* ctx, uint64_t id, Rect field) {
  Number_Note* note = number_note(ctx);
  if (note->box != id) return;
  const bool in_row = pointer_in_row(ctx, field);
  const bool pressed_elsewhere = !ctx->io.mouse_pressed.empty() && !in_row;
  // A note last seen in frame 10 stays when its box runs in frame 11 and is dropped when it next
  // runs in frame 12.
  const bool drawn_last_frame = note->seen_frame >= ctx->current_frame - 1;
  if (!drawn_last_frame || pressed_elsewhere || (note->pointer_in && !in_row)) {
    set_number_note(ctx, 0, {});
    return;
  }
  note->pointer_in = in_row;
  note->seen_frame = ctx->current_frame;
}

// The note of a number box, in a tooltip under its field.
void draw_number_note(Context* ctx, Rect field, std::string_view text) {
  const int32_t gap = resolve_unit(ctx, 2);
  const int32_t width = text_width(ctx, text, Font_Id::Font_Small_Bold) + 2 * ctx->style.size(Size_Id::Padding_X);
  // A window of its own: a tooltip that a later widget opens in the frame
  // moves the shared one away.
  const bool open =
      begin_tooltip(ctx, {field.x, field.y + field.h + gap, std::max(width, 1), 0}, true, false, "#number_note");
  if (open) {
    // The width is already in window pixels, hence the negative unit.
    const Unit widths[] = {Unit(-width)};
    layout_row(ctx, widths, {}, true);
    draw_text_clipped(ctx, layout_next(ctx), text, ctx->style.color(Color_Id::Attention), Font_Id::Font,
                      {Widget_Opt::No_Ellipses});
  }
  // Called even when the tooltip did not open; `open` tells it which case it is.
  end_tooltip(ctx, open);
}

// The value a number box stores for a typed result, and what it tells when
// that is not the result as typed (empty: nothing). No number is stored
// beyond `NUMBER_FIELD_LIMIT`; then the field's range as its options keep it.
struct Typed_Value {
  double value;
  std::string note;
};
// The checks run from the widest bound to the strictest, each on the value the one before left, so
// the last one that applies gives the note. With 150 typed and a highest value of 100, it stores
// 100 and the note names both numbers.
Typed_Value typed_value(double typed, double min, double max, Widget_Opts opts, Number_Limit limit) {
  Typed_Value out{typed, {}};
  const auto told = [&](std::string_view why) {
    out.note = fmt::format("{} {}: {} is used.", display_number("%v", typed), why, display_number("%v", out.value));
  };
  if (std::abs(out.value) > NUMBER_FIELD_LIMIT) {
    out.value = std::copysign(NUMBER_FIELD_LIMIT, out.value);
    told("is beyond the largest number a field holds");
  }
  // Equal bounds mean that the field has no range.
  if (min != max) {
    if (!opts.has(O::Allow_Out_Of_Upper_Bounds) && out.value > max) {
      out.value = max;
      told("is above the highest value allowed");
    }
    if (!opts.has(O::Allow_Out_Of_Lower_Bounds) && out.value < min) {
      out.value = min;
      told("is below the lowest value allowed");
    }
  }
  // This limit holds even where the options allow values outside the range.
  if (out.value > limit.hi) {
    out.value = limit.hi;
    told("is above the highest value allowed");
  }
  if (out.value < limit.lo) {
    out.value = limit.lo;
    told("is below the lowest value allowed");
  }
  return out;
}

}  // namespace

std::pair<bool, Widget_Result> number_textbox(Context* ctx, uint64_t id, Rect rect, double* value,
                                              std::string_view format, double min, double max, Widget_Opts opts,
                                              Number_Limit limit) {
  if (opts.has(O::No_Interact)) return {false, {}};
  Text_Edit_State* st = &ctx->text_edit_state;
  if (st->pending_number_edit == id) {
    st->number_edit_text = format_number(format, *value);
    begin_edit(ctx, st, id, &st->number_edit_text);
    st->pending_number_edit = 0;
    set_number_note(ctx, 0, {});
  }
  keep_or_drop_number_note(ctx, id, rect);
  if (const Number_Note* note = number_note(ctx); note->box == id) draw_number_note(ctx, rect, *note->text);
  if (st->id != id) {
    Panel* panel = ctx->panel_stack.empty() ? nullptr : ctx->panel_stack.back();
    if (!panel) return {false, {}};
    // The counter numbers the panel's number boxes in the order they run. When it equals the
    // pending focus, this box is the one to be opened; the others count on and return.
    if (panel->pending_focus != panel->focus_counter) {
      panel->focus_counter += 1;
      return {false, {}};
    }
    st->pending_number_edit = id;
    panel->focus_counter += 1;
  }
  Widget_Opts box_opts = opts;
  box_opts.add(O::Number_Increment_Shortcuts);
  // A refused text left as it was is not taken up again by a click on the
  // box: the entry starts over from the value, all of it selected, so what
  // is typed next replaces it rather than joining the refused text.
  const bool refused_text = st->id == id && st->error;
  Widget_Result result = textbox_raw(ctx, id, rect, &st->number_edit_text, {}, box_opts);
  if (refused_text && st->id == id && st->error && ctx->io.mouse_pressed.has(Mouse_Button::Left) &&
      is_mouse_over(ctx, rect)) {
    // Freeing the state first keeps `begin_edit` from committing the refused text over the number
    // just formatted.
    st->id = 0;
    st->number_edit_text = format_number(format, *value);
    begin_edit(ctx, st, id, &st->number_edit_text);
    set_number_note(ctx, 0, {});
  }
  // A number, or why the text gives none, in the evaluator's words.
  std::string refusal;
  auto evaluate = [&]() -> std::optional<double> {
    const expr_lang::Result r = expr_lang::evaluate_expression(st->number_edit_text);
    if (const double* v = std::get_if<double>(&r.value); r.ok && v) return *v;
    refusal = fmt::format("Not a number: {}", r.ok || r.message.empty() ? "invalid expression" : r.message);
    return std::nullopt;
  };
  if (result.has(R::Submit) || result.has(R::Active_Out)) {
    const double before = *value;
    if (const std::optional<double> v = evaluate()) {
      const Typed_Value used = typed_value(*v, min, max, opts, limit);
      *value = used.value;
      set_number_note(ctx, id, used.note, pointer_in_row(ctx, rect));
      if (!used.note.empty()) {
        Number_Note* note = number_note(ctx);
        note->typed = *v;
        note->stored = used.value;
        note->frame = ctx->current_frame;
      }
      // Leaving the field with a new value counts as a submit too, so callers need to watch one
      // flag only.
      if (*value != before) result.add(R::Submit);
      ctx->io.typed_edit_entered = true;
    } else if (qts::trim_white_space(st->number_edit_text).empty()) {
      *value = 0;
      if (*value != before) result.add(R::Submit);
    } else if (result.has(R::Submit)) {
      // Refused on Return: the box goes on editing the text so it can be
      // corrected, and says why under the field.
      st->id = id;
      // textbox_raw has already committed and given up the activity, so both are taken back here.
      // The working copy still holds the refused text.
      ctx->active_id = ctx->last_id;
      ctx->updated_active = true;
      st->error = true;
      set_number_note(ctx, id, refusal, pointer_in_row(ctx, rect));
      result.remove(R::Submit);
    } else {
      // Refused as the field was left (Escape, Tab, a click elsewhere): the
      // last good value stays, and the note says so.
      st->error = false;
      set_number_note(ctx, id, fmt::format("{}. {} is kept.", refusal, display_number("%v", *value)),
                      pointer_in_row(ctx, rect));
    }
  }
  // A note raised by a press elsewhere (the click that left the box) is
  // not for the place that press went to.
  keep_or_drop_number_note(ctx, id, rect);
  // With this option the buffer follows each change, so the value can follow too, and a text that
  // gives no number yet leaves it alone. Otherwise the value has not moved, and the change is not
  // reported.
  if (opts.has(O::Update_On_Change)) {
    if (result.has(R::Change))
      if (const std::optional<double> v = evaluate()) *value = typed_value(*v, min, max, opts, limit).value;
  } else {
    result.remove(R::Change);
  }
  // Applied on each call that gets this far, so a value that was outside the range before the edit
  // is brought inside as well.
  if (min != max) {
    if (!opts.has(O::Allow_Out_Of_Upper_Bounds)) *value = std::min(*value, max);
    if (!opts.has(O::Allow_Out_Of_Lower_Bounds)) *value = std::max(*value, min);
  }
  // The first part stays true in the frame of a submit, when the box has already given up its
  // activity.
  return {result.has(R::Submit) || ctx->active_id == id, result};
}

std::optional<double> take_typed_number(Context* ctx, double stored) {
  Number_Note* note = number_note(ctx);
  // Answers only in the frame that stored the value, and only for that exact value. Taking it
  // clears the note, so a second call returns nothing: with 150 typed and 100 stored, the first
  // call with 100 gives 150.
  if (note->frame == 0 || note->frame != ctx->current_frame || note->stored != stored) return std::nullopt;
  const double typed = note->typed;
  set_number_note(ctx, 0, {});
  return typed;
}

}  // namespace qui
