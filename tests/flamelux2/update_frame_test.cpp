// The per-frame update: the order of its steps and their conditions, on a
// UI context of the null back end with a fake clock, window system and main
// window.
#include "flamelux2/update_frame.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_commands.h"
#include "graph/midi_handler.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "project_fixture.h"
#include "qio/context.h"
#include "qio/dialog.h"
#include "qts/context.h"
#include "qio/kinds.h"
#include "qui/sdl/app.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "qui/widgets.h"
#include "support/midi/fake_midi.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace flamelux2;
using flamelux_simulator::Sim_Request;

// What the fakes saw, in order.
struct Seen {
  std::vector<std::string> calls;
  std::vector<std::array<int32_t, 4>> placements;
  uint32_t display_hash = 7;
  double wall = 1000;
  int events_after_polls = 0;               // event_pending answers true after this many polls
  std::function<void()> on_poll;            // something arriving while the frame waits
  bool advance = false;                     // what the main window answers
  Sim_Request request = Sim_Request::None;  // what the main window leaves
  std::string command;                      // a command the main window performs
  std::function<void()> in_ui_main;         // what the main window's widgets do
};
Seen seen;

const Frame_Platform FAKE_PLATFORM{
    [] { return seen.display_hash; },
    [](qui_sdl::App*, int32_t x, int32_t y, int32_t w, int32_t h) {
      seen.calls.emplace_back("place");
      seen.placements.push_back({x, y, w, h});
    },
    [](qui_sdl::App*) { seen.calls.emplace_back("maximize"); },
    [] {
      seen.calls.emplace_back("poll");
      if (seen.on_poll) seen.on_poll();
      return seen.events_after_polls-- <= 0;
    },
    [](int ms) { seen.calls.emplace_back("sleep " + std::to_string(ms)); },
    [] { return seen.wall; },
    [](qui::Context* ui) {
      seen.calls.emplace_back("ui_main");
      if (!seen.command.empty()) qui::perform_shortcut(ui, seen.command);
      if (seen.in_ui_main) seen.in_ui_main();
      if (seen.request != Sim_Request::None) sim_request = seen.request;
      return seen.advance;
    },
};

class Frame : public Project_Test {
 protected:
  ui_harness::Harness h;
  qui_sdl::App app;

  void SetUp() override {
    Project_Test::SetUp();
    seen = Seen{};
    frame_platform = FAKE_PLATFORM;
    cmdline_export_state = Cmdline_Export_State::Idle;
    export_state = Export_State{};
    config::preferences = config::Preferences{};
    config::preferences.recovery_autosave_interval = 0;
    config::last_autosave_time = 0;
    last_activity_time = 0;
    idle_frame_shown = false;
    idle_picture = 0;
    idle_jobs_seen = qts::g_ctx.jobs_done.load();
    show_home_screen = false;
    sim_request = Sim_Request::None;
    current_project = project;
    project->playing = false;  // a playing project is activity
    app.ctx = h.ctx;
  }
  void TearDown() override {
    current_project = nullptr;
    delete simulator_context;
    simulator_context = nullptr;
    frame_platform = default_frame_platform();
    queued_dialog.reset();
    dialog_box = {};
    sim_request = Sim_Request::None;
    g_app = nullptr;
    Project_Test::TearDown();
  }
  // One frame at `time`; `before` runs inside it, before the update.
  void frame(double time, const std::function<void()>& before = {}) {
    h.frame(
        [&] {
          if (before) before();
          app_update_frame(&app);
          temp_bytes_after_update = context().temp_arena->used_total;
        },
        time);
  }
  // A key held in the frame at `time`, let go in the next (the last input,
  // 0.01 s later).
  void input_at(double time) {
    h.key_down(qui::Key::A);
    frame(time);
    h.key_up(qui::Key::A);
    frame(time + 0.01);
  }
  // The same, then a frame late enough for the undo step it makes.
  void settle_input(double time) {
    input_at(time);
    frame(time + 0.1);
  }
  // The command performed in the frame at `time`, then a frame late enough
  // for what follows it to settle.
  void perform_and_settle(std::string_view command, double time) {
    frame(time, [&] { qui::perform_shortcut(h.ctx, command); });
    frame(time + 0.1);
  }
  int count(std::string_view call) const { return int(std::count(seen.calls.begin(), seen.calls.end(), call)); }
  // After the frames that settle the edits that added `added` (two nodes,
  // in turn), from `t` on: one undo takes the second edit alone, the next
  // the first.
  void expect_two_undo_steps(const std::vector<uint64_t>& added, double t) {
    frame(t);
    frame(t + 1);
    ASSERT_EQ(added.size(), 2u);
    const auto present = [&](uint64_t id) { return graph::find_node_by_id(project->graph, id) != nullptr; };
    perform_and_settle("undo", t + 10);
    EXPECT_TRUE(present(added[0])) << "one undo took both edits";
    EXPECT_FALSE(present(added[1]));
    perform_and_settle("undo", t + 11);
    EXPECT_FALSE(present(added[0]));
  }
  size_t temp_bytes_after_update = 1;
};

// A frame nested in the render step draws the main window and nothing
// more: the project keeps its time, the graph commands and undo wait, the
// autosave and the idle wait do not run, and the frame's temporary memory
// stays for the step; the next frame outside the step carries them out.
TEST_F(Frame, NestedFrameDrawsTheUiAndLeavesTheProjectToTheNextFrame) {
  hold_commands_during_step(&h.ctx->io.shortcuts);
  const std::filesystem::path exe_dir = test_support::temp_dir();
  Exe_Mount_On exe(exe_dir.string());
  const std::filesystem::path recovery = exe_dir / "recovery.flare-recover";
  config::preferences.recovery_autosave_interval = 60;
  config::last_autosave_time = 1000;
  seen.wall = 1060;  // an autosave is due
  seen.events_after_polls = 1000;
  last_activity_time = 0;
  idle_frame_shown = true;  // an outer frame would wait here
  const double time_before = project->time;
  simulator_context = new flamelux_simulator::Context();
  simulator_context->sim_ctx.simulation_time = 5;
  seen.advance = true;
  seen.calls.clear();
  h.ctx->nested_frame = true;
  frame(100.0, [&] {
    qui::perform_shortcut(h.ctx, "undo");
    (void)temp_alloc(64);
  });
  h.ctx->nested_frame = false;
  EXPECT_EQ(count("ui_main"), 1);
  EXPECT_EQ(count("poll"), 0);
  EXPECT_EQ(project->time, time_before);
  EXPECT_GT(temp_bytes_after_update, 0u);  // not released under the step
  EXPECT_TRUE(h.ctx->io.shortcuts.performed.contains("undo"));
  EXPECT_FALSE(std::filesystem::exists(recovery));

  project->playing = true;
  frame(100.1);  // outside the step
  EXPECT_TRUE(std::filesystem::exists(recovery));
  EXPECT_FALSE(h.ctx->io.shortcuts.performed.contains("undo"));  // handled
  EXPECT_NE(project->time, time_before);
  EXPECT_EQ(temp_bytes_after_update, 0u);
}

TEST_F(Frame, HomeScreenDrawsTheWindowsButLeavesTheProjectAlone) {
  project->playing = true;
  seen.advance = true;
  show_home_screen = true;
  show_dialog({"Title", "A question", "", "", {"Okay"}, nullptr});
  for (int i = 0; i < 3; i++) frame(1.0 + i * 0.1);  // the box sizes itself over the first frames
  EXPECT_EQ(count("ui_main"), 3);
  EXPECT_NE(h.text("A question"), nullptr);  // the dialog box is drawn
  EXPECT_EQ(project->time, 0);               // not advanced
  EXPECT_EQ(count("poll"), 0);               // no idle throttle
  EXPECT_EQ(temp_bytes_after_update, 0u);

  show_home_screen = false;
  frame(1.5);
  EXPECT_GT(project->time, 0);
}

TEST_F(Frame, MaximizeRunsAloneInTheFirstFrame) {
  config::preferences.maximized = true;
  show_dialog({"Title", "A question", "", "", {"Okay"}, nullptr});
  frame(1.0);
  EXPECT_EQ(seen.calls, std::vector<std::string>{"maximize"});
  EXPECT_EQ(h.text("A question"), nullptr);
  EXPECT_FALSE(config::preferences.maximized);
  EXPECT_EQ(temp_bytes_after_update, 0u);
  frame(1.1);
  EXPECT_EQ(count("maximize"), 1);
  EXPECT_EQ(count("ui_main"), 1);
}

TEST_F(Frame, WindowPlacementAppliesOnceOnTheSameDisplays) {
  struct Case {
    uint32_t saved_hash;
    size_t placements;
  };
  for (const Case c : {Case{7, 1}, Case{8, 0}}) {
    SCOPED_TRACE(c.saved_hash);
    seen.placements.clear();
    config::preferences.display_config = c.saved_hash;
    config::preferences.x = 10, config::preferences.y = 20;
    config::preferences.width = 900, config::preferences.height = 700;
    frame(1.0);
    frame(1.1);
    ASSERT_EQ(seen.placements.size(), c.placements);
    if (c.placements == 1) {
      EXPECT_EQ(seen.placements[0], (std::array<int32_t, 4>{10, 20, 900, 700}));
    }
    EXPECT_EQ(config::preferences.x + config::preferences.y + config::preferences.width + config::preferences.height,
              0);
  }
}

