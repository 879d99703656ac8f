// The render callback's order and rules, with recording neighbours and a
// fake clock, over a real set-up of a small scene.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/project_actions.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/update_frame.h"
#include "flamelux2/viewport_render.h"
#include "gl/gl.h"
#include "qui/io.h"
#include "qui/sdl/app.h"
#include "setup_fixture.h"

namespace {

using flamelux_simulator::Draw_Mode;
namespace fl = flamelux2;

std::vector<std::string> g_calls;
double g_now = 1000.0;
std::vector<double> g_sleeps;
bool g_input_waiting = false;  // what the recorders' `input_waiting` answers
bool g_interruptible = false;  // whether the last simulation was a render input may end

void record(std::string s) { g_calls.push_back(std::move(s)); }

const fl::Frame_Procedures RECORDERS{
    .name = "recorders",
    .import_nodes_update = [](fl::Project&, flamelux_simulator::Context&) { record("import"); },
    .do_simulation =
        [](flamelux_simulator::Context& sim, Draw_Mode mode, double) {
          g_interruptible = sim.render_interruptible;
          record("simulate " + std::to_string(int(mode)));
        },
    .export_update = [](flamelux_simulator::Context&,
                        qui::Context*) { record(std::string("export stepped ") + (fl::export_state.stepped ? "1" : "0")); },
    .render_overlay_samples = [](qui::Context*) { record("overlay"); },
    .vector_grid = [](fl::Project&, flamelux_simulator::Context&) { record("vector grid"); },
    .render_viewport_textures = [](fl::Project&, flamelux_simulator::Context&) { record("viewport"); },
    .render_volume_viewer_textures = [](flamelux_simulator::Context&) { record("volume viewer"); },
    .automatic_thumbnail = [](fl::Project&, flamelux_simulator::Context&) { record("thumbnail"); },
    .wall_clock = [] { return g_now; },
    .sleep =
        [](double s) {
          g_sleeps.push_back(s);
          g_now += s;
        },
    .gl_finish = [] { record("finish"); },
    .step = [](qui_sdl::App*) { record("nested step"); },
    .input_waiting = [](qui_sdl::App*) { return g_input_waiting; },
};

class Frame : public Setup_Test {
 protected:
  void SetUp() override {
    Setup_Test::SetUp();
    saved_procs_ = fl::frame_procedures;
    saved_prefs_ = fl::config::preferences;
    fl::frame_procedures = RECORDERS;
    fl::current_project = &project;
    fl::simulator_context = ctx.get();
    fl::show_home_screen = false;
    fl::frame_viewport = &viewport_;
    fl::export_state.running = false;
    fl::export_state.start_time = 0;
    fl::frame_limit_deadline = 0;
    fl::config::preferences.frame_limit = 0;
    fl::cmdline_export_state = fl::Cmdline_Export_State::Idle;  // no command line parsed: a window
    fl::nested_frame_budget = {};
    ctx->yield = nullptr;
    link(add<nodes::Node_Light_Point>(), "Light", shading, "Lights");  // a graph without errors
    g_calls.clear();
    g_sleeps.clear();
    g_now = 1000.0;
    g_input_waiting = false;
  }
  void TearDown() override {
    fl::frame_procedures = saved_procs_;
    fl::config::preferences = saved_prefs_;
    fl::current_project = nullptr;
    fl::simulator_context = nullptr;
    fl::frame_viewport = nullptr;
    fl::export_state.running = false;
    fl::g_app = nullptr;
    Setup_Test::TearDown();
  }
  // One frame; the calls it made.
  std::vector<std::string> frame(double time) {
    g_calls.clear();
    project.time = time;
    fl::app_simulate_and_render_frame(nullptr);
    return g_calls;
  }
  // The pass mode the simulation got in a frame, -1 for none.
  static int mode_in(const std::vector<std::string>& calls) {
    for (const std::string& c : calls)
      if (c.rfind("simulate ", 0) == 0) return std::stoi(c.substr(9));
    return -1;
  }
  // The same in a frame of a new time.
  int mode_of_frame() {
    static double t = 0;
    t += 0.25;
    return mode_in(frame(t));
  }

