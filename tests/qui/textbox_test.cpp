// The text box: its key table, undo grouping, commits, password masking,
// mouse selection, icons and drops, driven through the UI harness.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qui/textbox.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::Harness;
using F = Widget_Result_Flag;
using M = Modifier_Key;

// A box on a monospaced harness; `edit` starts editing it with a click.
struct Box {
  Harness h{{.monospace = true}};
  uint64_t id = 42;
  Rect rect{10, 10, 300, 24};
  std::string text;
  Widget_Opts opts;
  Widget_Result result;

  Text_Edit_State& st() { return h.ctx->text_edit_state; }
  void frame(std::optional<double> time = std::nullopt) {
    h.frame([&] { result = textbox_raw(h.ctx, id, rect, &text, "hint", opts); }, time);
  }
  void edit() {
    h.move({rect.x + 2, rect.y + 2});
    h.click();
    frame();
    ASSERT_EQ(st().id, id);
  }
  // Presses the key with the modifiers held, all in one frame.
  void stroke(Modifier_Keys mods, Key key, std::optional<double> time = std::nullopt) {
    const Key mod_keys[] = {Key::Left_Ctrl, Key::Left_Shift, Key::Left_Alt};
    for (int m = 0; m < 3; m++)
      if (mods.has(Modifier_Key(m))) h.key_down(mod_keys[m]);
    h.key_down(key);
    frame(time);
    const Widget_Result pressed = result;
    // Released modifiers still count in the frame that releases them.
    h.key_up(key);
    for (int m = 0; m < 3; m++)
      if (mods.has(Modifier_Key(m))) h.key_up(mod_keys[m]);
    frame(time);
    result = pressed;
  }
  int32_t adv() const { return int32_t(h.advance()); }
};

struct Expect {
  std::string text;
  int64_t caret, anchor;
  std::optional<std::string> clipboard;  // what was written, when anything was
};

struct Row {
  Modifier_Keys mods;
  Key key;
  Expect plain;     // caret at 8, no selection
  Expect selected;  // caret at 8, anchor at 1
};