TEST_F(Frame, MenuBarIsReservedAboveTheWindows) {
  qui::Rect bounds{};
  h.frame([&] {
    app_update_frame(&app);
    bounds = h.ctx->window_bounds;
  });
  const int32_t bar = qui::resolve_unit(h.ctx, qui::Unit(38));
  EXPECT_EQ(bounds.y, bar);
  EXPECT_EQ(bounds.h, 720 - bar);
}

TEST_F(Frame, ProjectTimeFollowsTheSimulationAndItsRequests) {
  simulator_context = new flamelux_simulator::Context{};
  simulator_context->sim_ctx.simulation_time = 2.0;
  auto* sim = add<nodes::Node_Simulation>();
  sim->on = true;
  project->playing = true;
  struct Case {
    const char* name;
    double rate;
    bool advance;
    Sim_Request request;
    double time;
  };
  for (const Case& c :
       {Case{"one step at 30 Hz", 30, true, Sim_Request::None, 2.0 + 1.0 / 30},
        Case{"one step at 24 Hz", 24, true, Sim_Request::None, 2.0 + 1.0 / 24},
        Case{"0.5 Hz steps two seconds", 0.5, true, Sim_Request::None, 4.0},
        Case{"0.25 Hz steps four seconds", 0.25, true, Sim_Request::None, 6.0},
        // A rate the simulation cannot step at steps at 1 Hz there.
        Case{"0 Hz", 0, true, Sim_Request::None, 3.0}, Case{"a negative rate", -30, true, Sim_Request::None, 3.0},
        Case{"a rate that is not a number", std::nan(""), true, Sim_Request::None, 3.0},
        Case{"paused", 30, false, Sim_Request::None, 2.0}, Case{"reset", 30, true, Sim_Request::Reset, 0},
        Case{"hard reset", 30, true, Sim_Request::Hard_Reset, 0},
        Case{"step once", 30, false, Sim_Request::Step_Once, 2.0}}) {
    SCOPED_TRACE(c.name);
    sim->timestep = c.rate;
    seen.advance = c.advance;
    seen.request = c.request;
    sim_request = Sim_Request::None;
    frame(1.0);
    EXPECT_DOUBLE_EQ(project->time, c.time);
  }
}

TEST_F(Frame, SimulationRateNeedsExactlyOneActiveSimulation) {
  EXPECT_EQ(simulation_rate(project), 60);
  auto* a = add<nodes::Node_Simulation>();
  a->timestep = 24;
  a->on = false;
  EXPECT_EQ(simulation_rate(project), 60);  // switched off
  a->on = true;
  EXPECT_EQ(simulation_rate(project), 24);
  auto* b = add<nodes::Node_Simulation>();
  b->timestep = 30;
  b->on = true;
  EXPECT_EQ(simulation_rate(project), 60);  // two
  b->disabled = true;
  EXPECT_EQ(simulation_rate(project), 24);
  a->timestep = 0.5;
  EXPECT_EQ(simulation_rate(project), 0.5);
  a->timestep = 0;  // steps at 1 Hz
  EXPECT_EQ(simulation_rate(project), 1);
}

TEST_F(Frame, UndoStepWaitsForInputToSettle) {
  settle_input(9.0);  // the first snapshot of the graph
  const size_t entries = project->undo.entries.size();
  ASSERT_EQ(entries, 1u);
  bool edit = true;  // the key's first frame adds a node
  seen.in_ui_main = [&] {
    if (std::exchange(edit, false)) add<nodes::Node_Simulation>();
  };
  input_at(10.0);
  frame(10.05);
  EXPECT_EQ(project->undo.entries.size(), entries);
  frame(10.07);
  EXPECT_EQ(project->undo.entries.size(), entries + 1);
  EXPECT_EQ(project->undo.last_change_time, 10.07);
}

// Input that came and went within one frame (a slow frame takes a whole
// click or key stroke at once) settles into an undo step of its own, and
// the project is edited.
TEST_F(Frame, AnEditByInputWithinOneFrameIsAnUndoStepOfItsOwn) {
  const std::vector<std::pair<const char*, std::function<void()>>> inputs = {
      {"key stroke", [&] { h.tap(qui::Key::A); }},
      {"click", [&] { h.click(); }},
      {"typed text", [&] { h.type("x"); }},
      {"wheel", [&] { h.wheel(0, 1); }},
      {"drop", [&] { h.drop("/tmp/mesh.obj"); }},
  };
  double t = 10;
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    t += 10;
    settle_input(t);
    project->saved_version = project->undo.version;
    const size_t entries = project->undo.entries.size();
    const size_t nodes = project->graph->nodes.size();
    input();
    frame(t + 1, [&] { add<nodes::Node_Simulation>(); });
    frame(t + 1.1);
    EXPECT_EQ(project->undo.entries.size(), entries + 1);
    EXPECT_TRUE(project_has_unsaved_changes(project));
    perform_and_settle("undo", t + 2);
    EXPECT_EQ(project->graph->nodes.size(), nodes);  // the edit alone went
    perform_and_settle("redo", t + 3);
    EXPECT_EQ(project->graph->nodes.size(), nodes + 1);
  }
}

// A paste typed while playing: the key stroke comes and goes within a frame
// nested in the render step, the paste waits for the frame after the step,
// and it is an edit like any other: the title says so and quitting asks.
TEST_F(Frame, AnEditHeldThroughTheRenderStepMarksTheProjectEdited) {
  hold_commands_during_step(&h.ctx->io.shortcuts);
  qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  settle_input(9.0);
  project->file_path = "/tmp/b.flare";
  project->saved_version = project->undo.version;
  ASSERT_FALSE(project_has_unsaved_changes(project));
  h.key_down(qui::Key::Left_Ctrl);
  h.tap(qui::Key::V);
  h.key_up(qui::Key::Left_Ctrl);
  h.ctx->nested_frame = true;
  frame(20.0);
  h.ctx->nested_frame = false;
  frame(33.0, [&] {
    if (qui::consume_shortcut(h.ctx, "paste")) add<nodes::Node_Simulation>();
  });
  frame(37.0);
  EXPECT_TRUE(project_has_unsaved_changes(project));
  const std::optional<Project_Title> title = project_title_of(project);
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(title->state, " (Edited)");
}

// What a frame's input sets off may change the graph after that frame's
// undo step, with no input of its own: the next of several drops held
// through the render step (carried out a frame each), an edit run at the
// frame's end. Each is an undo step of its own.
TEST_F(Frame, EditsCarriedOutAfterTheirInputAreUndoStepsOfTheirOwn) {
  for (double t : {10.0, 100.0}) {
    const bool at_frame_end = t > 10;
    SCOPED_TRACE(at_frame_end ? "at the frame's end" : "a frame later");
    settle_input(t);
    const size_t nodes = project->graph->nodes.size();
    h.drop("/tmp/a.obj");
    h.ctx->nested_frame = true;
    frame(t + 10);
    h.ctx->nested_frame = false;
    frame(t + 20, [&] { add<nodes::Node_Simulation>(); });  // the first drop
    if (at_frame_end)
      frame(t + 21, [&] { qui::defer_to_frame_end(h.ctx, [this] { add<nodes::Node_Simulation>(); }); });
    else
      frame(t + 21, [&] { add<nodes::Node_Simulation>(); });  // the second
    frame(t + 22);
    frame(t + 23);
    ASSERT_EQ(project->graph->nodes.size(), nodes + 2);
    perform_and_settle("undo", t + 24);
    EXPECT_EQ(project->graph->nodes.size(), nodes + 1);
    perform_and_settle("undo", t + 25);
    EXPECT_EQ(project->graph->nodes.size(), nodes);
  }
}

// Two edits whose input came frames apart are two undo steps, however slow
// the frames: a click and an added node, then a Delete whose node goes
// when a frame takes the command. In frames nested in the Render tab's
// preview (seconds apart, the Delete carried out in the first frame after
// the step), in slow frames outside a step, and at the Scene tab's pace
// with settled frames between, one undo takes the Delete alone.
TEST_F(Frame, EditsOfFramesApartAreUndoStepsOfTheirOwnInOrOutOfTheRenderStep) {
  hold_commands_during_step(&h.ctx->io.shortcuts);
  struct Case {
    const char* name;
    bool nested;
    bool settled_frames_between;
  };
  const Case cases[] = {
      {"nested in the preview's step", true, false},
      {"slow frames outside a step", false, false},
      {"settled frames between", false, true},
  };
  double t = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t += 100;
    const uint64_t deleted = add<nodes::Node_Simulation>()->id;
    settle_input(t);
    uint64_t added = 0;
    const auto present = [&](uint64_t id) { return graph::find_node_by_id(project->graph, id) != nullptr; };
    // Whichever frame's main window may take the Delete carries it out.
    // The Delete edits the graph as it is carried out, as the other held
    // graph commands do (a toggle, a link): nothing at the frame's end.
    const auto take_delete = [&] {
      if (qui::consume_shortcut(h.ctx, "delete")) graph::remove_node(project->graph, graph::find_node_by_id(project->graph, deleted));
    };
    h.ctx->nested_frame = c.nested;
    h.click();
    seen.in_ui_main = [&] { added = add<nodes::Node_Simulation>()->id; };
    frame(t + 1);
    seen.in_ui_main = take_delete;
    if (c.settled_frames_between) frame(t + 1.5);
    h.tap(qui::Key::Delete);
    seen.command = "delete";
    frame(t + 8);
    seen.command.clear();
    if (c.settled_frames_between) frame(t + 8.5);
    h.ctx->nested_frame = false;
    frame(t + 20);  // the first frame after the step
    seen.in_ui_main = nullptr;
    frame(t + 21);
    ASSERT_TRUE(present(added));
    ASSERT_FALSE(present(deleted));
    perform_and_settle("undo", t + 30);
    EXPECT_TRUE(present(deleted));
    EXPECT_TRUE(present(added)) << "one undo took both edits";
    perform_and_settle("undo", t + 31);
    EXPECT_FALSE(present(added));
    perform_and_settle("redo", t + 32);
    EXPECT_TRUE(present(added));
    EXPECT_TRUE(present(deleted)) << "one redo brought both edits back";
    perform_and_settle("redo", t + 33);
    EXPECT_FALSE(present(deleted));
  }
}

