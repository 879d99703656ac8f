// The dialog box driven by scripted frames.
#include "qui/dialog_box/dialog_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qui/formatted_text.h"
#include "qui/icons.h"
#include "qui/shortcuts.h"
#include "qui/window.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui_dialog_box;
using qui::Key;
using ui_harness::Harness;

struct Answers {
  std::vector<std::pair<std::string, int64_t>> calls;
  static void first(void* u, int64_t i) { static_cast<Answers*>(u)->calls.push_back({"first", i}); }
  static void second(void* u, int64_t i) { static_cast<Answers*>(u)->calls.push_back({"second", i}); }
};

constexpr std::string_view SAVE_BUTTONS[] = {"Save", "Cancel", "Don't Save"};

struct Dialogs : testing::Test {
  Harness h;
  Dialog dialog;
  Answers answers;
  void frame() {
    h.frame([&] { draw_dialog(h.ctx, &dialog); });
  }
  void frames(int n) {
    for (int i = 0; i < n; i++) frame();
  }
  void show(std::span<const std::string_view> buttons,
            std::string_view message = "The current project has unsaved changes.",
            Dialog_Callback cb = Answers::first, std::string_view header = "Unsaved Changes",
            std::string_view title = "Save Project") {
    ASSERT_TRUE(show_dialog(&dialog, title, header, message, "", buttons, cb, &answers));
  }
  // The window lives in the id scope of the dialog record.
  qui::Window* window() {
    qui::push_id_value(h.ctx, qui::get_id_of_value(h.ctx, uint64_t(reinterpret_cast<uintptr_t>(&dialog))));
    qui::Window* w = qui::get_window(h.ctx, "###dialog", {qui::Widget_Opt::Closed});
    qui::pop_id(h.ctx);
    return w;
  }
  bool is_open() {
    const qui::Window* w = window();
    return w != nullptr && w->open;
  }
  qui::Vec2i over(std::string_view label) {
    const auto* t = h.text(label);
    EXPECT_NE(t, nullptr) << label;
    return t ? qui::Vec2i{int32_t(t->pen.x) + 2, int32_t(t->pen.y) - 4} : qui::Vec2i{0, 0};
  }
};

TEST_F(Dialogs, ThreeButtonsRightToLeftAndReturnAnswersTheFirst) {
  show(SAVE_BUTTONS);
  frames(4);  // the window sizes itself to its content over the first frames
  ASSERT_TRUE(is_open());
  const auto* save = h.text("Save");
  const auto* cancel = h.text("Cancel");
  const auto* dont = h.text("Don't Save");
  ASSERT_TRUE(save && cancel && dont);
  EXPECT_LT(dont->pen.x, cancel->pen.x);
  EXPECT_LT(cancel->pen.x, save->pen.x);
  // The primary button is bold; the third is outlined in the dimmer colour.
  EXPECT_EQ(save->font, h.ctx->style.font(qui::Font_Id::Font2_Bold));
  EXPECT_EQ(cancel->font, h.ctx->style.font(qui::Font_Id::Font2));
  const qui::Color dimmer = h.ctx->style.color(qui::Color_Id::Dimmer);
  int outlines = 0;
  for (const auto& r : h.of_kind(qui_renderer::Prim_Kind::Rect_Rounded_Outline))
    if (r.color == dimmer && r.rect.x < dont->pen.x && r.rect.x + r.rect.w > dont->pen.x) outlines++;
  EXPECT_EQ(outlines, 1);
  ASSERT_NE(h.text("Unsaved Changes"), nullptr);
  EXPECT_EQ(h.text("Unsaved Changes")->font, h.ctx->style.font(qui::Font_Id::Font2_Bold));
  EXPECT_NE(h.text("Save Project"), nullptr);  // the title

  h.tap(Key::Return);
  frame();
  EXPECT_EQ(answers.calls, (std::vector<std::pair<std::string, int64_t>>{{"first", 0}}));
  EXPECT_FALSE(is_open());
}

