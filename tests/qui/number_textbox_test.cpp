// The number text box: commits through the expression evaluator, the
// rejected-text outline, clamping, keyboard focus and the digit steps.
#include <gtest/gtest.h>

#include <functional>

#include "qui/textbox.h"
#include "qui/window.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::Harness;
using F = Widget_Result_Flag;

struct Num {
  Harness h{{.monospace = true}};
  uint64_t id = 7;
  Rect rect{10, 10, 200, 24};
  double value = 1.5;
  double min = 0, max = 0;
  Widget_Opts opts;
  Number_Limit limit;
  std::pair<bool, Widget_Result> out;

  Text_Edit_State& st() { return h.ctx->text_edit_state; }
  void frame(std::optional<double> time = std::nullopt) {
    h.frame([&] { out = number_textbox(h.ctx, id, rect, &value, "%v", min, max, opts, limit); }, time);
  }
  // What a number widget does to start typed entry.
  void start() {
    st().pending_number_edit = id;
    h.ctx->active_id = id;
    frame();
    ASSERT_EQ(st().id, id);
  }
  void enter(std::string_view typed, std::optional<double> time = std::nullopt) {
    h.type(typed);
    frame(time);
    h.key_down(Key::Return);
    h.key_up(Key::Return);
    frame(time ? std::optional<double>(*time + 0.01) : std::nullopt);
  }
  // Whether a note under the field tells of a value used otherwise than typed.
  bool told() const {
    for (const auto& t : h.texts)
      if (t.text.find("is used.") != std::string::npos) return true;
    return false;
  }
  std::optional<qui_renderer::Color> outline() const {
    for (const auto& r : h.of_kind(qui_renderer::Prim_Kind::Rect_Rounded_Outline))
      if (r.rect == ui_harness::FRect{float(rect.x), float(rect.y), float(rect.w), float(rect.h)}) return r.color;
    return std::nullopt;
  }
};

TEST(NumberTextbox, StartsWithTheValueSelected) {
  Num n;
  n.start();
  EXPECT_EQ(n.st().text, "1.5");
  EXPECT_EQ(n.st().selection, (std::array<int64_t, 2>{3, 0}));
  EXPECT_TRUE(n.out.first);  // editing: the number widget draws nothing itself
}

TEST(NumberTextbox, CommitsExpressions) {
  struct Case {
    const char* typed;
    double stored;
    bool submit;
  };
  Num n;
  for (const Case c : {Case{"2*3", 6, true}, Case{"", 0, true}, Case{"1.5", 1.5, true}}) {
    n.value = 1.5;
    n.start();
    if (*c.typed == 0) {
      n.h.key_down(Key::Backspace);
      n.frame();
    }
    n.enter(c.typed);
    EXPECT_EQ(n.value, c.stored) << c.typed;
    EXPECT_EQ(n.out.second.has(F::Submit), c.submit) << c.typed;
    EXPECT_NE(n.h.ctx->active_id, n.id) << c.typed;
    EXPECT_EQ(n.st().id, 0u) << c.typed;
  }
}

TEST(NumberTextbox, RejectedTextKeepsEditingWithAFadingErrorOutline) {
  Num n;
  n.start();
  n.enter("abc", 5.0);
  EXPECT_EQ(n.value, 1.5);
  EXPECT_FALSE(n.out.second.has(F::Submit));
  EXPECT_TRUE(n.st().error);
  n.frame(5.05);  // drawn with the error set
  EXPECT_EQ(n.h.ctx->active_id, n.id);
  EXPECT_EQ(n.st().id, n.id);
  EXPECT_EQ(n.st().text, "abc");
  EXPECT_EQ(n.outline(), n.h.ctx->style.color(Color_Id::Error));
  n.h.type("1");  // the text changes: the error clears and the outline fades
  n.frame(5.1);
  EXPECT_FALSE(n.st().error);
  n.frame(5.15);
  EXPECT_EQ(n.outline(), ui_harness::rgba(127, 102, 150, 255));
  n.frame(5.25);
  EXPECT_EQ(n.outline(), n.h.ctx->style.color(Color_Id::Accent));
}