// "alpha beta" wraps after "alpha " in this box: lines [0, 6) and [6, 10).
// The undo stack holds "alpha", the redo stack "beta"; the clipboard "XY".
const std::vector<Row>& binding_rows() {
  static const std::vector<Row> rows = {
      {{M::Ctrl}, Key::Z, {"alpha", 5, 5}, {"alpha", 5, 5}},
      {{M::Ctrl}, Key::Y, {"beta", 4, 4}, {"beta", 4, 4}},
      {{M::Ctrl}, Key::X, {"alpha beta", 8, 8, ""}, {"ata", 1, 1, "lpha be"}},
      {{M::Shift}, Key::Delete, {"alpha beta", 8, 8, ""}, {"ata", 1, 1, "lpha be"}},
      {{M::Ctrl}, Key::C, {"alpha beta", 8, 8, ""}, {"alpha beta", 8, 1, "lpha be"}},
      {{M::Ctrl}, Key::Insert, {"alpha beta", 8, 8, ""}, {"alpha beta", 8, 1, "lpha be"}},
      {{M::Ctrl}, Key::V, {"alpha beXYta", 10, 10}, {"aXYta", 3, 3}},
      {{M::Shift}, Key::Insert, {"alpha beXYta", 10, 10}, {"aXYta", 3, 3}},
      {{M::Ctrl}, Key::A, {"alpha beta", 10, 0}, {"alpha beta", 10, 0}},
      {{}, Key::Backspace, {"alpha bta", 7, 7}, {"ata", 1, 1}},
      {{M::Shift}, Key::Backspace, {"alpha bta", 7, 7}, {"ata", 1, 1}},
      {{}, Key::Delete, {"alpha bea", 8, 8}, {"ata", 1, 1}},
      {{M::Ctrl}, Key::Backspace, {"alpha ta", 6, 6}, {"ata", 1, 1}},
      {{M::Ctrl, M::Shift}, Key::Backspace, {"alpha ta", 6, 6}, {"ata", 1, 1}},
      {{M::Ctrl}, Key::Delete, {"alpha be", 8, 8}, {"ata", 1, 1}},
      {{M::Ctrl, M::Shift}, Key::Delete, {"alpha be", 8, 8}, {"ata", 1, 1}},
      {{}, Key::Return, {"alpha be\nta", 9, 9}, {"a\nta", 2, 2}},
      {{}, Key::Kp_Enter, {"alpha be\nta", 9, 9}, {"a\nta", 2, 2}},
      {{}, Key::Left, {"alpha beta", 7, 7}, {"alpha beta", 1, 1}},
      {{}, Key::Right, {"alpha beta", 9, 9}, {"alpha beta", 8, 8}},
      {{}, Key::Up, {"alpha beta", 2, 2}, {"alpha beta", 2, 2}},
      {{}, Key::Down, {"alpha beta", 8, 8}, {"alpha beta", 8, 8}},
      {{M::Ctrl}, Key::Left, {"alpha beta", 6, 6}, {"alpha beta", 6, 6}},
      {{M::Ctrl}, Key::Right, {"alpha beta", 10, 10}, {"alpha beta", 10, 10}},
      {{M::Ctrl}, Key::Home, {"alpha beta", 0, 0}, {"alpha beta", 0, 0}},
      {{M::Ctrl}, Key::End, {"alpha beta", 10, 10}, {"alpha beta", 10, 10}},
      {{}, Key::Home, {"alpha beta", 6, 6}, {"alpha beta", 6, 6}},
      {{}, Key::End, {"alpha beta", 10, 10}, {"alpha beta", 10, 10}},
      {{M::Shift}, Key::Left, {"alpha beta", 7, 8}, {"alpha beta", 7, 1}},
      {{M::Shift}, Key::Right, {"alpha beta", 9, 8}, {"alpha beta", 9, 1}},
      {{M::Shift}, Key::Up, {"alpha beta", 2, 8}, {"alpha beta", 2, 1}},
      {{M::Shift}, Key::Down, {"alpha beta", 8, 8}, {"alpha beta", 8, 1}},
      {{M::Ctrl, M::Shift}, Key::Left, {"alpha beta", 6, 8}, {"alpha beta", 6, 1}},
      {{M::Ctrl, M::Shift}, Key::Right, {"alpha beta", 10, 8}, {"alpha beta", 10, 1}},
      {{M::Ctrl, M::Shift}, Key::Home, {"alpha beta", 0, 8}, {"alpha beta", 0, 1}},
      {{M::Ctrl, M::Shift}, Key::End, {"alpha beta", 10, 8}, {"alpha beta", 10, 1}},
      {{M::Shift}, Key::Home, {"alpha beta", 6, 8}, {"alpha beta", 6, 1}},
      {{M::Shift}, Key::End, {"alpha beta", 10, 8}, {"alpha beta", 10, 1}},
  };
  return rows;
}

TEST(Textbox, EveryBindingOnAlphaBeta) {
  ASSERT_EQ(binding_rows().size(), text_edit_bindings.size());
  Box b;
  b.opts = {Widget_Opt::Multi_Line};
  b.rect = {10, 10, 16 + 8 * b.adv(), 60};
  b.h.clipboard = "XY";
  b.edit();
  for (size_t r = 0; r < binding_rows().size(); r++) {
    const Row& row = binding_rows()[r];
    EXPECT_EQ(text_edit_bindings[r].key_stroke, (Key_Stroke{row.mods, row.key})) << "row " << r + 1;
    for (bool with_selection : {false, true}) {
      const Expect& want = with_selection ? row.selected : row.plain;
      Text_Edit_State& st = b.st();
      st.text = "alpha beta";
      st.selection = {8, with_selection ? 1 : 8};
      st.undo = {{{5, 5}, "alpha"}};
      st.redo = {{{4, 4}, "beta"}};
      b.frame();  // the line geometry of this caret
      b.h.clipboard_writes.clear();
      b.stroke(row.mods, row.key);
      const std::string where = "row " + std::to_string(r + 1) + (with_selection ? " with a selection" : "");
      ASSERT_EQ(b.h.ctx->active_id, b.id) << where;
      EXPECT_EQ(st.text, want.text) << where;
      EXPECT_EQ(st.selection[0], want.caret) << where;
      EXPECT_EQ(st.selection[1], want.anchor) << where;
      if (want.clipboard)
        EXPECT_EQ(b.h.clipboard_writes, std::vector<std::string>{*want.clipboard}) << where;
      else
        EXPECT_TRUE(b.h.clipboard_writes.empty()) << where;
    }
  }
}