  fl::Viewport viewport_{{0, 0, 64, 32}};
  fl::Frame_Procedures saved_procs_{};
  fl::config::Preferences saved_prefs_;
};

TEST_F(Frame, RunsTheStepsInOrderAndClearsStepped) {
  EXPECT_EQ(frame(0.5), (std::vector<std::string>{"import", "simulate 0", "export stepped 1", "overlay",
                                                  "vector grid", "viewport", "thumbnail"}));
  EXPECT_FALSE(fl::export_state.stepped);
  project.viewport_tab = fl::VIEWPORT_TAB_DEBUG;
  EXPECT_EQ(frame(1.0), (std::vector<std::string>{"import", "simulate 2", "export stepped 1", "overlay",
                                                  "vector grid", "volume viewer"}));
}

TEST_F(Frame, HomeScreenAndGraphErrorsRunOnlyTheLimiter) {
  fl::config::preferences.frame_limit = 60;
  fl::show_home_screen = true;
  const auto hashes = ctx->hashes;
  EXPECT_TRUE(frame(0.5).empty());
  EXPECT_EQ(fl::frame_limit_deadline, g_now);  // the limiter still ran
  fl::show_home_screen = false;

  graph::Graph_Context* empty = graph::new_context(&registry);  // no Simulation node: an error
  project.graph = empty;
  EXPECT_EQ(frame(0.5), std::vector<std::string>{"import"});
  EXPECT_EQ(ctx->hashes, hashes);
  project.graph = graph;
  graph::delete_context(empty, true);
}

TEST_F(Frame, PassModeFollowsTheTabAndAnExport) {
  struct Row {
    int64_t tab;
    bool exporting;
    int mode;
  };
  graph::Node* exported = add<nodes::Node_Render>();  // a frame still to capture
  for (const Row& r : {Row{0, false, 0}, Row{1, false, 1}, Row{2, false, 3}, Row{3, false, 2}, Row{7, false, 0},
                       Row{0, true, 3}, Row{3, true, 3}}) {
    project.viewport_tab = r.tab;
    fl::export_state.running = r.exporting;
    fl::export_state.image_nodes.assign(r.exporting ? 1 : 0, exported);
    EXPECT_EQ(mode_of_frame(), r.mode) << "tab " << r.tab << " export " << r.exporting;
  }
  fl::export_state.image_nodes.clear();
}

TEST_F(Frame, UnchangedInputsStopRenderingOnTheThirdFrame) {
  frame(0.0);
  frame(0.5);
  EXPECT_EQ(mode_in(frame(1.0)), 0);  // a change
  EXPECT_EQ(mode_in(frame(1.0)), 0);  // and the frame after it
  EXPECT_EQ(mode_in(frame(1.0)), 3);  // unchanged three frames
  EXPECT_EQ(mode_in(frame(1.0)), 3);
  EXPECT_EQ(mode_in(frame(1.5)), 0);  // scrubbing alone renders
  fl::frame_viewport = nullptr;
  EXPECT_EQ(mode_in(frame(2.0)), 3);  // no viewport panel drawn
}

// Once input ended the Render tab's preview, its frames render nothing
// while input keeps coming, then the preview whole, unchanged project or
// not, once input rested; a frame that moves the simulation on renders its
// preview at once, one input may not end, and owes none after.
TEST_F(Frame, AnEndedPreviewRendersAgainOnceInputRests) {
  qui::Context ui;
  qui_sdl::App app;
  app.ctx = &ui;
  project.viewport_tab = fl::VIEWPORT_TAB_RENDER_PREVIEW;
  const auto mode_with_input = [&](double seconds_ago) {
    ui.io.last_input_time = g_now - seconds_ago;
    g_calls.clear();
    project.time = 1.0;
    fl::app_simulate_and_render_frame(&app);
    return mode_in(g_calls);
  };
  for (int i = 0; i < 3; ++i) mode_with_input(60);
  ASSERT_EQ(mode_with_input(60), 3);  // settled: nothing to render
  struct Row {
    uint8_t due;
    double seconds_ago;
    int mode;
  };
  for (const Row& r : {Row{2, 0.0, 3}, Row{2, 0.49, 3}, Row{1, -5.0, 3}, Row{2, fl::PREVIEW_RESTART_IDLE_SECONDS, 1},
                       Row{1, 30.0, 1}, Row{0, 0.0, 3}, Row{0, 30.0, 3}}) {
    SCOPED_TRACE(testing::Message() << int(r.due) << " due, input " << r.seconds_ago << " s ago");
    ctx->preview_renders_due = r.due;
    g_interruptible = false;
    EXPECT_EQ(mode_with_input(r.seconds_ago), r.mode);
    EXPECT_EQ(g_interruptible, r.mode == 1);
    EXPECT_FALSE(ctx->render_interruptible);  // only while the render runs
    EXPECT_EQ(ctx->preview_renders_due, r.due);
  }
  // Playing, every frame steps: its preview renders with input just now.
  project.playing = true;
  ctx->preview_renders_due = 2;
  EXPECT_EQ(mode_with_input(0.0), 1);
  EXPECT_FALSE(g_interruptible);
  EXPECT_EQ(ctx->preview_renders_due, 0);
  project.playing = false;
  // Another tab's render is never ended by input.
  project.viewport_tab = 0;
  EXPECT_EQ(mode_of_frame(), 0);
  EXPECT_FALSE(g_interruptible);
}

// The final picture is the render of the tab its step began in: a click on
// another tab in a frame nested in the step does not make it that tab's,
// and a step that rendered nothing, or whose preview input ended, leaves
// the picture as it was.
TEST_F(Frame, TheFinalPictureIsTheRenderOfTheTabItsStepBeganIn) {
  fl::Frame_Procedures procs = RECORDERS;
  static bool g_ended = false;  // input ends the render, which is counted all the same
  procs.do_simulation = [](flamelux_simulator::Context& sim, Draw_Mode mode, double) {
    if (mode != Draw_Mode::No_Render) ++sim.render_count;
    if (g_ended) ++sim.preview_interruptions;
    fl::current_project->viewport_tab = fl::VIEWPORT_TAB_SCENE;  // clicked while it ran
  };
  fl::frame_procedures = procs;
  fl::final_picture_tab = -1;
  project.viewport_tab = fl::VIEWPORT_TAB_RENDER_PREVIEW;
  frame(0.5);
  EXPECT_EQ(fl::final_picture_tab, fl::VIEWPORT_TAB_RENDER_PREVIEW);
  frame(1.0);  // the Scene's own render
  EXPECT_EQ(fl::final_picture_tab, fl::VIEWPORT_TAB_SCENE);
  project.viewport_tab = fl::VIEWPORT_TAB_RENDER_PREVIEW;
  g_ended = true;
  frame(1.25);  // the Render tab's preview, ended before its end by a click
  g_ended = false;
  EXPECT_EQ(fl::final_picture_tab, fl::VIEWPORT_TAB_SCENE) << "a preview that input ended";
  project.viewport_tab = fl::VIEWPORT_TAB_RENDER_PREVIEW;
  fl::frame_viewport = nullptr;  // no viewport panel drawn: the step renders nothing
  EXPECT_EQ(mode_in(frame(1.5)), -1);
  EXPECT_EQ(fl::final_picture_tab, fl::VIEWPORT_TAB_SCENE) << "a step that rendered nothing";
  fl::final_picture_tab = -1;
}

// A project that replaces another drops the old one's picture: the render
// callback after the replacement clears the final picture, counted as a new
// one, and composes the viewport's texture from it before anything else, so
// the new project's first step (seconds long on a slow device, its nested
// frames showing that texture) shows none of the old project; the frames
// after it leave the picture to the renders.
TEST_F(Frame, AReplacedProjectsPictureIsGoneBeforeTheNewProjectRenders) {
  using namespace flamelux_simulator;
  using Rgba = std::array<float, 4>;
  Texture_Swap_Chain& chain = ctx->texture(Texture_Name::Render_Final);
  chain = make_texture_chain(Swap_Chain_Size::Single, Texture_Name::Render_Final, Internal_Texture_Format::RGBA32F, 4,
                             2, 0, false, Texture_Addressing_Mode::Clamp);
  const std::vector<Rgba> old_picture(8, Rgba{0.5f, 0.25f, 1.0f, 1.0f});
  const auto show = [&](const std::vector<Rgba>& texels) {
    texture_chain_upload(*ctx, chain, 0, 4, 2, 0, texels.data());
  };
  const auto picture = [&] {
    std::vector<Rgba> out(8);
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetTextureImage(GLuint(chain.current_handle), 0, GL_RGBA, GL_FLOAT, GLsizei(out.size() * sizeof(Rgba)),
                            out.data());
    return out;
  };
  show(old_picture);
  const uint64_t renders = ctx->render_count;
  frame(0.5);  // the project's own frames keep what its renders drew
  EXPECT_EQ(picture(), old_picture);
  EXPECT_EQ(ctx->render_count, renders);

  fl::current_project = fl::new_project_with_graph(graph::new_context(fl::node_registry()));
  fl::app_new_project_action();
  ASSERT_NE(fl::current_project, nullptr);
  const std::vector<std::string> calls = frame(0.5);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "viewport");  // composed before the new project's step
  EXPECT_EQ(picture(), std::vector<Rgba>(8, Rgba{}));
  EXPECT_EQ(ctx->render_count, renders + 1);

