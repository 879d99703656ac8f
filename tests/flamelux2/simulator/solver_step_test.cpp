// The solver step's order of passes and yields, its program choices, the
// diffusion plan and the uniform upload routines.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "flamelux2/simulator/simulator_run_parts.h"
#include "qui/qprofiler/profiler.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace solver_test {
namespace {

// record_yield takes no arguments, so the list reaches it through this global. It points to
// trace's local vector and is null again once trace ends, so a step with this yield installed must
// run inside trace.
std::vector<std::string>* g_events = nullptr;
// Number of debug groups open now; every level indents an event by two spaces.
int g_depth = 0;

// A yield takes the indentation of the zone it happens in, which is how the tests tell a yield
// between passes from one inside a pass.
void record_yield() { g_events->push_back(std::string(size_t(g_depth) * 2, ' ') + "yield"); }

// Turns one do_step into a list of text lines that the tests compare or count. The tests look at
// order and choice of passes, not at what the passes compute.
class Step_Trace : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    // Only the table's entries are copied and no program is built, so a pass skips its work while
    // its zone and its yields still show up in the trace.
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
    grid(16);
  }

  // The zones (indented by nesting) and yields of one step.
  std::vector<std::string> trace(const std::function<void(Simulation_Context&)>& configure) {
    // The changes are made to the fixture's own context and outlast the call. A test that traces
    // several configurations must reset whatever an earlier one set.
    configure(ctx->sim_ctx);
    std::vector<std::string> events;
    g_events = &events;
    g_depth = 0;
    ctx->yield = record_yield;
    const bool was_on = quorvane_profiler::flags().has(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups);
    // The zones reach PushDebugGroup only with this flag on. The former value is put back after
    // the step so that other tests see the profiler as they left it.
    quorvane_profiler::set_flag(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups, true);
    {
      // The spies live in their own block: the push lambda refers to the local list, and both are
      // gone before the flag is restored and the list returned.
      test_support::Gl_Spy<&gl::Api::PushDebugGroup> push;
      push.replace = [&](auto, GLenum, GLuint, GLsizei length, const GLchar* text) {
        // The text is cut by the given length, since GL does not require a terminator when a
        // length is passed.
        events.push_back(std::string(size_t(g_depth) * 2, ' ') + std::string(text, size_t(length)));
        // Raised after the name is stored, so a zone stands at its parent's level and its contents
        // one level deeper.
        ++g_depth;
      };
      test_support::Gl_Spy<&gl::Api::PopDebugGroup> pop;
      pop.replace = [&](auto) { --g_depth; };
      sim_test::Log_Capture quiet;  // unbuilt programs are reported and skipped
      do_step(*ctx);
    }
    quorvane_profiler::set_flag(quorvane_profiler::Profiler_Flag::OpenGL_Debug_Groups, was_on);
    g_events = nullptr;
    return events;
  }

  // Events at depth 0 are the only ones without a leading space, so this drops everything that
  // happens inside a zone.
  static std::vector<std::string> top_level(const std::vector<std::string>& events) {
    std::vector<std::string> out;
    for (const std::string& e : events)
      if (!e.starts_with(" ")) out.push_back(e);
    return out;
  }

  // Counts at any depth and compares the whole name, not a prefix. An event must hold a character
  // other than a space, because substr throws when the search finds none.
  static int count(const std::vector<std::string>& events, std::string_view name) {
    return int(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
      return std::string_view(e).substr(e.find_first_not_of(' ')) == name;
    }));
  }
};