TEST(Textbox, RowsMatchOnlyTheirExactModifiers) {
  Box b;
  b.text = "abc";
  b.edit();
  b.st().undo = {{{0, 0}, "x"}};
  b.stroke({M::Ctrl, M::Shift}, Key::Z);  // not a row: nothing happens
  EXPECT_EQ(b.st().text, "abc");
  b.stroke({M::Alt}, Key::Left);
  EXPECT_EQ(b.st().selection, (std::array<int64_t, 2>{3, 0}));
  // Single-line boxes ignore line moves.
  b.stroke({}, Key::Up);
  b.stroke({}, Key::Down);
  EXPECT_EQ(b.st().selection, (std::array<int64_t, 2>{3, 0}));
}

TEST(Textbox, UndoGroupsEditsCloserThanAThirdOfASecond) {
  struct Case {
    double gap;
    int undos_to_empty;
  };
  for (const Case c : {Case{0.1, 1}, Case{0.4, 3}}) {
    Box b;
    b.edit();
    double t = 10;
    for (const char* ch : {"a", "b", "c"}) {
      b.h.type(ch);
      b.frame(t += c.gap);
    }
    ASSERT_EQ(b.st().text, "abc");
    int undos = 0;
    while (!b.st().text.empty() && undos < 5) {
      b.stroke({M::Ctrl}, Key::Z, t += 0.01);
      undos++;
    }
    EXPECT_EQ(undos, c.undos_to_empty) << "typed " << c.gap << " s apart";
    // Redo brings the text back; any edit after an undo empties the redo stack.
    b.stroke({M::Ctrl}, Key::Y, t += 0.01);
    EXPECT_FALSE(b.st().text.empty());
    b.stroke({M::Ctrl}, Key::Z, t += 0.01);
    ASSERT_FALSE(b.st().redo.empty());
    b.h.type("z");
    b.frame(t += 1);
    EXPECT_TRUE(b.st().redo.empty());
    const std::string before = b.st().text;
    b.stroke({M::Ctrl}, Key::Y, t += 0.01);
    EXPECT_EQ(b.st().text, before);
  }
}

TEST(Textbox, FirstEditOfAFreshEditSavesAnUndoStep) {
  // Typing in a second box right after the first still undoes.
  Harness h{{.monospace = true}};
  std::string a, c;
  auto ui = [&] {
    textbox_raw(h.ctx, 1, {0, 0, 200, 24}, &a, "", {});
    textbox_raw(h.ctx, 2, {0, 40, 200, 24}, &c, "", {});
  };
  h.move({5, 5});
  h.click();
  h.frame(ui, 1.0);
  h.type("x");
  h.frame(ui, 1.05);
  h.move({5, 45});
  h.click();
  h.frame(ui, 1.1);
  h.type("y");
  h.frame(ui, 1.15);
  ASSERT_EQ(h.ctx->text_edit_state.text, "y");
  h.key_down(Key::Left_Ctrl), h.key_down(Key::Z);
  h.frame(ui, 1.2);
  EXPECT_EQ(h.ctx->text_edit_state.text, "");
  EXPECT_EQ(a, "x");
}