TEST(NumberTextbox, ClampsUnlessFreed) {
  struct Case {
    double min, max;
    Widget_Opts opts;
    const char* typed;
    double stored;
  };
  const Case cases[] = {
      {0, 0, {}, "-7", -7},
      {0, 1, {}, "5", 1},
      {0, 1, {Widget_Opt::Allow_Out_Of_Upper_Bounds}, "5", 5},
      {0, 1, {Widget_Opt::Allow_Out_Of_Upper_Bounds}, "-1", 0},
      {0, 1, {Widget_Opt::Allow_Out_Of_Lower_Bounds}, "-1", -1},
  };
  Num n;
  for (const Case& c : cases) {
    n.min = c.min, n.max = c.max, n.opts = c.opts;
    n.value = 0.5;
    n.start();
    n.enter(c.typed);
    EXPECT_EQ(n.value, c.stored) << c.typed << " in [" << c.min << ", " << c.max << "]";
  }
}

// A value typed into a field that held `start`, with the options of its row:
// what is stored, and the note under the field (empty: none).
struct Typed_Case {
  Widget_Opts opts;
  const char* typed;
  double stored;
  const char* note;
};

template <size_t N>
void expect_typed(Num& n, const Typed_Case (&cases)[N], double start) {
  for (const Typed_Case& c : cases) {
    SCOPED_TRACE(c.typed);
    n.opts = c.opts;
    n.value = start;
    n.start();
    n.enter(c.typed);
    n.frame();
    EXPECT_EQ(n.value, c.stored);
    EXPECT_EQ(n.told(), *c.note != 0);
    if (*c.note) {
      EXPECT_NE(n.h.text(c.note), nullptr);
    }
  }
}

// A value stored otherwise than typed is told under the field, in the words
// the Preferences use for their corrections, until the next edit starts.
TEST(NumberTextbox, AValueUsedOtherwiseThanTypedIsTold) {
  const Widget_Opts free{Widget_Opt::Allow_Out_Of_Upper_Bounds, Widget_Opt::Allow_Out_Of_Lower_Bounds};
  const Typed_Case cases[] = {
      {free, "1e40", 1e12, "1e+40 is beyond the largest number a field holds: 1000000000000 is used."},
      {free, "-1e40", -1e12, "-1e+40 is beyond the largest number a field holds: -1000000000000 is used."},
      {{}, "1e40", 10, "1e+40 is above the highest value allowed: 10 is used."},
      {{}, "15", 10, "15 is above the highest value allowed: 10 is used."},
      {{}, "-3", 0, "-3 is below the lowest value allowed: 0 is used."},
      {free, "15", 15, ""},
      {{}, "4", 4, ""},
  };
  Num n;
  n.min = 0, n.max = 10;
  expect_typed(n, cases, 5);
  n.min = n.max = 0;
  n.start();
  n.enter("1e40");
  n.frame();
  ASSERT_TRUE(n.told());
  n.start();  // the next edit: the last note is gone
  EXPECT_FALSE(n.told());
}