TEST_F(Step_Trace, PassesAndYieldsInTheirOrder) {
  const std::vector<std::string> plain = trace([](Simulation_Context&) {});
  EXPECT_EQ(top_level(plain),
            (std::vector<std::string>{"yield", "yield", "Sim: Advection", "yield", "yield", "Sim: Diffusion", "yield",
                                      "Sim: Vorticity + Vorticles", "yield", "Projection"}));
  const auto projection = std::find(plain.begin(), plain.end(), "Projection");
  // Has to stop the test here: the loop below starts at projection + 1, which is not valid for the
  // end iterator.
  ASSERT_NE(projection, plain.end());
  std::vector<std::string> inside;
  // Lines with at least two spaces belong to Projection, and the first one without them ends it.
  // Those with three or more lie in a nested zone and are left out, so only the direct children
  // remain.
  for (auto it = projection + 1; it != plain.end() && it->starts_with("  "); ++it)
    if (!it->starts_with("   ")) inside.push_back(it->substr(2));
  EXPECT_EQ(inside, (std::vector<std::string>{"Divergence", "yield", "Multigrid", "yield", "Gradient", "yield"}));
  EXPECT_EQ(count(plain, "Particles: Inject values"), 0);
  EXPECT_EQ(count(plain, "Sim: Update particles step"), 0);
}

