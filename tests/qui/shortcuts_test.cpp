// Key strokes in text, the binding registry and its default table, and the
// per-frame performing, matching and consuming of commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qui/context.h"
#include "qui/io.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/window.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::Harness;
using M = Modifier_Key;

TEST(KeyStroke, Parses) {
  struct Case {
    std::string_view text;
    std::optional<Key_Stroke> expected;
  };
  const Case cases[] = {
      {"Ctrl+Shift+Z", Key_Stroke{{M::Ctrl, M::Shift}, Key::Z}},
      {"ctrl+shift+z", Key_Stroke{{M::Ctrl, M::Shift}, Key::Z}},
      {"ctrl+=", Key_Stroke{{M::Ctrl}, Key::Equal}},
      {"A+Ctrl", Key_Stroke{{}, Key::A}},  // the first key name ends the parse
      {"ctrl+foo+k", Key_Stroke{{M::Ctrl}, Key::K}},
      {"SUPER+alt+Keypad_Add", Key_Stroke{{M::Super, M::Alt}, Key::Kp_Add}},
      {"shift+\\", Key_Stroke{{M::Shift}, Key::Backslash}},
      {"invalid", Key_Stroke{{}, Key::Invalid}},
      {"lctrl", Key_Stroke{{}, Key::Left_Ctrl}},
      {"ctrl", std::nullopt},
      {"ctrl+shift", std::nullopt},
      {"", std::nullopt},
      {"ctrl+", std::nullopt},
      {"ctrl+keypad", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_key_stroke(c.text), c.expected) << c.text;
}

TEST(KeyStroke, PrintsInFixedModifierOrder) {
  struct Case {
    std::string_view text, printed;
  };
  const Case cases[] = {
      {"shift+ctrl+g", "Ctrl+Shift+G"}, {"ctrl+keypad_add", "Ctrl+Keypad_add"}, {"super+alt+x", "Alt+Super+X"},
      {"shift+,", "Shift+,"},           {"f2", "F2"},                           {"`", "`"},
      {"shift+alt+s", "Alt+Shift+S"},   {"ctrl+=", "Ctrl+="},                   {"return", "Return"},
  };
  for (const Case& c : cases) {
    const auto k = parse_key_stroke(c.text);
    ASSERT_TRUE(k) << c.text;
    EXPECT_EQ(key_stroke_to_string(*k), c.printed);
  }
}

TEST(KeyStroke, EveryKeyWithEveryModifierSetPrintsAndParsesBack) {
  for (int key = 0; key < int(Key::COUNT); key++)
    for (uint32_t bits = 0; bits < 16; bits++) {
      const Key_Stroke k{Modifier_Keys::from_bits(bits), Key(key)};
      const std::string text = key_stroke_to_string(k);
      EXPECT_EQ(parse_key_stroke(text), k) << text;
    }
}

TEST(DefaultShortcuts, AllParseNoneEqualNinetyNineCommands) {
  std::set<std::string_view> commands;
  std::vector<Key_Stroke> strokes;
  for (const Default_Shortcut& row : default_shortcut_bindings) {
    const auto k = parse_key_stroke(row.key_stroke);
    ASSERT_TRUE(k) << row.key_stroke;
    for (const Key_Stroke& other : strokes) EXPECT_FALSE(other == *k) << row.key_stroke;
    strokes.push_back(*k);
    commands.insert(row.command);
  }
  EXPECT_EQ(commands.size(), 99u);

  Shortcuts s;
  add_default_shortcuts(&s);
  ASSERT_EQ(s.registered.size(), 107u);
  for (size_t i = 0; i < s.registered.size(); i++) {
    EXPECT_EQ(s.registered[i].key_stroke, strokes[i]);
    EXPECT_EQ(s.registered[i].command, default_shortcut_bindings[i].command);
  }
  EXPECT_EQ(command_key_text(s, "zoom-in"), "Ctrl+=");  // the binding added first
  EXPECT_EQ(command_key_text(s, "open-command-palette"), "Ctrl+Return");
  EXPECT_EQ(command_key_text(s, "toggle-input-feedback"), "");
  add_default_shortcuts(&s);  // installing again adds nothing
  EXPECT_EQ(s.registered.size(), 107u);
}

TEST(AddShortcut, RebindsInPlaceAndIgnoresBadText) {
  Shortcuts s;
  add_default_shortcuts(&s);
  add_shortcut(&s, "Ctrl+Q", "project-save");
  ASSERT_EQ(s.registered.size(), 107u);
  EXPECT_EQ(s.registered[0].command, "project-save");
  EXPECT_EQ(command_key_text(s, "quit"), "");
  add_shortcut(&s, "ctrl+shift", "quit");
  add_shortcut(&s, "", "quit");
  EXPECT_EQ(s.registered.size(), 107u);
  EXPECT_EQ(command_key_text(s, "quit"), "");
  add_shortcut(&s, "alt+f12", "quit");  // a free key stroke is appended
  ASSERT_EQ(s.registered.size(), 108u);
  EXPECT_EQ(command_key_text(s, "quit"), "Alt+F12");
}

TEST(AddShortcut, PreferencesBindingsComeFirstAndKeepTheirKeys) {
  Shortcuts s;
  add_shortcut(&s, "ctrl+q", "project-save");   // from the preferences
  add_shortcut(&s, "ctrl+k", "zoom-in");        // a command bound to another key too
  add_default_shortcuts(&s);
  ASSERT_EQ(s.registered.size(), 108u);
  EXPECT_EQ(s.registered[0].command, "project-save");
  EXPECT_EQ(command_key_text(s, "quit"), "");
  EXPECT_EQ(command_key_text(s, "zoom-in"), "Ctrl+K");
  EXPECT_EQ(s.registered[2].command, "zoom-in");  // Ctrl+= is still bound by default
  EXPECT_EQ(key_stroke_to_string(s.registered[2].key_stroke), "Ctrl+=");
  delete_shortcuts(&s);
  EXPECT_TRUE(s.registered.empty());
}

// Frames run on a harness whose bindings are the defaults.
// Modifiers held across frames as the platform layer reports them: a release
// takes effect at the frame's end, unless the key is pressed again first
// (Ctrl+A then Ctrl+C, the first Ctrl's release and the second's press
// arriving together).
TEST(Modifiers, AReleaseLastsUntilTheFrameEndsUnlessPressedAgain) {
  struct Case {
    const char* name;
    bool held_before;                         // Ctrl down since an earlier frame
    std::vector<std::pair<Key, bool>> frame;  // key, down
    bool ctrl_after;
  };
  const Key ctrl = Key::Left_Ctrl;
  const Case cases[] = {
      {"press", false, {{ctrl, true}}, true},
      {"press, release", false, {{ctrl, true}, {ctrl, false}}, false},
      {"release", true, {{ctrl, false}}, false},
      {"release, press", true, {{ctrl, false}, {ctrl, true}}, true},
      {"press, release, press", false, {{ctrl, true}, {ctrl, false}, {ctrl, true}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context ctx;
    if (c.held_before) {
      input_key_down(&ctx, ctrl, false);
      reset_input(&ctx, false);
    }
    for (auto [key, down] : c.frame) down ? input_key_down(&ctx, key, false) : input_key_up(&ctx, key);
    EXPECT_TRUE(ctx.io.modifiers.has(M::Ctrl));  // within the frame
    reset_input(&ctx, false);
    EXPECT_EQ(ctx.io.modifiers.has(M::Ctrl), c.ctrl_after);
    // The next frame's C is a Ctrl+C exactly when Ctrl is still held.
    input_key_down(&ctx, Key::C, false);
    EXPECT_EQ(ctx.io.pressed_key_stroke.modifiers.has(M::Ctrl), c.ctrl_after);
  }
}

struct Frames : testing::Test {
  Harness h;
  Context* ctx = h.ctx;
  void SetUp() override { add_default_shortcuts(&ctx->io.shortcuts); }
  bool pending(std::string_view command) const { return ctx->io.shortcuts.performed.contains(command); }
};

TEST_F(Frames, PerformedCommandLivesForTwoMoreFrames) {
  // Performed in frame N, consumed in frame N + k: N + 1 and N + 2 succeed.
  for (int k = 1; k <= 3; k++) {
    h.frame([&] { perform_shortcut(ctx, "copy"); });
    for (int i = 1; i < k; i++) h.frame([] {});
    bool consumed = false;
    h.frame([&] { consumed = consume_shortcut(ctx, "copy"); });
    EXPECT_EQ(consumed, k < 3) << k;
    h.frame([] {});
    h.frame([] {});
    h.frame([] {});
  }
}

TEST_F(Frames, ModalFramePostponesExpiry) {
  h.frame([&] { perform_shortcut(ctx, "copy"); });  // N
  h.frame([] {});                                  // N + 1
  h.frame([&] {                                    // N + 2, a modal window is up
    if (begin_window(ctx, "Question", {100, 100, 200, 100}, {Widget_Opt::Modal, Widget_Opt::No_Close})) end_window(ctx);
  });
  bool consumed = false;
  h.frame([&] { consumed = consume_shortcut(ctx, "copy"); });  // N + 3: nothing expired
  EXPECT_TRUE(consumed);
}

// A watched command says what became of it: pending until a consumer took
// it or it expired with nobody taking it, which is said once; a command
// nobody watches (any longer) has nothing to say.
TEST_F(Frames, AWatchedCommandSaysWhetherAnythingCarriedItOut) {
  using F = Command_Fate;
  h.frame([&] { perform_watched_shortcut(ctx, "copy"); });
  EXPECT_EQ(watched_command_fate(ctx, "copy"), F::Pending);
  h.frame([&] { EXPECT_TRUE(consume_shortcut(ctx, "copy")); });
  EXPECT_EQ(watched_command_fate(ctx, "copy"), F::Carried_Out);

  h.frame([&] { perform_watched_shortcut(ctx, "no-such-command"); });
  std::vector<F> fates;
  for (int i = 0; i < 4; i++) {
    h.frame([] {});
    fates.push_back(watched_command_fate(ctx, "no-such-command"));
  }
  EXPECT_EQ(fates, (std::vector<F>{F::Pending, F::Pending, F::Expired, F::Carried_Out}));
}

// A command that would change what an interrupted render step reads,
// performed before or during the step's nested frames: nested frames never
// consume it nor let it expire, however many run; the first frames after
// the step carry it out. A command not held acts at once in a nested frame,
// unless a held one was performed before it.
TEST_F(Frames, HeldCommandsWaitThroughNestedFramesForTheFrameAfterTheStep) {
  ctx->io.shortcuts.held_while_nested = {"delete"};
  for (const bool before_the_step : {true, false}) {
    SCOPED_TRACE(before_the_step ? "performed before the step" : "performed in a nested frame");
    if (before_the_step) h.frame([&] { perform_shortcut(ctx, "delete"); });
    ctx->nested_frame = true;
    bool consumed_nested = false, copy_nested = false;
    h.frame([&] {
      perform_shortcut(ctx, "copy");
      if (!before_the_step) perform_shortcut(ctx, "delete");
      consumed_nested = consume_shortcut(ctx, "delete");
      copy_nested = consume_shortcut(ctx, "copy");
    });
    for (int i = 0; i < 10; i++) h.frame([&] { consumed_nested = consumed_nested || consume_shortcut(ctx, "delete"); });
    ctx->nested_frame = false;
    EXPECT_FALSE(consumed_nested);
    EXPECT_EQ(copy_nested, !before_the_step) << "a copy after the held delete goes before it";
    h.frame([] {});
    h.frame([] {});
    bool consumed = false, copy_after = false;
    h.frame([&] {  // the third frame after the step
      copy_after = consume_shortcut(ctx, "copy");
      consumed = consume_shortcut(ctx, "delete");
    });
    EXPECT_TRUE(consumed);
    EXPECT_FALSE(copy_after) << "the copy waits for the delete pressed before it";
    h.frame([&] { copy_after = consume_shortcut(ctx, "copy"); });
    EXPECT_EQ(copy_after, before_the_step);
  }
}

// Commands pressed one after the other within one slow frame, a held one
// among them (Delete, Ctrl+S, Ctrl+Q), paused or over a render step: the
// application carries the held ones out after its UI, whose commands (the
// quit) come first in the frame. Each acts in the order pressed all the
// same, and what waits behind a held command does not expire meanwhile.
TEST_F(Frames, CommandsPressedAfterAHeldOneWaitForIt) {
  ctx->io.shortcuts.held_while_nested = {"delete", "project-save"};
  h.queue_input(true);
  const auto chord = [&](Key key) {
    h.key_down(Key::Left_Ctrl);
    h.tap(key);
    h.key_up(Key::Left_Ctrl);
  };
  struct Case {
    const char* name;
    bool nested;        // the keys come in a frame nested in a step
    int frames_before;  // outer frames in which the held save finds no consumer
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"paused", false, 0, {"delete", "project-save", "quit"}},
      {"over a render step", true, 0, {"delete", "project-save", "quit"}},
      {"the save taken late", false, 2, {"delete", "project-save", "quit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.tap(Key::Delete);
    chord(Key::S);
    chord(Key::Q);
    std::vector<std::string> order;
    // As the application's frame takes them: the UI's own commands first,
    // the graph's edit, and the project commands after the UI.
    const auto app_frame = [&](bool saves) {
      h.frame([&] {
        if (consume_shortcut(ctx, "quit")) order.emplace_back("quit");
        if (consume_shortcut(ctx, "delete")) order.emplace_back("delete");
        if (saves && consume_shortcut(ctx, "project-save")) order.emplace_back("project-save");
      });
    };
    ctx->nested_frame = c.nested;
    if (c.nested) {
      app_frame(true);
      app_frame(true);
      ctx->nested_frame = false;
      EXPECT_TRUE(order.empty()) << "the step ran no command";
    }
    for (int i = 0; i < c.frames_before; ++i) app_frame(false);
    for (int i = 0; i < 4; ++i) app_frame(true);
    EXPECT_EQ(order, c.order);
    EXPECT_TRUE(ctx->io.shortcuts.performed.empty());
  }
}

// The keys typed behind a held command that opens nothing taking text (a
// Delete, an undo) are each their binding's press, in the order typed, after
// the held command: a slow render step loses none of them.
TEST_F(Frames, KeysTypedBehindAHeldCommandThatOpensNoTextEntryAreBindings) {
  Shortcuts& s = ctx->io.shortcuts;
  s.held_while_nested = {"delete", "undo", "project-open"};
  s.opens_text_entry = [](std::string_view command) { return command == "project-open"; };
  h.queue_input(true);
  struct Case {
    const char* name;
    bool ctrl;  // the first key is a chord with Ctrl
    Key first;
    const char* held;
    Key then;
    const char* typed;
    const char* binding;
  };
  const Case cases[] = {
      {"Delete then Space", false, Key::Delete, "delete", Key::Space, " ", "pause"},
      {"Delete then L", false, Key::Delete, "delete", Key::L, "l", "toggle-loop"},
      {"Ctrl+Z then Space", true, Key::Z, "undo", Key::Space, " ", "pause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.frame([] {});
    if (c.ctrl) h.key_down(Key::Left_Ctrl);
    h.tap(c.first);
    if (c.ctrl) h.key_up(Key::Left_Ctrl);
    ctx->nested_frame = true;
    h.frame([] {});
    h.key_down(c.then);
    h.type(c.typed);
    h.key_up(c.then);
    for (int i = 0; i < 3; ++i) h.frame([] {});
    ctx->nested_frame = false;
    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i)
      h.frame([&] {
        if (consume_shortcut(ctx, c.binding)) order.emplace_back(c.binding);
        if (consume_shortcut(ctx, c.held)) order.emplace_back(c.held);
      });
    EXPECT_EQ(order, (std::vector<std::string>{c.held, c.binding}));
    EXPECT_TRUE(ctx->io.queued_events.empty());
  }
}

// What a nested frame defers runs once a frame outside the step has drawn
// its UI; what an outer frame defers runs at the end of its own update.
TEST_F(Frames, FrameEndActionsOfNestedFramesWaitForTheNextOuterFrame) {
  std::vector<std::string> ran;
  ctx->nested_frame = true;
  h.frame([&] { defer_to_frame_end(ctx, [&] { ran.push_back("nested"); }); });
  h.frame([] {});
  EXPECT_TRUE(ran.empty());
  ctx->nested_frame = false;
  h.frame([&] {
    EXPECT_TRUE(ran.empty());  // not before this frame's UI
    defer_to_frame_end(ctx, [&] {
      ran.push_back("outer");
      defer_to_frame_end(ctx, [&] { ran.push_back("queued by an action"); });
    });
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"nested", "outer", "queued by an action"}));
  h.frame([] {});
  EXPECT_EQ(ran.size(), 3u);  // each once
}

// The bindings of a frame after one with a modal window: held back while
// the window stays open, performed once it was closed in that frame (a
// question answered, then Ctrl+Z typed before the next frame).
TEST_F(Frames, ABindingAfterAModalWindowClosedIsPerformed) {
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed" : "still open");
    ctx->io.shortcuts.performed.clear();
    h.frame([&] {
      if (begin_window(ctx, "Question", {100, 100, 200, 100}, {Widget_Opt::Modal, Widget_Opt::No_Close})) {
        if (closed) ctx->window_stack.back()->open = false;
        end_window(ctx);
      }
    });
    h.key_down(Key::Left_Ctrl);
    h.tap(Key::Z);
    h.key_up(Key::Left_Ctrl);
    h.frame([] {});
    EXPECT_EQ(pending("undo"), closed);
    get_window(ctx, "Question", {Widget_Opt::Closed})->open = false;
    h.frame([] {});
  }
}

// Keys go to the panel under the pointer: after a press in one panel (a
// text typed into Node Details), the panel the pointer is over takes its
// commands without a click; with the pointer over neither (the menu bar)
// a key goes to none. A menu row's command (a panel's context menu, over
// which the pointer is) goes to the panel last pressed in.
TEST_F(Frames, APanelsCommandGoesToThePanelUnderThePointerOrToNone) {
  Panel details, graph;
  const Rect details_rect{0, 0, 100, 100}, graph_rect{200, 0, 100, 100};
  struct Case {
    const char* where;
    Vec2i pointer;
    bool by_key;
    bool details_takes, graph_takes;  // the keys, as `panel_takes_keys` says
    int details_deletes, graph_deletes;
  };
  const Case cases[] = {
      {"a key over the graph", {250, 50}, true, false, true, 0, 1},
      {"a key over the details", {50, 50}, true, true, false, 1, 0},
      {"a key over neither", {150, 50}, true, false, false, 0, 0},
      {"a menu row over the graph", {250, 50}, false, false, true, 0, 1},
      {"a menu row over neither", {150, 50}, false, false, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ctx->io.shortcuts.active_panel = &details;
    h.move(c.pointer);
    h.frame([] {});  // the frame before saw where the pointer is
    bool details_takes = false, graph_takes = false;
    int details_deletes = 0, graph_deletes = 0;
    if (c.by_key) h.tap(Key::Delete);
    for (int i = 0; i < 4; ++i)
      h.frame([&] {
        if (!c.by_key && i == 0) perform_shortcut(ctx, "delete");
        graph_takes = panel_takes_keys(ctx, &graph, graph_rect);
        graph_deletes += consume_panel_shortcut(ctx, &graph, "delete");
        details_takes = panel_takes_keys(ctx, &details, details_rect);
        details_deletes += consume_panel_shortcut(ctx, &details, "delete");
      });
    EXPECT_EQ(details_takes, c.details_takes);
    EXPECT_EQ(graph_takes, c.graph_takes);
    EXPECT_EQ(details_deletes, c.details_deletes);
    EXPECT_EQ(graph_deletes, c.graph_deletes);
    EXPECT_FALSE(pending("delete"));
  }
}

// Strokes that one slow frame takes together are performed each, in the
// order typed: undo and redo come out as they were pressed.
TEST_F(Frames, EveryStrokeOfAFrameIsAPressInOrder) {
  h.key_down(Key::Left_Ctrl);
  h.tap(Key::Z);
  h.tap(Key::Z);
  h.key_down(Key::Left_Shift);
  h.tap(Key::Z);
  h.key_up(Key::Left_Shift);
  h.tap(Key::Y);
  h.tap(Key::Z);
  h.key_up(Key::Left_Ctrl);
  h.frame([] {});
  static constexpr std::string_view undo_redo[] = {"undo", "redo"};
  std::vector<int> order;
  for (int which; (which = consume_first_shortcut(ctx, undo_redo)) >= 0;) order.push_back(which);
  EXPECT_EQ(order, (std::vector<int>{0, 0, 1, 1, 0}));
  EXPECT_FALSE(pending("undo"));
  EXPECT_FALSE(pending("redo"));

  // A menu item or a button asks once, however often it is drawn chosen.
  h.frame([&] {
    perform_shortcut(ctx, "undo");
    perform_shortcut(ctx, "undo");
  });
  EXPECT_EQ(consume_shortcut_presses(ctx, "undo"), 1);
}

// A toggle pressed an even number of times ends where it began; of the
// commands that set one thing, the one pressed last wins.
TEST_F(Frames, TogglesCountTheirPressesAndTheLastOfASetWins) {
  for (int n = 1; n <= 4; n++) {
    SCOPED_TRACE(n);
    h.key_down(Key::Left_Alt);
    for (int i = 0; i < n; i++) h.tap(Key::Key_1);
    h.key_up(Key::Left_Alt);
    bool toggled = false;
    h.frame([&] { toggled = consume_toggle_shortcut(ctx, "toggle-fullscreen-viewport"); });
    EXPECT_EQ(toggled, n % 2 == 1);
    EXPECT_FALSE(pending("toggle-fullscreen-viewport"));
  }
  static constexpr std::string_view presets[] = {"set-viewport-quality-low", "set-viewport-quality-medium",
                                                 "set-viewport-quality-high"};
  h.key_down(Key::Left_Ctrl);
  h.tap(Key::Key_3);
  h.tap(Key::Key_1);
  h.tap(Key::Key_2);
  h.key_up(Key::Left_Ctrl);
  int last = -2;
  h.frame([&] { last = consume_last_shortcut(ctx, presets); });
  EXPECT_EQ(last, 1);
  for (std::string_view p : presets) EXPECT_FALSE(pending(p)) << p;
  h.frame([&] { last = consume_last_shortcut(ctx, presets); });
  EXPECT_EQ(last, -1);
}

// Bound keys that one slow frame takes together while no text box has the
// keys are each their binding's press, in the order pressed, whether or not
// they typed text: each press steps once, moves one export frame, or resets
// then plays; a chord among them acts too.
TEST_F(Frames, EveryPressOfABoundKeyInOneFrameIsItsBindingsPress) {
  h.queue_input(true);
  struct Press {
    Key key;
    const char* text;  // what it types; null for a chord with Ctrl
  };
  struct Case {
    const char* name;
    std::vector<Press> presses;
    std::vector<std::string_view> commands;  // the consumer's commands
    std::vector<int> order;                  // the presses it takes, in order
  };
  const Case cases[] = {
      {"z z", {{Key::Z, "z"}, {Key::Z, "z"}}, {"step-once"}, {0, 0}},
      {". .", {{Key::Period, "."}, {Key::Period, "."}}, {"next-export-frame"}, {0, 0}},
      {"r space", {{Key::R, "r"}, {Key::Space, " "}}, {"reset", "pause"}, {0, 1}},
      {"l m Ctrl+3 l",
       {{Key::L, "l"}, {Key::M, "m"}, {Key::Key_3, nullptr}, {Key::L, "l"}},
       {"toggle-loop", "toggle-viewport-simulation", "set-viewport-quality-high"},
       {0, 1, 2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Press& p : c.presses) {
      if (p.text == nullptr) h.key_down(Key::Left_Ctrl);
      h.key_down(p.key);
      if (p.text != nullptr) h.type(p.text);
      h.key_up(p.key);
      if (p.text == nullptr) h.key_up(Key::Left_Ctrl);
    }
    std::vector<int> order;
    // The frames the queue needs: a chord after typing waits for the next
    // frame, and a letter typed after a command acts at that frame's end.
    for (int frame = 0; frame < 4; ++frame)
      h.frame([&] {
        for (int which; (which = consume_first_shortcut(ctx, c.commands)) >= 0;) order.push_back(which);
      });
    EXPECT_EQ(order, c.order);
    EXPECT_TRUE(ctx->io.queued_events.empty());
  }
}

// Text typed right after a command, within one slow frame, may be for the
// text box that command focuses (the search box of a palette it opens) and
// comes in the frame after the command: it runs its bindings only if no
// widget took the keys by that frame's end, and then each press counts.
TEST_F(Frames, TextTypedRightAfterACommandIsForTheBoxItFocuses) {
  h.queue_input(true);
  for (const bool box_focused : {true, false}) {
    SCOPED_TRACE(box_focused ? "a box took the keys" : "no box took them");
    h.key_down(Key::Left_Ctrl);
    h.tap(Key::F);
    h.key_up(Key::Left_Ctrl);
    for (int i = 0; i < 2; ++i) {
      h.key_down(Key::Z);
      h.type("z");
      h.key_up(Key::Z);
    }
    bool searched = false;
    std::u32string typed;
    h.frame([&] { searched = consume_shortcut(ctx, "search"); });
    ASSERT_TRUE(searched);
    h.frame([&] {
      typed.append(ctx->io.text.begin(), ctx->io.text.end());
      if (!box_focused) return;
      ctx->active_id = 42;  // the box the search opened takes the keys
      ctx->updated_active = true;
    });
    EXPECT_EQ(typed, U"zz");
    ctx->active_id = 0;
    int steps = 0;
    h.frame([&] { steps = consume_shortcut_presses(ctx, "step-once"); });
    EXPECT_EQ(steps, box_focused ? 0 : 2);
  }
}

// A command that acts on the whole of what is edited lets the application
// settle first, however it was performed, before the consumer that takes
// it: once per consumer that finds it pending, never for other commands,
// and not while it is held through the render step.
TEST_F(Frames, ACommandOnTheWholeSettlesBeforeItsConsumerTakesIt) {
  static int settled;
  settled = 0;
  Shortcuts& s = ctx->io.shortcuts;
  s.whole_commands = {"project-save"};
  s.held_while_nested = {"project-save"};
  s.before_whole_command = [](Context*) { ++settled; };
  int seen_by_consumer = -1;
  h.key_down(Key::Left_Ctrl);
  h.tap(Key::S);
  h.key_up(Key::Left_Ctrl);
  h.frame([&] {
    EXPECT_EQ(settled, 0);  // performed, not yet taken
    consume_shortcut(ctx, "undo");
    EXPECT_EQ(settled, 0);
    if (consume_shortcut(ctx, "project-save")) seen_by_consumer = settled;
  });
  EXPECT_EQ(seen_by_consumer, 1);
  h.frame([&] { consume_shortcut(ctx, "project-save"); });
  EXPECT_EQ(settled, 1);  // nothing pending: nothing to settle for

  ctx->nested_frame = true;
  h.frame([&] {
    perform_shortcut(ctx, "project-save");  // a menu item
    EXPECT_FALSE(consume_shortcut(ctx, "project-save"));
  });
  EXPECT_EQ(settled, 1);
  ctx->nested_frame = false;
  seen_by_consumer = -1;
  h.frame([&] {
    if (consume_shortcut(ctx, "project-save")) seen_by_consumer = settled;
  });
  EXPECT_EQ(seen_by_consumer, 2);
}

// A command held through the render step, then a path typed for the dialog
// it opens (Ctrl+O while playing): frames nested in the step would take the
// typing a few letters at a time, a letter alone in its frame running its
// binding. The keys wait for the frame that carries the command out, and the
// frame after it takes them together: typed text, no binding.
TEST_F(Frames, KeysTypedAfterAHeldCommandWaitForItAndRunNoBinding) {
  ctx->io.shortcuts.held_while_nested = {"project-open"};
  ctx->io.shortcuts.opens_text_entry = [](std::string_view command) { return command == "project-open"; };
  h.queue_input(true);
  const auto letters = [&](std::string_view typed) {
    for (const char c : typed) {
      const Key key = c == '/' ? Key::Slash : Key(int(Key::A) + (c - 'a'));
      h.key_down(key);
      h.type(std::string(1, c));
      h.key_up(key);
    }
  };
  const auto chord = [&](Key key) {
    h.key_down(Key::Left_Ctrl);
    h.tap(key);
    h.key_up(Key::Left_Ctrl);
  };
  h.frame([] {});
  chord(Key::O);
  ctx->nested_frame = true;
  h.frame([] {});
  ASSERT_TRUE(pending("project-open"));
  // The bound letters' commands any frame performed.
  std::vector<std::string> ran;
  const auto note_bindings = [&] {
    for (const char* command : {"toggle-loop", "toggle-viewport-simulation"})
      if (pending(command) && std::find(ran.begin(), ran.end(), command) == ran.end()) ran.push_back(command);
  };
  for (const std::string_view part : {"/tmp/", "l", "m", "oop"}) {
    letters(part);
    h.frame([] {});
    note_bindings();
  }
  ctx->nested_frame = false;
  bool opened = false;
  std::u32string typed;
  h.frame([&] {
    opened = consume_shortcut(ctx, "project-open");
    typed.append(ctx->io.text.begin(), ctx->io.text.end());
  });
  note_bindings();
  EXPECT_TRUE(opened);
  h.frame([&] { typed.append(ctx->io.text.begin(), ctx->io.text.end()); });
  note_bindings();
  EXPECT_EQ(typed, U"/tmp/lmoop");
  EXPECT_TRUE(ctx->io.queued_events.empty());
  EXPECT_EQ(ran, std::vector<std::string>{});
  // A chord typed then still acts in the nested frame that takes it.
  h.frame([] {});
  chord(Key::O);
  ctx->nested_frame = true;
  h.frame([] {});
  chord(Key::Key_3);
  h.frame([] {});
  ctx->nested_frame = false;
  EXPECT_TRUE(pending("set-viewport-quality-high"));
  h.frame([&] { consume_shortcut(ctx, "project-open"); });
}

// A held command acts on the panel it was pressed over, once per press,
// though the pointer is over another panel when the step ends; a stroke
// over no panel that takes keys goes to none.
TEST_F(Frames, AHeldCommandActsOnThePanelItWasPressedOver) {
  Panel timeline, graph;
  const Rect timeline_rect{0, 0, 100, 100}, graph_rect{200, 0, 100, 100};
  ctx->io.shortcuts.held_while_nested = {"delete"};
  struct Case {
    const char* where;
    Vec2i pressed_at;
    int timeline_deletes, graph_deletes;
  };
  const Case cases[] = {
      {"over the graph", {250, 50}, 0, 2},
      {"over the timeline", {50, 50}, 2, 0},
      {"over neither", {150, 50}, 0, 0},
  };
  int timeline_deletes = 0, graph_deletes = 0;
  const auto panels = [&] {
    panel_takes_keys(ctx, &timeline, timeline_rect);
    timeline_deletes += consume_panel_shortcut(ctx, &timeline, "delete");
    panel_takes_keys(ctx, &graph, graph_rect);
    graph_deletes += consume_panel_shortcut(ctx, &graph, "delete");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ctx->io.shortcuts.active_panel = nullptr;
    timeline_deletes = graph_deletes = 0;
    h.move(c.pressed_at);
    h.frame(panels);
    ctx->nested_frame = true;
    h.tap(Key::Delete);
    h.tap(Key::Delete);
    h.frame(panels);
    h.move(c.pressed_at[0] < 200 ? Vec2i{250, 50} : Vec2i{50, 50});  // to the other panel before the step ends
    h.frame(panels);
    ctx->nested_frame = false;
    EXPECT_EQ(timeline_deletes + graph_deletes, 0);  // held through the step
    h.frame(panels);
    EXPECT_EQ(timeline_deletes, c.timeline_deletes);
    EXPECT_EQ(graph_deletes, c.graph_deletes);
  }
}

// A click on an item of a panel (a node of the graph) then Delete, however
// a slow render step splits them among its nested frames and the frames
// around it: the item is clicked first, and the panel deletes once, in the
// frame after the step.
TEST_F(Frames, AClickThenDeleteAcrossNestedFramesDeletesOnceAfterTheClick) {
  Panel graph;
  const Rect graph_rect{0, 0, 300, 300}, node_rect{100, 100, 60, 30};
  ctx->io.shortcuts.held_while_nested = {"delete"};
  h.queue_input(true);
  enum Input { Click, Press, Release, Delete };
  struct Case {
    const char* name;
    // What reaches the window before each frame (nested ones marked), in
    // the order sent.
    std::vector<std::pair<bool, std::vector<Input>>> frames;
  };
  const Case cases[] = {
      {"click and Delete in one nested frame's input", {{true, {Click, Delete}}, {true, {}}, {true, {}}, {false, {}}}},
      {"click nested, Delete in the next nested", {{true, {Click}}, {true, {Delete}}, {true, {}}, {false, {}}}},
      {"click in the step's last nested frame, Delete after it", {{true, {Click}}, {false, {Delete}}}},
      {"click before the step, Delete in it", {{false, {Click}}, {true, {Delete}}, {true, {}}, {false, {}}}},
      {"press, then release and Delete", {{true, {Press}}, {true, {Release, Delete}}, {false, {}}}},
      {"press nested, release and Delete after", {{true, {Press}}, {false, {Release, Delete}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> order;
    const auto panel = [&] {
      panel_takes_keys(ctx, &graph, graph_rect);
      const uint64_t id = get_id(ctx, "node");
      if (update_widget_interaction(ctx, id, node_rect, {}).has(Widget_Result_Flag::Active_In))
        order.emplace_back("click");
      for (int n = consume_panel_shortcut(ctx, &graph, "delete"); n > 0; --n)
        order.emplace_back(ctx->nested_frame ? "delete nested" : "delete");
    };
    h.move({10, 10});
    h.frame(panel);
    for (const auto& [nested, inputs] : c.frames) {
      for (const Input in : inputs) {
        if (in == Click || in == Press) h.move({120, 110}), h.press();
        if (in == Click || in == Release) h.release();
        if (in == Delete) h.tap(Key::Delete);
      }
      ctx->nested_frame = nested;
      h.frame(panel);
    }
    ctx->nested_frame = false;
    for (int i = 0; i < 3; ++i) h.frame(panel);
    EXPECT_EQ(order, (std::vector<std::string>{"click", "delete"}));
    EXPECT_TRUE(ctx->io.queued_events.empty());
    EXPECT_EQ(ctx->active_id, 0u);
  }
}

// Delete, Ctrl+C, Delete over a panel: each press acts in the order typed,
// though the deletes are held (over a render step, until it ends) and the
// panel takes its deletes before its copies in every frame.
TEST_F(Frames, PressesOfAHeldCommandKeepTheirPlaceAmongOtherCommands) {
  Panel graph;
  const Rect graph_rect{0, 0, 300, 300};
  ctx->io.shortcuts.held_while_nested = {"delete"};
  std::vector<std::string> order;
  const auto panels = [&] {
    panel_takes_keys(ctx, &graph, graph_rect);
    for (int n = consume_panel_shortcut(ctx, &graph, "delete"); n > 0; --n) order.emplace_back("delete");
    for (int n = consume_panel_shortcut(ctx, &graph, "copy"); n > 0; --n) order.emplace_back("copy");
  };
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "over a render step" : "paused");
    order.clear();
    h.move({50, 50});
    h.frame(panels);
    ctx->nested_frame = nested;
    h.tap(Key::Delete);
    h.key_down(Key::Left_Ctrl);
    h.tap(Key::C);
    h.key_up(Key::Left_Ctrl);
    h.tap(Key::Delete);
    h.frame(panels);
    h.frame(panels);
    ctx->nested_frame = false;
    for (int i = 0; i < 4; ++i) h.frame(panels);
    EXPECT_EQ(order, (std::vector<std::string>{"delete", "copy", "delete"}));
    EXPECT_TRUE(ctx->io.shortcuts.performed.empty());
  }
}

// A panel's held command pressed over no panel acts nowhere and goes at
// once: what was typed after it (L, the loop toggle) acts in the next frame,
// still within the step, not three frames after the step once the delete
// has expired.
TEST_F(Frames, APanelCommandThatNoPanelTookHoldsNothingUp) {
  Panel graph;
  const Rect graph_rect{200, 0, 100, 100};
  ctx->io.shortcuts.held_while_nested = {"delete"};
  int deletes = 0;
  bool looped = false;
  const auto frame = [&] {
    h.frame([&] {
      panel_takes_keys(ctx, &graph, graph_rect);
      deletes += consume_panel_shortcut(ctx, &graph, "delete");
      looped = consume_toggle_shortcut(ctx, "toggle-loop") || looped;
    });
  };
  h.move({50, 50});  // over no panel
  frame();
  ctx->nested_frame = true;
  h.tap(Key::Delete);
  h.tap(Key::L);
  frame();
  EXPECT_FALSE(pending("delete"));
  frame();
  EXPECT_TRUE(looped);
  ctx->nested_frame = false;
  frame();
  EXPECT_EQ(deletes, 0);
  EXPECT_TRUE(ctx->io.shortcuts.performed.empty());
}

TEST_F(Frames, PerformTwiceConsumeOnce) {
  bool first = false, second = true;
  h.frame([&] {
    perform_shortcut(ctx, "copy");
    perform_shortcut(ctx, "copy");
    first = consume_shortcut(ctx, "copy");
    second = consume_shortcut(ctx, "copy");
  });
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_FALSE(pending("copy"));
}

TEST_F(Frames, BindingsMatchTheHeldModifiersExactly) {
  h.key_down(Key::Left_Ctrl);
  h.tap(Key::Z);
  h.frame([] {});
  EXPECT_TRUE(pending("undo"));
  EXPECT_FALSE(pending("redo"));
  EXPECT_FALSE(pending("step-once"));
  ctx->io.shortcuts.performed.clear();

  h.key_down(Key::Right_Shift);
  h.tap(Key::Z);
  h.frame([] {});
  EXPECT_TRUE(pending("redo"));
  EXPECT_FALSE(pending("undo"));
  ctx->io.shortcuts.performed.clear();

  // Two keys in one frame fire both bindings.
  h.key_up(Key::Left_Ctrl);
  h.key_up(Key::Right_Shift);
  h.frame([] {});  // modifiers count as held until the frame of their release ends
  h.tap(Key::B);
  h.tap(Key::U);
  h.frame([] {});
  EXPECT_TRUE(pending("toggle-viewport-bounding-box"));
  EXPECT_TRUE(pending("toggle-viewport-unlit-mode"));
}

// Nothing fires while a widget is active; a held key fires once, for its
// press, however many repeats come with it.
TEST_F(Frames, NothingFiresWhileAWidgetIsActiveAndAHeldKeyFiresOnce) {
  h.frame([] {});
  ctx->active_id = 42;  // say, a text box being edited
  h.tap(Key::Space);
  h.frame([] {});
  EXPECT_FALSE(pending("pause"));
  ctx->active_id = 0;

  h.key_down(Key::Space);
  h.key_down(Key::Space, true);  // the key repeats in the same frame
  h.frame([] {});
  h.key_down(Key::Space, true);
  h.frame([] {});
  EXPECT_EQ(consume_shortcut_presses(ctx, "pause"), 1);
  h.key_up(Key::Space);
  h.frame([] {});
  EXPECT_FALSE(pending("pause"));
}

// A click (its press and release in one frame) leaves the widget active
// until it sees the release in the next frame; a key typed in that frame
// still performs, unless the widget keeps the keys (a text being edited, a
// value whose click opens typed entry) or its button is still held (a drag).
TEST_F(Frames, AKeyRightAfterAClickPerformsUnlessTheWidgetKeepsTheKeys) {
  struct Case {
    const char* name;
    Widget_Opts opts;
    bool opens_typed_entry;  // takes the keys again when its press ends
    bool release;
    bool performs;
  };
  const Case cases[] = {
      {"a button clicked", {}, false, true, true},
      {"a text box clicked into", {Widget_Opt::Focusable}, false, true, false},
      {"a value clicked to type it", {}, true, true, false},
      {"a drag still held", {}, false, false, false},
  };
  constexpr Rect area{0, 0, 100, 20};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx->io.shortcuts.performed.clear();
    bool typing = false;
    const auto widget = [&] {
      const Widget_Result r = update_widget_interaction(ctx, 7, area, c.opts);
      if (c.opens_typed_entry && r.has(Widget_Result_Flag::Left_Released)) typing = true;
      if (typing && ctx->io.mouse_pressed.empty()) {
        ctx->active_id = 7;
        ctx->updated_active = true;
      }
    };
    h.move({10, 10});
    h.frame(widget);
    h.press();
    if (c.release) h.release();
    h.frame(widget);
    ASSERT_EQ(ctx->active_id, 7u);
    h.key_down(Key::Left_Ctrl);
    h.tap(Key::D);
    h.frame(widget);
    h.key_up(Key::Left_Ctrl);
    h.frame(widget);  // a command performed at a frame's end is pending in the next
    EXPECT_EQ(pending("duplicate"), c.performs);
    if (!c.release) h.release();
    h.move({500, 500});
    h.press();
    h.release();
    typing = false;
    h.frame(widget);  // a press elsewhere ends a text box's edit
    h.frame(widget);
    ASSERT_EQ(ctx->active_id, 0u);
  }
}

// Keys typed at a dialog are its own: with the pointer over it, or over a
// list it opened, a stroke without Ctrl, Alt or Super performs no binding of
// the main window; its chords still do, and over any other window or none
// every stroke does.
TEST_F(Frames, KeysTypedAtADialogAreItsOwn) {
  struct Case {
    const char* over;
    Vec2i pointer;
    bool letter, shift_letter, chord;  // `a`, Shift+F, Ctrl+S performed
  };
  const Case cases[] = {
      {"the dialog", {150, 150}, false, false, true},
      {"a list the dialog opened", {500, 180}, false, false, true},
      {"another window", {700, 150}, true, true, true},
      {"no window", {1000, 600}, true, true, true},
  };
  const auto ui = [&] {
    if (begin_window(ctx, "Settings", {100, 100, 300, 300}, {Widget_Opt::Dialog})) {
      if (begin_window(ctx, "Settings list", {350, 150, 200, 100}, {Widget_Opt::No_Title, Widget_Opt::Popup}))
        end_window(ctx);
      end_window(ctx);
    }
    if (begin_window(ctx, "Viewport", {600, 100, 200, 200}, {})) end_window(ctx);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.over);
    ctx->io.shortcuts.performed.clear();
    h.move(c.pointer);
    h.frame(ui);
    h.tap(Key::A);
    h.key_down(Key::Left_Shift);
    h.tap(Key::F);
    h.key_up(Key::Left_Shift);
    h.key_down(Key::Left_Ctrl);
    h.tap(Key::S);
    h.key_up(Key::Left_Ctrl);
    h.frame(ui);
    EXPECT_EQ(pending("toggle-timeline-autokey"), c.letter);
    EXPECT_EQ(pending("toggle-timeline-frame-units"), c.shift_letter);
    EXPECT_EQ(pending("project-save"), c.chord);
  }
}

TEST_F(Frames, CommandLabels) {
  ctx->io.shortcuts.labels["toggle-timeline-frame-units"] = "Toggle Between Seconds / Frames";
  EXPECT_EQ(get_command_label(ctx, "toggle-timeline-frame-units"), "Toggle Between Seconds / Frames");
  EXPECT_EQ(get_command_label(ctx, "project-save-as"), "Project Save As");
}

TEST_F(Frames, MenuItemShowsTheFirstBindingAndPerforms) {
  Widget_Result r;
  std::string_view command = "zoom-in";
  const auto ui = [&] {
    push_layout(ctx, {0, 0, 1000, 1000}, {0, 0});
    layout_queue_rect(ctx, {0, 0, 300, 26});
    r = menu_item_shortcut(ctx, command, "Zoom In", "", {});
    drop_layout(ctx);
  };
  h.move({50, 10});
  h.frame(ui);
  EXPECT_NE(h.text("Zoom In"), nullptr);
  EXPECT_NE(h.text("Ctrl+="), nullptr);  // the binding added first
  EXPECT_FALSE(pending("zoom-in"));
  h.press();
  h.frame(ui);
  h.release();
  h.frame(ui);
  EXPECT_TRUE(r.has(Widget_Result_Flag::Submit));
  EXPECT_TRUE(pending("zoom-in"));

  command = "toggle-input-feedback";  // no binding: no hint
  h.frame(ui);
  EXPECT_EQ(h.texts.size(), 1u);
}

TEST_F(Frames, CommandTooltipDrawsTheKeyOnAKeyCap) {
  const Rect button{100, 100, 80, 24};
  const auto ui = [&] {
    update_widget_interaction(ctx, 77, button, {});
    ctx->last_id = 77;
    ctx->last_rect = button;
    command_tooltip(ctx, "center-graph-on-selection", "");
  };
  h.move({120, 110});
  h.frame(ui, 10);
  h.frame(ui, 10.2);
  EXPECT_EQ(h.text("Ctrl+Shift+H"), nullptr);  // not hovered long enough
  h.frame(ui, 10.7);
  h.frame(ui, 10.72);
  ASSERT_NE(h.text("Center Graph On Selection"), nullptr);
  const ui_harness::Text_Record* key = h.text("Ctrl+Shift+H");
  ASSERT_NE(key, nullptr);
  // The cap: Text at a tenth of its alpha (190 -> 19), the key's cell grown
  // by 3 on every side, whose text starts after a padding of 2.
  const auto caps = h.with_color({255, 255, 255, 19});
  ASSERT_EQ(caps.size(), 1u);
  const ui_harness::Record& cap = caps[0];
  EXPECT_EQ(cap.kind, qui_renderer::Prim_Kind::Rect_Rounded);
  EXPECT_EQ(cap.corners, qui_renderer::ALL_CORNERS);
  EXPECT_NEAR(cap.rounding, 2.0f * 4 / std::min(cap.rect.w, cap.rect.h), 1.0 / 255);  // stored in 8 bits
  EXPECT_EQ(key->pen.x, cap.rect.x + 3 + 2);

  h.frame([&] {
    update_widget_interaction(ctx, 77, button, {});
    ctx->last_id = 77;
    ctx->last_rect = button;
    command_tooltip(ctx, "zoom-in", "Zoom In");
  }, 10.75);
  EXPECT_NE(h.text("Zoom In"), nullptr);
  EXPECT_NE(h.text("Ctrl+="), nullptr);
}

}  // namespace