// A limit holds what is typed on the sides the options free as well (a
// field of view past its slider but never 0 or a half space), and tells it
// in the same words; inside it, a value past the range is kept as typed.
TEST(NumberTextbox, ALimitHoldsTypedValuesTheRangeLetsPass) {
  const Widget_Opts free{Widget_Opt::Allow_Out_Of_Upper_Bounds, Widget_Opt::Allow_Out_Of_Lower_Bounds};
  const Typed_Case cases[] = {
      {free, "531529", 179.9, "531529 is above the highest value allowed: 179.9 is used."},
      {free, "1e40", 179.9, "1e+40 is above the highest value allowed: 179.9 is used."},
      {free, "180", 179.9, "180 is above the highest value allowed: 179.9 is used."},
      {free, "0", 0.0001, "0 is below the lowest value allowed: 0.0001 is used."},
      {free, "-5", 0.0001, "-5 is below the lowest value allowed: 0.0001 is used."},
      {free, "179.9", 179.9, ""},
      {free, "150", 150, ""},
      {free, "0.0001", 0.0001, ""},
      {{}, "150", 120, "150 is above the highest value allowed: 120 is used."},
  };
  Num n;
  n.min = 0.0001, n.max = 120;
  n.limit = {0.0001, 179.9};
  expect_typed(n, cases, 60);
  // Typed while the value updates on every change, too.
  n.opts = free;
  n.opts.add(Widget_Opt::Update_On_Change);
  n.value = 60;
  n.start();
  n.h.type("1000");
  n.frame();
  EXPECT_EQ(n.value, 179.9);
}

