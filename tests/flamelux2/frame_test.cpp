// The render callback's order and rules, with recording neighbours and a
// fake clock, over a real set-up of a small scene.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "flamelux2/config.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "qui/sdl/app.h"
#include "setup_fixture.h"

namespace {

using flamelux_simulator::Draw_Mode;
namespace fl = flamelux2;

std::vector<std::string> g_calls;
double g_now = 1000.0;
std::vector<double> g_sleeps;

void record(std::string s) { g_calls.push_back(std::move(s)); }

const fl::Frame_Procedures RECORDERS{
    .name = "recorders",
    .import_nodes_update = [](fl::Project&, flamelux_simulator::Context&) { record("import"); },
    .do_simulation = [](flamelux_simulator::Context&, Draw_Mode mode,
                        double) { record("simulate " + std::to_string(int(mode))); },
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
    ctx->yield = nullptr;
    link(add<nodes::Node_Light_Point>(), "Light", shading, "Lights");  // a graph without errors
    g_calls.clear();
    g_sleeps.clear();
    g_now = 1000.0;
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
  for (const Row& r : {Row{0, false, 0}, Row{1, false, 1}, Row{2, false, 3}, Row{3, false, 2}, Row{7, false, 0},
                       Row{0, true, 3}, Row{3, true, 3}}) {
    project.viewport_tab = r.tab;
    fl::export_state.running = r.exporting;
    EXPECT_EQ(mode_of_frame(), r.mode) << "tab " << r.tab << " export " << r.exporting;
  }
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
  fl::config::preferences.enable_smooth_ui = false;
  fl::smooth_ui_yield();
  EXPECT_TRUE(g_calls.empty());

  fl::config::preferences.enable_smooth_ui = true;
  ui.current_time = g_now - 0.010;  // the UI frame began 10 ms ago
  fl::smooth_ui_yield();
  EXPECT_EQ(g_calls, std::vector<std::string>{"finish"});
  g_calls.clear();
  ui.current_time = g_now - 0.017;
  ctx->current_bound_program = 7;  // as the pass before the yield left it
  fl::smooth_ui_yield();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"finish", "nested step"}));
  EXPECT_EQ(ctx->current_bound_program, 0u);  // the UI frame bound its own

  // A simulator pass that the UI runs itself (inside a frame's update, or
  // outside the render callback) yields without starting a frame: a step
  // inside the update would end the program.
  for (const auto& [in_render, in_update] : {std::pair{true, true}, std::pair{false, false}}) {
    g_calls.clear();
    app.in_render = in_render;
    app.in_update = in_update;
    fl::smooth_ui_yield();
    EXPECT_EQ(g_calls, std::vector<std::string>{"finish"}) << in_render << in_update;
  }
}

// The export update runs once a frame, also when the simulator yields a
// nested frame in the middle of the step, and sees the step active.
TEST_F(Frame, ExportUpdateOncePerFrameWithNestedYields) {
  fl::config::preferences.enable_smooth_ui = true;
  qui::Context ui;
  qui_sdl::App app;
  app.ctx = &ui;
  fl::g_app = &app;
  ui.current_time = 0;  // long ago: every yield draws
  app.in_render = true;
  ctx->yield = fl::smooth_ui_yield;
  const std::vector<std::string> calls = frame(0.5);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "export stepped 1"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "nested step"), 2);  // after the set-up and the transforms
  EXPECT_FALSE(fl::export_state.stepped);
}

}  // namespace