  show(old_picture);  // what the new project's renders draw stays
  frame(1.0);
  EXPECT_EQ(picture(), old_picture);
  EXPECT_EQ(ctx->render_count, renders + 1);
  fl::delete_project(fl::current_project);
  fl::current_project = &project;
}

TEST_F(Frame, LimiterPacesOnAFixedGrid) {
  fl::config::preferences.frame_limit = 60;
  fl::limit_frame_rate(60);  // the first frame is late: the grid starts now
  EXPECT_TRUE(g_sleeps.empty());
  EXPECT_EQ(fl::frame_limit_deadline, g_now);
  g_now += 0.005;  // a 5 ms frame
  fl::limit_frame_rate(60);
  ASSERT_EQ(g_sleeps.size(), 1u);
  EXPECT_NEAR(g_sleeps[0], 1.0 / 60 - 0.005, 1e-9);
  EXPECT_NEAR(fl::frame_limit_deadline, g_now, 1e-9);
  g_now += 0.040;  // a late frame: no sleep, the grid restarts at its end
  fl::limit_frame_rate(60);
  EXPECT_EQ(g_sleeps.size(), 1u);
  EXPECT_EQ(fl::frame_limit_deadline, g_now);

  for (double off : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    const double deadline = fl::frame_limit_deadline;
    g_now += 0.001;
    fl::limit_frame_rate(off);
    EXPECT_EQ(g_sleeps.size(), 1u) << off;
    EXPECT_EQ(fl::frame_limit_deadline, deadline) << off;
  }
}

