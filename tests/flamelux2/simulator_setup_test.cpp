/*
 * Checks what one frame's simulation set-up derives from a node graph and project settings. In the
 * fixture tests the inputs are written on nodes such as simulation and shading and on project,
 * run() carries out one frame, and the results are read back through sim() and ctx. The context
 * outlives a run(), so a row of a table either writes the values it depends on or builds on the
 * frame before it. The flags simulation_setup_done and sim_request lie outside the context, and
 * the tests about resets and looping set them before run(). The plain TEST cases call a single
 * set-up function, or the quaternion maths, on objects of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "flamelux2/commandline_export.h"
#include "flamelux2/nodes/parameter_tables.h"
#include "flamelux2/nodes/traversal.h"
#include "flamelux2/simulator/quaternion.h"
#include "flamelux2/simulator_setup.h"
#include "qts/hash.h"
#include "serialize/reader.h"
#include "serialize/writer.h"
#include "setup_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace {

using namespace flamelux_simulator;
using namespace nodes;
using flamelux2::do_simulation_setup;
using sim_test::Log_Capture;

// ---------------------------------------------------------------- request, reset and step flags

TEST_F(Setup_Test, RequestsBecomeResetAndStepFlags) {
  // One row is one frame: the first group of fields is the state before it, the last group what it
  // must leave. The timestep is a rate in steps per second, so a row at 10 that moves on goes from
  // time 2.0 to 2.0 + 1/10 = 2.1 and its step count rises by one. A hard reset puts both the count
  // and the time at 0.
  struct Row {
    const char* name;
    bool done;  // a set-up already ran in this process
    Sim_Request request;
    bool playing;
    Simulation_Looping_Mode looping;
    int64_t steps_before;
    bool freeze;
    bool mode_change;
    double timestep;
    bool hard, soft, step;
    int64_t steps_after;
    double time_after;
  };
  using L = Simulation_Looping_Mode;
  using R = Sim_Request;
  // Loop region 0..1 s at 10 steps/s: loop bounds (0, 10). Times before: 2.0, intervals 3.0 and 7.0.
  const Row rows[] = {
      {"first frame", false, R::None, false, L::No_Looping, 5, false, false, 10, true, false, false, 0, 0},
      // Step 11 is the loop's next boundary: the time goes back to the first interval's.
      {"reset past the loop end is soft", true, R::Reset, true, L::Loop_Simulation, 20, false, false, 10, false,
       true, false, 11, 3.0},
      {"reset inside the loop is hard", true, R::Reset, true, L::Loop_Simulation, 10, false, false, 10, true, false,
       false, 0, 0},
      {"reset without looping is hard", true, R::Reset, false, L::No_Looping, 20, false, false, 10, true, false,
       false, 0, 0},
      {"hard reset", true, R::Hard_Reset, true, L::No_Looping, 20, false, false, 10, true, false, false, 0, 0},
      {"step-once while paused", true, R::Step_Once, false, L::No_Looping, 4, false, false, 10, false, false, true,
       5, 2.1},
      {"step-once with a reset", true, R::Step_Once, false, L::No_Looping, 4, false, true, 10, true, false, false, 0,
       0},
      {"playing", true, R::None, true, L::No_Looping, 4, false, false, 10, false, false, true, 5, 2.1},
      {"repeat reaches its frame", true, R::None, true, L::Repeat_Simulation, 100, false, false, 10, true, false,
       false, 0, 0},
      {"repeat before its frame", true, R::None, true, L::Repeat_Simulation, 99, false, false, 10, false, false,
       true, 100, 2.1},
      {"frozen still counts", true, R::None, true, L::No_Looping, 4, true, false, 10, false, false, false, 5, 2.1},
      {"frozen inside a loop steps", true, R::None, true, L::Loop_Simulation, 4, true, false, 10, false, false,
       true, 5, 2.1},
      {"mode change", true, R::None, false, L::No_Looping, 4, false, true, 10, true, false, false, 0, 0},
      // A Timestep of 0 lies in its range (and a file may hold anything): the
      // simulation steps at the 1 Hz floor rather than stopping unseen.
      {"a rate of 0 steps at 1 Hz", true, R::None, true, L::No_Looping, 4, false, false, 0, false, false, true, 5,
       3.0},
      {"a rate that is not a number steps at 1 Hz", true, R::None, true, L::No_Looping, 4, false, false,
       std::numeric_limits<double>::quiet_NaN(), false, false, true, 5, 3.0},
      // A rate below 1 Hz is a rate like any other: four-second steps.
      {"a rate below 1 Hz steps at its own rate", true, R::None, true, L::No_Looping, 4, false, false, 0.25, false,
       false, true, 5, 6.0},
  };
  // The region is in seconds and becomes steps through the timestep: 1.0 s at 10 steps a second
  // ends at step 10. The bounds are inclusive, so a pass is 11 steps long, which is why the soft
  // reset lands on step 11.
  project.settings.loop_region = {0.0, 1.0};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // With false here the frame counts as the process's first and resets hard, whatever else the
    // row asks for. The other rows need true, or that first-frame reset would hide the rule they
    // are about.
    flamelux2::simulation_setup_done = r.done;
    flamelux2::sim_request = r.request;
    project.playing = r.playing;
    simulation->looping_mode = r.looping;
    // The frame to repeat at is compared with the count before the frame: 100 starts again from 0,
    // while 99 still steps and ends at 100.
    simulation->repeat_frames.value = 100;
    simulation->freeze_simulation = r.freeze;
    simulation->timestep = r.timestep;
    // The context holds the mode of the last frame and the node the mode wanted now. A difference
    // between the two is what counts as a mode change, so both sides have to be written for each
    // row, since the frame before may have left either mode in the context.
    sim().simulation_mode = Simulation_Mode::Combustion;
    simulation->simulation_mode = r.mode_change ? Simulation_Mode::Colored_Smoke : Simulation_Mode::Combustion;
    sim().steps = r.steps_before;
    // Three different times, so that the result shows its source: 2.1 was counted on from the
    // current time, while 3.0 after a soft reset was taken from the first interval.
    sim().simulation_time = 2.0;
    sim().simulation_time_first_interval = 3.0;
    sim().simulation_time_second_interval = 7.0;
    run();
    EXPECT_EQ(sim().should_hard_reset, r.hard);
    EXPECT_EQ(sim().should_soft_reset, r.soft);
    EXPECT_EQ(sim().should_step, r.step);
    EXPECT_EQ(sim().steps, r.steps_after);
    EXPECT_NEAR(sim().simulation_time, r.time_after, 1e-6);
    // The request is used up by the frame that answers it. Left in place, it would reset the
    // simulation again on the next frame.
    EXPECT_EQ(flamelux2::sim_request.load(), Sim_Request::None);
    EXPECT_TRUE(flamelux2::simulation_setup_done);
    // A soft reset hands the first interval's time to the secondary time as well, so both clocks
    // go on from 3.0.
    if (r.soft) {
      EXPECT_EQ(sim().simulation_time_secondary, 3.0);
    }
  }
}

// A frame without a usable scene changes nothing and leaves the request pending.
TEST_F(Setup_Test, NoSceneOrTwoScenesChangeNothing) {
  // Each row makes the graph unusable in one way and can take that back. The lambdas capture
  // nothing, which is what lets them be stored as plain function pointers; the test object comes
  // in as a parameter instead.
  struct Row {
    const char* name;
    void (*spoil)(Setup_Test& t, bool on);  // on = false undoes it
  };
  const Row rows[] = {
      {"two scenes",
       [](Setup_Test& t, bool on) {
         // The second Scene is created on first use and afterwards only switched on and off. A
         // node that is off does not count, so the rows after this one again see a single Scene.
         if (t.extra == nullptr) t.extra = t.add<Node_Scene>();
         t.extra->on = on;
       }},
      {"no scene", [](Setup_Test& t, bool on) { t.scene->on = !on; }},
      {"no simulation", [](Setup_Test& t, bool on) { t.simulation->disabled = on; }},
      {"no shading", [](Setup_Test& t, bool on) { t.shading->on = !on; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    r.spoil(*this, true);
    flamelux2::sim_request = Sim_Request::Hard_Reset;
    // Values the set-up would not arrive at by itself. If they are still there afterwards, the
    // frame stopped before it wrote either the step count or the sizes.
    sim().steps = 42;
    sim().render_size = {7, 7};
    run();
    EXPECT_EQ(flamelux2::sim_request.load(), Sim_Request::Hard_Reset);
    // The done flag must stay down too, so that the first frame with a usable scene is still
    // treated as the first one and resets hard.
    EXPECT_FALSE(flamelux2::simulation_setup_done);
    EXPECT_EQ(sim().steps, 42);
    EXPECT_EQ(sim().render_size, (std::array<int64_t, 2>{7, 7}));
    EXPECT_FALSE(ctx->shading_ctx.has_shading);
    EXPECT_TRUE(calls.empty());
    // Undone before the next row, so that each row has exactly one thing wrong and the run after
    // the loop meets a whole graph.
    r.spoil(*this, false);
  }
  // The same graph, unspoiled, is set up.
  run();
  // The last row left its Hard_Reset pending. This frame is the one that takes it, which is why
  // the request reads None below.
  EXPECT_TRUE(ctx->shading_ctx.has_shading);
  EXPECT_EQ(flamelux2::sim_request.load(), Sim_Request::None);
}

// ---------------------------------------------------------------- looping

TEST_F(Setup_Test, LoopCountersAndFlagsAroundTheRegion) {
  // The bounds are inclusive, so 64 to 127 is 64 steps long while the fraction divides by 63. Step
  // 127 gives progress 127 - 64 = 63 and fraction 63 / 63 = 1. Step 128 is 64 past the start: one
  // whole cycle, progress 0, and absolute step 64 again. Before the region, at 63, the absolute
  // step is just the step and the flags are down.
  struct Row {
    int64_t steps;
    int64_t cycles, progress, absolute;
    float fraction;
    // Steps 64 and 128 are both boundaries, with progress 0, and both raise the loop reset. They
    // differ in the rest: the first captures the state, and blending starts with the second, when
    // there is a captured state to blend with.
    bool step_loop, reset_loop, capture, blend, first_interval, static_blend;
  };
  // Loop bounds (64, 127): period 64, L = 63.
  const Row rows[] = {
      {63, 0, 0, 63, 0.0f, false, false, false, false, false, false},
      {64, 0, 0, 64, 0.0f, true, true, true, false, true, false},
      {127, 0, 63, 127, 1.0f, true, false, false, false, true, false},
      {128, 1, 0, 64, 0.0f, true, true, false, true, true, false},
  };
  project.settings.loop_region = {64.0, 127.0};
  // At one step a second, seconds and steps are the same number, so the region 64.0 to 127.0 gives
  // the bounds 64 and 127 directly.
  simulation->timestep = 1;
  simulation->looping_mode = Simulation_Looping_Mode::Loop_Simulation;
  simulation->blending_mode = Blending_Mode::First_Interval;
  project.playing = true;
  flamelux2::simulation_setup_done = true;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.steps);
    // The frame counts up before it works out the loop values, so each row starts one step early.
    // The ASSERT on the count then guards the checks below, which mean nothing at another step.
    sim().steps = r.steps - 1;
    // A new capture for each row, so the counts below belong to this one frame and not to an
    // earlier boundary. The messages open with the step number, which ties each one to its
    // boundary.
    Log_Capture log;
    run();
    ASSERT_EQ(sim().steps, r.steps);
    EXPECT_EQ(sim().loop_bounds, (std::array<int64_t, 2>{64, 127}));
    EXPECT_EQ(sim().looped_cycles_count, r.cycles);
    EXPECT_EQ(sim().looped_progress_steps, r.progress);
    EXPECT_EQ(sim().looped_absolute_steps, r.absolute);
    EXPECT_FLOAT_EQ(sim().looped_progress_fraction, r.fraction);
    EXPECT_EQ(sim().should_step_loop, r.step_loop);
    EXPECT_EQ(sim().should_reset_loop, r.reset_loop);
    EXPECT_EQ(sim().should_capture_loop, r.capture);
    EXPECT_EQ(sim().should_blend_loop, r.blend);
    EXPECT_EQ(sim().should_display_first_interval, r.first_interval);
    EXPECT_EQ(sim().should_display_static_blend, r.static_blend);
    const auto cached = log.find(Log_Level::INFO, "64 Cached first time interval time: ");
    const auto reverted = log.find(Log_Level::INFO, "128 Reverted time intervals");
    EXPECT_EQ(cached.size(), r.steps == 64 ? 1u : 0u);
    EXPECT_EQ(reverted.size(), r.steps == 128 ? 1u : 0u);
  }
  // The first interval's time came back at the second boundary.
  EXPECT_EQ(sim().simulation_time, sim().simulation_time_first_interval);
  // The same loop, one step further on at 129, with the other blending mode. The two display flags
  // exclude each other here: the static blend comes up and the first interval goes down.
  simulation->blending_mode = Blending_Mode::Static_Blend;
  run();
  EXPECT_TRUE(sim().should_display_static_blend);
  EXPECT_FALSE(sim().should_display_first_interval);
}

// A region given backwards, or of one step, neither divides by zero nor
// yields NaN.
TEST_F(Setup_Test, LoopRegionsBackwardsOrOfOneStep) {
  // The first region must come out sorted, as 64 to 127. The second has equal ends, so the length
  // that the fraction divides by is 10 - 10 = 0.
  struct Row {
    std::array<double, 2> region;
    std::array<int64_t, 2> bounds;
  };
  const Row rows[] = {{{127.0, 64.0}, {64, 127}}, {{10.0, 10.0}, {10, 10}}};
  simulation->timestep = 1;
  simulation->looping_mode = Simulation_Looping_Mode::Loop_Simulation;
  project.playing = true;
  flamelux2::simulation_setup_done = true;
  for (const Row& r : rows) {
    project.settings.loop_region = r.region;
    // The frame moves on to step 130, past the end of both regions. In 64 to 127 that is progress
    // 66 - 64 = 2, so a fraction of 2 / 63. In the one-step region each step is a boundary with
    // progress 0, and the fraction would be 0 / 0 without special care.
    sim().steps = 129;
    run();
    EXPECT_EQ(sim().loop_bounds, r.bounds);
    EXPECT_TRUE(std::isfinite(sim().looped_progress_fraction));
    EXPECT_GE(sim().looped_progress_fraction, 0.0f);
    EXPECT_LE(sim().looped_progress_fraction, 1.0f);
  }
}

// ---------------------------------------------------------------- grid, sizes, camera, backplate

TEST_F(Setup_Test, RequestedResolutionAndZeroPositions) {
  // A requested count is raised to the next multiple of 32: 10 becomes 32, 33 becomes 64, and 64
  // stays. The requested values take effect because this flag is set, and the set-up lowers it
  // again so that they are applied once.
  simulation->should_apply_new_resolution = true;
  simulation->requested_num_voxels = {graph::Integer{10}, graph::Integer{33}, graph::Integer{64}};
  simulation->requested_voxel_size = 0.5;
  simulation->requested_upscaling = Upscaler_Setting::X2;
  simulation->zero_position_x = Zero_Positioning::Min;
  simulation->zero_position_y = Zero_Positioning::Center;
  simulation->zero_position_z = Zero_Positioning::Max;
  run();
  EXPECT_FALSE(simulation->should_apply_new_resolution);
  EXPECT_EQ(sim().num_voxels, (std::array<int64_t, 3>{32, 64, 64}));
  EXPECT_EQ(simulation->voxel_size, 0.5);
  EXPECT_EQ(sim().upscaling, Upscaler_Setting::X2);
  // Offsets in world units, taken from the applied grid and not from the requested one. Min gives
  // 0, Center gives half of 64 * 0.5 = 16, and Max gives the full 64 * 0.5 = 32.
  EXPECT_EQ(sim().zero_position_in_units, (std::array<float, 3>{0.0f, 16.0f, 32.0f}));
}

// A requested count no grid holds (a project written elsewhere) is applied
// as the most an axis holds, never as a size that wraps round.
TEST_F(Setup_Test, ARequestedResolutionBeyondAnyGridIsBroughtIn) {
  simulation->should_apply_new_resolution = true;
  // One count beyond what a 32-bit integer holds, one merely over the limit, and one below zero.
  // The first two become 2048, and -3 becomes the smallest step of 32 rather than 0.
  simulation->requested_num_voxels = {graph::Integer{1e12}, graph::Integer{5000}, graph::Integer{-3}};
  run();
  EXPECT_EQ(sim().num_voxels, (std::array<int64_t, 3>{2048, 2048, 32}));
}

// The current grid a file holds is used as it is read, not as applied:
// counts past what any 3D texture holds (4096, 1e15), or not a number, are
// brought in where the set-up hands them to the chains, buffers and passes.
TEST_F(Setup_Test, ACurrentGridBeyondAnyTextureIsBroughtIn) {
  // With the flag down the requested values are ignored and num_voxels is used directly, so the
  // limits on requested counts do not help here.
  simulation->should_apply_new_resolution = false;
  simulation->num_voxels = {graph::Integer{4096}, graph::Integer{1e15},
                            graph::Integer{std::numeric_limits<double>::quiet_NaN()}};
  run();
  EXPECT_EQ(sim().num_voxels, (std::array<int64_t, 3>{2048, 2048, 0}));
  // 600 is no multiple of 32 and stays 600: on this path counts are limited but not rounded. 1e40
  // is past the range of a 64-bit integer, so it has to be limited while it is still a double;
  // converting it first would be undefined.
  simulation->num_voxels = {graph::Integer{600}, graph::Integer{96}, graph::Integer{1e40}};
  run();
  EXPECT_EQ(sim().num_voxels, (std::array<int64_t, 3>{600, 96, 2048}));
}

// Three sizes come from one frame. The render size is limited from below to 4 and from above, to
// 1920 by 1080 in the large viewport and to the camera's resolution in the preview. The output
// size is also held, side by side, to the overlay framebuffer. The aspect ratio does not follow
// the overlay: the third row's output is 1000 by 500, yet its aspect stays 2560 / 1440.
TEST_F(Setup_Test, ViewportRenderAndOutputSizes) {
  auto* cam = add<Node_Camera>();
  cam->display_resolution = {graph::Integer{800}, graph::Integer{600}};
  struct Row {
    const char* name;
    Draw_Mode mode;
    bool graph_camera;
    std::array<int32_t, 2> viewport;
    std::array<int32_t, 2> overlay;
    std::array<int64_t, 2> render, output;
    float cam_aspect;
  };
  // The tiny viewport of 3 by 2 is raised to 4 by 4 before the aspect is taken, so that is 1 and
  // not 1.5. In the preview row the viewport of 1000 by 1000 gives way to the camera's 800 by 600,
  // and the overlay, 700 wide, then cuts the output to 700 by 600.
  const Row rows[] = {
      {"tiny viewport", Draw_Mode::Raytracer, false, {3, 2}, {4096, 4096}, {4, 4}, {4, 4}, 1.0f},
      {"large viewport", Draw_Mode::Raytracer, false, {2560, 1440}, {4096, 4096}, {1920, 1080}, {2560, 1440},
       2560.0f / 1440.0f},
      {"overlay bounds the output", Draw_Mode::Raytracer, false, {2560, 1440}, {1000, 500}, {1920, 1080}, {1000, 500},
       2560.0f / 1440.0f},
      {"preview capped by the camera", Draw_Mode::Preview, true, {1000, 1000}, {700, 4096}, {800, 600}, {700, 600},
       800.0f / 600.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // An id of 0 means that no camera of the graph is chosen, and the project's own camera is
    // used, with the shape of the viewport.
    project.current_camera_id = r.graph_camera ? cam->id : 0;
    project.viewport_panel_size = r.viewport;
    project.overlay_framebuffer_size = r.overlay;
    run(r.mode);
    EXPECT_EQ(sim().render_size, r.render);
    EXPECT_EQ(sim().output_size, r.output);
    EXPECT_FLOAT_EQ(sim().cam_aspect, r.cam_aspect);
  }
  // A camera with no height: its update raises each side to 8 pixels first.
  cam->display_resolution = {graph::Integer{800}, graph::Integer{0}};
  project.current_camera_id = cam->id;
  run(Draw_Mode::Raytracer);
  // 800 / 8 = 100, worked out from the raised height. The node itself is changed, as the next
  // check shows, so the raised value is also what later frames read.
  EXPECT_EQ(sim().cam_aspect, 100.0f);
  EXPECT_EQ(cam->display_resolution.h.value, 8);
}

// A stale current-camera id naming another kind of node falls back to the
// project camera instead of stopping the program.
TEST_F(Setup_Test, CurrentCameraIdOfAnotherKindUsesTheProjectCamera) {
  // The id is a real one, found in the graph, but it belongs to the Shading node. The lookup
  // therefore has to check the kind of node and not just whether the id exists. The aspect 300 /
  // 100 = 3 shows that the project camera, shaped by the viewport, was used.
  project.current_camera_id = shading->id;
  project.viewport_panel_size = {300, 100};
  Log_Capture log;
  run();
  EXPECT_FLOAT_EQ(sim().cam_aspect, 3.0f);
  EXPECT_EQ(log.find(Log_Level::WARNING, "The current camera").size(), 1u);
}

// The frame number follows the time given to run(): at a rate of 1 and a first frame of 0 it is
// the number of whole seconds. A time a hair below a whole frame counts as that frame, so
// 2.999999999 gives 3 while 2.9 still gives 2. Without that allowance, rounding error in an
// added-up time would show the previous plate twice.
TEST_F(Setup_Test, BackplateFrameAndSwitchingOff) {
  Node_Camera* cam = project.default_camera;
  cam->use_back_plate = true;
  cam->backplate_frame_rate.value = 1;
  cam->backplate_first_frame.value = 0;
  cam->backplate_filename = "plates/shot_0001.png";
  project.settings.show_backplates = true;
  struct Row {
    double time;
    int64_t frame;
  };
  for (const Row& r : {Row{2.999999999, 3}, Row{2.9, 2}, Row{3.0, 3}}) {
    run(Draw_Mode::Raytracer, r.time);
    EXPECT_EQ(sim().backplate.current_frame, r.frame) << r.time;
  }
  EXPECT_TRUE(sim().backplate.active);
  EXPECT_EQ(sim().backplate.filename, "plates/shot_0001.png");
  cam->backplate_filename = "changed";  // the settings hold their own copy
  EXPECT_EQ(sim().backplate.filename, "plates/shot_0001.png");

  // A remembered path from an earlier load. Switching the plates off must forget it as well as
  // shrink the texture to 4 by 4; if the path stayed, switching them on again could look as though
  // that image were still loaded.
  sim().backplate.last_filepath = "plates/shot_0003.png";
  project.settings.show_backplates = false;
  run();
  EXPECT_FALSE(sim().backplate.active);
  EXPECT_TRUE(sim().backplate.last_filepath.empty());
  EXPECT_EQ(ctx->texture(Texture_Name::Backplate_Texture).size, (std::array<uint32_t, 3>{4, 4, 0}));
}

// ---------------------------------------------------------------- vector field

TEST_F(Setup_Test, VectorFieldContentIsSwappedOnlyWhenItChanges) {
  // The set-up recognises content by the file name's hash and the node's vectors_hash, which the
  // test sets by hand. Raising vectors_hash is therefore enough to make content count as changed,
  // even when the vectors are the same.
  auto* vf = add<Node_Force_Vector_Field>();
  vf->filename = "wind.fga";
  vf->num = {graph::Integer{2}, graph::Integer{1}, graph::Integer{1}};
  vf->vectors = {{1, 2, 3}, {4, 5, 6}};
  vf->vectors_hash = 5;
  {
    Log_Capture log;
    test_support::Gl_Spy<&gl::Api::TexSubImage3D> upload;
    // A known starting value for the running hash. New content is folded into it: the expected
    // value is the hash of the 24 bytes of vectors (2 vectors of 3 floats of 4 bytes) started from
    // 123. While 123 is still there, nothing was folded.
    ctx->hashes[0] = 123;
    run();
    EXPECT_EQ(upload.calls, 1);
    EXPECT_EQ(log.find(Log_Level::DEBUG, "VF Content changed, swapping content.").size(), 1u);
    EXPECT_EQ(ctx->texture(Texture_Name::Vector_Field).size, (std::array<uint32_t, 3>{2, 1, 1}));
    EXPECT_EQ(sim().vf_data.filename_hash, qts::fnv64("wind.fga"));
    EXPECT_EQ(sim().vf_data.vectors_hash, 5u);
    EXPECT_EQ(ctx->hashes[0], qts::fnv64(vf->vectors.data(), 24, 123));
  }
  {
    // Unchanged: no GL work, nothing folded.
    test_support::Gl_Spy<&gl::Api::TexSubImage3D> upload;
    // Both ways of touching the texture are counted, since a frame that allocated it again without
    // uploading would also be wasted work.
    test_support::Gl_Spy<&gl::Api::TexImage3D> allocate;
    ctx->hashes[0] = 123;
    run();
    EXPECT_EQ(upload.calls + allocate.calls, 0);
    EXPECT_EQ(ctx->hashes[0], 123u);
  }
  {
    // Fewer vectors than cells: warned, texture and hash left alone.
    Log_Capture log;
    // Four cells but still two vectors. The raised hash makes the set-up look at the content
    // again; with the old one it would count as unchanged and the sizes might not be compared. An
    // upload would read past the end of the vectors, so the old 2 by 1 by 1 texture stays in use.
    vf->num = {graph::Integer{4}, graph::Integer{1}, graph::Integer{1}};
    vf->vectors_hash = 6;
    ctx->hashes[0] = 123;
    run();
    EXPECT_EQ(log.find(Log_Level::WARNING, "Vector field").size(), 1u);
    EXPECT_EQ(ctx->texture(Texture_Name::Vector_Field).size, (std::array<uint32_t, 3>{2, 1, 1}));
    EXPECT_EQ(ctx->hashes[0], 123u);
    run();  // the same content again: no second warning
    EXPECT_EQ(log.find(Log_Level::WARNING, "Vector field").size(), 1u);
  }
  {
    // Two vector fields: nothing this frame.
    auto* other = add<Node_Force_Vector_Field>();
    // A name of its own, so that taking the second field by mistake would show up as another
    // filename hash.
    other->filename = "other.fga";
    const Vector_Field_Data before = sim().vf_data;
    run();
    EXPECT_EQ(sim().vf_data.filename_hash, before.filename_hash);
  }
}

// ---------------------------------------------------------------- neighbours and hard reset

TEST_F(Setup_Test, NeighbouringProceduresRunInOrder) {
  // Keeps the first run from being a first frame, which would reset hard and so take no step.
  flamelux2::simulation_setup_done = true;
  run();
  EXPECT_EQ(calls, (std::vector<std::string>{"particle emitters", "camera", "advection", "render set-up"}));

  // Two things change for the second run: a Volume now stands between the simulation and the
  // scene, and the project plays. The particle update then comes after the camera and before the
  // advection, and the order of the others stays as it was.
  auto* volume = add<Node_Volume>();
  link(simulation, "Volume", volume, "Volume");
  link(volume, "Volume", scene, "Volume");
  project.playing = true;
  // The list grows with each run(), so it is emptied to hold the second frame alone.
  calls.clear();
  run();
  EXPECT_EQ(calls, (std::vector<std::string>{"particle emitters", "camera", "update particles", "advection",
                                             "render set-up"}));
}

// Mask shapes are flattened into a list in which the operands come before the operator: sphere,
// sphere, union. Two shapes thus make three operations, and the depth is 2, because both spheres
// are held at once before the union joins them.
TEST_F(Setup_Test, MaskShapesAreWalkedCountedAndMovedToVolumeSpace) {
  auto* volume = add<Node_Volume>();
  link(simulation, "Volume", volume, "Volume");
  link(volume, "Volume", scene, "Volume");
  for (double x : {1.0, 5.0}) {
    auto* primitive = add<Node_Shape_Primitive>();
    primitive->shape_active = true;
    primitive->sphere_radius = 2;
    // Both transforms get the same place, so the shape stands still and has no motion from the
    // last frame to the present one.
    primitive->transform.position = primitive->previous_transform.position = {x, 2, 3};
    link(primitive, "Shape", volume, "Mask Shapes");
  }
  simulation->voxel_size = 0.5;
  run();
  const std::vector<Distance_Op>& ops = sim().uniforms_distance_ops_masks;
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].type, EMIT_TYPE_SPHERE);
  EXPECT_EQ(ops[2].type, EMIT_TYPE_BLEND_UNION);
  // World units become voxels by division by the voxel size of 0.5: position (1, 2, 3) becomes (2,
  // 4, 6), the radius 2 becomes 4, and the second sphere's x of 5 becomes 10.
  EXPECT_EQ(ops[0].pos, (std::array<float, 3>{2, 4, 6}));
  EXPECT_EQ(ops[0].params[0], 4.0f);
  EXPECT_EQ(ops[1].pos, (std::array<float, 3>{10, 4, 6}));
  EXPECT_EQ(sim().masking_uniforms.start_shapes, 0);
  EXPECT_EQ(sim().masking_uniforms.num_shapes, 3);
  EXPECT_EQ(sim().uniforms_distance_ops_masks_max_depth, 2);

  // Without the Volume node the counts are 0 again.
  link(simulation, "Volume", scene, "Volume");
  volume->on = false;
  // Emptied so that the check after run() tells two failures apart: a set-up that stopped early,
  // and one that ran but left the old mask counts standing.
  calls.clear();
  run();
  ASSERT_FALSE(calls.empty()) << "the set-up ran";
  EXPECT_TRUE(sim().uniforms_distance_ops_masks.empty());
  EXPECT_EQ(sim().masking_uniforms.num_shapes, 0);
  EXPECT_EQ(sim().uniforms_distance_ops_masks_max_depth, 0);
}

// Each value starts as the opposite of what the reset must leave. The two kinds of burst state end
// up opposite to each other: the GPU flags go to 0, while the node's has_bursted becomes true. The
// flags are cleared in place and keep their three entries, whereas the particle lists are emptied.
TEST_F(Setup_Test, HardResetClearsBurstsAndShapeParticles) {
  auto* particles = add<Node_Shape_Particles>();
  particles->has_bursted = false;
  particles->particles_emission_accumulation = 3;
  particles->time_before_next_burst = 2;
  particles->simulation_particles.resize(4);
  ctx->gpu_particles_ctx.burst_status = {1, 1, 0};
  sim().uniforms_particles.resize(4);
  // Marked as already set up, so that the hard reset comes from the request below and not from a
  // first frame.
  flamelux2::simulation_setup_done = true;
  flamelux2::sim_request = Sim_Request::Hard_Reset;
  run();
  EXPECT_EQ(ctx->gpu_particles_ctx.burst_status, (std::vector<uint8_t>{0, 0, 0}));
  EXPECT_TRUE(particles->has_bursted);
  EXPECT_EQ(particles->particles_emission_accumulation, 0);
  EXPECT_EQ(particles->time_before_next_burst, 0);
  EXPECT_TRUE(particles->simulation_particles.empty());
  EXPECT_TRUE(sim().uniforms_particles.empty());
}

// ---------------------------------------------------------------- shading context

TEST_F(Setup_Test, ShadingDependsOnTheVolumeLink) {
  // The density gets 0.001 added, so 5 becomes 5.001 and an unlinked volume still has 0.001
  // instead of 0. The shadowing intensity is passed on as it is when linked and is 0 when not.
  shading->adv_mode = false;
  shading->remap_parameters.max_shadow_density = 5;
  shading->remap_parameters.shadowing_intensity = 0.7;
  struct Row {
    const char* name;
    bool linked;
    float max_shadow_density, shadowing_intensity;
  };
  // The unlinked row has to come first: the link to the scene is added in the loop and stays.
  const Row rows[] = {{"not linked", false, 0.001f, 0.0f}, {"linked", true, 5.001f, 0.7f}};
  auto* volume = add<Node_Volume>();
  // Half of the chain is there from the start. A Volume that is fed by the simulation but does not
  // reach the scene must still count as not linked.
  link(simulation, "Volume", volume, "Volume");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.linked) link(volume, "Volume", scene, "Volume");
    run();
    EXPECT_FLOAT_EQ(ctx->shading_ctx.max_shadow_density, r.max_shadow_density);
    EXPECT_FLOAT_EQ(ctx->shading_ctx.shadowing_intensity, r.shadowing_intensity);
    EXPECT_EQ(sim().vol_connect, r.linked);
  }
}

// The angles are derived from the direction from the light to its target. Straight up, from (1, 2,
// 3) to (1, 2, 8), the level part is zero and gives no azimuth of its own, so the result settles
// on -90. The elevation is -90 for an upward beam, so beams that rise have negative elevation.
TEST_F(Setup_Test, LightsAimedByPositionsAreZUp) {
  // A spot aimed straight up and a sun shining straight down, both last
  // defined by their two points.
  auto* spot = add<Node_Light_Spot>();
  spot->active = true;
  // Just the previous definition is set, and that is what makes the set-up work from the two
  // points and not from stored angles.
  spot->light_dir_definition_prev = Spot_Light_Definition_Type::Positions;
  spot->light_position = {1, 2, 3};
  spot->light_target_position = {1, 2, 8};
  link(spot, "Light", shading, "Lights");
  run();
  // A reference into the context and not a copy, so the checks after the later runs see the new
  // values through it.
  const Shading_Context& sh = ctx->shading_ctx;
  ASSERT_EQ(sh.lights_data.size(), 1u);
  EXPECT_EQ(sh.lights_data[0].spot.azimuth, -90.0f);
  EXPECT_EQ(sh.lights_data[0].spot.elevation, -90.0f);

  // Level, towards +X: a quarter turn of azimuth from -Y, no elevation.
  spot->light_target_position = {5, 2, 3};
  run();
  EXPECT_NEAR(sh.lights_data[0].spot.azimuth, -90.0f, 1e-5f);
  EXPECT_NEAR(sh.lights_data[0].spot.elevation, 0.0f, 1e-5f);
  // From (1, 2, 3) to (1, -5, 3) the beam runs along -Y, the direction from which the azimuth is
  // counted, so it is 0.
  spot->light_target_position = {1, -5, 3};
  run();
  EXPECT_NEAR(sh.lights_data[0].spot.azimuth, 0.0f, 1e-5f);
  EXPECT_NEAR(sh.lights_data[0].spot.elevation, 0.0f, 1e-5f);
}

// During a command-line export the lights past the limit are said on
// standard error too (the job's output), once, as in the log.
TEST_F(Setup_Test, LightsPastTheLimitAreSaidOnStandardErrorDuringACommandLineExport) {
  project.file_path = "/projects/many lights.flare";
  // Two lights over the limit, so that the message's total and its limit are different numbers and
  // cannot be mixed up unnoticed.
  for (int64_t i = 0; i < nodes::SHADING_LIGHTS_MOST + 2; ++i) {
    auto* l = add<Node_Light_Point>();
    l->active = true;
    link(l, "Light", shading, "Lights");
  }
  const std::string line = fmt::format("/projects/many lights.flare: {} active lights are linked into the Shading "
                                       "node; the render takes, in the graph's node order, the first {}; the rest "
                                       "are left out\n",
                                       nodes::SHADING_LIGHTS_MOST + 2, nodes::SHADING_LIGHTS_MOST);
  // The export state is global, so it is kept here and put back after each pass, before the output
  // is checked. Tests that run later in the same process then find it as it was.
  const flamelux2::Cmdline_Export_State was = flamelux2::cmdline_export_state;
  for (const bool job : {false, true}) {
    SCOPED_TRACE(job ? "command-line export" : "window");
    flamelux2::cmdline_export_state = job ? flamelux2::Cmdline_Export_State::Wait_Finish : flamelux2::Cmdline_Export_State::Idle;
    project.file_path = job ? "/projects/many lights.flare" : "/projects/other.flare";  // said again: another file
    // Two frames are captured together. A message repeated on each frame would therefore appear
    // twice in the text, which the second search below looks for.
    testing::internal::CaptureStderr();
    run();
    run();
    const std::string printed = testing::internal::GetCapturedStderr();
    flamelux2::cmdline_export_state = was;
    if (job) {
      // The second search starts one character after the first hit and must find nothing. If there
      // was no first hit, at + 1 wraps round to 0, and the search simply covers the whole text
      // again.
      const size_t at = printed.find(line);
      EXPECT_NE(at, std::string::npos) << printed;
      EXPECT_EQ(printed.find(line, at + 1), std::string::npos) << printed;
    } else {
      EXPECT_EQ(printed.find("active lights are linked"), std::string::npos) << printed;
    }
  }
}

// A Shading takes the first lights, in graph order, up to the limit: each
// costs a lighting and a raymarch pass a frame. The log says it once, naming
// the project's file and the limit, and again only when the count changes.
TEST_F(Setup_Test, LightsPastTheLimitAreLeftOutAndSaidOnce) {
  project.file_path = "/projects/many lights.flare";
  const int64_t most = nodes::SHADING_LIGHTS_MOST;
  std::vector<Node_Light_Point*> lights;
  const auto add_lights = [&](int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      auto* l = add<Node_Light_Point>();
      l->active = true;
      // The size is read before the light is appended, so each light's x is its own index. That
      // lets the checks name the lights that were taken by their position alone.
      l->light_position = {double(lights.size()), 0, 0};
      link(l, "Light", shading, "Lights");
      lights.push_back(l);
    }
  };
  const std::string head = "/projects/many lights.flare: ";
  sim_test::Log_Capture log;
  // Exactly as many lights as the limit allows: each of them is used and nothing is logged. The
  // limit itself is still within bounds.
  add_lights(most);
  run();
  EXPECT_EQ(ctx->shading_ctx.lights_data.size(), size_t(most));
  EXPECT_TRUE(log.find(Log_Level::WARNING, head).empty());

  // One past the limit, then three frames of the same graph, then one more.
  add_lights(1);
  for (int frame = 0; frame < 3; ++frame) run();
  add_lights(1);
  run();
  const Shading_Context& sh = ctx->shading_ctx;
  ASSERT_EQ(sh.lights_data.size(), size_t(most));
  for (int64_t i = 0; i < most; ++i) EXPECT_EQ(sh.lights_data[size_t(i)].point.position[0], float(i));
  // The capture has been running since before the first light. Five frames logged two warnings:
  // one when the count reached most + 1, kept quiet for the two frames that followed, and one for
  // most + 2.
  EXPECT_EQ(log.find(Log_Level::WARNING, head).size(), 2u);
  EXPECT_EQ(log.find(Log_Level::WARNING,
                     fmt::format("{}{} active lights are linked into the Shading node; the render takes, in the "
                                 "graph's node order, the first {}; the rest are left out",
                                 head, most + 1, most))
                .size(),
            1u);
  // A switched-off light makes room for the next one.
  lights[3]->active = false;
  // With light 3 off, the lights in use are 0, 1, 2, 4 and so on. Index 3 now holds light 4, and
  // the last place goes to light number most, which was left out before.
  run();
  EXPECT_EQ(sh.lights_data.size(), size_t(most));
  EXPECT_EQ(sh.lights_data[3].point.position[0], 4.0f);
  EXPECT_EQ(sh.lights_data.back().point.position[0], float(most));
}

// The 16 are chosen by the graph's node order, which the list beside the
// node graph shows and reorders, not by the order of the links; a project
// saved and read again takes the same 16 in the same order.
TEST_F(Setup_Test, LightsChosenByNodeOrderAreTheSameAfterASaveAndReload) {
  const int64_t most = nodes::SHADING_LIGHTS_MOST;
  std::vector<Node_Light_Point*> lights;
  // One light is off, so most + 2 are active and the limit still leaves two out. The switched-off
  // light must not use up a place.
  for (int64_t i = 0; i < most + 3; ++i) {
    auto* l = add<Node_Light_Point>();
    l->active = i != 2;
    l->light_position = {double(i), 0, 0};
    lights.push_back(l);
  }
  // Linked from last to first, so that choosing by link order would give another list than
  // choosing by node order.
  for (auto it = lights.rbegin(); it != lights.rend(); ++it) link(*it, "Light", shading, "Lights");
  // The last light dragged to the top of the list.
  std::vector<graph::Node*> order(graph->nodes.begin(), graph->nodes.end());
  // The lights were added after the other nodes, so the last entry is light most + 2. The rotation
  // brings it to the front and leaves the rest in their order.
  std::rotate(order.begin(), order.end() - 1, order.end());
  graph::reorder_nodes(graph, order);

  const auto chosen = [](const Shading_Context& sh) {
    std::vector<float> xs;
    for (const Light_Data& d : sh.lights_data) xs.push_back(d.point.position[0]);
    return xs;
  };
  // The moved light comes first, then 0 and 1; 2 is off, so the list goes on from 3 until it is
  // full. Lights most and most + 1 are the two that find no place.
  std::vector<float> expected = {float(most + 2), 0, 1};
  for (int64_t i = 3; int64_t(expected.size()) < most; ++i) expected.push_back(float(i));
  run();
  ASSERT_EQ(chosen(ctx->shading_ctx), expected);

  auto bytes = serialize::write_graph_snapshot(&registry, {std::span(graph->nodes.data(), graph->nodes.size()), {}, {}},
                                               serialize::Snapshot_Use::Project);
  ASSERT_TRUE(bytes.has_value());
  // The bytes are copied because the snapshot's own memory is given back on the next line, while
  // the reader still needs them.
  const std::vector<uint8_t> file(bytes->begin(), bytes->end());
  serialize::free_snapshot(*bytes, heap_allocator());
  serialize::Reader reader;
  ASSERT_EQ(serialize::reader_init_from_bytes(&reader, file), serialize::Reader_Error::None);
  std::string message;
  const serialize::Graph_Result read = serialize::reader_to_graph_context(&reader, &registry, &message, {0, 0});
  ASSERT_EQ(read.error, serialize::Reader_Error::None) << message;
  // Emptied so that the comparison below cannot succeed on the list left by the run before the
  // save.
  ctx->shading_ctx.lights_data.clear();
  // The project points at the graph that was read for the length of the check. The fixture's graph
  // is kept aside, to be put back before the other one is deleted, so the project does not hold a
  // pointer to freed memory.
  graph::Graph_Context* saved = std::exchange(project.graph, read.graph);
  Node_Scene* read_scene = nullptr;
  Node_Shading* read_shading = nullptr;
  // The nodes were created anew by the reader, so scene and shading of the fixture belong to the
  // other graph. Their counterparts are found by kind.
  for (graph::Node* n : read.graph->nodes) {
    if (auto* s = graph::node_if<Node_Scene>(n)) read_scene = s;
    if (auto* s = graph::node_if<Node_Shading>(n)) read_shading = s;
  }
  ASSERT_TRUE(read_scene != nullptr && read_shading != nullptr);
  flamelux2::setup_shading(*ctx, project, read_scene, read_shading, true);
  EXPECT_EQ(chosen(ctx->shading_ctx), expected);
  project.graph = saved;
  graph::delete_context(read.graph, true);
}

// The lights are created as point, off, spot and linked the other way round, so the two orders
// give different results. Colours are raised to the power 2.2: 0.5 becomes 0.2176. The tolerance
// of 1e-4 is tight enough to tell this from the piecewise sRGB curve, which would give 0.2140.
TEST_F(Setup_Test, LightsColoursSkyAndGround) {
  auto* on = add<Node_Light_Point>();
  auto* off = add<Node_Light_Point>();
  auto* spot = add<Node_Light_Spot>();
  auto* elsewhere = add<Node_Light_Ambient>();
  auto* other_shading = add<Node_Shading>();
  on->active = true;
  on->light_position = {1, 2, 3};
  off->active = false;
  spot->active = true;
  spot->light_intensity = 2;
  elsewhere->active = true;
  link(spot, "Light", shading, "Lights");
  link(off, "Light", shading, "Lights");
  link(on, "Light", shading, "Lights");
  link(elsewhere, "Light", other_shading, "Lights");
  shading->color_thin_smoke = {0.5, 0.5, 0.5, 1};
  run();
  // Refers to the context's own data, so the second half of the test reads the sky and the ground
  // through it after another run().
  const Shading_Context& sh = ctx->shading_ctx;
  // Graph order, not link order; the switched-off light and the other
  // Shading node's light are left out.
  ASSERT_EQ(sh.lights_data.size(), 2u);
  EXPECT_EQ(sh.lights_data[0].tag, Light_Kind::Point);
  EXPECT_EQ(sh.lights_data[0].point.position, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(sh.lights_data[1].tag, Light_Kind::Spot);
  EXPECT_EQ(sh.lights_data[1].spot.intensity, 2.0f);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(sh.color_thin_smoke[i], 0.2176f, 1e-4f);
  EXPECT_EQ(sh.color_thin_smoke[3], 1.0f);
  EXPECT_FALSE(sh.has_skybox);
  EXPECT_EQ(sh.skybox_data.background_style, Background_Style::None);
  EXPECT_FALSE(sh.has_ground);

  // The sun goes into the sky's Sun input and not into the Shading node's Lights, and its values
  // arrive in the sky's data under has_sun.
  auto* sky = add<Node_Skybox>();
  auto* sun = add<Node_Light_Directional>();
  auto* ground = add<Node_Ground>();
  sky->background_style = Background_Style::Atmosphere;
  sun->light_intensity = 3;
  sun->light_azimuth = 30;
  ground->ground_style = Ground_Style::Grid;
  ground->ground_scale = 2;
  link(sky, "Skybox", scene, "Skybox");
  link(sun, "Light", sky, "Sun");
  link(ground, "Ground", scene, "Ground");
  run();
  EXPECT_TRUE(sh.has_skybox);
  EXPECT_TRUE(sh.skybox_data.has_sun);
  EXPECT_EQ(sh.skybox_data.sun_light_data.intensity, 3.0f);
  EXPECT_EQ(sh.skybox_data.sun_light_data.azimuth, 30.0f);
  EXPECT_EQ(sh.skybox_data.background_style, Background_Style::Atmosphere);
  EXPECT_TRUE(sh.has_ground);
  EXPECT_EQ(sh.ground_data.ground_scale, 2.0f);
  EXPECT_EQ(sh.ground_data.ground_axis_x, (std::array<float, 3>{0.494f, 0.176f, 0.227f}));
  EXPECT_EQ(sh.ground_data.ground_grid_smoothing, 0.75f);
}

// Positions are moved by the zero position and then divided by the voxel size: (1 + 10) / 0.5 =
// 22, then 24 and 26. Which parameters are lengths depends on the type, and those are divided as
// well. A tube scales the first, second and fourth, a spiral the first and third, noise none.
// Rounding and union have no place in space, so they pass through unchanged.
TEST(Distance_Ops, ToVolumeSpace) {
  Node_Simulation s;
  s.zero_position_in_units = {10, 10, 10};
  s.voxel_size = 0.5;
  struct Row {
    int32_t type;
    std::array<float, 3> pos;
    std::array<float, 7> params;
  };
  const std::array<float, 7> p{1, 2, 3, 4, 5, 6, 7};
  const Row rows[] = {
      {EMIT_TYPE_TUBE, {22, 24, 26}, {2, 4, 3, 8, 5, 6, 7}},
      {EMIT_TYPE_SPHERE, {22, 24, 26}, {2, 4, 6, 8, 5, 6, 7}},
      {EMIT_TYPE_SPIRAL, {22, 24, 26}, {2, 2, 6, 4, 5, 6, 7}},
      {EMIT_TYPE_NOISE, {22, 24, 26}, p},
      {EMIT_TYPE_RT_VOXELIZED_MESH, {22, 24, 26}, {2, 4, 6, 4, 5, 6, 7}},
      {EMIT_TYPE_MODIFIER_BURST_COMBINER_RING, {22, 24, 26}, {2, 4, 6, 8, 5, 6, 7}},
      {EMIT_TYPE_MODIFIER_ROUNDING, {1, 2, 3}, p},
      {EMIT_TYPE_BLEND_UNION, {1, 2, 3}, p},
  };
  for (const Row& r : rows) {
    // Present and previous position start out equal and must get the same treatment. Converting
    // just one would make a shape at rest seem to move.
    Distance_Op op{};
    op.type = r.type;
    op.pos = {1, 2, 3};
    op.previous_pos = {1, 2, 3};
    op.params = p;
    flamelux2::distance_ops_to_volume_space({&op, 1}, s);
    EXPECT_EQ(op.pos, r.pos) << r.type;
    EXPECT_EQ(op.previous_pos, r.pos) << r.type;
    EXPECT_EQ(op.params, r.params) << r.type;
  }
}

// Transforms a, b and c stand for the present, the previous and the one before that. Shape
// primitives and particle emitters keep two past transforms, so there b must move on to
// penultimate before a overwrites it; in the other order both would end as a. Colliders, emitters
// and shape transforms keep one.
TEST(Previous_Transforms, AgePerKind) {
  graph::Registry registry;
  register_node_types(&registry);
  graph::Graph_Context* g = graph::new_context(&registry);
  // The argument is a null pointer whose type alone matters: it tells the lambda which kind of
  // node to create. It is not dereferenced.
  auto add = [&]<typename T>(T*) {
    T* n = graph::new_node<T>(&registry);
    EXPECT_TRUE(graph::add_node_without_selecting(g, n));
    return n;
  };
  const Node_Transform a{{1, 2, 3}, {4, 5, 6}}, b{{7, 8, 9}, {10, 11, 12}}, c{{13, 14, 15}, {16, 17, 18}};
  auto* collider = add((Node_Collider*)nullptr);
  auto* emitter = add((Node_Emitter*)nullptr);
  auto* transform = add((Node_Shape_Transform*)nullptr);
  auto* primitive = add((Node_Shape_Primitive*)nullptr);
  auto* particles = add((Node_Particles_Emitter*)nullptr);
  auto* import = add((Node_Import*)nullptr);
  auto* force = add((Node_Force_Point*)nullptr);
  for (auto* n : {&collider->transform, &emitter->transform, &transform->transform, &primitive->transform,
                  &particles->transform})
    *n = a;
  collider->previous_transform = emitter->previous_transform = transform->previous_transform = b;
  primitive->previous_transform = particles->previous_transform = b;
  primitive->penultimate_transform = particles->penultimate_transform = c;
  // The radius ages with the transform, so that a sphere that changes size has a previous radius
  // too. Imports have their own pair of transform fields, which are checked the same way.
  primitive->sphere_radius = 9;
  import->curr_xform.position = {1, 1, 1};
  force->transform = a;

  flamelux2::Project project;
  project.graph = g;
  flamelux2::update_previous_transforms(project);
  auto same = [](const Node_Transform& x, const Node_Transform& y) {
    return x.position == y.position && x.rotation == y.rotation;
  };
  EXPECT_TRUE(same(collider->previous_transform, a));
  EXPECT_TRUE(same(emitter->previous_transform, a));
  EXPECT_TRUE(same(transform->previous_transform, a));
  EXPECT_TRUE(same(primitive->previous_transform, a));
  EXPECT_TRUE(same(primitive->penultimate_transform, b));
  EXPECT_EQ(primitive->previous_radius, 9);
  EXPECT_TRUE(same(particles->previous_transform, a));
  EXPECT_TRUE(same(particles->penultimate_transform, b));
  EXPECT_EQ(import->prev_xform.position, (std::array<double, 3>{1, 1, 1}));
  graph::delete_context(g, true);
}

// ---------------------------------------------------------------- node settings

TEST(Node_Settings, ShadingRemapRanges) {
  // The range is turned into a scale of 1 / (max - min) and an offset of -min * scale, which maps
  // min to 0 and max to 1. For 0.2 to 0.7 that is 1 / 0.5 = 2 and -0.2 * 2 = -0.4.
  struct Row {
    graph::Min_Max_Float range;
    float offset, scale;
  };
  const Row rows[] = {
      {{0.2, 0.7}, -0.4f, 2.0f},
      {{0.0, 1.0}, 0.0f, 1.0f},
      {{0.5, 0.5}, -0.5e6f, 1e6f},  // no width: counts as 1e-6
  };
  for (const Row& r : rows) {
    Node_Shading s;
    s.smoke_remap_range = r.range;
    s.smoke_remap_range_temp = r.range;
    Simulation_Context sim;
    flamelux2::setup_shading_settings(sim, s);
    // The tolerance grows with the value, since offsets run from 0 to half a million. The added
    // 1e-6 is for the row whose offset is 0, where a relative tolerance alone would allow nothing.
    EXPECT_NEAR(sim.smoke_remap_offset, r.offset, std::fabs(r.offset) * 1e-5 + 1e-6) << r.range.min;
    EXPECT_NEAR(sim.smoke_remap_scale, r.scale, r.scale * 1e-5) << r.range.min;
    EXPECT_EQ(sim.smoke_remap_offset_temp, sim.smoke_remap_offset);
    EXPECT_EQ(sim.smoke_remap_scale_temp, sim.smoke_remap_scale);
  }
}

// The raytracer takes its lighting quality from the viewport preferences, and preview and debug
// take theirs from the export settings. Qualities 0, 1 and 2 give 4, 2 and 1, and values outside
// that range, such as 5 and -1, give 1. The last row tells the sources apart: the viewport's 0
// would have given 4.
TEST(Node_Settings, LightingQualityMultiplierAndCheckerboard) {
  struct Row {
    Draw_Mode mode;
    int64_t viewport_quality, export_quality;
    int32_t multiplier;
  };
  const Row rows[] = {
      {Draw_Mode::Raytracer, 0, 2, 4}, {Draw_Mode::Preview, 0, 2, 1}, {Draw_Mode::Raytracer, 1, 0, 2},
      {Draw_Mode::Raytracer, 5, 0, 1}, {Draw_Mode::Debug, 0, -1, 1},
  };
  Node_Simulation s;
  Node_Scene scene;
  scene.bloom_intensity = 0.25;
  s.vorticity_ramp = 0;
  for (const Row& r : rows) {
    flamelux2::Project project;
    project.preferences.viewport_render_quality.lighting_quality = r.viewport_quality;
    project.settings.export_quality.lighting_quality = r.export_quality;
    Simulation_Context sim;
    flamelux2::setup_grid_and_quality(sim, project, s, scene, r.mode);
    EXPECT_EQ(sim.lighting_quality_multiplier, r.multiplier) << r.viewport_quality << " " << r.export_quality;
    // A vorticity ramp of 0 on the node still arrives as a small positive number and not as 0.
    EXPECT_FLOAT_EQ(sim.vorticity_ramp, 0.000999f);
    EXPECT_FLOAT_EQ(sim.bloom_intensity, 0.25f);
  }
  // Checkerboard rendering follows its preference, except when disable_part is set and there are
  // particles. Both conditions are needed: either one alone leaves it on.
  struct Checker {
    bool checkerboard, disable_part, particles, expected;
  };
  for (const Checker& c : {Checker{true, true, true, false}, Checker{true, true, false, true},
                           Checker{true, false, true, true}, Checker{false, false, false, false}}) {
    flamelux2::Project project;
    project.preferences.viewport_render_quality.checkerboard_rendering = c.checkerboard;
    project.preferences.viewport_render_quality.disable_checkerboard_part = c.disable_part;
    Simulation_Context sim;
    // This flag is an input here and is written by setup_particles_data, so the particle data has
    // to be filled in before the grid and quality step reads it.
    sim.particles_data.has_particles = c.particles;
    flamelux2::setup_grid_and_quality(sim, project, s, scene, Draw_Mode::Raytracer);
    EXPECT_EQ(sim.vp_checkerboard_rendering, c.expected) << c.checkerboard << c.disable_part << c.particles;
  }
}

TEST(Node_Settings, ParticleDisplay) {
  using M = Main_Rendering_Mode;
  // The rows cover how the links choose the rendering mode. With simulation and particles, render
  // with a volume gives the hybrid mode, render without one the pure particle mode, and inject
  // alone the injecting mode. Without the simulation the mode stays Volumetric, even if the rest
  // is linked. Particles count as present when they are linked and either rendered or injected, so
  // the fifth row has none.
  struct Row {
    bool vol, sim, part, render, inject;
    M mode;
    bool has_particles;
  };
  const Row rows[] = {
      {true, true, true, true, false, M::Hybrid_Experimental, true},
      {false, true, true, true, true, M::Particles_Experimental, true},
      {false, true, true, false, true, M::Volumetric_Inject, true},
      {true, false, true, true, true, M::Volumetric, true},
      {false, false, true, false, false, M::Volumetric, false},
      {true, true, false, true, true, M::Volumetric, false},
  };
  Node_Simulation s;
  s.part_trail_size = Particles_Trail_Size::_256;
  s.part_trail_folding = Particles_Trail_Folding::_4;
  s.part_trail_color_attenuation = 25;
  s.part_trail_inverted_ramp = true;
  for (const Row& r : rows) {
    Simulation_Context sim;
    // A value neither branch would choose. With particles linked the function must leave it alone,
    // and without them it must put it back to 1.
    sim.particles_data.part_display_scale = 7.0f;
    flamelux2::setup_particles_data(sim, s, {r.vol, r.sim, r.part, r.render, r.inject});
    const Particles_Data& pd = sim.particles_data;
    EXPECT_EQ(pd.main_rendering_mode, r.mode) << r.vol << r.sim << r.part << r.render << r.inject;
    EXPECT_EQ(pd.has_particles, r.has_particles);
    if (r.part) {
      EXPECT_EQ(pd.part_trail_group, 256);
      EXPECT_EQ(pd.part_trail_folding, 4);
      // The node holds a percentage of attenuation and the context what remains: 1 - 25 / 100 =
      // 0.75.
      EXPECT_FLOAT_EQ(pd.part_trail_color_attenuation, 0.75f);
      EXPECT_EQ(pd.part_trail_inverted_ramp, 1.0f);
      // Despite its name this follows the particles link and not the simulation link: two of the
      // rows have particles without a simulation and still expect 1.
      EXPECT_EQ(pd.part_simulation_connected, 1.0f);
      EXPECT_EQ(pd.part_display_scale, 7.0f);  // left as it is
    } else {
      EXPECT_EQ(pd.part_particle_pool_M, 1048576);
      EXPECT_EQ(pd.part_trail_group, 1);
      EXPECT_EQ(pd.part_trail_folding, 1);
      EXPECT_EQ(pd.part_display_scale, 1.0f);
      EXPECT_EQ(pd.part_trail_sphere_radius, 10.0f);
      EXPECT_EQ(pd.part_simulation_connected, 0.0f);
      EXPECT_EQ(pd.part_trail_type, Particles_Trail_Type::Follow);
    }
  }
  // The limit is rounded to the nearest whole number, with halves going away from zero: 2.5 gives
  // 3, -2.5 gives -3, and 2.4 gives 2. A negative limit is passed on and not raised to 0.
  for (auto [limit, pool] : {std::pair{2.5, 3}, std::pair{-2.5, -3}, std::pair{2.4, 2}}) {
    s.part_particle_limit_M.value = limit;
    Simulation_Context sim;
    flamelux2::setup_particles_data(sim, s, {true, true, true, false, false});
    EXPECT_EQ(sim.particles_data.part_particle_pool_M, pool) << limit;
  }
}

// A vorticles node counts when it feeds the Simulation node directly. At first it reaches it
// through an emitter, so it is inactive and the old count of 77 is left alone. After the direct
// link it becomes active and the values are converted.
TEST_F(Setup_Test, VorticlesOnlyWhenLinkedToTheSimulation) {
  auto* v = add<Node_Force_Vorticles>();
  auto* emitter = add<Node_Emitter>();
  link(v, "Force", emitter, "Forces");
  link(emitter, "Emitter", simulation, "Emitters");
  v->vorticles_active = true;
  // A fractional count is cut off and not rounded: 12.9 gives 12.
  v->vorticles_count.value = 12.9;
  simulation->voxel_size = 0.5;
  sim().vorticles_count = 77;
  run();
  // Upstream of the Scene, but not linked directly with the Simulation node.
  EXPECT_FALSE(sim().vorticles_active);
  EXPECT_EQ(sim().vorticles_count, 77);

  link(v, "Force", simulation, "Forces");
  v->vorticles_spawn_position_type = Vorticles_Position_Type::Spiral;
  v->vorticles_spiral_radius = 2;
  v->vorticles_spiral_revolutions = 3;
  v->vorticles_spiral_height = 4;
  v->vorticles_spiral_pinching = 50;
  v->transform.position = {1, 0, 0};
  v->transform.rotation = {0, 0, 90};
  run();
  EXPECT_TRUE(sim().vorticles_active);
  EXPECT_EQ(sim().vorticles_count, 12);
  // What the parameters hold depends on the spawn shape. For a spiral the lengths are divided by
  // the voxel size, so radius 2 becomes 4 and height 4 becomes 8. The 3 revolutions are passed on
  // as they are, the pinching of 50 percent becomes 0.5, and the fifth is unused at 0.
  EXPECT_EQ(sim().vorticles_param0, 4.0f);
  EXPECT_EQ(sim().vorticles_param1, 3.0f);
  EXPECT_EQ(sim().vorticles_param2, 8.0f);
  EXPECT_EQ(sim().vorticles_param3, 0.5f);
  EXPECT_EQ(sim().vorticles_param4, 0.0f);
  EXPECT_FLOAT_EQ(sim().vorticles_position[0], 2.0f);
  // 90 degrees about z: (0, 0, sin 45, cos 45).
  EXPECT_NEAR(sim().vorticles_rotation[2], std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(sim().vorticles_rotation[3], std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(sim().vorticles_rotation[0], 0.0f);
}

TEST(Quaternions, EulerOrderTurnsXFirst) {
  // x by 90 then z by 90: the y axis goes to z, then stays on z.
  const Quat q = quat_from_euler_degrees({90, 0, 90});
  // This axis tells the orders apart. Turning about z first would carry y to -x, which the turn
  // about x then leaves alone, so the result would be (-1, 0, 0) instead of (0, 0, 1).
  const std::array<float, 3> y = quat_rotate(q, {0, 1, 0});
  EXPECT_NEAR(y[0], 0, 1e-6);
  EXPECT_NEAR(y[1], 0, 1e-6);
  EXPECT_NEAR(y[2], 1, 1e-6);
  // And the x axis goes to y (x is untouched by the turn about x).
  const std::array<float, 3> x = quat_rotate(q, {1, 0, 0});
  EXPECT_NEAR(x[1], 1, 1e-6);
  // The product composes: rotating by b then a.
  const Quat a = quat_from_euler_degrees({0, 0, 90}), b = quat_from_euler_degrees({90, 0, 0});
  // Each factor is a quarter turn with a sine and cosine of 45 degrees, so x, z and w of the
  // product come to 0.5 each, as they do in q.
  const Quat ab = quat_mul(a, b);
  EXPECT_NEAR(ab.x, q.x, 1e-6);
  EXPECT_NEAR(ab.z, q.z, 1e-6);
  EXPECT_NEAR(ab.w, q.w, 1e-6);
}

}  // namespace