TEST(Textbox, ReturnSubmitsSingleLineAndCtrlReturnKeepsEditing) {
  // Single line: Return commits and ends the edit.
  {
    Box b;
    b.text = "old";
    b.edit();
    b.h.type("new");
    b.frame();
    EXPECT_EQ(b.text, "old");  // nothing reaches the caller before the commit
    b.stroke({}, Key::Return);
    EXPECT_TRUE(b.result.has(F::Submit));
    EXPECT_EQ(b.text, "new");
    EXPECT_NE(b.h.ctx->active_id, b.id);
    EXPECT_EQ(b.st().id, 0u);
  }
  // Multi-line with No_New_Line: Ctrl+Return commits, stays active, and the
  // next frame starts a fresh edit of the committed text.
  {
    Box b;
    b.opts = {Widget_Opt::Multi_Line, Widget_Opt::No_New_Line};
    b.rect.h = 80;
    b.edit();
    b.h.type("abc");
    b.frame();
    ASSERT_FALSE(b.st().undo.empty());
    b.stroke({M::Ctrl}, Key::Return);
    EXPECT_TRUE(b.result.has(F::Submit));
    EXPECT_EQ(b.text, "abc");
    EXPECT_EQ(b.h.ctx->active_id, b.id);
    b.frame();
    EXPECT_EQ(b.st().id, b.id);
    EXPECT_TRUE(b.st().undo.empty());
    EXPECT_EQ(b.st().selection, (std::array<int64_t, 2>{3, 0}));
    // Plain Return with No_New_Line submits too and inserts nothing.
    b.stroke({}, Key::Return);
    EXPECT_TRUE(b.result.has(F::Submit));
    EXPECT_EQ(b.text, "abc");
  }
  // Multi-line: Return inserts a line break, Ctrl+Return does nothing.
  {
    Box b;
    b.opts = {Widget_Opt::Multi_Line};
    b.rect.h = 80;
    b.text = "ab";
    b.edit();
    b.st().selection = {1, 1};
    b.stroke({M::Ctrl}, Key::Return);
    EXPECT_EQ(b.st().text, "ab");
    EXPECT_FALSE(b.result.has(F::Submit));
    b.stroke({}, Key::Return);
    EXPECT_EQ(b.st().text, "a\nb");
  }
}

TEST(Textbox, EscapeAndASecondBoxCommitTheTypedText) {
  {
    Box b;
    b.edit();
    b.h.type("kept");
    b.frame();
    b.stroke({}, Key::Escape);
    EXPECT_EQ(b.text, "kept");
    EXPECT_EQ(b.st().id, 0u);
  }
  // The second box is called before the first, so it takes the state over.
  Harness h{{.monospace = true}};
  std::string first = "one", second = "two";
  auto ui = [&] {
    textbox_raw(h.ctx, 2, {0, 40, 200, 24}, &second, "", {});
    textbox_raw(h.ctx, 1, {0, 0, 200, 24}, &first, "", {});
  };
  h.move({5, 5});
  h.click();
  h.frame(ui);
  h.type("typed");
  h.frame(ui);
  h.move({5, 45});
  h.frame(ui);
  h.click();
  h.frame(ui);
  EXPECT_EQ(first, "typed");
  EXPECT_EQ(h.ctx->text_edit_state.id, 2u);
  EXPECT_EQ(h.ctx->text_edit_state.text, "two");
  // A box made active while another edits takes the state over and commits
  // the other box's text (here the first box, called after the second).
  h.type("zz");
  h.frame(ui);
  h.ctx->active_id = 1;
  h.frame(ui);
  EXPECT_EQ(second, "zz");
  EXPECT_EQ(h.ctx->text_edit_state.id, 1u);
}

TEST(Textbox, PasswordMasksCharactersAndDrawsZeroBytesAsNothing) {
  const std::string masked = handle_password_string("\xC3\xA9" "1");
  EXPECT_EQ(masked, std::string("*\0*", 3));
  Box b;
  b.opts = {Widget_Opt::Password};
  b.text = "\xC3\xA9" "1";
  b.frame();  // idle: the masked text
  ASSERT_NE(b.h.text(masked), nullptr);
  b.edit();
  b.h.key_down(Key::Left_Ctrl), b.h.key_down(Key::C);
  b.frame();
  EXPECT_TRUE(b.h.clipboard_writes.empty());  // nothing leaves a password box
  b.h.key_up(Key::Left_Ctrl), b.h.key_up(Key::C);
  // The caret after the text sits two advances in: the zero byte has no width.
  b.st().selection = {3, 3};
  b.frame(b.h.time() + 1.0 / 16.0);
  const ui_harness::Text_Record* drawn = b.h.text(masked);
  ASSERT_NE(drawn, nullptr);
  const float caret_x = drawn->pen.x + 2 * b.h.advance();
  bool found = false;
  for (const auto& r : b.h.of_kind(qui_renderer::Prim_Kind::Rect))
    if (r.color.r == 0 && r.color.g == 120 && r.rect.w == 2) found |= std::abs(r.rect.x - caret_x) <= 1;
  EXPECT_TRUE(found);
  // A click just right of the first star puts the caret after the é.
  b.h.move({int32_t(drawn->pen.x + b.h.advance() * 1.2f), b.rect.y + 12});
  b.h.click();
  b.frame();
  EXPECT_EQ(b.st().selection, (std::array<int64_t, 2>{2, 2}));
}