TEST_F(Frame, SmoothYieldDrawsANestedFrameOnlyWhenEnabledAndDue) {
  qui::Context ui;
  qui_sdl::App app;
  app.ctx = &ui;
  app.in_render = true;  // as the run loop sets it around the render callback
  fl::g_app = &app;
  fl::nested_frame_budget = {};
  fl::config::preferences.enable_smooth_ui = false;
  fl::begin_nested_frame_budget(fl::nested_frame_budget, g_now - 5);
  fl::smooth_ui_yield();
  EXPECT_TRUE(g_calls.empty());

  fl::config::preferences.enable_smooth_ui = true;
  fl::begin_nested_frame_budget(fl::nested_frame_budget, g_now - 0.010);  // the step began 10 ms ago
  fl::smooth_ui_yield();
  EXPECT_TRUE(g_calls.empty()) << "a yield that draws no frame does not wait for the GPU";
  fl::begin_nested_frame_budget(fl::nested_frame_budget, g_now - 0.017);
  ctx->current_bound_program = 7;  // as the pass before the yield left it
  fl::smooth_ui_yield();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"finish", "nested step"}));
  EXPECT_EQ(ctx->current_bound_program, 0u);  // the UI frame bound its own

  // A simulator pass that the UI runs itself (inside a frame's update, or
  // outside the render callback) yields without starting a frame: a step
  // inside the update would end the program.
  for (const auto& [in_render, in_update] : {std::pair{true, true}, std::pair{false, false}}) {
    g_calls.clear();
    fl::begin_nested_frame_budget(fl::nested_frame_budget, g_now - 5);
    app.in_render = in_render;
    app.in_update = in_update;
    fl::smooth_ui_yield();
    EXPECT_TRUE(g_calls.empty()) << in_render << in_update;
  }
}

// The pacing rule on scripted clocks: the step began at 100 s.
TEST(NestedFrameBudget, RunsAFrameWithinATenthOfTheStep) {
  struct Row {
    const char* what;
    double since_last;  // since the last UI frame ended
    double elapsed;     // since the step began
    double nested_total;
    double last_cost;
    bool commandline_export;
    bool due;
    bool window_waits = false;
  };
  const Row rows[] = {
      {"sooner than 1/60 s", 0.010, 5, 0, 0.01, false, false},
      {"1/60 s on, in budget", 0.017, 5, 0, 0.01, false, true},
      {"first frame, cost unknown", 0.017, 0.017, 0, 0, false, true},
      {"one more would pass a tenth", 0.1, 0.4, 0, 0.05, false, false},
      {"one more fills a tenth", 0.1, 0.5, 0, 0.05, false, true},
      {"spent the step's tenth", 0.5, 3, 0.3, 0.05, false, false},
      {"spent, a second on", 1.0, 3, 0.3, 0.05, false, false},
      {"spent, the tenth grown", 1.0, 4, 0.3, 0.05, false, true},
      {"slow frame, seconds on", 5, 10, 0, 2.0, false, false},
      {"slow frame, in its tenth", 5, 20, 0, 2.0, false, true},
      {"export, half a second on", 0.5, 10, 0, 0.01, true, false},
      {"export, a second on", 1.0, 10, 0, 0.01, true, true},
      {"export, a second on, spent", 1.0, 2, 0.2, 0.05, true, false},
      {"clock went back", -5, 10, 0.3, 0.05, false, true},
      // A menu opened by the frame before the step shows in its first
      // nested frame, whatever the share, but not sooner than the interval.
      {"window waits, over the share", 0.1, 0.1, 0, 2.0, false, true, true},
      {"window waits, spent", 0.5, 3, 0.3, 2.0, false, true, true},
      {"window waits, sooner than 1/60 s", 0.010, 5, 0, 0.01, false, false, true},
      {"window waits, export before its second", 0.5, 10, 0, 2.0, true, false, true},
  };
  for (const Row& r : rows) {
    fl::Nested_Frame_Budget b;
    b.step_start = 100;
    b.nested_total = r.nested_total;
    b.last_cost = r.last_cost;
    b.window_waits = r.window_waits;
    const double now = 100 + r.elapsed;
    b.last_frame_end = now - r.since_last;
    EXPECT_EQ(fl::nested_frame_due(b, now, r.commandline_export), r.due) << r.what;
  }

  // After a frame drawn on a clock that went back, the budget counts from
  // that frame rather than waiting for the clock to reach the step's start.
  fl::Nested_Frame_Budget b;
  fl::begin_nested_frame_budget(b, 1000);
  fl::record_nested_frame(b, 10, 10.05);
  EXPECT_FALSE(fl::nested_frame_due(b, 10.3, false));
  EXPECT_TRUE(fl::nested_frame_due(b, 12, false));

  // The waiting window is shown by one frame; the share rules again after it.
  fl::begin_nested_frame_budget(b, 100, true);
  b.last_cost = 2.0;
  EXPECT_TRUE(fl::nested_frame_due(b, 100.1, false));
  fl::record_nested_frame(b, 100.1, 102.1);
  EXPECT_FALSE(fl::nested_frame_due(b, 102.2, false));
}