// A button acts on the click that a frame takes whole (pressed and released
// in it) and stays active until the next frame's call sees the release, yet
// nothing of that click is held. So an edit clicked in the next frame, however
// late it comes (a frame nested in the Render tab's preview seconds after, or a
// slow frame outside a step), is an undo step of its own: one undo takes the
// second edit alone.
TEST_F(Frame, AnEditClickedInTheFrameAfterAButtonsClickIsAnUndoStepOfItsOwn) {
  const qui::Rect buttons[] = {{100, 100, 60, 20}, {100, 200, 60, 20}};
  std::vector<uint64_t> added;
  seen.in_ui_main = [&] {
    for (uint64_t i = 0; i < 2; ++i)
      if (qui::update_widget_interaction(h.ctx, i + 1, buttons[i], {}).has(qui::Widget_Result_Flag::Left_Released))
        added.push_back(add<nodes::Node_Simulation>()->id);
  };
  double t = 10;
  for (const bool nested : {true, false}) {
    SCOPED_TRACE(nested ? "nested in the preview's step" : "a slow frame outside a step");
    t += 100;
    added.clear();
    settle_input(t);
    h.move({110, 110});
    h.click();
    frame(t + 1);  // the first button's edit, in a frame outside the step
    h.ctx->nested_frame = nested;
    h.move({110, 210});
    h.click();
    frame(t + 4);  // the next frame takes the second button's click
    h.ctx->nested_frame = false;
    expect_two_undo_steps(added, t + 10);
  }
  seen.in_ui_main = nullptr;
}

// Numbers typed into two fields one right after the other, faster than input
// settles (a Return, a click on the next field, its digits and Return, each
// 0.01 s apart), in frames outside the step or nested in the preview's: each
// entered number is an undo step of its own, so one undo takes the second
// alone.
TEST_F(Frame, NumbersTypedOneRightAfterAnotherAreUndoStepsOfTheirOwn) {
  const qui::Rect fields[] = {{100, 100, 80, 20}, {100, 200, 80, 20}};
  double values[] = {1, 2};
  std::vector<uint64_t> added;
  seen.in_ui_main = [&] {
    for (size_t i = 0; i < 2; ++i) {
      qui::push_layout(h.ctx, fields[i], {0, 0});
      qui::push_id_raw(h.ctx, i == 0 ? "yaw" : "pitch");
      if (qui::number_field(h.ctx, "#value", &values[i], {}, 0, 0, "%v").result.has(qui::Widget_Result_Flag::Submit))
        added.push_back(add<nodes::Node_Simulation>()->id);
      qui::pop_id(h.ctx);
      qui::drop_layout(h.ctx);
    }
  };
  double t = 10;
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested in the preview's step" : "frames outside a step");
    t += 100;
    added.clear();
    settle_input(t);
    h.ctx->nested_frame = nested;
    double at = t + 1;
    for (int i = 0; i < 2; ++i) {
      h.move({fields[i].x + 10, fields[i].y + 10});
      h.click();
      frame(at += 0.01);  // the press asks for typed entry
      frame(at += 0.01);  // which opens
      h.type(i == 0 ? "5" : "7");
      h.tap(qui::Key::Return);
      frame(at += 0.01);
    }
    h.ctx->nested_frame = false;
    expect_two_undo_steps(added, t + 10);
  }
  seen.in_ui_main = nullptr;
}

// A number typed with Return (the preview starts), then in the frames nested
// in its step a click and a Delete 0.6 s later, which the first frame after
// the step carries out, and frames after (the preview's next piece nested
// again or not): the Delete stays done, and the two edits are two undo steps,
// so one undo brings the deleted node back with the typed edit still in
// place, and the next takes the typed edit.
TEST_F(Frame, ADeleteDuringThePreviewATypedEditStartedIsAnUndoStepAfterIt) {
  hold_commands_during_step(&h.ctx->io.shortcuts);
  const qui::Rect field{100, 100, 80, 20};
  struct Case {
    const char* name;
    bool typed_nested;       // the number typed in a frame of a step already running
    bool next_piece_nested;  // the frames after the Delete nested in the next piece
  };
  const Case cases[] = {
      {"typed outside the step", false, false},
      {"typed outside, the next piece nested", false, true},
      {"typed in a nested frame", true, false},
      {"typed in a nested frame, the next piece nested", true, true},
  };
  const auto present = [&](uint64_t id) { return graph::find_node_by_id(project->graph, id) != nullptr; };
  double t = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t += 100;
    double value = 1;
    uint64_t edited = 0;
    const uint64_t deleted = add<nodes::Node_Simulation>()->id;
    settle_input(t);
    const auto draw_field = [&] {
      qui::push_layout(h.ctx, field, {0, 0});
      if (qui::number_field(h.ctx, "#fov", &value, {}, 0, 0, "%v").result.has(qui::Widget_Result_Flag::Submit))
        edited = add<nodes::Node_Simulation>()->id;
      qui::drop_layout(h.ctx);
    };
    // The Delete edits the graph as it is carried out, as the other held
    // graph commands do (a toggle, a link): nothing at the frame's end.
    const auto take_delete = [&] {
      if (qui::consume_shortcut(h.ctx, "delete"))
        graph::remove_node(project->graph, graph::find_node_by_id(project->graph, deleted));
    };
    seen.in_ui_main = [&] {
      draw_field();
      take_delete();
    };
    h.ctx->nested_frame = c.typed_nested;
    h.move({field.x + 10, field.y + 10});
    h.click();
    frame(t + 1);
    frame(t + 1.01);
    h.type("5");
    h.tap(qui::Key::Return);
    frame(t + 1.02);
    ASSERT_NE(edited, 0u);
    h.ctx->nested_frame = true;  // the preview's step
    frame(t + 3);
    h.move({400, 400});
    h.click();  // on the node, in the graph
    frame(t + 5);
    h.tap(qui::Key::Delete);
    seen.command = "delete";
    frame(t + 5.6);
    seen.command.clear();
    frame(t + 8);
    h.ctx->nested_frame = false;
    frame(t + 12);  // the first frame after the step takes the Delete
    EXPECT_FALSE(present(deleted));
    h.ctx->nested_frame = c.next_piece_nested;
    frame(t + 14);
    frame(t + 16);
    h.ctx->nested_frame = false;
    frame(t + 20);
    frame(t + 21);
    ASSERT_TRUE(present(edited));
    ASSERT_FALSE(present(deleted)) << "the deleted node came back";
    perform_and_settle("undo", t + 30);
    EXPECT_TRUE(present(deleted));
    EXPECT_TRUE(present(edited)) << "one undo took the typed edit with the Delete";
    perform_and_settle("undo", t + 31);
    EXPECT_FALSE(present(edited));
    seen.in_ui_main = nullptr;
  }
}

// An undo pressed right after an edit, before its input settled, first
// makes the edit a step: undo takes the edit alone, and redo brings it back.
TEST_F(Frame, AnUndoRightAfterAnEditTakesTheEditAlone) {
  settle_input(9.0);
  add<nodes::Node_Simulation>();
  settle_input(10.0);
  const size_t nodes = project->graph->nodes.size();
  h.tap(qui::Key::A);
  frame(11.0, [&] { add<nodes::Node_Simulation>(); });
  frame(11.01, [&] { qui::perform_shortcut(h.ctx, "undo"); });
  EXPECT_EQ(project->graph->nodes.size(), nodes);
  perform_and_settle("redo", 12.0);
  EXPECT_EQ(project->graph->nodes.size(), nodes + 1);
}

// A new empty project (as after "Discard" in the recovery question): the
// input that answers it settles into an undo step that changes nothing, so
// the project is not edited; a real edit then is.
TEST_F(Frame, InputOnANewEmptyProjectLeavesItUneditedUntilAnEdit) {
  new_project_from_template(false);  // replaces and frees the fixture's project
  project = current_project;
  ASSERT_TRUE(project->graph->nodes.empty());
  ASSERT_FALSE(project_has_unsaved_changes(project));
  settle_input(9.0);
  EXPECT_FALSE(project_has_unsaved_changes(project));
  add<nodes::Node_Simulation>();
  settle_input(10.0);
  EXPECT_TRUE(project_has_unsaved_changes(project));
}

TEST_F(Frame, ActiveWidgetOrExportLeavesUndoAlone) {
  settle_input(9.0);
  add<nodes::Node_Simulation>();
  input_at(10.0);
  const size_t entries = project->undo.entries.size();
  for (const char* holder : {"widget", "export"}) {
    SCOPED_TRACE(holder);
    bool undo_left = false;
    h.frame(
        [&] {
          if (std::string_view(holder) == "widget") h.ctx->active_id = 42;
          export_state.running = std::string_view(holder) == "export";
          qui::perform_shortcut(h.ctx, "undo");
          app_update_frame(&app);
          undo_left = qui::consume_shortcut(h.ctx, "undo");
          h.ctx->active_id = 0;
        },
        11.0);
    EXPECT_TRUE(undo_left);
    EXPECT_EQ(project->undo.entries.size(), entries);
  }
}