// Answered in a frame nested in a long render step, the dialog closes at
// once and its callback (which may replace the project the step works on)
// runs after the next frame outside the step.
TEST_F(Dialogs, AnAnswerInANestedFrameTakesEffectAfterTheStep) {
  show(SAVE_BUTTONS);
  frames(4);
  h.ctx->nested_frame = true;
  h.tap(Key::Return);
  frame();
  frame();
  EXPECT_FALSE(is_open());
  EXPECT_TRUE(answers.calls.empty());
  h.ctx->nested_frame = false;
  frame();
  EXPECT_EQ(answers.calls, (std::vector<std::pair<std::string, int64_t>>{{"first", 0}}));
}

TEST_F(Dialogs, OneButtonTakesTheLastCell) {
  constexpr std::string_view ok[] = {"OK"};
  show(ok);
  frames(4);
  ASSERT_NE(h.text("OK"), nullptr);
  const qui::Window* w = window();
  ASSERT_NE(w, nullptr);
  // Right-aligned in the window: the last cell of [Width, 20, Width, Width].
  const int32_t right = w->rect.x + w->rect.w;
  EXPECT_GT(h.text("OK")->pen.x, right - 2 * 132);
}

TEST_F(Dialogs, ClickingAButtonAnswersItsIndex) {
  show(SAVE_BUTTONS);
  frames(4);
  h.move(over("Don't Save"));
  frame();
  h.click();
  frame();
  EXPECT_EQ(answers.calls, (std::vector<std::pair<std::string, int64_t>>{{"first", 2}}));
  EXPECT_FALSE(is_open());
}

TEST_F(Dialogs, CtrlReturnAndCtrlEscapeDoNotAnswer) {
  show(SAVE_BUTTONS);
  frames(4);
  h.key_down(Key::Left_Ctrl);
  h.tap(Key::Return);
  frame();
  h.tap(Key::Escape);
  frame();
  h.key_up(Key::Left_Ctrl);
  frame();
  EXPECT_TRUE(answers.calls.empty());
  EXPECT_TRUE(is_open());
}