// Render steps of 3 s with a yield every 0.2 s and nested frames of 10 ms,
// but for one of half a second (a font bake, a load) early in the second
// step: a few steps later every yield draws again.
TEST(NestedFrameBudget, OneSlowFrameDoesNotStopTheFramesOfLaterSteps) {
  fl::Nested_Frame_Budget b;
  double now = 100;
  std::vector<int> frames;
  for (int step = 0; step < 6; ++step) {
    fl::begin_nested_frame_budget(b, now);
    int drawn = 0;
    for (int pass = 0; pass < 15; ++pass) {
      now += 0.2;
      if (!fl::nested_frame_due(b, now, false)) continue;
      const double cost = step == 1 && drawn == 0 ? 0.5 : 0.01;
      fl::record_nested_frame(b, now, now + cost);
      now += cost;
      ++drawn;
    }
    frames.push_back(drawn);
  }
  EXPECT_EQ(frames[0], 15);
  EXPECT_EQ(frames[1], 1);  // the slow one spends the step's share
  EXPECT_EQ(frames[4], 15) << "steps 3 and 4 drew " << frames[2] << " and " << frames[3];
  EXPECT_EQ(frames[5], 15);
}

// A long render step on a scripted clock: 100 passes of 0.1 s, each
// followed by a yield, and nested frames of a given cost, run on `ui` (each
// may leave a window not yet drawn whole, as `g_nested_opens_menu` asks).
double g_frame_cost = 0;
std::vector<std::pair<double, double>> g_nested;  // start and end of each nested frame
bool g_nested_opens_menu = false;
qui::Context* g_nested_ui = nullptr;

void script_long_step(qui_sdl::App* app, qui::Context* ui) {
  app->ctx = ui;
  app->in_render = true;
  fl::g_app = app;
  fl::config::preferences.enable_smooth_ui = true;
  g_nested_ui = ui;
  g_nested_opens_menu = false;
  fl::frame_procedures.do_simulation = [](flamelux_simulator::Context&, Draw_Mode, double) {
    for (int pass = 0; pass < 100; ++pass) {
      g_now += 0.1;
      fl::smooth_ui_yield();
    }
  };
  fl::frame_procedures.step = [](qui_sdl::App*) {
    g_nested.emplace_back(g_now, g_now + g_frame_cost);
    g_now += g_frame_cost;
    g_nested_ui->window_not_drawn_whole = std::exchange(g_nested_opens_menu, false);
  };
}