TEST_F(Frame, UndoTakesTheFrameFromTheProjectCommands) {
  settle_input(9.0);
  add<nodes::Node_Simulation>();
  settle_input(10.0);
  ASSERT_EQ(project->undo.entries.size(), 2u);
  const size_t nodes_before = project->graph->nodes.size();
  bool save_left = false;
  h.frame(
      [&] {
        qui::perform_shortcut(h.ctx, "undo");
        qui::perform_shortcut(h.ctx, "project-save");
        app_update_frame(&app);
        save_left = qui::consume_shortcut(h.ctx, "project-save");
      },
      11.0);
  EXPECT_EQ(project->graph->nodes.size(), nodes_before - 1);
  EXPECT_TRUE(save_left);
}

// While playing, an edit made in a frame nested in the render step and a
// project command typed after it: the first frame after the step makes the
// edit an undo step and carries out the command too, so the command acts
// one slow frame after it was typed and not two. Ctrl+S saves the step (the
// project is no longer edited), Ctrl+O asks about the unsaved edit.
TEST_F(Frame, AProjectCommandTypedAfterAnEditDuringTheStepRunsInTheFrameAfterIt) {
  hold_commands_during_step(&h.ctx->io.shortcuts);
  qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  const std::filesystem::path dir = test_support::temp_dir();
  for (const qui::Key key : {qui::Key::S, qui::Key::O}) {
    const bool save = key == qui::Key::S;
    SCOPED_TRACE(save ? "Ctrl+S" : "Ctrl+O");
    queued_dialog.reset();
    settle_input(save ? 9.0 : 109.0);
    project->file_path = (dir / "b.flare").string();
    project->saved_version = project->undo.version;
    h.key_down(qui::Key::Left_Ctrl);
    h.tap(key);
    h.key_up(qui::Key::Left_Ctrl);
    h.ctx->nested_frame = true;
    frame(save ? 20.0 : 120.0, [&] { add<nodes::Node_Simulation>(); });
    h.ctx->nested_frame = false;
    frame(save ? 33.0 : 133.0);
    if (save) {
      EXPECT_FALSE(project_has_unsaved_changes(project)) << "the edit's step was not saved";
      EXPECT_TRUE(std::filesystem::exists(dir / "b.flare"));
    } else {
      EXPECT_TRUE(project_has_unsaved_changes(project));
      EXPECT_TRUE(queued_dialog.has_value()) << "the open waited for another frame";
    }
    EXPECT_FALSE(h.ctx->io.shortcuts.performed.contains(save ? "project-save" : "project-open"));
  }
}

// An edit, then at once a command that acts on the project as a whole: on a
// slow machine the command's key lands in the frame after the edit, whose
// input has not settled, so no undo step holds the edit yet. The command
// finds it in the history all the same, the quit and the forced quit of
// the main window's commands included: a save records the step that holds
// the edit as saved (and an undo then reads as edited), the commands that
// replace or close the project ask about it, and a forced quit keeps the
// recovery file.
TEST_F(Frame, AProjectCommandRightAfterAnEditFindsTheEditInTheHistory) {
  qui::Shortcuts& shortcuts = h.ctx->io.shortcuts;
  qui::add_default_shortcuts(&shortcuts);
  hold_commands_during_step(&shortcuts);
  commit_before_project_commands(&shortcuts);
  frame_platform.ui_main = [](qui::Context* ui) {
    ui_global_commands(ui);
    return false;
  };
  g_app = &app;
  const std::filesystem::path dir = test_support::temp_dir();
  struct Case {
    const char* name;
    std::vector<qui::Key> chord;  // held with Ctrl; empty: chosen from a menu
    const char* command;
    bool asks;  // the unsaved-changes question comes instead of the command
  };
  const Case cases[] = {
      {"Ctrl+S", {qui::Key::S}, "project-save", false},
      {"Increment and Save, from the menu", {}, "project-increment-and-save", false},
      {"Ctrl+N", {qui::Key::N}, "project-new", true},
      {"Ctrl+O", {qui::Key::O}, "project-open", true},
      {"Ctrl+Q", {qui::Key::Q}, "quit", true},
      {"Force Quit, from the menu", {}, "force-quit", false},
  };
  double t = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t += 10;
    // The last case's question goes unanswered.
    queued_dialog.reset();
    dialog_box = {};
    for (auto& [id, window] : h.ctx->window_state) window->open = false;
    pending_action = nullptr;
    app.quit = false;
    settle_input(t);
    const std::string file = (dir / (std::string(c.command) + ".flare")).string();
    project->file_path = file;
    project->saved_version = project->undo.version;
    ASSERT_FALSE(project_has_unsaved_changes(project));
    const int64_t version = project->undo.version;
    h.tap(qui::Key::A);
    frame(t + 1, [&] { add<nodes::Node_Simulation>(); });
    if (!c.chord.empty()) {
      h.key_down(qui::Key::Left_Ctrl);
      for (const qui::Key key : c.chord) h.tap(key);
      h.key_up(qui::Key::Left_Ctrl);
    }
    frame(t + 1.01, [&] {
      if (!c.chord.empty()) return;
      // The clicked menu item is the active widget in its frame.
      h.ctx->active_id = 7;
      h.ctx->updated_active = true;
      qui::perform_shortcut(h.ctx, c.command);
    });
    ASSERT_EQ(current_project, project) << "replaced without asking";
    EXPECT_NE(project->undo.version, version) << "the edit is not a step of its own";
    EXPECT_EQ(queued_dialog.has_value(), c.asks);
    frame(t + 1.2);  // the command's own input settles
    if (std::string_view(c.command) == "project-save") {
      EXPECT_TRUE(std::filesystem::exists(file));
      EXPECT_FALSE(project_has_unsaved_changes(project)) << "the step before the edit was marked saved";
      const std::optional<Project_Title> title = project_title_of(project);
      ASSERT_TRUE(title.has_value());
      EXPECT_EQ(title->state, "");
      perform_and_settle("undo", t + 2);
      EXPECT_TRUE(project_has_unsaved_changes(project)) << "the undone edit reads as saved";
    } else if (std::string_view(c.command) == "project-increment-and-save") {
      EXPECT_NE(project->file_path, file);
      EXPECT_TRUE(std::filesystem::exists(project->file_path));
      EXPECT_FALSE(project_has_unsaved_changes(project));
    } else if (std::string_view(c.command) == "force-quit") {
      EXPECT_TRUE(app.quit);
      EXPECT_TRUE(keep_recovery_file_at_exit()) << "the recovery file of unsaved work would go";
    } else {
      EXPECT_TRUE(project_has_unsaved_changes(project));
      EXPECT_FALSE(app.quit);
    }
  }
}

// Delete, Ctrl+S and Ctrl+Q typed one after the other within one slow
// frame, paused or over a render step (the keys then come in a frame nested
// in it): the delete and the save are carried out after the UI that takes
// the quit, yet each acts in the order pressed. The file is saved without
// the node, the quit finds the project saved and ends it without a
// question. With the delete pressed after the save instead, the file keeps
// the node and the quit asks about the delete.
TEST_F(Frame, CommandsTypedAfterAHeldOneActInTheOrderPressed) {
  qui::Shortcuts& shortcuts = h.ctx->io.shortcuts;
  qui::add_default_shortcuts(&shortcuts);
  hold_commands_during_step(&shortcuts);
  commit_before_project_commands(&shortcuts);
  static qui::Panel graph_panel;
  // The graph's delete (a node a press, the last one), then the main
  // window's commands, as the main window draws them.
  frame_platform.ui_main = [](qui::Context* ui) {
    qui::panel_takes_keys(ui, &graph_panel, {0, 0, 100000, 100000});
    for (int n = qui::consume_panel_shortcut(ui, &graph_panel, "delete"); n > 0; --n)
      graph::remove_node(current_project->graph, current_project->graph->nodes.back());
    ui_global_commands(ui);
    return false;
  };
  g_app = &app;
  h.queue_input(true);
  const std::filesystem::path dir = test_support::temp_dir();
  struct Case {
    const char* name;
    bool nested;
    bool delete_first;  // Delete, Ctrl+S, Ctrl+Q; else Ctrl+S, Delete, Ctrl+Q
  };
  const Case cases[] = {
      {"paused", false, true},
      {"over a render step", true, true},
      {"an edit after the save, paused", false, false},
      {"an edit after the save, over a render step", true, false},
  };
  double t = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t += 100;
    queued_dialog.reset();
    app.quit = false;
    add<nodes::Node_Simulation>();
    settle_input(t);
    const std::filesystem::path file = dir / (std::string(c.name) + ".flare");
    project->file_path = file.string();
    project->saved_version = project->undo.version;
    const size_t nodes_before = project->graph->nodes.size();
    const auto chord = [&](qui::Key key) {
      h.key_down(qui::Key::Left_Ctrl);
      h.tap(key);
      h.key_up(qui::Key::Left_Ctrl);
    };
    if (c.delete_first) h.tap(qui::Key::Delete);
    chord(qui::Key::S);
    if (!c.delete_first) h.tap(qui::Key::Delete);
    chord(qui::Key::Q);
    // What the file held when the program was told to quit.
    std::optional<size_t> saved_at_quit;
    const auto saved_nodes = [&]() -> size_t {
      Load_Result loaded = load_project_from_file(file.string());
      if (loaded.project == nullptr) return 0;
      const size_t n = loaded.project->graph->nodes.size();
      delete_project(loaded.project);
      return n;
    };
    const auto step = [&](double at) {
      frame(at);
      if (app.quit && !saved_at_quit) saved_at_quit = std::filesystem::exists(file) ? saved_nodes() : 0;
    };
    h.ctx->nested_frame = c.nested;
    step(t + 1);
    if (c.nested) {
      step(t + 6);
      h.ctx->nested_frame = false;
    }
    for (int i = 0; i < 4; ++i) step(t + 12 + i * 0.1);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(saved_nodes(), c.delete_first ? nodes_before - 1 : nodes_before);
    EXPECT_EQ(project->graph->nodes.size(), nodes_before - 1);
    if (c.delete_first) {
      EXPECT_FALSE(queued_dialog.has_value()) << "asked about the project just saved";
      ASSERT_TRUE(app.quit);
      EXPECT_EQ(saved_at_quit, nodes_before - 1) << "quit before the save";
    } else {
      EXPECT_FALSE(app.quit);
      ASSERT_TRUE(queued_dialog.has_value()) << "the delete after the save goes unasked";
      EXPECT_EQ(queued_dialog->title, "Save Project");
    }
    for (auto& [id, window] : h.ctx->window_state) window->open = false;
    dialog_box = {};
    pending_action = nullptr;
  }
}