TEST_F(Step_Trace, SwitchesMoveAddOrDropPasses) {
  // Only the names listed in counts are checked. The plain step has 9 yields, 6 at the top level
  // and 3 in Projection; particles add two and the debugger's second divergence adds one.
  struct Row {
    const char* what;
    std::function<void(Simulation_Context&)> configure;
    std::vector<std::pair<std::string, int>> counts;
  };
  const std::vector<Row> rows = {
      {"particles with an injecting emitter",
       [](Simulation_Context& s) {
         s.particles_data.has_particles = true;
         // The second of two emitters is the injecting one, so looking at the first alone would
         // not find it.
         s.particles_emitters_data.resize(2);
         s.particles_emitters_data[1].part_injection = true;
       },
       {{"Particles: Inject values", 1}, {"Sim: Update particles step", 1}, {"Particles: Spawn", 1},
        {"Particles: Physics", 1}, {"yield", 11}}},
      {"particles, none injecting",
       [](Simulation_Context& s) {
         s.particles_data.has_particles = true;
         s.particles_emitters_data = {{false}};
       },
       {{"Particles: Inject values", 0}, {"Sim: Update particles step", 1}, {"yield", 11}}},
      {"no particles", [](Simulation_Context&) {}, {{"yield", 9}}},
      {"depth 21 injects with the widest variant",
       [](Simulation_Context& s) { s.uniforms_distance_ops_max_depth = 21; },
       {{"Sim: Non Advection", 1}, {"Sim: Non Advect Forwards", 1}, {"Sim: Advect Only Forwards", 1}}},
      {"depth 22 advects without injection", [](Simulation_Context& s) { s.uniforms_distance_ops_max_depth = 22; },
       {{"Sim: Non Advection", 0}, {"Sim: Advect Only Forwards", 1}}},
      {"X3, full upscaler",
       [](Simulation_Context& s) { s.upscaling = Upscaler_Setting::X3; },
       {{"Sim: Only Advect Upscale", 1}, {"Sim: Non Advect Upscale", 1}}},
      {"X3, fast upscaler",
       [](Simulation_Context& s) {
         s.upscaling = Upscaler_Setting::X3;
         // Apart from the row before only by this switch, so the counts falling from 1 to 0 are
         // its doing.
         s.fast_upscaler = true;
       },
       {{"Sim: Only Advect Upscale", 0}, {"Sim: Non Advect Upscale", 0}}},
      {"vorticity before advection", [](Simulation_Context& s) { s.vorticity_pre_advection = true; },
       {{"Sim: Vorticity + Vorticles", 1}}},
      {"debugger: a second divergence", [](Simulation_Context& s) { s.debug_data.in_debugger = true; },
       {{"Divergence", 2}, {"yield", 10}}},
      {"an accuracy outside its enumerators skips advection",
       [](Simulation_Context& s) { s.advection_accuracy = Advection_Accuracy(7); },
       {{"Sim: Advect Only Forwards", 0}, {"Sim: Only Advection", 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears the switches of the previous row. That also wipes the grid size set in SetUp, so it
    // is written again to match the 16³ textures that ctx still holds.
    ctx->sim_ctx = Simulation_Context{};
    ctx->sim_ctx.num_voxels = {16, 16, 16};
    const std::vector<std::string> events = trace(row.configure);
    for (const auto& [name, expected] : row.counts) EXPECT_EQ(count(events, name), expected) << name;
  }
}

TEST_F(Step_Trace, VorticityBeforeAdvectionComesFirst) {
  // Only the zone moves; the number of top-level yields stays 6. The two yields in a row before
  // Projection mark the place it left.
  const std::vector<std::string> top = top_level(trace([](Simulation_Context& s) { s.vorticity_pre_advection = true; }));
  EXPECT_EQ(top, (std::vector<std::string>{"yield", "Sim: Vorticity + Vorticles", "yield", "Sim: Advection", "yield",
                                           "yield", "Sim: Diffusion", "yield", "yield", "Projection"}));
}

TEST_F(Step_Trace, OnlyAdvectionRotatesAndUpscaledChainFollowsTheUpscaler) {
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "full");
    ctx->sim_ctx.upscaling = Upscaler_Setting::X3;
    ctx->sim_ctx.fast_upscaler = fast;
    // The indices are read afresh in each round, since the step of the round before has already
    // moved some of them.
    const int64_t velocity = ctx->texture(T::Velocity).current_index;
    const int64_t advection = ctx->texture(T::Advection).current_index;
    const int64_t upscaled = ctx->texture(T::Advection_Upscaled).current_index;
    // The empty configure keeps the upscaler settings made above, because trace resets nothing in
    // the context.
    trace([](Simulation_Context&) {});
    EXPECT_NE(ctx->texture(T::Velocity).current_index, velocity);
    EXPECT_NE(ctx->texture(T::Advection).current_index, advection);
    // Compares two truth values: the index must move with the full upscaler and must stay put with
    // the fast one.
    EXPECT_EQ(ctx->texture(T::Advection_Upscaled).current_index != upscaled, !fast);
  }
}

// A project may hold any count of the pressure solver: each is brought into
// its ceiling where the solver's loops use it, the levels into the four the
// grid rule allows.
TEST(Solver_Counts, EachCountIsBroughtIntoItsCeiling) {
  const struct {
    const char* what;
    // Kept in 64 bits on purpose of the range rows: 1 << 33 cut to 32 bits before the ceiling
    // would be 0 and give no levels, where 4 are expected.
    std::array<int64_t, 6> asked;  // cycles, coarse sweeps, depth, pre, post, corrections
    // The order differs from asked, with levels ahead of coarse sweeps: {1, 20, 4, ...} becomes
    // {1, 4, 20, ...}.
    Solver_Counts expected;
  } rows[] = {
      {"the standard preset", {1, 20, 4, 0, 2, 3}, {1, 4, 20, 0, 2, 3}},
      {"the ultra preset, past the corrections' range", {1, 32, 4, 1, 3, 16}, {1, 4, 32, 1, 3, 16}},
      {"2e9 of each", {2'000'000'000, 2'000'000'000, 2'000'000'000, 2'000'000'000, 2'000'000'000, 2'000'000'000},
       {int(MAX_MULTIGRID_CYCLES), 4, int(MAX_COARSE_SOLVER_ITERATIONS), int(MAX_SMOOTH_ITERATIONS),
        int(MAX_SMOOTH_ITERATIONS), int(MAX_CORRECTION_ITERATIONS)}},
      {"past the 32-bit range", {int64_t(1) << 40, 5, int64_t(1) << 33, -(int64_t(1) << 40), 1, int64_t(1) << 50},
       {int(MAX_MULTIGRID_CYCLES), 4, 5, 0, 1, int(MAX_CORRECTION_ITERATIONS)}},
      {"negative counts run nothing", {-1, -5, -(int64_t(1) << 33), -2, -3, -4}, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Simulation_Context s;
    // This grid allows the full four levels, so the expected level counts follow from the asked
    // depth and not from a small grid.
    s.num_voxels = {256, 256, 256};
    s.multigrid_iterations = r.asked[0];
    s.solver_iterations = r.asked[1];
    s.max_depth = r.asked[2];
    s.pre_smooth_iterations = r.asked[3];
    s.post_smooth_iterations = r.asked[4];
    s.correction_iterations = r.asked[5];
    const Solver_Counts c = solver_counts(s);
    EXPECT_EQ(c.cycles, r.expected.cycles);
    EXPECT_EQ(c.levels, r.expected.levels);
    EXPECT_EQ(c.coarse_sweeps, r.expected.coarse_sweeps);
    EXPECT_EQ(c.pre_smooth, r.expected.pre_smooth);
    EXPECT_EQ(c.post_smooth, r.expected.post_smooth);
    EXPECT_EQ(c.corrections, r.expected.corrections);
  }
}

// Counts of 2e9 run the bounded sweeps, and a stop reaches the program
// between any two of them: every sweep yields (a command-line export's
// yield ends it once a stop came).
TEST_F(Step_Trace, TheSolverLoopsAreBoundedAndYieldAfterEverySweep) {
  const std::vector<std::string> events = trace([](Simulation_Context& s) {
    s.num_voxels = {16, 16, 16};  // one coarse level
    // 2e9 still fits a signed 32-bit integer, so it is the ceilings that bring these counts down,
    // not a narrowing.
    s.multigrid_iterations = s.solver_iterations = s.max_depth = 2'000'000'000;
    s.pre_smooth_iterations = s.post_smooth_iterations = s.correction_iterations = 2'000'000'000;
  });
  // Searches at any depth, as Multigrid is nested in Projection. The npos test keeps substr from
  // throwing on a blank line.
  const auto multigrid = std::find_if(events.begin(), events.end(), [](const std::string& e) {
    return e.find_first_not_of(' ') != std::string::npos && e.substr(e.find_first_not_of(' ')) == "Multigrid";
  });
  ASSERT_NE(multigrid, events.end());
  const size_t depth = multigrid->find_first_not_of(' ');
  int64_t yields = 0;
  // Deeper indentation than the zone's own line means inside it. The first line at the same depth
  // ends the walk, so the yield that follows Multigrid within Projection is not counted.
  for (auto it = multigrid + 1; it != events.end() && it->find_first_not_of(' ') > depth; ++it)
    if (it->ends_with("yield")) ++yields;
  // Per cycle: the pre- and post-smoothing on level 0 and the coarse sweeps
  // on level 1; then the corrections.
  const int64_t sweeps = MAX_MULTIGRID_CYCLES * (MAX_SMOOTH_ITERATIONS + MAX_COARSE_SOLVER_ITERATIONS +
                                                 MAX_SMOOTH_ITERATIONS) +
                         MAX_CORRECTION_ITERATIONS;
  EXPECT_EQ(yields, sweeps);
  // The zone's name carries the bounded sweep count and the zone opens once per cycle, so this one
  // check covers the ceilings of both.
  EXPECT_EQ(count(events, fmt::format("Solve Level 1 x{}", MAX_COARSE_SOLVER_ITERATIONS)), MAX_MULTIGRID_CYCLES);
  // The corrections come after all cycles and not in each, hence a single zone.
  EXPECT_EQ(count(events, fmt::format("Corrections x{}", MAX_CORRECTION_ITERATIONS)), 1);
}

TEST(Program_Choice, AdvectionAndInjectionVariants) {
  Simulation_Context s;
  s.voxel_advection_mode = Advection_Mode::Cubic;
  s.velocity_advection_mode = Advection_Mode::Linear;
  s.advection_accuracy = Advection_Accuracy::Fourth_Order;
  EXPECT_EQ(advection_program_for(s, false), P::Advect_Cubic_Linear_Fourth_NoUpscale);
  EXPECT_EQ(advection_program_for(s, true), P::Advect_Cubic_Linear_Fourth_Upscale);
  // A mode without a program must give no program at all, not that of a neighbouring combination.
  s.velocity_advection_mode = Advection_Mode(2);
  EXPECT_EQ(advection_program_for(s, false), std::nullopt);

  // The depth is rounded up to the next variant, so both sides of each border are listed: 2 and 3,
  // 4 and 5, 8 and 9. The variant named 16 serves up to 21; from 22 on there is none, and the step
  // then advects without injecting.
  const std::pair<int64_t, std::optional<P>> depths[] = {
      {0, P::Inject_Combustion_2},  {2, P::Inject_Combustion_2},   {3, P::Inject_Combustion_4},
      {4, P::Inject_Combustion_4},  {5, P::Inject_Combustion_8},   {8, P::Inject_Combustion_8},
      {9, P::Inject_Combustion_16}, {21, P::Inject_Combustion_16}, {22, std::nullopt}};
  for (const auto& [depth, expected] : depths) {
    s.uniforms_distance_ops_max_depth = depth;
    EXPECT_EQ(injection_program_for(s), expected) << depth;
  }
  // A depth that has a variant, so the missing program at the end of the test comes from the
  // unknown mode alone.
  s.uniforms_distance_ops_max_depth = 5;
  s.simulation_mode = Simulation_Mode::Colored_Smoke;
  EXPECT_EQ(injection_program_for(s), P::Inject_Colored_Smoke_8);
  s.simulation_mode = Simulation_Mode(9);
  EXPECT_EQ(injection_program_for(s), std::nullopt);
}

TEST(Multigrid_Levels, HalvingsStayMultiplesOfEight) {
  // A level counts while every halved axis is still a multiple of 8: 64 gives 32, 16 and 8, so 3
  // levels; 48 gives 24, then 12, so 1; 40 gives 20, so none. 256 could be halved five times but
  // stops at the ceiling of 4, and max_depth can lower the count further.
  const struct {
    std::array<int64_t, 3> n;
    int32_t max_depth;
    int levels;
  } rows[] = {{{64, 64, 64}, 20, 3}, {{256, 256, 256}, 20, 4}, {{512, 512, 512}, 20, 4}, {{40, 40, 40}, 20, 0},
              {{64, 64, 64}, 1, 1},  {{64, 64, 48}, 20, 1},    {{16, 16, 16}, 20, 1},    {{64, 64, 64}, 0, 0}};
  for (const auto& r : rows) EXPECT_EQ(multigrid_level_count(r.n, r.max_depth), r.levels) << r.n[0] << " " << r.n[2];
}

// ------------------------------------------------------------ diffusion plan

Simulation_Context diffusion_settings(float smoke, float viscosity, float color = 0) {
  Simulation_Context s;
  s.timestep = 1;
  s.voxel_size = 1;
  // The settings hold a standard deviation and the plan works with its square. Taking the root
  // here lets tests state variances, which at timestep 1 and voxel size 1 are the amounts added
  // per step.
  s.advection_uniforms.sim.smoke_diffusion = std::sqrt(smoke);
  s.advection_uniforms.sim.force_diffusion = std::sqrt(viscosity);
  s.advection_uniforms.sim.color_diffusion = std::sqrt(color);
  return s;
}

TEST(Diffusion_Plan, AccumulatesSmallVariancesAndSplitsLargeOnes) {
  Simulation_Context none = diffusion_settings(0, 0);
  const Diffusion_Plan p0 = plan_diffusion(none);
  EXPECT_EQ(p0.voxel_passes + p0.velocity_passes + p0.upscaled_passes, 0);
  EXPECT_EQ(none.diffusion_state.cumulative_smoke_variance, 0.0f);

  // 0.02 per step: applied every fourth step as one pass of K 4.
  Simulation_Context small = diffusion_settings(0.02f, 0);
  std::vector<int> passes;
  // Each call adds to the variance kept in small's diffusion_state, so the calls must share one
  // context. 0.02, 0.04 and 0.06 are held back, 0.08 is applied, and the sum starts again from
  // zero.
  for (int step = 0; step < 8; ++step) passes.push_back(plan_diffusion(small).voxel_passes);
  EXPECT_EQ(passes, (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 1}));
  Simulation_Context again = diffusion_settings(0.02f, 0);
  for (int step = 0; step < 3; ++step) plan_diffusion(again);
  const Diffusion_Plan fourth = plan_diffusion(again);
  // The pass carries all that was held back, 4 times 0.02. The margin covers the rounding of the
  // root, its square and the sums.
  EXPECT_NEAR(fourth.voxel_variance[0], 0.08f, 1e-6);
  EXPECT_EQ(diffusion_kernel(fourth.voxel_variance).half_size, 4);

  // 200 per step is capped at 176: two passes of 88, K 40.
  Simulation_Context big = diffusion_settings(0, 200);
  const Diffusion_Plan p = plan_diffusion(big);
  EXPECT_EQ(p.velocity_passes, 2);
  // The variance is that of one pass, not of the step: 176 over 2 passes.
  EXPECT_NEAR(p.velocity_variance, 88.0f, 1e-3);
  EXPECT_EQ(diffusion_kernel({88, 88, 88, 88}).half_size, 40);
  // The 24 above the cap is dropped and not carried over; otherwise a strong setting would pile up
  // a debt that never drains.
  EXPECT_EQ(big.diffusion_state.cumulative_viscosity_variance, 0.0f);
}

TEST(Diffusion_Plan, ColoredSmokeUpscalingAndNoTimestep) {
  Simulation_Context colored = diffusion_settings(1, 0, 4);
  colored.simulation_mode = Simulation_Mode::Colored_Smoke;
  colored.advection_uniforms.sim.temperature_diffusion = 3;  // variance 9: grows and drains, never applied
  colored.upscaling = Upscaler_Setting::X2;
  const Diffusion_Plan p = plan_diffusion(colored);
  // In this mode the first channel takes the smoke variance and the other three the color
  // variance. The temperature's 9 must not show up in any of them.
  EXPECT_EQ(p.voxel_variance, (Vec4{1, 4, 4, 4}));
  // Variances count in voxels squared, and at X2 the same distance spans twice as many voxels, so
  // each value is multiplied by 4.
  EXPECT_EQ(p.upscaled_variance, (Vec4{4, 16, 16, 16}));
  EXPECT_EQ(colored.diffusion_state.cumulative_temperature_variance, 0.0f);

  Simulation_Context stopped = diffusion_settings(4, 4);
  // Overrides the helper's timestep of 1. A step of no duration must neither blur nor add to the
  // stored variance, although both settings are nonzero.
  stopped.timestep = 0;
  const Diffusion_Plan q = plan_diffusion(stopped);
  EXPECT_EQ(q.voxel_passes + q.velocity_passes, 0);
  EXPECT_EQ(stopped.diffusion_state.cumulative_smoke_variance, 0.0f);
}

TEST(Diffusion_Kernel, WeightsAreNormalisedPerChannel) {
  // One half size serves all four channels, so the widest sets it. The sizes checked in these
  // tests fit four sigmas rounded up to a multiple of 4: variance 120.978 gives 43.996, so 44, and
  // 88 gives 37.5, so 40.
  const Diffusion_Kernel k = diffusion_kernel({0.01f, 1.0f, 16.0f, 120.978f});
  EXPECT_EQ(k.half_size, 44);
  for (size_t c = 0; c < 4; ++c) {
    // Only one side of the symmetric kernel is stored: the centre counts once and every other
    // weight twice.
    double sum = k.weights[0][c];
    for (size_t i = 1; i < k.weights.size(); ++i) sum += 2.0 * k.weights[i][c];
    EXPECT_NEAR(sum, 1.0, 1e-5) << c;
  }
  EXPECT_NEAR(k.weights[0][0], 1.0, 1e-6);  // sigma 0.1: all weight at the centre
}

}  // namespace
}  // namespace solver_test