TEST_F(Frame, NestedFramesKeepToTheirShareOfALongStep) {
  struct Row {
    const char* what;
    double frame_cost;
    bool commandline_export;
    size_t min_frames;
    double min_gap;  // between the end of a UI frame and the start of the next
    double max_gap;
  };
  const Row rows[] = {
      // Frames of 20 ms come every 0.2 s of the step (and at most a pass late).
      {"window, cheap frames", 0.02, false, 40, 1.0 / 60, 0.3},
      // A frame of half a second fits once per 5 s.
      {"window, slow frames", 0.5, false, 2, 4.5, 5.1},
      // Someone works the window of a command-line export.
      {"command-line export: one a second", 0.02, true, 9, 1.0, 1.1},
  };
  qui::Context ui;
  qui_sdl::App app;
  script_long_step(&app, &ui);
  g_input_waiting = true;
  for (const Row& r : rows) {
    fl::cmdline_export_state = r.commandline_export ? fl::Cmdline_Export_State::Wait_Finish : fl::Cmdline_Export_State::Idle;
    fl::nested_frame_budget = {};
    g_frame_cost = r.frame_cost;
    frame(double(&r - rows) + 1);  // a step that learns what a nested frame costs
    g_nested.clear();
    const double start = g_now;
    frame(double(&r - rows) + 1.5);  // a new time: the step runs
    const double step_time = g_now - start;
    ASSERT_GE(g_nested.size(), r.min_frames) << r.what;
    double nested_time = 0, last_end = start, shortest_gap = 1e9, longest_gap = 0;
    for (const auto& [begin, end] : g_nested) {
      nested_time += end - begin;
      shortest_gap = std::min(shortest_gap, begin - last_end);
      longest_gap = std::max(longest_gap, begin - last_end);
      last_end = end;
    }
    longest_gap = std::max(longest_gap, g_now - last_end);  // to the step's end
    EXPECT_GE(shortest_gap, r.min_gap - 1e-9) << r.what;
    EXPECT_LE(longest_gap, r.max_gap + 1e-9) << r.what;
    EXPECT_LE(nested_time, fl::NESTED_FRAME_SHARE * step_time) << r.what;
  }
  fl::cmdline_export_state = fl::Cmdline_Export_State::Idle;
}

// A command-line export's window shows only what the end of a step
// changes: a long step draws a nested frame, and waits for the GPU, only
// when the window has something to answer.
TEST_F(Frame, ACommandLineExportDrawsMidStepOnlyToAnswer) {
  struct Row {
    const char* what;
    fl::Cmdline_Export_State state;
    bool input_waiting;
    bool window_waits;  // the frame before the step left a window to draw whole
    bool took_input;    // ...and took input
    size_t min_frames, max_frames;
  };
  using S = fl::Cmdline_Export_State;
  const Row rows[] = {
      {"exporting, nothing to answer", S::Wait_Finish, false, false, false, 0, 0},
      {"waiting for the export to start", S::Wait_Start, false, false, false, 0, 0},
      {"exporting, input waits", S::Wait_Finish, true, false, false, 9, 10},
      // The progress window opening by itself.
      {"exporting, a window opened unasked", S::Wait_Finish, false, true, false, 0, 0},
      {"exporting, a window opened by a click", S::Wait_Finish, false, true, true, 1, 1},
      {"no command-line export", S::Idle, false, false, false, 40, 100},
      {"no command-line export, a window opened unasked", S::Idle, false, true, false, 40, 100},
  };
  qui::Context ui;
  qui_sdl::App app;
  script_long_step(&app, &ui);
  g_frame_cost = 0.02;
  for (const Row& r : rows) {
    fl::cmdline_export_state = r.state;
    g_input_waiting = r.input_waiting;
    fl::nested_frame_budget = {};
    project.time = double(&r - rows) + 1;
    fl::app_simulate_and_render_frame(&app);  // a step that learns what a nested frame costs, if one runs
    g_nested.clear();
    g_calls.clear();
    ui.window_not_drawn_whole = r.window_waits;
    ui.io.last_input_time = r.took_input ? ui.current_time : ui.current_time - 1;
    project.time += 0.5;
    fl::app_simulate_and_render_frame(&app);
    EXPECT_GE(g_nested.size(), r.min_frames) << r.what;
    EXPECT_LE(g_nested.size(), r.max_frames) << r.what;
    EXPECT_EQ(size_t(std::count(g_calls.begin(), g_calls.end(), "finish")), g_nested.size())
        << r.what << ": a GPU wait for each nested frame, none without";
  }
  fl::cmdline_export_state = fl::Cmdline_Export_State::Idle;
}