// An export started right after an edit (its button or key in the next
// frame): the edit is a step of its own before the export changes the
// graph, and the history holds still while the export runs.
TEST_F(Frame, AnExportStartedRightAfterAnEditFindsTheEditInTheHistory) {
  settle_input(9.0);
  const size_t entries = project->undo.entries.size();
  h.tap(qui::Key::A);
  graph::Node* render = nullptr;
  frame(10.0, [&] { render = add<nodes::Node_Render>(); });
  graph::Node* const exported[] = {render};
  frame(10.01, [&] { export_init(&export_state, exported, false, true, 10.01); });
  EXPECT_EQ(project->undo.entries.size(), entries + 1);
  EXPECT_TRUE(project_has_unsaved_changes(project));
}

// The file dialog the open brings up. Another program's: while it is
// "open", the user types on, at the window still (the dialog's own window
// comes up seconds later), so those keys are in the window's queue when it
// closes. One of the program's own toolkit takes, once it is up, what was
// typed for it (`qio::dialog_typed_hook`).
ui_harness::Harness* typing_harness = nullptr;
int dialogs_shown = 0;
bool dialog_in_process = false;
std::string dialog_answer;  // what the dialog answers; empty: it is cancelled
qio::Dialog_Typed_Ahead handed;
qui::Key letter_key(char c) { return qui::Key(uint16_t(qui::Key::A) + uint16_t(c - 'a')); }
void type_letters(std::string_view letters) {
  for (char c : letters) {
    typing_harness->key_down(letter_key(c));
    typing_harness->type(std::string(1, c));
    typing_harness->key_up(letter_key(c));
  }
}
bool dialog_typed_at(void*, std::string_view, std::string_view, std::string_view, const std::vector<qio::File_Filter>&,
                     std::string* out) {
  ++dialogs_shown;
  if (dialog_in_process) {
    const qio::Dialog_Typed_Hook hook = qio::dialog_typed_hook;
    if (hook.take != nullptr) handed = hook.take(hook.user);
    *out = dialog_answer;
    return !dialog_answer.empty();
  }
  using Kind = qui::Input_Event::Kind;
  for (char c : std::string_view("rrlaf")) {
    qui::queue_input_event(typing_harness->ctx, {.kind = Kind::Key_Down, .key = letter_key(c)});
    qui::queue_input_event(typing_harness->ctx, {.kind = Kind::Text, .s = std::string(1, c)});
    qui::queue_input_event(typing_harness->ctx, {.kind = Kind::Key_Up, .key = letter_key(c)});
  }
  return false;
}
const qio::Dialog_Provider TYPED_AT_PROVIDER{
    .name = "typed-at",
    .init =
        [](qio::Context*, void** user) {
          *user = nullptr;
          return true;
        },
    .fini = [](void*) {},
    .open_file = dialog_typed_at,
    .save_file = dialog_typed_at,
    .open_folder = nullptr,
};

// The window's input goes through the queue, as the platform layer's does,
// and the file dialogs are the "typed-at" ones. Answers the provider in use
// before, for the test to put back.
int64_t type_at_dialogs(ui_harness::Harness& h, qui_sdl::App& app) {
  g_app = &app;
  config::ui_context = h.ctx;
  typing_harness = &h;
  h.queue_input(true);
  {
    std::lock_guard lock(qio::g_ctx.mount_mutex);
    qio::register_dialog_unlocked(&qio::g_ctx, TYPED_AT_PROVIDER);
  }
  const int64_t saved_index = qio::g_ctx.dialog_provider;
  qio::select_dialog_provider(&qio::g_ctx, "typed-at");
  return saved_index;
}

// Ctrl+O, then a path typed at once (a Backspace in it, then Return and a
// letter more), as for the file dialog. Another program's cannot be handed
// the keys, which reach this window before it is up and while it comes up;
// one of the program's own toolkit is handed the text in the order typed,
// the Backspace applied, and the Return. Paused or over a render step, none
// of the keys acts here once the dialog closed, cancelled or answering a
// path that names nothing: no reset, no delete, no toggle of autokey, loop
// or follow-playhead, and nothing stays queued.
TEST_F(Frame, KeysTypedForAFileDialogActNowhereOnceItCloses) {
  qui::Shortcuts& shortcuts = h.ctx->io.shortcuts;
  qui::add_default_shortcuts(&shortcuts);
  hold_commands_during_step(&shortcuts);
  commit_before_project_commands(&shortcuts);
  static std::vector<std::string> acted;
  frame_platform.ui_main = [](qui::Context* ui) {
    for (std::string_view command : {"toggle-loop", "toggle-timeline-autokey", "toggle-follow-playhead", "delete"})
      if (qui::consume_shortcut_presses(ui, command) > 0) acted.emplace_back(command);
    if (!ui->nested_frame && qui::consume_shortcut(ui, "reset")) acted.emplace_back("reset");
    return false;
  };
  const int64_t saved_index = type_at_dialogs(h, app);
  drop_typing_when_dialogs_close(&app);
  struct Case {
    const char* name;
    bool in_process;  // the dialog runs in the program's own toolkit
    bool nested;      // Ctrl+O and the typing reach frames nested in a render step
    bool answers;     // the dialog answers a path that names nothing, else it is cancelled
  };
  const Case cases[] = {{"another program's, paused", false, false, false},
                        {"another program's, over a render step", false, true, false},
                        {"the program's own, paused", true, false, false},
                        {"the program's own, over a render step", true, true, false},
                        {"the program's own answers nothing there, over a render step", true, true, true},
                        {"the program's own answers nothing there, paused", true, false, true}};
  const std::string missing = (std::filesystem::path(test_support::temp_dir()) / "rrrral").string();
  double t = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t += 100;
    settle_input(t);
    project->saved_version = project->undo.version;  // nothing to ask about first
    const int64_t version = project->undo.version;
    const double time = project->time;
    acted.clear();
    dialogs_shown = 0;
    dialog_in_process = c.in_process;
    dialog_answer = c.answers ? missing : "";
    handed = {};
    h.key_down(qui::Key::Left_Ctrl);
    h.tap(qui::Key::O);
    h.key_up(qui::Key::Left_Ctrl);
    type_letters("rrrralf");
    h.tap(qui::Key::Backspace);
    h.tap(qui::Key::Return);
    type_letters("l");  // after the Return: for the dialog too
    h.ctx->nested_frame = c.nested;
    frame(t + 1);
    if (c.nested) {
      frame(t + 3);
      h.ctx->nested_frame = false;
    }
    for (int i = 0; i < 6; ++i) frame(t + 5 + i * 0.1);
    EXPECT_EQ(dialogs_shown, 1);
    EXPECT_EQ(handed.text, c.in_process ? "rrrral" : "");
    EXPECT_EQ(handed.accept, c.in_process);
    EXPECT_EQ(acted, std::vector<std::string>{});
    EXPECT_TRUE(h.ctx->io.queued_events.empty());
    EXPECT_TRUE(h.ctx->io.shortcuts.performed.empty());
    // A path that names nothing opens nothing and changes nothing: the same
    // project at the same step and time, no simulation request, and the
    // reason shown.
    EXPECT_EQ(current_project, project);
    EXPECT_EQ(project->undo.version, version);
    EXPECT_EQ(project->time, time);
    EXPECT_EQ(sim_request, Sim_Request::None);
    EXPECT_EQ(queued_dialog ? queued_dialog->title : "", c.answers ? "Project Load Error" : "");
    // The box's Return dismisses it, and acts nowhere else.
    h.tap(qui::Key::Return);
    for (int i = 0; i < 3; ++i) frame(t + 20 + i * 0.1);
    EXPECT_FALSE(queued_dialog.has_value());
    EXPECT_EQ(acted, std::vector<std::string>{});
  }
  dialog_answer.clear();
  dialog_in_process = false;
  drop_typing_when_dialogs_close(nullptr);
  qio::g_ctx.dialog_provider = saved_index;
  typing_harness = nullptr;
  config::ui_context = nullptr;
}