TEST(Textbox, ClicksSelect) {
  // An idle single-line box selects everything, caret at the end.
  Box single;
  single.text = "alpha beta";
  single.edit();
  EXPECT_EQ(single.st().selection, (std::array<int64_t, 2>{10, 0}));

  Box b;
  b.opts = {Widget_Opt::Multi_Line};
  b.rect.h = 80;
  b.text = "alpha beta";
  const int32_t x0 = b.rect.x + 8, y = b.rect.y + 8 + 5;
  b.h.move({x0 + 2 * b.adv() + 1, y});  // inside the first word
  b.h.click();
  b.frame();
  EXPECT_EQ(b.st().selection, (std::array<int64_t, 2>{2, 2}));  // at the click
  b.h.click();
  b.frame();
  EXPECT_EQ(b.st().selection, (std::array<int64_t, 2>{0, 6}));  // the word and its space
  b.h.click();
  b.frame();
  EXPECT_EQ(b.st().selection, (std::array<int64_t, 2>{0, 10}));  // the line
  // Above the first line: 0; below the last: the end.
  b.h.move({x0 + 5 * b.adv(), b.rect.y + 2});
  b.h.click();
  b.frame(b.h.time() + 1);
  EXPECT_EQ(b.st().selection[0], 0);
  b.h.move({x0, b.rect.y + 70});
  b.h.click();
  b.frame(b.h.time() + 1);
  EXPECT_EQ(b.st().selection[0], 10);
  // Dragging moves the caret and keeps the anchor.
  b.h.move({x0 + 1, y});
  b.h.press();
  b.frame(b.h.time() + 1);
  b.h.move({x0 + 5 * b.adv() + 1, y});
  b.frame();
  b.h.release();
  b.frame();
  EXPECT_EQ(b.st().selection, (std::array<int64_t, 2>{5, 0}));
}

TEST(Textbox, SingleLineScrollKeepsTheCaretInside) {
  Box b;
  b.rect.w = 16 + 10 * b.adv();
  b.text = std::string(30, 'm');
  b.edit();  // caret at the end: scrolled so it shows
  const int32_t c = int32_t(b.h.advance() * 30);
  const int32_t caret_w = 2;
  EXPECT_EQ(b.st().scroll[0], c + caret_w + 16 - b.rect.w);
  b.stroke({}, Key::Home);
  EXPECT_EQ(b.st().scroll[0], 0);
  b.stroke({}, Key::End);
  b.stroke({}, Key::Left);
  EXPECT_EQ(b.st().scroll[0], c + caret_w + 16 - b.rect.w);  // still visible: no move
}

TEST(Textbox, ClearIconAndDrops) {
  // Clicking the clear icon of an idle box empties the string without an edit.
  {
    Box b;
    b.opts = {Widget_Opt::Clear_Icon};
    b.text = "something";
    b.frame();
    b.h.move({b.rect.x + b.rect.w - 5, b.rect.y + 5});
    b.frame();
    b.h.click();
    b.frame();
    EXPECT_EQ(b.text, "");
    EXPECT_NE(b.h.ctx->active_id, b.id);
    EXPECT_EQ(b.st().id, 0u);
  }
  // Drops on an idle box: the first path, or all of them in a multi-line box.
  for (bool multi : {false, true}) {
    Box b;
    if (multi) b.opts = {Widget_Opt::Multi_Line};
    b.h.move({b.rect.x + 5, b.rect.y + 5});
    b.frame();
    b.h.drop("/a/one.vdb");
    b.h.drop("/b/two.vdb");
    b.frame();
    EXPECT_EQ(b.text, multi ? "/a/one.vdb\n/b/two.vdb" : "/a/one.vdb");
    EXPECT_TRUE(b.result.has(F::Submit) && b.result.has(F::Change));
  }
}

TEST(Textbox, ContentIsDrawnWholeAndSetsLastId) {
  Box b;
  b.text = "a##b";
  b.frame();
  EXPECT_NE(b.h.text("a##b"), nullptr);  // a text box's content is not a label
  EXPECT_EQ(b.h.ctx->last_id, b.id);
}

}  // namespace