// What the program takes for waiting input: an event the toolkit holds for
// the next frame, or one in the window system's queue.
TEST(InputWaiting, SeesTheToolkitsQueueAndTheWindowSystems) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(0, 0xFFFF);
  const fl::Frame_Platform saved = fl::frame_platform;
  fl::frame_platform.event_pending = fl::default_frame_platform().event_pending;
  const auto input_waiting = fl::default_frame_procedures().input_waiting;
  qui::Context ui;
  qui_sdl::App app;
  app.ctx = &ui;
  EXPECT_FALSE(input_waiting(&app));
  qui::queue_input_event(&ui, {.kind = qui::Input_Event::Kind::Mouse_Press, .button = qui::Mouse_Button::Left});
  EXPECT_TRUE(input_waiting(&app));
  ui.io.queued_events.clear();
  SDL_Event event{};
  event.type = SDL_MOUSEBUTTONDOWN;
  ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
  EXPECT_TRUE(input_waiting(&app));
  SDL_FlushEvents(0, 0xFFFF);
  EXPECT_FALSE(input_waiting(&app));
  fl::frame_platform = saved;
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// What ends the Render tab's preview before its next piece: any input but
// the pointer moving with no button held, which an artist's hand on the
// mouse makes all the time; a drag ends it, wherever it waits.
TEST_F(Frame, InputEndsAPreviewButAPointerMovingWithoutAButtonDoesNot) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  qui::Context ui;
  qui_sdl::App app;
  app.ctx = &ui;
  app.in_render = true;
  fl::g_app = &app;
  fl::config::preferences.enable_smooth_ui = true;
  using K = qui::Input_Event::Kind;
  struct Row {
    const char* what;
    bool queued;       // the moves wait in the toolkit's queue, not SDL's
    bool button_held;  // with a button held
    uint32_t then;     // the SDL event that follows them, 0 for none
    bool ends;
    const char* window = "";  // a window asked for, by a command a nested frame took
  };
  const Row rows[] = {
      {"the pointer moves", false, false, 0, false},
      {"the pointer moves, queued", true, false, 0, false},
      {"a drag", false, true, 0, true},
      {"a drag, queued", true, true, 0, true},
      {"moves, then a press", false, false, SDL_MOUSEBUTTONDOWN, true},
      {"moves, then a release", false, false, SDL_MOUSEBUTTONUP, true},
      {"moves, then the wheel", false, false, SDL_MOUSEWHEEL, true},
      {"moves, then a key", true, false, SDL_KEYDOWN, true},
      {"moves, then text", false, false, SDL_TEXTINPUT, true},
      {"moves, then a window event", false, false, SDL_WINDOWEVENT, true},
      {"moves, then a drop", false, false, SDL_DROPFILE, true},
      {"moves, and a window is asked for", false, false, 0, true, "Preferences"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    SDL_FlushEvents(0, 0xFFFF);
    ui.io.queued_events.clear();
    ui.io.mouse_down = r.button_held ? qui::Mouse_Buttons{qui::Mouse_Button::Left} : qui::Mouse_Buttons{};
    fl::config::pending_window.clear();
    ASSERT_FALSE(fl::render_input_waiting());
    fl::config::pending_window = r.window;
    // A pointer that keeps moving, a pixel at a time.
    for (int i = 0; i < 40; ++i) {
      if (r.queued) {
        qui::queue_input_event(&ui, {.kind = K::Mouse_Move, .v = {i, 20}});
        continue;
      }
      SDL_Event move{};
      move.type = SDL_MOUSEMOTION;
      move.motion.state = r.button_held ? SDL_BUTTON_LMASK : 0;
      move.motion.x = i, move.motion.y = 20;
      ASSERT_EQ(SDL_PushEvent(&move), 1) << SDL_GetError();
    }
    if (r.then != 0) {
      SDL_Event e{};
      e.type = r.then;
      ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    EXPECT_EQ(fl::render_input_waiting(), r.ends);
  }
  fl::config::pending_window.clear();
  SDL_FlushEvents(0, 0xFFFF);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

// A menu opened by the frame before a long step appears at the step's first
// yield, although a nested frame costs more than the share allows that soon.
TEST_F(Frame, AWindowOpenedBeforeTheStepShowsAtItsFirstYield) {
  qui::Context ui;
  qui_sdl::App app;
  script_long_step(&app, &ui);
  g_frame_cost = 0.5;
  project.time = 1;
  fl::app_simulate_and_render_frame(&app);  // learns what a nested frame costs
  struct Row {
    bool waits, nested_opens;
  };
  for (const Row r : {Row{false, false}, Row{true, false}, Row{true, true}}) {
    g_nested.clear();
    project.time += 0.5;
    ui.window_not_drawn_whole = r.waits;
    g_nested_opens_menu = r.nested_opens;  // the step's first nested frame opens a menu
    const double start = g_now;
    fl::app_simulate_and_render_frame(&app);
    ASSERT_FALSE(g_nested.empty()) << r.waits;
    if (r.waits)
      EXPECT_NEAR(g_nested.front().first - start, 0.1, 1e-9);
    else
      EXPECT_GE(g_nested.front().first - start, 4.5);
    if (r.nested_opens) {
      ASSERT_GE(g_nested.size(), 2u);
      EXPECT_NEAR(g_nested[1].first - g_nested[0].second, 0.1, 1e-9) << "the menu shows at the next yield";
    }
    EXPECT_LE(g_nested.size(), r.nested_opens ? 4u : 3u) << r.waits;  // then the share
  }
}

// The export update runs once a frame, also when the simulator yields a
// nested frame in the middle of the step, and sees the step active.
// A frame simulates and renders only what an export or the viewport needs:
// once the export has captured its last frame it only collects the writes,
// and a command-line job that has ended waits for its post-export command
// without another render.
TEST_F(Frame, NoStepOrRenderAfterTheLastFrameIsCaptured) {
  graph::Node* render = add<nodes::Node_Render>();
  struct Case {
    const char* name;
    bool running;
    bool frames_left;
    fl::Cmdline_Export_State job;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"capturing",
       true,
       true,
       fl::Cmdline_Export_State::Idle,
       {"import", "simulate 3", "export stepped 1", "overlay", "vector grid", "viewport", "thumbnail"}},
      {"last frame captured, its files being written",
       true,
       false,
       fl::Cmdline_Export_State::Idle,
       {"import", "export stepped 1"}},
      {"the same in a command-line job",
       true,
       false,
       fl::Cmdline_Export_State::Wait_Finish,
       {"import", "export stepped 1"}},
      {"job ended, its post-export command runs", false, false, fl::Cmdline_Export_State::Finish, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fl::export_state.running = c.running;
    fl::export_state.image_nodes.clear();
    if (c.frames_left) fl::export_state.image_nodes.push_back(render);
    fl::cmdline_export_state = c.job;
    EXPECT_EQ(frame(0.5), c.calls);
    EXPECT_FALSE(fl::export_state.stepped);
  }
  fl::export_state.image_nodes.clear();
  fl::cmdline_export_state = fl::Cmdline_Export_State::Idle;
}

// An export frame waits for the Import nodes' reads still running, so that
// what it holds does not depend on how fast a file is read; a frame of no
// export does not wait, and a stop ends the wait with nothing rendered.
flamelux_simulator::Asset g_reading;
int g_imports_until_read = 0;  // import updates until the read is done
int g_imports_until_stop = 0;  // import updates until a stop comes; 0: none

TEST_F(Frame, AnExportFrameWaitsForTheImportReadsStillRunning) {
  graph::Node* render = add<nodes::Node_Render>();
  fl::frame_procedures.import_nodes_update = [](fl::Project&, flamelux_simulator::Context&) {
    record("import");
    if (--g_imports_until_read == 0) g_reading.resource = nullptr;  // uploaded
    if (g_imports_until_stop > 0 && --g_imports_until_stop == 0) fl::set_termination_requested(true);
  };
  const std::vector<std::string> rendered = {"simulate 3", "export stepped 1", "overlay", "vector grid", "viewport",
                                             "thumbnail"};
  struct Case {
    const char* name;
    bool exporting;
    int read_takes;  // import updates
    int stop_at;
    std::vector<std::string> calls;
  };
  std::vector<std::string> waited(3, "import");
  waited.insert(waited.end(), rendered.begin(), rendered.end());
  const Case cases[] = {
      {"no export", false, 3, 0,
       {"import", "simulate 0", "export stepped 1", "overlay", "vector grid", "viewport", "thumbnail"}},
      {"an export waits for the read", true, 3, 0, waited},
      {"a stop ends the wait", true, 1000, 2, {"import", "import"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_reading.resource = reinterpret_cast<qam::Resource*>(0x10);  // never dereferenced
    g_imports_until_read = c.read_takes;
    g_imports_until_stop = c.stop_at;
    project.imported_assets[1] = &g_reading;
    fl::export_state.running = c.exporting;
    fl::export_state.image_nodes.assign(c.exporting ? 1 : 0, render);
    EXPECT_EQ(frame(0.5), c.calls);
    fl::set_termination_requested(false);
  }
  project.imported_assets.clear();
  fl::export_state.image_nodes.clear();
}

TEST_F(Frame, ExportUpdateOncePerFrameWithNestedYields) {
  fl::config::preferences.enable_smooth_ui = true;
  qui::Context ui;
  qui_sdl::App app;
  app.ctx = &ui;
  fl::g_app = &app;
  fl::frame_procedures.wall_clock = [] { return g_now += 1; };  // a second between readings
  // Each nested frame opens a menu: the next yield draws too.
  fl::frame_procedures.step = [](qui_sdl::App* a) {
    record("nested step");
    a->ctx->window_not_drawn_whole = true;
  };
  app.in_render = true;
  ctx->yield = fl::smooth_ui_yield;
  const std::vector<std::string> calls = frame(0.5);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "export stepped 1"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "nested step"), 2);  // after the set-up and the transforms
  EXPECT_FALSE(fl::export_state.stepped);
}

}  // namespace