// On an edited project saved to a file, Ctrl+O or Ctrl+N asks about the
// unsaved changes before any file dialog. Letters and Return (or Escape)
// typed at once with the command were meant for the file dialog: they
// answer nothing, and the file is not written. Escape pressed at the
// question then answers Cancel: the question closes, no file dialog opens,
// the project stays as it is and unsaved. A quit asked about answers
// Escape the same way and the program goes on.
TEST_F(Frame, EscapeCancelsTheUnsavedChangesQuestionAndKeysTypedBeforeItAnswerNothing) {
  qui::Shortcuts& shortcuts = h.ctx->io.shortcuts;
  qui::add_default_shortcuts(&shortcuts);
  hold_commands_during_step(&shortcuts);
  commit_before_project_commands(&shortcuts);
  const int64_t saved_index = type_at_dialogs(h, app);
  const std::string file = (std::filesystem::path(test_support::temp_dir()) / "kept.flare").string();
  const auto contents = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    const char* name;
    qui::Key command;
    qui::Key typed_after;
  };
  const Case cases[] = {{"open, then Return", qui::Key::O, qui::Key::Return},
                        {"open, then Escape", qui::Key::O, qui::Key::Escape},
                        {"new, then Return", qui::Key::N, qui::Key::Return}};
  double t = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t += 100;
    std::ofstream(file) << "old";
    project->file_path = file;
    settle_input(t);
    project->saved_version = project->undo.version - 1;  // edited since its save
    ASSERT_TRUE(has_unsaved_changes());
    dialogs_shown = 0;
    h.key_down(qui::Key::Left_Ctrl);
    h.tap(c.command);
    h.key_up(qui::Key::Left_Ctrl);
    type_letters("rrrr");
    h.tap(c.typed_after);
    for (int i = 0; i < 8; ++i) frame(t + 1 + i * 0.1);
    ASSERT_TRUE(queued_dialog.has_value());
    EXPECT_EQ(queued_dialog->title, "Save Project");
    EXPECT_TRUE(h.ctx->io.queued_events.empty());
    EXPECT_EQ(dialogs_shown, 0);
    EXPECT_EQ(contents(), "old");
    h.tap(qui::Key::Escape);
    for (int i = 0; i < 3; ++i) frame(t + 5 + i * 0.1);
    EXPECT_FALSE(queued_dialog.has_value());
    EXPECT_EQ(dialogs_shown, 0);
    EXPECT_EQ(contents(), "old");
    EXPECT_EQ(current_project, project);
    EXPECT_TRUE(has_unsaved_changes());
  }
  request_quit(&app);
  for (int i = 0; i < 3; ++i) frame(t + 50 + i * 0.1);
  ASSERT_TRUE(queued_dialog.has_value());
  h.tap(qui::Key::Escape);
  for (int i = 0; i < 3; ++i) frame(t + 51 + i * 0.1);
  EXPECT_FALSE(queued_dialog.has_value());
  EXPECT_FALSE(app.quit);
  EXPECT_EQ(contents(), "old");
  project->file_path.clear();
  qio::g_ctx.dialog_provider = saved_index;
  typing_harness = nullptr;
  config::ui_context = nullptr;
}

// While an export runs, what it changes in the graph (its loop region, its
// progress) is no edit: a quit then, by the window's close box or a key,
// ends the program without a question, as a command-line export's must.
TEST_F(Frame, WhatAnExportChangesIsNoEditToAskAboutWhenQuitting) {
  commit_before_project_commands(&h.ctx->io.shortcuts);
  frame_platform.ui_main = [](qui::Context* ui) {
    ui_global_commands(ui);
    return false;
  };
  g_app = &app;
  settle_input(9.0);
  project->saved_version = project->undo.version;
  export_state.running = true;
  add<nodes::Node_Simulation>();  // stands for what the export changed
  frame(10.0, [&] { qui::perform_shortcut(h.ctx, "quit"); });
  EXPECT_TRUE(app.quit);
  EXPECT_FALSE(queued_dialog.has_value());
  EXPECT_FALSE(keep_recovery_file_at_exit());
  export_state.running = false;
}

// What quits without a command (a termination signal, a window system's
// close that ends the loop) still keeps the recovery file of an edit made
// in the last frames, before its step.
TEST_F(Frame, AnEditJustBeforeTheProgramEndsKeepsTheRecoveryFile) {
  settle_input(9.0);
  project->saved_version = project->undo.version;
  ASSERT_FALSE(keep_recovery_file_at_exit());
  h.tap(qui::Key::A);
  frame(10.0, [&] { add<nodes::Node_Simulation>(); });
  EXPECT_TRUE(keep_recovery_file_at_exit());
  EXPECT_TRUE(project_has_unsaved_changes(project));
}

// An undo storm typed over a slow render step (frames nested in it some
// seconds apart, input through the queue as the pump sends it): the nested
// frames hold every stroke, and the first frame after the step applies
// them all, in the order typed; nothing changes after it.
TEST_F(Frame, AnUndoStormOverASlowStepSettlesInTheFrameAfterIt) {
  hold_commands_during_step(&h.ctx->io.shortcuts);
  qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  settle_input(9.0);
  add<nodes::Node_Simulation>();
  settle_input(10.0);
  add<nodes::Node_Simulation>();
  settle_input(11.0);
  ASSERT_EQ(project->undo.entries.size(), 3u);
  const size_t nodes_at_top = project->graph->nodes.size();
  h.queue_input(true);
  const auto chord = [&](bool shift, qui::Key key) {
    h.key_down(qui::Key::Left_Ctrl);
    if (shift) h.key_down(qui::Key::Left_Shift);
    h.tap(key);
    if (shift) h.key_up(qui::Key::Left_Shift);
    h.key_up(qui::Key::Left_Ctrl);
  };
  // At the top of the history: a redo that finds nothing, two undos, then
  // one redo back; in the order typed the graph ends one step down.
  chord(true, qui::Key::Z);
  chord(false, qui::Key::Z);
  h.ctx->nested_frame = true;
  frame(20.0);
  chord(false, qui::Key::Z);
  chord(false, qui::Key::Y);
  frame(37.0);
  h.ctx->nested_frame = false;
  EXPECT_EQ(project->graph->nodes.size(), nodes_at_top);  // held through the step
  frame(38.0);
  EXPECT_EQ(project->graph->nodes.size(), nodes_at_top - 1);
  EXPECT_FALSE(h.ctx->io.shortcuts.performed.contains("undo"));
  EXPECT_FALSE(h.ctx->io.shortcuts.performed.contains("redo"));
  EXPECT_TRUE(h.ctx->io.queued_events.empty());
  for (double t : {39.0, 40.0, 41.0}) frame(t);
  EXPECT_EQ(project->graph->nodes.size(), nodes_at_top - 1);
}

TEST_F(Frame, RecoveryAutosaveKeepsItsInterval) {
  const std::filesystem::path exe_dir = test_support::temp_dir();
  Exe_Mount_On exe(exe_dir.string());
  const std::filesystem::path file = exe_dir / "recovery.flare-recover";
  add<nodes::Node_Simulation>()->label = "Recovered";
  project->file_path = "/projects/own.flare";
  config::preferences.recovery_autosave_interval = 0;
  frame(1.0);
  EXPECT_FALSE(std::filesystem::exists(file));

  config::preferences.recovery_autosave_interval = 60;
  config::last_autosave_time = 1000;  // as loading the preferences sets it
  seen.wall = 1059.5;
  frame(1.1);
  EXPECT_FALSE(std::filesystem::exists(file));
  seen.wall = 1060;
  frame(1.2);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(config::last_autosave_time, 1060);
  EXPECT_EQ(project->file_path, "/projects/own.flare");

  Load_Result loaded = load_project_from_file(config::RECOVERY_PATH);
  ASSERT_NE(loaded.project, nullptr);
  ASSERT_EQ(loaded.project->graph->nodes.size(), 1u);
  EXPECT_EQ(loaded.project->graph->nodes[0]->label, "Recovered");
  // The recovery names the file whose work it holds.
  EXPECT_EQ(loaded.project->recovered_from, "/projects/own.flare");
  EXPECT_EQ(read_recovery_origin(config::RECOVERY_PATH), "/projects/own.flare");
  delete_project(loaded.project);
}

// A session that ended unsaved left its work in the recovery file. Escape
// at the start-up question answers neither "Load" nor "Discard": the
// question stays up, and however long it does, no autosave writes the
// start-up project over the file. "Load" then brings the work back.
TEST_F(Frame, EscapeLeavesTheRecoveryQuestionOpenAndItsFileAsItWas) {
  const std::filesystem::path exe_dir = test_support::temp_dir();
  Exe_Mount_On exe(exe_dir.string());
  const std::filesystem::path file = exe_dir / "recovery.flare-recover";
  const auto contents = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  {
    Project* crashed = new_project_with_graph(graph::new_context(node_registry()));
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(graph::add_node_without_selecting(
          crashed->graph, graph::new_node(crashed->graph->registry, graph::type_of<nodes::Node_Ground>())));
    ASSERT_TRUE(dump_recovery_file(crashed, config::RECOVERY_PATH));
    delete_project(crashed);
  }
  const std::string crashed_work = contents();
  config::preferences.recovery_autosave_interval = 15;
  const std::vector<std::string> args{"flamelux"};
  settle_start_project(args, nullptr);
  project = current_project;  // the fixture frees what is current now
  ASSERT_NE(project->graph->nodes.size(), 3u);
  double t = 1.0;
  for (int i = 0; i < 4; ++i) frame(t += 0.1);
  ASSERT_NE(h.text("Discard"), nullptr);
  h.tap(qui::Key::Escape);
  for (int i = 0; i < 40; ++i) {  // two autosave intervals and more
    seen.wall += 1;
    frame(t += 1);
  }
  ASSERT_TRUE(queued_dialog.has_value());
  EXPECT_EQ(queued_dialog->title, "Recovery File");
  EXPECT_NE(h.text("Discard"), nullptr);
  EXPECT_EQ(contents(), crashed_work);
  EXPECT_TRUE(keep_recovery_file_at_exit());
  h.tap(qui::Key::Return);  // "Load"
  frame(t += 0.1);
  project = current_project;
  EXPECT_FALSE(queued_dialog.has_value());
  EXPECT_EQ(project->graph->nodes.size(), 3u);
  EXPECT_TRUE(project->recovered);
  EXPECT_EQ(config::preferences.recovery_autosave_interval, 15);
}