// Escape answers the button that leaves things as they are; where every
// button acts, it answers nothing and the question stays up for a button or
// Return. The rows are the questions the program asks, with their buttons.
TEST_F(Dialogs, EscapeAnswersOnlyAButtonThatLosesNothing) {
  constexpr int64_t STAYS_OPEN = -1;
  struct Case {
    const char* question;
    std::vector<std::string_view> buttons;
    int64_t answer;
  };
  const Case cases[] = {
      {"unsaved changes", {"Save", "Cancel", "Don't Save"}, 1},
      {"a file to save over exists", {"Replace", "Cancel"}, 1},
      {"a read-only project saved", {"Save Copy", "Dismiss"}, 1},
      {"a post-export command runs at a quit", {"Quit When Done", "Cancel", "Stop and Quit"}, 1},
      {"an export over existing files", {"Overwrite", "Cancel", "Disable Warning"}, 1},
      {"an export's repeat frames", {"Set Repeat Frames", "Cancel"}, 1},
      {"an export's loop bounds", {"Set Bounds", "Cancel"}, 1},
      {"erasing a parameter's keys", {"Continue", "Cancel"}, 1},
      {"a command link", {"Run", "Cancel"}, 1},
      {"resetting shortcuts or project settings", {"Confirm", "Cancel"}, 1},
      {"clearing the thumbnail", {"Clear", "Dismiss"}, 1},
      {"an update", {"Update", "Dismiss"}, 1},
      {"an older version's project", {"Dismiss", "Launch"}, 0},
      {"an older version's project, program unknown", {"Dismiss", "Browse"}, 0},
      {"load issues, looping turned off", {"Continue"}, 0},
      {"an error notice", {"Okay"}, 0},
      {"a gradient's failed save", {"OK"}, 0},
      // "Discard" throws the crashed session's work away, and "Load" replaces
      // the project about to open: neither is Escape's to choose.
      {"the start-up recovery file", {"Load", "Discard"}, STAYS_OPEN},
      {"a lone answer that acts", {"Discard"}, STAYS_OPEN},
      {"answers that all act", {"Replace", "Don't Save"}, STAYS_OPEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    EXPECT_EQ(escape_answer(c.buttons), c.answer);
    answers.calls.clear();
    show(c.buttons);
    frames(4);
    ASSERT_TRUE(is_open());
    h.tap(Key::Escape);
    frame();
    frame();
    if (c.answer == STAYS_OPEN) {
      EXPECT_TRUE(answers.calls.empty());
      ASSERT_TRUE(is_open());
      EXPECT_NE(h.text(c.buttons.front()), nullptr) << "still drawn";
      h.tap(Key::Return);  // a real answer still comes through
      frame();
      EXPECT_EQ(answers.calls, (std::vector<std::pair<std::string, int64_t>>{{"first", 0}}));
    } else {
      EXPECT_EQ(answers.calls, (std::vector<std::pair<std::string, int64_t>>{{"first", c.answer}}));
    }
    EXPECT_FALSE(is_open());
  }
}

// Keys that were on their way before the question was up to be seen (typed
// for a file dialog a command was to open) answer nothing: neither those of
// the frame that first draws it, nor those typed behind the command that
// led to it, however late the queue hands them over. The question then
// takes a key pressed at it.
TEST_F(Dialogs, KeysTypedBeforeTheQuestionShowedAnswerNothing) {
  struct Case {
    const char* name;
    bool queued;
    Key key;
  };
  const Case cases[] = {
      {"Return in the frame that shows it", false, Key::Return},
      {"Escape in the frame that shows it", false, Key::Escape},
      {"letters and Return behind the command", true, Key::Return},
      {"letters and Escape behind the command", true, Key::Escape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness({.queued = c.queued});
    Dialog d;
    Answers a;
    // The command (Ctrl+O) asks the question in the frame it arrives in.
    const auto run = [&] {
      harness.frame([&] {
        if (harness.ctx->io.key_pressed.has(Key::O) && harness.ctx->io.modifiers.has(qui::Modifier_Key::Ctrl)) {
          ASSERT_TRUE(show_dialog(&d, "Save Project", "Unsaved", "", "", SAVE_BUTTONS, Answers::first, &a));
        }
        draw_dialog(harness.ctx, &d);
      });
    };
    run();
    harness.key_down(Key::Left_Ctrl);
    harness.tap(Key::O);
    harness.key_up(Key::Left_Ctrl);
    if (c.queued) harness.type("rrrr");
    harness.tap(c.key);
    for (int i = 0; i < 6; i++) run();
    EXPECT_TRUE(a.calls.empty());
    EXPECT_TRUE(harness.ctx->io.queued_events.empty()) << "every key was handed over";
    harness.tap(c.key);
    run();
    EXPECT_EQ(a.calls, (std::vector<std::pair<std::string, int64_t>>{{"first", c.key == Key::Return ? 0 : 1}}));
  }
}

TEST_F(Dialogs, MessagesFromTheLimitOnScroll) {
  const qui::Color divider = h.ctx->style.color(qui::Color_Id::Divider);
  for (size_t length : {size_t(320), size_t(321)}) {
    std::string message;
    while (message.size() < length) message += "word ";
    message.resize(length);
    show(SAVE_BUTTONS, message);
    frames(4);
    int boxes = 0;
    for (const auto& r : h.of_kind(qui_renderer::Prim_Kind::Rect_Rounded_Outline))
      if (r.color == divider && r.rect.h == 250) boxes++;
    EXPECT_EQ(boxes, length == 321 ? 1 : 0) << length;
  }
}

TEST_F(Dialogs, ASecondDialogReplacesTheFirst) {
  show(SAVE_BUTTONS);
  frames(4);
  const int32_t z = window()->z_index;
  constexpr std::string_view ok[] = {"OK"};
  show(ok, "Another question", Answers::second, "Update Available", "Updates");
  frames(4);
  EXPECT_TRUE(is_open());
  EXPECT_GT(window()->z_index, z);
  EXPECT_NE(h.text("Update Available"), nullptr);
  EXPECT_NE(h.text("Updates"), nullptr);
  EXPECT_EQ(h.text("Save Project"), nullptr);
  EXPECT_EQ(h.text("Unsaved Changes"), nullptr);
  EXPECT_EQ(h.text("Cancel"), nullptr);
  h.tap(Key::Return);
  frame();
  EXPECT_EQ(answers.calls, (std::vector<std::pair<std::string, int64_t>>{{"second", 0}}));
}

// The icon is drawn as the icon table says: in its own colour, with its
// second layer (the mark on the disc) in that layer's colour.
TEST_F(Dialogs, IconKeepsItsColoursAndItsSecondLayer) {
  using qui::Color_Id;
  qui::register_icon(h.ctx, "popup_error", {}, qui::Icon_Scale::x100, {Color_Id::Error, Color_Id::Error, Color_Id::Error},
                     "popup_error2");
  qui::register_icon(h.ctx, "popup_error2", {}, qui::Icon_Scale::x100, {Color_Id::White, Color_Id::White, Color_Id::White});
  h.add_icon("popup_error", qui::Icon_Scale::x100, {68, 68});
  h.add_icon("popup_error2", qui::Icon_Scale::x100, {68, 68});
  constexpr std::string_view ok[] = {"Okay"};
  ASSERT_TRUE(show_dialog(&dialog, "Project Load Error", "Unable to load the project", "", "popup_error", ok,
                          Answers::first, &answers));
  frames(4);
  ASSERT_TRUE(is_open());
  std::vector<qui::Color> icon_colors;
  for (const auto& r : h.of_kind(qui_renderer::Prim_Kind::Rect_Textured))
    if (r.rect.w == 68 && r.rect.h == 68) icon_colors.push_back(r.color);
  EXPECT_EQ(icon_colors, (std::vector<qui::Color>{h.ctx->style.color(Color_Id::Error),
                                                   h.ctx->style.color(Color_Id::White)}));
}

TEST(Dialog, ZeroButtonsRefusedAndExtraLabelsIgnored) {
  Dialog d;
  int token = 0;
  constexpr std::string_view ok[] = {"OK"};
  ASSERT_TRUE(show_dialog(&d, "Title", "Header", "Message", "warning", ok, nullptr, &token));
  EXPECT_EQ(d.callback, &dialog_no_op);
  d.show = false;
  EXPECT_FALSE(show_dialog(&d, "Other", "Other header", "", "", {}, Answers::first, nullptr));
  EXPECT_FALSE(d.show);
  EXPECT_EQ(d.title, "Title");
  EXPECT_EQ(d.header, "Header");
  EXPECT_EQ(d.buttons, std::vector<std::string_view>{"OK"});
  EXPECT_EQ(d.user_data, &token);
  constexpr std::string_view four[] = {"A", "B", "C", "D"};
  ASSERT_TRUE(show_dialog(&d, "Title", "Header", "", "", four, nullptr, nullptr));
  EXPECT_EQ(d.buttons, (std::vector<std::string_view>{"A", "B", "C"}));
}

// A command link of untrusted text asks first; only "Run" performs it.
TEST_F(Dialogs, UntrustedCommandLinkRunsOnlyAfterRun) {
  ask_before_running_commands(h.ctx, &dialog);
  for (const auto& [button, performed] : {std::pair{"Cancel", false}, std::pair{"Run", true}}) {
    qui::open_link(h.ctx, "shortcut://delete", false);
    frames(4);
    EXPECT_TRUE(is_open());
    EXPECT_NE(h.text("Run the command \"delete\"?"), nullptr);
    EXPECT_FALSE(qui::consume_shortcut(h.ctx, "delete"));
    h.move(over(button));
    frame();
    h.click();
    frame();
    EXPECT_FALSE(is_open());
    EXPECT_EQ(qui::consume_shortcut(h.ctx, "delete"), performed) << button;
  }
  qui::open_link(h.ctx, "shortcut://undo", true);  // trusted text does not ask
  EXPECT_FALSE(dialog.show);
  EXPECT_TRUE(qui::consume_shortcut(h.ctx, "undo"));
}

}  // namespace