// A caller that brings the stored value further in learns, in the frame the
// box stored it, what was typed, and its own note replaces the box's; any
// other value, a later frame or a value stored as typed gives nothing.
TEST(NumberTextbox, TheTypedNumberIsTakenInTheFrameThatStoredItsStandIn) {
  struct Case {
    const char* typed;
    double ask;          // the stored value the caller asks about
    bool later;          // asked a frame after the one that stored it
    std::optional<double> answer;
  };
  const Case cases[] = {
      {"1e40", 1e12, false, 1e40},
      {"-1e40", -1e12, false, -1e40},
      {"1e40", 2048, false, std::nullopt},
      {"1e40", 1e12, true, std::nullopt},
      {"15", 15, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Num n;
    n.opts = {Widget_Opt::Allow_Out_Of_Upper_Bounds, Widget_Opt::Allow_Out_Of_Lower_Bounds};
    n.start();
    n.h.type(c.typed);
    n.frame();
    n.h.tap(Key::Return);
    std::optional<double> answer;
    n.h.frame([&] {
      n.out = number_textbox(n.h.ctx, n.id, n.rect, &n.value, "%v", n.min, n.max, n.opts);
      if (!c.later) answer = take_typed_number(n.h.ctx, c.ask);
    });
    if (c.later)
      n.h.frame([&] {
        n.out = number_textbox(n.h.ctx, n.id, n.rect, &n.value, "%v", n.min, n.max, n.opts);
        answer = take_typed_number(n.h.ctx, c.ask);
      });
    EXPECT_EQ(answer, c.answer);
    // Taken, the box's own note is gone; otherwise it stays.
    n.frame();
    EXPECT_EQ(n.told(), !c.answer && std::string_view(c.typed) != "15");
  }
}

// A text that gives no number keeps the value and says why, in the
// evaluator's words.
TEST(NumberTextbox, ARefusedTextSaysWhyUnderTheField) {
  struct Case {
    std::string typed;
    const char* why;
  };
  const Case cases[] = {
      {"1/0", "Not a number: failed binary value calculation"},
      {"sqrt(-1)", "Not a number: invalid expression"},
      {std::string(200, '(') + "1" + std::string(200, ')'), "Not a number: nested too deep, maximum is 128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Num n;
    n.start();
    n.enter(c.typed);
    n.frame();
    EXPECT_EQ(n.value, 1.5);
    EXPECT_TRUE(n.st().error);
    EXPECT_NE(n.h.text(c.why), nullptr);
  }
}

// The note under the field shows however many tooltips the widgets drawn
// after it ask for (in a parameter panel every row's label has one).
TEST(NumberTextbox, TheNoteShowsWhateverTooltipsFollow) {
  Num n;
  n.start();
  n.enter("1/0");
  auto with_later_tooltip = [&] {
    n.out = number_textbox(n.h.ctx, n.id, n.rect, &n.value, "%v", n.min, n.max, n.opts);
    n.h.ctx->last_rect = {400, 300, 50, 20};  // another widget's
    tooltip(n.h.ctx, "a later row's tooltip", {}, true, false);
  };
  for (int i = 0; i < 3; i++) n.h.frame(with_later_tooltip);
  const ui_harness::Text_Record* t = n.h.text("Not a number: failed binary value calculation");
  ASSERT_NE(t, nullptr);
  bool inside = false;  // an open window holds it
  for (const auto& [wid, w] : n.h.ctx->window_state) {
    const Rect r = w->rect;
    inside |= w->open && r.x <= t->pen.x && t->pen.x < r.x + r.w && r.y <= t->pen.y && t->pen.y <= r.y + r.h;
  }
  EXPECT_TRUE(inside);
  EXPECT_NE(n.h.text("a later row's tooltip"), nullptr);
}

// The note's window, sized to its line as any window sized to its content
// (whole from the third frame of its showing), is not drawn again at no
// height every frame.
TEST(NumberTextbox, TheNoteIsDrawnWithItsLine) {
  Num n;
  n.start();
  n.enter("1/0");
  for (int i = 0; i < 3; ++i) n.frame();
  const ui_harness::Text_Record* t = n.h.text("Not a number: failed binary value calculation");
  ASSERT_NE(t, nullptr);
  bool backed = false;  // a drawn background of the note holds the text
  for (const auto& r : n.h.with_color(n.h.ctx->style.color(Color_Id::Tooltip_Background))) {
    const ui_harness::FRect c = r.clip.value_or(r.rect);
    backed |= c.h > 0 && r.rect.x <= t->pen.x && t->pen.x < r.rect.x + r.rect.w && r.rect.y < t->pen.y &&
              t->pen.y <= r.rect.y + r.rect.h && c.y < t->pen.y && t->pen.y <= c.y + c.h;
  }
  EXPECT_TRUE(backed);
}

// A refused text holds the field only against Return, which lets it be
// corrected: Escape, Tab or a click elsewhere leave the field with the last
// good value, and the note says the text was not used.
TEST(NumberTextbox, LeavingARefusedTextKeepsTheLastGoodValue) {
  struct Case {
    const char* how;
    std::function<void(Harness&)> leave;
    bool told;  // the note is shown: the user is still at the box's row
  };
  const Case cases[] = {
      {"Escape", [](Harness& h) { h.tap(Key::Escape); }, true},
      {"a click beside the field, in its row",
       [](Harness& h) {
         h.move({300, 20});
         h.click();
       },
       true},
      // The note would lie over where the click went.
      {"a click elsewhere",
       [](Harness& h) {
         h.move({300, 300});
         h.click();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Num n;
    n.start();
    n.enter("sqrt(-1)");
    ASSERT_EQ(n.h.ctx->active_id, n.id);
    c.leave(n.h);
    n.frame();
    n.frame();
    EXPECT_EQ(n.value, 1.5);
    EXPECT_NE(n.h.ctx->active_id, n.id);
    EXPECT_EQ(n.st().id, 0u);
    EXPECT_FALSE(n.out.first);  // the number widget draws itself again
    EXPECT_EQ(n.h.text("Not a number: invalid expression. 1.5 is kept.") != nullptr, c.told);
  }
}

// A click on a box still holding its refused text starts the entry over
// from the value, all of it selected, so what is typed replaces it; a text
// changed since the refusal is the user's own and the click only moves the
// caret in it.
TEST(NumberTextbox, AClickOnARefusedTextStartsOverFromTheValue) {
  struct Case {
    const char* after_refusal;  // typed after the refusal, before the click
    const char* then;           // typed after the click, before Return
    std::string text_after_click;
    double stored;
  };
  const Case cases[] = {
      {"", "5", "1.5", 5},
      {"d", "", "abcd", 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_refusal);
    Num n;
    n.h.move({20, 20});
    n.frame();
    n.start();
    n.enter("abc");
    ASSERT_TRUE(n.st().error);
    n.h.type(c.after_refusal);
    n.frame();
    n.h.move({60, 20});
    n.frame();
    n.h.press();
    n.frame();
    n.h.release();
    n.frame();
    ASSERT_EQ(n.st().id, n.id);
    EXPECT_EQ(n.st().text, c.text_after_click);
    if (c.text_after_click == "1.5") {
      EXPECT_EQ(n.h.text("Not a number: invalid expression"), nullptr);
    }
    n.enter(c.then);
    EXPECT_EQ(n.value, c.stored);
  }
}

TEST(NumberTextbox, UpdateOnChangeStoresWhileTyping) {
  Num n;
  n.opts = {Widget_Opt::Update_On_Change};
  n.start();
  n.h.type("4+4");
  n.frame();
  EXPECT_EQ(n.value, 8);
  EXPECT_TRUE(n.out.second.has(F::Change));
  Num plain;
  plain.start();
  plain.h.type("4");
  plain.frame();
  EXPECT_EQ(plain.value, 1.5);
  EXPECT_FALSE(plain.out.second.has(F::Change));
}

TEST(NumberTextbox, KeyboardFocusStartsTheEditOnTheNextFrame) {
  Num n;
  Panel panel;
  auto ui = [&] {
    begin_panel_raw(n.h.ctx, &panel, 99, {0, 0, 400, 400}, {});
    n.out = number_textbox(n.h.ctx, n.id, n.rect, &n.value, "%v", 0, 0, {});
    end_panel(n.h.ctx, {});
  };
  n.h.frame(ui);
  EXPECT_FALSE(n.out.first);  // idle: the number widget draws itself
  panel.pending_focus = 2;   // Tab reached the box
  n.h.frame(ui);
  EXPECT_EQ(n.st().pending_number_edit, n.id);
  EXPECT_NE(n.st().id, n.id);
  n.h.frame(ui);
  EXPECT_EQ(n.st().id, n.id);
  EXPECT_EQ(n.h.ctx->active_id, n.id);
  EXPECT_EQ(n.st().text, "1.5");
}

TEST(NumberTextbox, ShiftUpStepsLikeUp) {
  Num n;
  n.value = 12.345;
  n.start();
  n.st().selection = {4, 4};
  n.h.key_down(Key::Left_Shift);
  n.h.key_down(Key::Up);
  n.frame();
  EXPECT_EQ(n.st().text, "12.355");
}

TEST(DigitSteps, StepTheDigitAtTheCaret) {
  struct Case {
    const char* text;
    int64_t caret;
    double step;
    int times;
    const char* after;
    std::array<int64_t, 2> selection;
  };
  const Case cases[] = {
      {"12.345", 4, 1, 1, "12.355", {5, 4}},
      {"12.345", 4, 1, 2, "12.365", {5, 4}},  // the stepped digit stays selected
      {"1.000", 5, 1, 1, "1.0001", {6, 5}},
      {"12", 2, 1, 1, "121", {3, 2}},
      {"7", 0, -1, 1, "6", {1, 0}},
      {"0.5", 2, 1, 1, "0.6", {3, 2}},
      {"19", 1, 1, 1, "20", {2, 1}},
      {"10", 0, -1, 1, "00", {1, 0}},
      {"99", 1, 1, 1, "100", {3, 1}},
      {"abc", 1, 1, 1, "abc", {2, 1}},  // not a number: only the selection
      {"1.2.3", 4, 1, 1, "1.2.3", {5, 4}},
  };
  for (const Case& c : cases) {
    Text_Edit_State st;
    st.text = c.text;
    st.selection = {c.caret, c.caret};
    for (int i = 0; i < c.times; i++) text_edit_increment_number(&st, c.step);
    EXPECT_EQ(st.text, c.after) << c.text << " at " << c.caret;
    EXPECT_EQ(st.selection, c.selection) << c.text << " at " << c.caret;
  }
}

}  // namespace