// An undo or redo pressed during a long render step waits for the step's
// end, and is carried out before the next frame draws the main window: the
// gradient the editor is handed in that very frame is the one restored, not
// the one left, which a step as long as the last would show for seconds.
TEST_F(Frame, TheFrameThatUndoesDrawsTheRestoredGradient) {
  hold_commands_during_step(&h.ctx->io.shortcuts);
  auto* node = add<graph::Node_Color_Gradient>();
  const uint64_t id = node->id;
  node->color_gradient.key_positions = {0, 1};
  node->color_gradient.key_colors = {{0, 0, 0, 1}, {1, 1, 1, 1}};
  make_unedited();
  node->color_gradient.key_positions.push_back(0.5);
  node->color_gradient.key_colors.push_back({1, 0, 0, 1});
  ASSERT_TRUE(undo::commit(&project->undo, project->graph));
  static std::vector<size_t> drawn;  // the keys of the gradient each frame's main window has
  seen.in_ui_main = [id] {
    const auto* n = graph::node_if<graph::Node_Color_Gradient>(graph::find_node_by_id(current_project->graph, id));
    drawn.push_back(n != nullptr ? n->color_gradient.key_positions.size() : 0);
  };
  struct Case {
    const char* command;
    size_t keys;
  };
  const Case cases[] = {{"undo", 2}, {"redo", 3}, {"undo", 2}};
  double t = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    h.ctx->nested_frame = true;
    frame(t, [&] { qui::perform_shortcut(h.ctx, c.command); });
    h.ctx->nested_frame = false;
    drawn.clear();
    frame(t + 0.1);  // the first frame after the step
    EXPECT_EQ(drawn, std::vector<size_t>{c.keys});
    EXPECT_FALSE(h.ctx->io.shortcuts.performed.contains(c.command));
    t += 1;
  }
}

// The questions the program asks of an edited project, each answered with
// Escape: it shows its buttons, Escape answers the one that declines, and
// the project, its unsaved state and the program's run are as they were:
// nothing saved, started, quit or switched off. (The start-up recovery
// question, where Escape answers nothing, has its own test above.)
TEST_F(Frame, EscapeAtEachQuestionLosesNothing) {
  static bool acted;
  static qui_dialog_box::Dialog_Callback asked_callback;
  static std::vector<int64_t> answers;
  struct Case {
    const char* name;
    void (*ask)();
    std::vector<std::string_view> buttons;
    int64_t answer;
  };
  const Case cases[] = {
      {"unsaved changes", [] { ask_to_save_changes([] { acted = true; }); }, {"Save", "Cancel", "Don't Save"}, 1},
      {"a read-only project saved", show_read_only_dialog, {"Save Copy", "Dismiss"}, 1},
      {"a post-export command at a quit",
       ask_about_running_post_export_command,
       {"Quit When Done", "Cancel", "Stop and Quit"},
       1},
      {"an export over existing files",
       [] { show_overwrite_popup(&export_state, {}, false, 0); },
       {"Overwrite", "Cancel", "Disable Warning"},
       1},
      {"an export's repeat frames",
       [] {
         show_looping_popup(&export_state, {}, flamelux_simulator::Simulation_Looping_Mode::Repeat_Simulation, 0);
       },
       {"Set Repeat Frames", "Cancel"},
       1},
      {"a failed save", [] { show_save_error("/projects/shot.flare", "No space left"); }, {"Okay"}, 0},
      {"a failed export", [] { export_error_dialog(&export_state, "Export failed", "No space left"); }, {"Okay"}, 0},
  };
  double t = 1.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_unedited();
    add<nodes::Node_Ground>();
    undo::commit(&project->undo, project->graph);
    const int64_t version = project->undo.version;
    ASSERT_TRUE(has_unsaved_changes());
    acted = false;
    answers.clear();
    export_state = Export_State{};
    config::preferences.export_warn_on_overwrite = true;
    c.ask();
    // Which button the box answers, on its way to the question's own callback.
    asked_callback = dialog_box.callback;
    dialog_box.callback = [](void* user, int64_t button) {
      answers.push_back(button);
      asked_callback(user, button);
    };
    EXPECT_EQ(dialog_box.buttons, c.buttons);
    for (int i = 0; i < 4; ++i) frame(t += 0.1);
    ASSERT_NE(h.text(c.buttons.back()), nullptr);  // the first may be shortened to fit
    h.tap(qui::Key::Escape);
    for (int i = 0; i < 3; ++i) frame(t += 0.1);
    EXPECT_EQ(answers, std::vector<int64_t>{c.answer});
    EXPECT_EQ(h.text(c.buttons.back()), nullptr) << "closed";
    EXPECT_EQ(current_project, project);
    EXPECT_EQ(project->undo.version, version);
    EXPECT_TRUE(has_unsaved_changes());
    EXPECT_FALSE(acted);
    EXPECT_FALSE(app.quit);
    EXPECT_FALSE(export_state.running);
    EXPECT_TRUE(config::preferences.export_warn_on_overwrite);
    forget_pending_quit();
  }
}

// "project-new" and "project-open" replace the project within the frame's
// project commands; what follows them (the autosave, the idle throttle)
// works on the project that is current now, not on the freed one.
TEST_F(Frame, AutosaveAfterTheProjectWasReplacedWritesTheNewOne) {
  const std::filesystem::path exe_dir = test_support::temp_dir();
  Exe_Mount_On exe(exe_dir.string());
  add<nodes::Node_Simulation>()->label = "Replaced";
  // Saved as it is: "project-new" replaces it without a question.
  undo::commit(&project->undo, project->graph);
  project->saved_version = project->undo.version;
  config::preferences.recovery_autosave_interval = 1;
  seen.wall = 1e12;  // the autosave is due, even after the new project reset its time
  seen.command = "project-new";
  frame(1.0);
  ASSERT_NE(current_project, nullptr);
  project = current_project;  // the fixture frees what is current now
  Load_Result loaded = load_project_from_file(config::RECOVERY_PATH);
  ASSERT_NE(loaded.project, nullptr);
  for (const graph::Node* n : loaded.project->graph->nodes) EXPECT_NE(n->label, "Replaced");
  EXPECT_EQ(loaded.project->graph->nodes.size(), project->graph->nodes.size());
  delete_project(loaded.project);
}

