// The frame driver's halves: which passes a frame runs for its flags and
// pass mode, the resets, the render-texture upkeep, the binding caches and
// the looping work around the solver step.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "frame_fixture.h"

namespace frame_test {
namespace {

// Fills slot `slot` of a chain with one value in every channel.
void fill(Context& ctx, T name, int64_t slot, float v) {
  // The clear touches mip level 0 of the texture behind one slot. GL drops the channels the format
  // lacks, so one RGBA float value fits one-, two- and four-channel chains alike.
  const Texture_Swap_Chain& c = ctx.texture(name);
  const float value[4] = {v, v, v, v};
  gl::api.ClearTexImage(GLuint(get_texture_chain_handle(c, slot)), 0, GL_RGBA, GL_FLOAT, value);
}

// Chains whose texels read and clear as reals.
bool real_valued(const Texture_Swap_Chain& c) {
  // Integer and depth formats are turned away, because GL rejects a GL_RGBA float clear on them. A
  // chain whose current handle is 0 has no texture to read or clear.
  const uint32_t f = gl_format(c.format);
  return c.current_handle != 0 && (f == GL_RED || f == GL_RG || f == GL_RGB || f == GL_RGBA);
}

// An empty read answers NAN, which compares unequal to every number, so the caller's EXPECT_EQ
// fails instead of reading past the end.
float first(const std::vector<Vec4>& texels) { return texels.empty() ? NAN : texels[0][0]; }

// ------------------------------------------------------------ flags

TEST_F(Frame_Driver, AnIdleFrameOnlyRecordsItsZones) {
  // Each spy counts while it is in scope, so all six have to exist before the frame starts.
  test_support::Gl_Spy<&gl::Api::DispatchCompute> dispatches;
  test_support::Gl_Spy<&gl::Api::TexStorage3D> storage3d;
  test_support::Gl_Spy<&gl::Api::TexStorage2D> storage2d;
  test_support::Gl_Spy<&gl::Api::CopyImageSubData> copies;
  test_support::Gl_Spy<&gl::Api::ClearTexImage> clears;
  test_support::Gl_Spy<&gl::Api::BindImageTexture> images;
  const std::vector<std::string> zones = frame(Draw_Mode::No_Render);
  EXPECT_EQ(zones, (std::vector<std::string>{"Simulator: Step", "  Sim: Looping Cache and Blend",
                                             "Sim: Looping Swap Back"}));
  // The streamed front() is evaluated when the expectation fails, and then the list has an
  // element. On the passing path the empty vector is not touched.
  EXPECT_TRUE(rec->calls.empty()) << rec->calls.front();
  // Counts do not go below zero, so a sum of 0 means that each of the six entry points stayed
  // unused.
  EXPECT_EQ(dispatches.calls + storage3d.calls + storage2d.calls + copies.calls + clears.calls + images.calls, 0);
}

// `configure` is a plain function pointer, so the lambdas in the table cannot capture. They change
// the context through the argument alone.
struct Flag_Case {
  const char* name;
  Draw_Mode mode;
  void (*configure)(Simulation_Context&);
  std::vector<std::string> passes;
};

// The expected lists are complete and ordered. With both step flags set, a swap pair brings the
// loop state in, a step advances it, a second pair takes it out again, and the main step follows
// before the mask.
TEST_F(Frame_Driver, FlagsChooseTheSimulationPasses) {
  const Flag_Case cases[] = {
      {"step without render", Draw_Mode::No_Render, [](Simulation_Context& s) { s.should_step = true; },
       {"update_animations", "transform_models", "voxelize_models", "step", "mask"}},
      {"frozen alone", Draw_Mode::No_Render, [](Simulation_Context& s) { s.is_frozen = true; },
       {"update_animations", "transform_models", "mask"}},
      {"loop step before the main step", Draw_Mode::No_Render,
       [](Simulation_Context& s) {
         s.should_step = true;
         s.should_step_loop = true;
       },
       {"update_animations", "transform_models", "voxelize_models", "swap", "swap", "step", "swap", "swap", "step",
        "mask"}},
      {"debug view", Draw_Mode::Debug, [](Simulation_Context&) {},
       {"update_animations", "transform_models", "mask", "lighting_and_scattering"}},
  };
  for (const Flag_Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from a default context drops the flags of the case before. It also drops the grid
    // size, which is why `regrid` follows before the case sets its own flags.
    ctx->sim_ctx = {};
    regrid();
    ctx->sim_ctx.render_size = {32, 18};
    c.configure(ctx->sim_ctx);
    // The recorder gathers calls across frames. Without the clear, each case would also see the
    // passes of the earlier ones.
    rec->calls.clear();
    frame(c.mode);
    EXPECT_EQ(rec->names(), c.passes);
  }
}

// This compares the arguments as well as the names. The loop state comes in Velocity first and
// goes out Advection first, and the main step runs after both chains are back in place.
TEST_F(Frame_Driver, TheLoopStepSwapsTheLoopStateInAndOut) {
  ctx->sim_ctx.should_step = ctx->sim_ctx.should_step_loop = true;
  frame(Draw_Mode::No_Render);
  EXPECT_EQ(rec->calls, (std::vector<std::string>{
                            "update_animations 0", "transform_models", "voxelize_models",
                            "swap Velocity Velocity_Sync", "swap Advection Advection_Sync", "step",
                            "swap Advection Advection_Sync", "swap Velocity Velocity_Sync", "step", "mask 0 0 0"}));
}

// The two clocks differ on purpose: 3.5 is the time given to the frame and reaches the animations,
// while 1.25 is the context's own simulation time and reaches the mask behind the connect flag, 1.
TEST_F(Frame_Driver, MaskingGetsTheConnectFlagAndTheSimulationTime) {
  ctx->sim_ctx.should_step = true;
  ctx->sim_ctx.vol_connect = true;
  ctx->sim_ctx.simulation_time = 1.25;
  frame(Draw_Mode::No_Render, 3.5);
  EXPECT_EQ(rec->of("mask"), (std::vector<std::string>{"mask 1 1.25 0"}));
  EXPECT_EQ(rec->of("update_animations"), (std::vector<std::string>{"update_animations 3.5"}));
}

// The requested 40 x 20 differs from the fixture's 32 x 18, so an unwanted resize would change the
// recorded size. The swap-back zone still appears, because it does not depend on rendering.
TEST_F(Frame_Driver, NoRenderResizesNoRenderTexture) {
  ctx->sim_ctx.should_step = true;
  ctx->sim_ctx.render_size = {40, 20};
  const auto before = ctx->texture(T::Render_Final).size;
  const std::vector<std::string> zones = frame(Draw_Mode::No_Render);
  EXPECT_EQ(ctx->texture(T::Render_Final).size, before);
  EXPECT_FALSE(has(zones, "Simulator: Render"));
  EXPECT_TRUE(has(zones, "Sim: Looping Swap Back"));
}

// A third size of 0 marks a 2D texture. Debug mode brings the final and opaque images to 40 x 20,
// while the targets that its render half leaves unused keep whatever size they had.
TEST_F(Frame_Driver, DebugResizesTheCommonRenderTexturesOnly) {
  ctx->sim_ctx.render_size = {40, 20};
  const auto render_before = ctx->texture(T::Render).size;
  const auto accelerator_before = ctx->texture(T::Render_Accelerator).size;
  test_support::Gl_Spy<&gl::Api::ClearTexImage> clears;
  const std::vector<std::string> zones = frame(Draw_Mode::Debug);
  EXPECT_TRUE(has(zones, "Simulator: Render"));
  EXPECT_EQ(ctx->texture(T::Render_Final).size, (std::array<uint32_t, 3>{40, 20, 0}));
  EXPECT_EQ(ctx->texture(T::Render_Opaque).size, (std::array<uint32_t, 3>{40, 20, 0}));
  EXPECT_EQ(ctx->texture(T::Render).size, render_before);
  EXPECT_EQ(ctx->texture(T::Render_Accelerator).size, accelerator_before);
  EXPECT_EQ(rec->of("lighting_and_scattering"), (std::vector<std::string>{"lighting_and_scattering 0 0 0 0 0 0 0"}));
  EXPECT_EQ(clears.calls, 0);  // `Render_Final` is left as it is
}

// The lower bound of 4 holds for the final and extra images. The opaque image and the depth
// renderbuffer follow the requested 3 x 3 exactly, so these sizes differ below 4 pixels.
TEST_F(Frame_Driver, ATinyRenderSizeKeepsTheImageTexturesAtFourPixels) {
  ctx->sim_ctx.render_size = {3, 3};
  frame(Draw_Mode::Raytracer);
  EXPECT_EQ(ctx->texture(T::Render_Final).size, (std::array<uint32_t, 3>{4, 4, 0}));
  EXPECT_EQ(ctx->texture(T::Render_Extra).size, (std::array<uint32_t, 3>{4, 4, 0}));
  EXPECT_EQ(ctx->texture(T::Render_Opaque).size, (std::array<uint32_t, 3>{3, 3, 0}));
  ASSERT_NE(ctx->depthbuffer, 0u);
  GLint w = 0, h = 0;
  gl::api.GetNamedRenderbufferParameteriv(ctx->depthbuffer, GL_RENDERBUFFER_WIDTH, &w);
  gl::api.GetNamedRenderbufferParameteriv(ctx->depthbuffer, GL_RENDERBUFFER_HEIGHT, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(3, 3));
}

// With depths 2, 5, 9 and 4 the masks tree decides and the result is 9. The largest value is
// neither first nor last, so taking one fixed tree would not pass.
TEST_F(Frame_Driver, TheStackDepthIsTheDeepestOfTheFourTrees) {
  Simulation_Context& s = ctx->sim_ctx;
  s.uniforms_distance_ops_max_depth = 2;
  s.uniforms_distance_ops_colliders_max_depth = 5;
  s.uniforms_distance_ops_masks_max_depth = 9;
  s.uniforms_distance_ops_particles_max_depth = 4;
  frame(Draw_Mode::No_Render);
  EXPECT_EQ(s.sdf_stack_depth, 9);
}

// ------------------------------------------------------------ resets

TEST_F(Frame_Driver, AHardResetWinsOverASoftOne) {
  build({P::Init});
  Simulation_Context& s = ctx->sim_ctx;
  s.should_hard_reset = s.should_soft_reset = true;
  // The log line prints both counters, as "12 3". Unequal values show which comes first, and that
  // the message carries the counts from before the reset.
  s.steps = 12;
  s.looped_progress_steps = 3;
  s.diffusion_state.cumulative_smoke_variance = 4;
  sim_test::Log_Capture log;
  frame(Draw_Mode::No_Render);
  EXPECT_EQ(log.find(Log_Level::INFO, "Hard reset state"), (std::vector<std::string>{"Hard reset state 12 3"}));
  EXPECT_TRUE(log.find(Log_Level::INFO, "Soft reset state").empty());
  EXPECT_EQ(s.diffusion_state.cumulative_smoke_variance, 0.0f);
  // The models are voxelized although no step was asked for, and the two init passes run ahead of
  // the animations. No "step" is expected, since a reset alone does not advance the solver.
  EXPECT_EQ(rec->names(), (std::vector<std::string>{"init_GPU_particles_pool", "init_vorticles", "update_animations",
                                                    "transform_models", "voxelize_models", "mask"}));
}

// Slot 0 of each real-valued chain is set to 1 first, so that a volume the reset cleared can be
// told from one it left alone. 2D textures are expected to survive too, through the depth test in
// `kept`.
TEST_F(Frame_Driver, AHardResetZeroesEveryVolumeButTheVectorFieldAndParticles) {
  build({P::Init});
  for (size_t i = 0; i < TEXTURE_NAME_COUNT; ++i) {
    const T name = T(uint16_t(i));
    // `fill` clears with floats, so a chain that fails this test has to be skipped here and again
    // in the check below.
    if (!real_valued(ctx->texture(name))) continue;
    fill(*ctx, name, 0, 1.0f);
  }
  ctx->sim_ctx.should_hard_reset = true;
  sim_test::Log_Capture quiet;
  frame(Draw_Mode::No_Render);
  int checked = 0;
  for (size_t i = 0; i < TEXTURE_NAME_COUNT; ++i) {
    const T name = T(uint16_t(i));
    const Texture_Swap_Chain& c = ctx->texture(name);
    if (!real_valued(c)) continue;
    ++checked;
    const std::vector<Vec4> texels = read(name);
    const bool kept = c.d() == 0 || name == T::Vector_Field || name == T::Particle_System;
    // A kept texture must have a smallest value of 1, so no texel was zeroed. A cleared one must
    // have a largest value of 0, so no 1 is left. If the read comes back empty, the infinities
    // stay and either expectation fails.
    float lo = INFINITY, hi = -INFINITY;
    for (const Vec4& t : texels) {
      lo = std::min(lo, t[0]);
      hi = std::max(hi, t[0]);
    }
    if (kept)
      EXPECT_EQ(lo, 1.0f) << texture_name_string(name);
    else
      EXPECT_EQ(hi, 0.0f) << texture_name_string(name);
  }
  // This guards against an empty pass: if the filter rejected nearly every chain, the loop above
  // would check next to nothing and still succeed.
  EXPECT_GT(checked, 40);
}

// The eight fills are all different, so each result names its source. The main chains take 3 and 4
// from the caches, and slot 0 of the sync chains takes 6 and 8 from their slot 1, which keeps its
// contents.
TEST_F(Frame_Driver, ASoftResetRestoresTheCachedLoopState) {
  Simulation_Context& s = ctx->sim_ctx;
  s.looping_mode = Simulation_Looping_Mode::Loop_Simulation;
  // The looping mode is set before the volumes are sized again, because the chains that exist
  // depend on it. The fills below need the cache chains and the second sync slot.
  regrid();
  fill(*ctx, T::Velocity, 0, 1);
  fill(*ctx, T::Advection, 0, 2);
  fill(*ctx, T::Velocity_Cache, 0, 3);
  fill(*ctx, T::Advection_Cache, 0, 4);
  fill(*ctx, T::Velocity_Sync, 0, 5);
  fill(*ctx, T::Velocity_Sync, 1, 6);
  fill(*ctx, T::Advection_Sync, 0, 7);
  fill(*ctx, T::Advection_Sync, 1, 8);
  s.should_soft_reset = true;
  sim_test::Log_Capture log;
  frame(Draw_Mode::No_Render);
  EXPECT_EQ(log.find(Log_Level::INFO, "Soft reset state").size(), 1u);
  EXPECT_EQ(first(read(T::Velocity)), 3);
  EXPECT_EQ(first(read(T::Advection)), 4);
  EXPECT_EQ(first(read(T::Velocity_Sync, 0)), 6);
  EXPECT_EQ(first(read(T::Advection_Sync, 0)), 8);
  EXPECT_EQ(first(read(T::Velocity_Sync, 1)), 6);
  EXPECT_FALSE(rec->called("init_GPU_particles_pool"));
}

// ------------------------------------------------------ binding caches

TEST_F(Frame_Driver, EveryFrameForgetsTheBindingCaches) {
  // These are made-up handles that no pass of this frame bound. They would survive a frame that
  // does not reset its caches, and the comparisons with default values below would then fail.
  ctx->current_bound_program = 7;
  ctx->current_texture_unit_handle[3] = 9;
  ctx->current_image_unit_handle[31] = 9;
  ctx->current_texture_unit_sampler_mode[0] = Sampler_Mode(1);
  frame(Draw_Mode::No_Render);
  EXPECT_EQ(ctx->current_bound_program, 0u);
  EXPECT_EQ(ctx->current_texture_unit_handle, decltype(ctx->current_texture_unit_handle){});
  EXPECT_EQ(ctx->current_image_unit_handle, decltype(ctx->current_image_unit_handle){});
  EXPECT_EQ(ctx->current_texture_unit_sampler_mode, decltype(ctx->current_texture_unit_sampler_mode){});
}

// ------------------------------------------------------------ looping

TEST(Loop_Blend_Weight, CurvesAtTheMiddleOfTheCycle) {
  // The middle values tell the curves apart: 0.5 squared is 0.25, cubed 0.125 and to the fifth
  // 0.03125. Quadratic_Smoothstep is the smoothstep of the square: with t = 0.25, 3t² - 2t³ =
  // 0.1875 - 0.03125 = 0.15625.
  const std::pair<Blending_Curve, float> rows[] = {
      {Blending_Curve::Linear, 0.5f},    {Blending_Curve::Smoothstep, 0.5f}, {Blending_Curve::Quadratic_Smoothstep, 0.15625f},
      {Blending_Curve::Quadratic, 0.25f}, {Blending_Curve::Cubic, 0.125f},   {Blending_Curve::Quintic, 0.03125f},
  };
  for (const auto& [curve, w] : rows) {
    EXPECT_FLOAT_EQ(flamelux_simulator::loop_blend_weight(curve, 0.5f), w) << int(curve);
    // Every curve has to meet 0 and 1 exactly at the ends, so that a blend starts wholly on the
    // main state and finishes wholly on the loop state.
    EXPECT_FLOAT_EQ(flamelux_simulator::loop_blend_weight(curve, 0.0f), 0.0f) << int(curve);
    EXPECT_FLOAT_EQ(flamelux_simulator::loop_blend_weight(curve, 1.0f), 1.0f) << int(curve);
  }
}

// Puts the loop chains in place for the tests below and gives their textures readable names, so
// that a GL copy can be checked as "source -> target".
class Looping : public Frame_Driver {
 protected:
  void SetUp() override {
    Frame_Driver::SetUp();
    Simulation_Context& s = ctx->sim_ctx;
    s.looping_mode = Simulation_Looping_Mode::Loop_Simulation;
    s.blending_mode = Blending_Mode::Static_Blend;
    regrid();
    // Handles of every looping slot, to name the copies.
    for (T name : {T::Velocity, T::Advection, T::Velocity_Sync, T::Advection_Sync, T::Velocity_Cache,
                   T::Advection_Cache})
      for (int64_t slot : {0, 1})
        slot_of.emplace(get_texture_chain_handle(ctx->texture(name), slot),
                        std::string(texture_name_string(name)) + (slot ? "+1" : ""));
  }

