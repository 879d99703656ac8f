// Random frames of keys, typed text, pastes, caller strings, clicks, drags
// and drops on single- and multi-line boxes: the caret and the anchor stay
// on character boundaries inside the text, and no bounds check fires.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "qui/clipboard.h"
#include "qui/textbox.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::Harness;

// A UTF-8 continuation byte has 10 as its top bits, so an index on one lies inside a character: in
// the two bytes of é, 0 and 2 pass and 1 fails. The end is tested before indexing, and i must
// already be within 0 to size.
bool on_boundary(const std::string& t, int64_t i) {
  return i == 0 || i == int64_t(t.size()) || (uint8_t(t[size_t(i)]) & 0xC0) != 0x80;
}

TEST(TextboxFuzz, SelectionStaysOnCharacters) {
  Harness h{{.monospace = true}};
  Context* ctx = h.ctx;
  // The fixed seed repeats the same input sequence, so the frame number in a failure message can
  // be reached again.
  std::mt19937 rng(20);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };

  // Joined samples can form new characters: "\xE2\x82" followed by "\x80\x80" makes one valid
  // three-byte character and a stray continuation byte. The zero byte needs its explicit length,
  // or the string would be empty.
  const std::string samples[] = {
      "a",    " ",    "\t",   "\n",        "\xC3\xA9",         "\xF0\x9F\x98\x80",  // é, an emoji
      "word", "\xE2\x80\xA8", "\xC2\xA0",  "12.5", "-3", "\xFF\xFE", "\x80\x80", "\xE2\x82",  // invalid bytes
      std::string("\0", 1), "2*3", "xx yy zz ",
  };
  auto random_bytes = [&] {
    std::string s;
    const int n = pick(6);
    for (int i = 0; i < n; i++) s += samples[size_t(pick(int(std::size(samples))))];
    return s;
  };

  struct Target {
    uint64_t id;
    Rect rect;
    Widget_Opts opts;
    std::string text;
  };
  Target boxes[] = {
      {1, {10, 10, 120, 24}, {Widget_Opt::Clear_Icon, Widget_Opt::Search_Icon, Widget_Opt::Number_Increment_Shortcuts}},
      {2, {10, 50, 90, 120}, {Widget_Opt::Multi_Line}},
      {3, {150, 10, 90, 120}, {Widget_Opt::Multi_Line, Widget_Opt::Password, Widget_Opt::No_New_Line}},
      {4, {150, 150, 80, 24}, {Widget_Opt::Password, Widget_Opt::Update_On_Change}},
  };
  // Indexed by the numeric value of Modifier_Key, so the order here has to match that enum.
  const Key modifier_keys[] = {Key::Left_Ctrl, Key::Left_Shift};
  double now = 1;
  for (int frame = 0; frame < 10000; frame++) {
    // The two steps fall on either side of the third of a second within which edits share an undo
    // step.
    now += pick(4) == 0 ? 0.5 : 0.05;
    ctx->current_time = now;
    // Input for this frame.
    const int what = pick(10);
    if (what <= 2) {
      const Text_Edit_Binding& row = text_edit_bindings[size_t(pick(int(text_edit_bindings.size())))];
      for (int m = 0; m < 2; m++)
        if (row.key_stroke.modifiers.has(Modifier_Key(m))) input_key_down(ctx, modifier_keys[m], false);
      input_key_down(ctx, row.key_stroke.key, pick(3) == 0);
      input_key_up(ctx, row.key_stroke.key);
      for (int m = 0; m < 2; m++)
        if (row.key_stroke.modifiers.has(Modifier_Key(m))) input_key_up(ctx, modifier_keys[m]);
    } else if (what == 3) {
      input_text(ctx, random_bytes());
    } else if (what == 4) {
      h.clipboard = pick(4) == 0 ? std::string(CLIPBOARD_MARKER) + random_bytes() : random_bytes();
      input_key_down(ctx, Key::Left_Ctrl, false);
      input_key_down(ctx, Key::V, false);
      input_key_up(ctx, Key::V);
      input_key_up(ctx, Key::Left_Ctrl);
    } else if (what <= 7) {
      const Target& t = boxes[pick(4)];
      input_mouse_move(ctx, {t.rect.x - 5 + pick(t.rect.w + 10), t.rect.y - 5 + pick(t.rect.h + 10)});
      // Press and release are drawn separately, so a button can stay down over several frames and
      // later moves become drags.
      if (pick(2)) input_mouse_press(ctx, Mouse_Button::Left);
      if (pick(2)) input_mouse_release(ctx, Mouse_Button::Left);
    } else if (what == 8) {
      // The box being edited is skipped; its live text is in text_edit_state, not in the caller's
      // string.
      for (Target& t : boxes)
        if (ctx->text_edit_state.id != t.id && pick(3) == 0) t.text = random_bytes();
    } else {
      input_drop_file(ctx, random_bytes());
      if (pick(2)) input_drop_file(ctx, random_bytes());
    }
    begin_frame(ctx, now);
    qui_renderer::reset_draw_list(ctx->renderer.draw_list);
    for (Target& t : boxes) textbox_raw(ctx, t.id, t.rect, &t.text, "hint", t.opts);
    end_frame(ctx);
    temp_reset();

    const Text_Edit_State& st = ctx->text_edit_state;
    // Id 0 means that no box is being edited, so there is no selection to check.
    if (st.id == 0) continue;
    const int64_t len = int64_t(st.text.size());
    for (int64_t at : st.selection) {
      // The range check must come first, because on_boundary indexes the text with this value.
      ASSERT_TRUE(at >= 0 && at <= len) << "frame " << frame << ": " << at << " of " << len;
      ASSERT_TRUE(on_boundary(st.text, at)) << "frame " << frame << ": " << at;
    }
  }
}

}  // namespace