// Unsaved work is autosaved one interval after the last autosave even when
// nothing wakes the idle program: the wait ends at the deadline.
TEST_F(Frame, IdleWaitEndsForTheAutosaveOfUnsavedWork) {
  const std::filesystem::path exe_dir = test_support::temp_dir();
  Exe_Mount_On exe(exe_dir.string());
  const std::filesystem::path file = exe_dir / "recovery.flare-recover";
  config::preferences.recovery_autosave_interval = 5;
  seen.on_poll = [] { seen.wall += 1; };  // each poll of the wait takes a second
  struct Case {
    const char* name;
    bool changed;
    int polls;  // of the idle wait
  };
  const Case cases[] = {{"unsaved work", true, 5}, {"nothing unsaved", false, 1001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    project->saved_version = c.changed ? project->undo.version - 1 : project->undo.version;
    seen.wall = 1000;
    seen.events_after_polls = 1000;  // no event comes in the first thousand polls
    config::last_autosave_time = 1000;
    seen.calls.clear();
    last_activity_time = 0;
    idle_frame_shown = true;  // the idle picture is on screen
    frame(100.0);
    EXPECT_EQ(count("poll"), c.polls);
    EXPECT_FALSE(std::filesystem::exists(file));
    if (c.changed) {
      frame(100.1);  // the frame after the wait writes it
      EXPECT_TRUE(std::filesystem::exists(file));
      EXPECT_EQ(config::last_autosave_time, 1005);
    }
  }
}

TEST_F(Frame, IdleFrameWaitsForAnEvent) {
  seen.calls.clear();
  last_activity_time = 0;
  seen.events_after_polls = 2;
  seen.wall = 5000;
  // No input ever: idle since time 0. The first idle frame is shown
  // without waiting (it may be the first picture after a long frame);
  // the next one waits.
  idle_frame_shown = false;
  frame(100.0);
  EXPECT_EQ(count("poll"), 0);
  EXPECT_TRUE(idle_frame_shown);
  frame(100.1);
  EXPECT_EQ(count("poll"), 3);
  EXPECT_EQ(count("sleep 10"), 2);
  EXPECT_EQ(last_activity_time, 5000);

  // Activity keeps frames running: playing, the preview, the mouse, an
  // export (which ends with the project paused and must still see its
  // finishing frames), and a key stroke or a click that came and went
  // within one slow frame (nothing is held when it ends).
  for (const char* what : {"playing", "preview", "mouse", "export", "key stroke", "click", "queued"}) {
    SCOPED_TRACE(what);
    seen.calls.clear();
    last_activity_time = 0;
    project->playing = std::string_view(what) == "playing";
    export_preview_playing = std::string_view(what) == "preview";
    export_state.running = std::string_view(what) == "export";
    if (std::string_view(what) == "mouse") h.move({40, 40});
    if (std::string_view(what) == "key stroke") h.key_down(qui::Key::A), h.key_up(qui::Key::A);
    if (std::string_view(what) == "click") h.click();
    // Events the window system handed over that wait for the next frame: no
    // new event would end the wait.
    if (std::string_view(what) == "queued") h.ctx->io.queued_events.push_back({.kind = qui::Input_Event::Kind::Key_Down});
    idle_frame_shown = true;
    frame(200.0);
    h.ctx->io.queued_events.clear();
    export_state.running = false;
    EXPECT_EQ(count("poll"), 0);
    EXPECT_FALSE(idle_frame_shown);
    EXPECT_FALSE(export_preview_playing);
  }
}

// "Save" of the quit question, answered after ten idle seconds: the frame
// that asked to quit goes on to the loop's end at once instead of waiting
// for an event that may never come.
TEST_F(Frame, AFrameThatAsksToQuitDoesNotWait) {
  seen.calls.clear();
  seen.events_after_polls = 1000;
  last_activity_time = 0;
  idle_frame_shown = true;  // the idle picture is on screen
  frame(100.0, [&] { app.quit = true; });
  EXPECT_EQ(count("poll"), 0);
}

TEST_F(Frame, IdleWaitEndsWithAMidiNoteThatThenReachesItsControl) {
  fake_midi::g_fake = {};
  fake_midi::g_fake.ports = {"Keys"};
  graph::midi_set_backend(&fake_midi::FAKE);
  config::preferences.enable_midi_support = true;
  config::preferences.midi_port = 0;
  frame(1.0);  // opens the port; nothing queued, so it waits for the event
  ASSERT_EQ(fake_midi::g_fake.opened, 0);
  last_activity_time = 0;
  idle_frame_shown = true;
  seen.calls.clear();
  seen.events_after_polls = 1000;  // no window event comes
  // A note on channel 0 arrives while the frame waits.
  seen.on_poll = [] { fake_midi::g_fake.queue.push_back({0x90, 60, 100}); };
  frame(100.0);
  EXPECT_EQ(count("poll"), 1);  // woken by the note at once
  EXPECT_EQ(count("sleep 10"), 0);
  seen.on_poll = nullptr;
  EXPECT_FALSE(graph::is_midi_control_active(0, 60));  // not read into the table yet
  frame(100.1);
  EXPECT_TRUE(graph::is_midi_control_active(0, 60));
  graph::midi_fini();
  graph::midi_set_backend(nullptr);
}

// After ten idle seconds a frame draws something new (the load error that
// an outside file dialog's choice produced, say): it is shown before the
// program waits, and the wait comes once the picture holds still.
TEST_F(Frame, IdleFrameWithANewPictureIsShownBeforeTheWait) {
  seen.events_after_polls = 1000;  // no window event comes
  last_activity_time = 0;
  frame(100.0);  // the first idle frame, shown
  ASSERT_TRUE(idle_frame_shown);
  show_dialog({"Project Load Error", "Unable to load the project", "", "popup_error", {"Okay"}, nullptr});
  seen.calls.clear();
  // The box sizes itself over its first frames: each changes the picture.
  int frames = 0;
  while (h.text("Unable to load the project") == nullptr && frames < 10) frame(100.1 + 0.1 * frames++);
  ASSERT_NE(h.text("Unable to load the project"), nullptr);
  EXPECT_EQ(count("poll"), 0);
  frames = 0;
  while (count("poll") == 0 && frames < 10) frame(102.0 + 0.1 * frames++);
  EXPECT_GT(count("poll"), 0);  // the dialog drawn, unchanged: the program waits
  EXPECT_NE(h.text("Unable to load the project"), nullptr);
}

// A render that ended after ten quiet seconds (a long preview nobody
// touched the window during) drew a new image into a texture the same draw
// list shows: the frame that shows it is presented before the program
// waits, and the wait comes once no render follows.
TEST_F(Frame, IdleFrameShowsARenderThatEndedSinceTheLastFrame) {
  simulator_context = new flamelux_simulator::Context{};
  seen.events_after_polls = 1000;  // no window event comes
  last_activity_time = 0;
  frame(100.0);  // the first idle frame, shown
  ASSERT_TRUE(idle_frame_shown);
  double t = 100.0;
  for (const bool rendered : {true, true, false}) {
    SCOPED_TRACE(rendered);
    seen.calls.clear();
    if (rendered) ++simulator_context->render_count;
    frame(t += 0.1);
    EXPECT_EQ(count("poll") > 0, !rendered);
  }
}

// A job of the task system ending while the program waits (a read, a
// thumbnail, a download): its result is for the next frame to show.
TEST_F(Frame, IdleWaitEndsWhenAJobEnds) {
  ASSERT_TRUE(qts::resize(2));
  seen.events_after_polls = 1000;
  idle_frame_shown = true;  // the idle picture is on screen
  last_activity_time = 0;
  static std::atomic<bool> ran = false;
  ran = false;
  seen.calls.clear();
  seen.on_poll = [] {
    if (ran) return;
    qts::queue(&qts::g_ctx, [](void*, int) { ran = true; }, nullptr);
    test_support::wait_until([] { return ran.load(); });
  };
  frame(100.0);
  seen.on_poll = nullptr;
  EXPECT_TRUE(ran);
  EXPECT_LT(count("poll"), 5);  // woken by the job, not by the thousandth poll
}

// A job that ended after the last frame reached its idle check (a model's
// read ending while that frame rendered, before the wait began) has a result
// no frame has looked at yet: the wait ends at once, and the next frame with
// nothing new waits again.
TEST_F(Frame, IdleWaitEndsAtOnceForAJobThatEndedBeforeIt) {
  ASSERT_TRUE(qts::resize(2));
  seen.events_after_polls = 1000;  // no window event comes
  last_activity_time = 0;
  frame(100.0);  // the first idle frame, shown
  ASSERT_TRUE(idle_frame_shown);
  static uint64_t done_before = 0;
  done_before = qts::g_ctx.jobs_done.load();
  qts::queue(&qts::g_ctx, [](void*, int) {}, nullptr);
  test_support::wait_until([] { return qts::g_ctx.jobs_done.load() > done_before; });
  seen.calls.clear();
  frame(100.1);
  EXPECT_EQ(count("poll"), 1);  // woken at its first look
  last_activity_time = 0;
  idle_frame_shown = true;
  seen.calls.clear();
  seen.events_after_polls = 3;
  frame(100.2);
  EXPECT_EQ(count("poll"), 4);  // nothing ended since: it waits for the event
}

TEST_F(Frame, IdleWaitEndsWithAnEventFromAnotherThread) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(0, 0xFFFF);
  frame_platform.event_pending = default_frame_platform().event_pending;
  frame_platform.sleep_ms = default_frame_platform().sleep_ms;
  std::atomic<bool> pushed = false;
  std::thread pusher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pushed = true;
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
  });
  idle_frame_shown = true;  // the idle picture is on screen
  frame(100.0);
  EXPECT_TRUE(pushed);  // the frame returned only after the push
  pusher.join();
  SDL_FlushEvents(0, 0xFFFF);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(Frame, DialogAnswersThroughTheBox) {
  static std::vector<int> answers;
  answers.clear();
  show_dialog({"Save Project",
               "The current project has unsaved changes.",
               "",
               "popup_warning",
               {"Save", "Cancel", "Don't Save"},
               [](int button) { answers.push_back(button); }});
  for (int i = 0; i < 4; i++) frame(1.0 + i * 0.1);
  ASSERT_NE(h.text("Don't Save"), nullptr);
  h.tap(qui::Key::Return);
  frame(2.0);
  EXPECT_EQ(answers, std::vector<int>{0});
  EXPECT_FALSE(queued_dialog);
  frame(2.1);
  EXPECT_EQ(h.text("Don't Save"), nullptr);  // closed
}

// The recovery question answered with a click on "Load", then Ctrl+Q typed
// at once (on a slow frame it reaches the frame after the answer): the
// closed question holds the keys no longer, and "quit" is performed.
TEST_F(Frame, AGlobalShortcutRightAfterAnsweringAQuestionIsPerformed) {
  qui::add_default_shortcuts(&h.ctx->io.shortcuts);
  static std::vector<int> answers;
  answers.clear();
  show_dialog({"Recovery File", "Load recovery file?", "", "popup_warning", {"Load", "Discard"},
               [](int button) { answers.push_back(button); }});
  for (int i = 0; i < 4; i++) frame(1.0 + i * 0.1);
  const ui_harness::Text_Record* load = h.text("Load");
  ASSERT_NE(load, nullptr);
  h.move({int32_t(load->pen.x) + 2, int32_t(load->pen.y) - 4});
  frame(1.5);
  h.click();
  frame(1.6);
  ASSERT_EQ(answers, std::vector<int>{0});
  h.key_down(qui::Key::Left_Ctrl);
  h.tap(qui::Key::Q);
  h.key_up(qui::Key::Left_Ctrl);
  frame(1.7);
  EXPECT_TRUE(h.ctx->io.shortcuts.performed.contains("quit"));
}

}  // namespace