  // Runs one frame and lists its texture copies in order. A handle outside the map prints as an
  // empty name, so an unexpected copy shows up as a mismatch rather than being dropped.
  std::vector<std::string> copies_of_frame(Draw_Mode mode) {
    std::vector<std::string> copies;
    test_support::Gl_Spy<&gl::Api::CopyImageSubData> spy;
    spy.on_call = [&](GLuint src, GLenum, GLint, GLint, GLint, GLint, GLuint dst, GLenum, GLint, GLint, GLint, GLint,
                      GLsizei, GLsizei, GLsizei) { copies.push_back(slot_of[src] + " -> " + slot_of[dst]); };
    frame(mode);
    return copies;
  }

  // Filled once in SetUp, after the volumes are sized. A test that calls `regrid` again may get
  // other textures, and these names would then no longer fit. If two slots share a handle,
  // `emplace` keeps the first name.
  std::map<Handle, std::string> slot_of;
};

// Both flags are set, and the capture wins: no reset is logged. The main state goes into both sync
// slots. Slot 1 stays as the start of the loop, which a later boundary copies back, while slot 0
// is the one that gets stepped.
TEST_F(Looping, TheFirstArrivalCapturesOnly) {
  Simulation_Context& s = ctx->sim_ctx;
  s.should_capture_loop = s.should_reset_loop = true;
  s.steps = 20;
  sim_test::Log_Capture log;
  const std::vector<std::string> copies = copies_of_frame(Draw_Mode::No_Render);
  EXPECT_EQ(log.find(Log_Level::INFO, "Capturing sync state"), (std::vector<std::string>{"Capturing sync state 20 0"}));
  EXPECT_TRUE(log.find(Log_Level::INFO, "Resetting sync state").empty());
  EXPECT_EQ(copies, (std::vector<std::string>{"Velocity -> Velocity_Sync+1", "Advection -> Advection_Sync+1",
                                              "Velocity -> Velocity_Sync", "Advection -> Advection_Sync"}));
}

// The order matters. The sync state is saved to the cache and copied to the main chains before
// slot 1 overwrites it. If the last two copies came earlier, the main state would receive the
// captured start instead of the advanced loop state.
TEST_F(Looping, ALoopBoundarySavesSwapsInAndRestartsTheLoopState) {
  ctx->sim_ctx.should_reset_loop = true;
  sim_test::Log_Capture log;
  const std::vector<std::string> copies = copies_of_frame(Draw_Mode::No_Render);
  EXPECT_EQ(log.find(Log_Level::INFO, "Resetting sync state").size(), 1u);
  EXPECT_EQ(copies, (std::vector<std::string>{"Velocity_Sync -> Velocity_Cache", "Advection_Sync -> Advection_Cache",
                                              "Velocity_Sync -> Velocity", "Advection_Sync -> Advection",
                                              "Velocity_Sync+1 -> Velocity_Sync",
                                              "Advection_Sync+1 -> Advection_Sync"}));
}

// The weight comes from the curve: progress 0.5 on the quadratic gives 0.25. A static blend writes
// to separate chains, whereas a dynamic one writes its result into the main chains themselves.
TEST_F(Looping, BlendsByModeWithTheCurveWeight) {
  Simulation_Context& s = ctx->sim_ctx;
  s.should_blend_loop = true;
  s.looped_progress_fraction = 0.5f;
  s.blending_curve = Blending_Curve::Quadratic;
  frame(Draw_Mode::No_Render);
  EXPECT_EQ(rec->of("blend"), (std::vector<std::string>{"blend Velocity Velocity_Sync Velocity_Blend 0.25",
                                                        "blend Advection Advection_Sync Advection_Blend 0.25"}));
  rec->calls.clear();
  s.blending_mode = Blending_Mode::Dynamic_Blend;
  frame(Draw_Mode::No_Render);
  EXPECT_EQ(rec->of("blend"), (std::vector<std::string>{"blend Velocity Velocity_Sync Velocity 0.25",
                                                        "blend Advection Advection_Sync Advection 0.25"}));
  // The two interval modes show one state or the other, so no blend pass may run even though the
  // blend flag is still set.
  for (Blending_Mode m : {Blending_Mode::First_Interval, Blending_Mode::Second_Interval}) {
    rec->calls.clear();
    s.blending_mode = m;
    frame(Draw_Mode::No_Render);
    EXPECT_FALSE(rec->called("blend")) << int(m);
  }
}

// Checks the arithmetic with the real program: main 1 and loop 5 give 1 + (5 - 1) * w, so weight 0
// leaves 1 and weight 1 gives 5.
TEST_F(Looping, TheRealBlendPullsTheMainStateTowardsTheLoopState) {
  build({P::Blend});
  rec->use_real(&flamelux_simulator::Frame_Passes::blend);
  Simulation_Context& s = ctx->sim_ctx;
  s.should_blend_loop = true;
  s.blending_curve = Blending_Curve::Linear;
  s.blending_mode = Blending_Mode::Dynamic_Blend;
  const std::pair<float, float> rows[] = {{0.0f, 1.0f}, {1.0f, 5.0f}};
  for (const auto& [x, expected] : rows) {
    // The dynamic blend overwrites the main chains, so every row has to refill them. Otherwise the
    // second row would start from the first one's result.
    fill(*ctx, T::Velocity, 0, 1);
    fill(*ctx, T::Advection, 0, 1);
    fill(*ctx, T::Velocity_Sync, 0, 5);
    fill(*ctx, T::Advection_Sync, 0, 5);
    s.looped_progress_fraction = x;
    frame(Draw_Mode::No_Render);
    for (const Vec4& t : read(T::Velocity)) ASSERT_EQ(t[0], expected) << x;
    for (const Vec4& t : read(T::Advection)) ASSERT_EQ(t[0], expected) << x;
  }
  // The sync chains still hold 5 from the last row, while the main ones hold the blended 5 and are
  // set back to 1. At weight 0.25 the blend chains get 1 + 0.25 * 4 = 2.
  s.blending_mode = Blending_Mode::Static_Blend;
  s.looped_progress_fraction = 0.25f;
  fill(*ctx, T::Velocity, 0, 1);
  fill(*ctx, T::Advection, 0, 1);
  frame(Draw_Mode::No_Render);
  for (const Vec4& t : read(T::Velocity_Blend)) ASSERT_EQ(t[0], 2.0f);
  for (const Vec4& t : read(T::Advection_Blend)) ASSERT_EQ(t[0], 2.0f);
  EXPECT_EQ(first(read(T::Velocity)), 1.0f);  // the main state is not touched
}

// The render hook in the next test is a lambda without captures, so the fixture to read from and
// the values it saw pass through these two globals.
Looping* g_self = nullptr;
std::pair<float, float> g_seen;

// Main holds 1 and 2, the loop state 3 and 4. Seeing 3 and 4 during the render and 1 and 2
// afterwards proves that the display swap happens before the render and is undone after it.
TEST_F(Looping, TheDisplaySwapShowsTheLoopStateAndTheFrameEndsOnTheMainState) {
  build({P::Swap});
  rec->use_real(&flamelux_simulator::Frame_Passes::swap);
  fill(*ctx, T::Velocity, 0, 1);
  fill(*ctx, T::Advection, 0, 2);
  fill(*ctx, T::Velocity_Sync, 0, 3);
  fill(*ctx, T::Advection_Sync, 0, 4);
  ctx->sim_ctx.should_display_first_interval = true;
  // What the render sees: the loop state.
  g_self = this;
  sim_frame_test::Frame_Recorder::real().lighting_and_scattering = [](Context&, bool, bool, bool, bool, bool, bool,
                                                                      bool) {
    g_seen = {first(g_self->read(T::Velocity)), first(g_self->read(T::Advection))};
  };
  // Debug mode is enough here, because its render half runs the lighting pass, and the hook sits
  // on that pass.
  const std::vector<std::string> zones = frame(Draw_Mode::Debug);
  EXPECT_EQ(g_seen, (std::pair<float, float>(3.0f, 4.0f)));
  EXPECT_EQ(first(read(T::Velocity)), 1.0f);
  EXPECT_EQ(first(read(T::Advection)), 2.0f);
  // Advection first, in the display swap and in the swap back.
  EXPECT_EQ(rec->of("swap"), (std::vector<std::string>{"swap Advection Advection_Sync", "swap Velocity Velocity_Sync",
                                                        "swap Advection Advection_Sync",
                                                        "swap Velocity Velocity_Sync"}));
  ASSERT_TRUE(has(zones, "Sim: Looping Swap Back"));
}

// The main chains trade places with the blend chains and then back again. The pairs run without
// rendering as well, so the main state is restored whatever the draw mode is.
TEST_F(Looping, TheStaticBlendIsShownPastTheLoopEnd) {
  ctx->sim_ctx.should_display_static_blend = true;
  frame(Draw_Mode::No_Render);
  EXPECT_EQ(rec->of("swap"), (std::vector<std::string>{"swap Advection Advection_Blend", "swap Velocity Velocity_Blend",
                                                        "swap Advection Advection_Blend",
                                                        "swap Velocity Velocity_Blend"}));
}

// A step is requested, yet no copy, swap or blend may follow from the looping code. The volumes
// are sized again after the mode changes, so the chains match a run without looping.
TEST_F(Looping, OtherLoopingModesOnlyRecordTheZones) {
  Simulation_Context& s = ctx->sim_ctx;
  s.looping_mode = Simulation_Looping_Mode::No_Looping;
  regrid();
  s.should_step = true;
  std::vector<std::string> copies;
  std::vector<std::string> zones;
  {
    test_support::Gl_Spy<&gl::Api::CopyImageSubData> spy;
    zones = frame(Draw_Mode::No_Render);
    EXPECT_EQ(spy.calls, 0);
  }
  EXPECT_TRUE(has(zones, "  Sim: Looping Cache and Blend"));
  EXPECT_TRUE(has(zones, "Sim: Looping Swap Back"));
  EXPECT_FALSE(rec->called("swap"));
  EXPECT_FALSE(rec->called("blend"));
}

// Upscaling may give the looped chains different sizes, which the real swap and blend programs
// have to cope with. Capture, blend and display run in the first frame, the loop boundary in the
// second.
TEST_F(Looping, LoopingWithAnUpscaledGridRunsCleanly) {
  build({P::Swap, P::Blend});
  rec->use_real(&flamelux_simulator::Frame_Passes::swap);
  rec->use_real(&flamelux_simulator::Frame_Passes::blend);
  Simulation_Context& s = ctx->sim_ctx;
  s.upscaling = Upscaler_Setting::X2;
  regrid();
  s.should_capture_loop = s.should_blend_loop = s.should_display_static_blend = true;
  s.looped_progress_fraction = 0.5f;
  frame(Draw_Mode::No_Render);
  // A capture takes precedence over a reset, so the flag has to go before the second frame can
  // reach the boundary copies. The blend flag stays on: two chains in two frames make the 4 blends
  // counted below.
  s.should_capture_loop = false;
  s.should_reset_loop = true;
  frame(Draw_Mode::No_Render);
  // The fixture's debug context fails the test on any GL error.
  EXPECT_EQ(rec->of("blend").size(), 4u);
}

// ------------------------------------------------ bindings across a UI frame

namespace bindings {

// Created in the fixture below and bound by `ui_frame`, which takes no arguments and so has to
// find them here.
GLuint g_foreign_program = 0, g_foreign_texture = 0;

// What a nested UI frame leaves behind: its own program and a texture on
// unit 0.
void ui_frame() {
  // These calls go straight to GL and leave the context's caches untouched. The caches then still
  // claim the old bindings, which is the situation the tests need.
  gl::api.UseProgram(g_foreign_program);
  gl::api.ActiveTexture(GL_TEXTURE0);
  gl::api.BindTexture(GL_TEXTURE_2D, g_foreign_texture);
}

}  // namespace bindings

class Bindings : public Frame_Driver {
 protected:
  void SetUp() override {
    Frame_Driver::SetUp();
    build({P::Copy, P::Init});
    // The foreign program has to be a linked one that differs from Copy. Init serves, since no
    // test here dispatches it.
    bindings::g_foreign_program = GLuint(program_handle(ctx->programs[size_t(P::Init)]));
    gl::api.CreateTextures(GL_TEXTURE_2D, 1, &bindings::g_foreign_texture);
    gl::api.TextureStorage2D(bindings::g_foreign_texture, 1, GL_RGBA8, 4, 4);
    ctx->yield = bindings::ui_frame;
  }
  void TearDown() override {
    gl::api.DeleteTextures(1, &bindings::g_foreign_texture);
    Frame_Driver::TearDown();
  }

  // Copies `Render_Extra` into `Render_Final` and answers what the copy
  // found bound when it dispatched.
  std::pair<GLint, GLint> copy_pass() {
    // GL names are not negative, so -1 stays visible as a mismatch if the dispatch does not
    // happen.
    std::pair<GLint, GLint> seen{-1, -1};
    test_support::Gl_Spy<&gl::Api::DispatchCompute> spy;
    spy.on_call = [&](GLuint, GLuint, GLuint) {
      gl::api.GetIntegerv(GL_CURRENT_PROGRAM, &seen.first);
      // The GL_TEXTURE_BINDING_2D query answers for the active unit, so unit 0 has to be selected
      // before asking.
      gl::api.ActiveTexture(GL_TEXTURE0);
      gl::api.GetIntegerv(GL_TEXTURE_BINDING_2D, &seen.second);
    };
    const Texture_Binding sampled[] = {{T::Render_Extra, 0}};
    const Texture_Binding image[] = {{T::Render_Final, 0}};
    bind_textures(*ctx, sampled, image);
    dispatch(*ctx, P::Copy, {4, 4, 1}, true);
    return seen;
  }

  // Looked up at each call, because a frame in between may change the handle behind
  // `Render_Extra`.
  std::pair<GLint, GLint> expected() const {
    return {GLint(program_handle(ctx->programs[size_t(P::Copy)])),
            GLint(ctx->texture(T::Render_Extra).current_handle)};
  }
};

// The first pass fills the caches with the right handles, and the yield then binds foreign ones.
// If the caches outlived the yield, the second pass would skip its binds and dispatch with the
// foreign program.
TEST_F(Bindings, APassAfterTheYieldBindsItsProgramAndTexturesAgain) {
  EXPECT_EQ(copy_pass(), expected());
  flamelux_simulator::yield(*ctx);
  EXPECT_EQ(copy_pass(), expected());
}

// Here no yield clears anything: the hook is removed, and the UI draw comes after the frame has
// ended. The second pass binds correctly because the frame itself emptied the caches.
TEST_F(Bindings, APassInTheNextFrameBindsAgainAfterAUiDraw) {
  ctx->yield = nullptr;
  EXPECT_EQ(copy_pass(), expected());
  frame(Draw_Mode::No_Render);
  bindings::ui_frame();
  EXPECT_EQ(copy_pass(), expected());
}

}  // namespace
}  // namespace frame_test
