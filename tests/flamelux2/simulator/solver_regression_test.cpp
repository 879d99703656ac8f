// Twenty-four whole steps of a burning scene at 32³, compared with figures
// recorded from the solver before its passes were made cheaper: work saved
// must not change what the step computes beyond float rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "solver_fixture.h"

namespace solver_test {
namespace {

// Per channel: the sum, the root of the sum of squares and the first
// moments along x and z (which move when matter lands in the wrong place).
struct Channel_Figures {
  double sum, l2, x_moment, z_moment;
};

struct Recorded {
  const char* name;  // chain and channel
  T chain;
  int channel;
  Channel_Figures figures;
  // Allowed difference, relative to the largest value each figure can take
  // for the channel's l2 (l2 times the root of the voxel count for the sum,
  // times half the grid more for the moments). Half-float storage
  // turns a last-bit difference of one pass into a half-float step, which
  // 24 steps of advection spread; these bounds hold that and stay far below
  // what a dropped emitter, a shifted sample or a lost voxel costs.
  double tolerance;
};

class Solver_Regression : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Advect_Cubic_Cubic_Second_NoUpscale, P::Inject_Combustion_2, P::Divergence, P::Pressure, P::Residual,
           P::Restrict_2x2x2, P::Prolongate_Single, P::Pressure_Vertex, P::Gradient_2, P::Velocity_Reduction,
           P::Vorticity, P::Vorticity_Confinement, P::Init});
    grid(32);
    clear_fields();
  }

  void clear_fields() {
    for (T name : {T::Velocity, T::Advection, T::Pressure, T::Divergence, T::Extra_Divergence, T::X1, T::X2, T::X3,
                   T::B1, T::B2, T::B3, T::Velocity_Coarse}) {
      const float zero[4] = {0, 0, 0, 0};
      for (Handle h : get_texture_chain_storage(ctx->texture(name)))
        gl::api.ClearTexImage(GLuint(h), 0, GL_RGBA, GL_FLOAT, zero);
    }
  }

  // A burning sphere near the floor and a smoking box sliding along x.
  void fire_scene() {
    Simulation_Context& s = ctx->sim_ctx;
    s.simulation_mode = Simulation_Mode::Combustion;
    s.voxel_advection_mode = s.velocity_advection_mode = Advection_Mode::Cubic;
    s.advection_accuracy = Advection_Accuracy::Second_Order;
    s.multigrid_iterations = 1, s.max_depth = 20, s.pre_smooth_iterations = 4, s.post_smooth_iterations = 0;
    s.solver_iterations = 2, s.correction_iterations = 3;
    s.vorticity = 5, s.vorticity_constant = 100;
    s.timestep = 30, s.voxel_size = 1;
    Uniforms_Advect& u = s.advection_uniforms;
    u.sim.dt = 1.0f / 30;
    u.sim.num_voxels = {32, 32, 32};
    u.sim.force_dissipation_rate = u.sim.smoke_dissipation_rate = u.sim.fuel_dissipation_rate = 1;
    u.sim.flames_dissipation_rate = 0.98f, u.sim.temperature_cooling = 0.99f;
    u.sim.buoyancy = 1, u.sim.overall_gravity = 1, u.sim.smoke_weight = 0.05f, u.sim.fuel_weight = 0.05f;
    u.sim.combustion_ignition_temperature = 300, u.sim.combustion_fuel_loss = 0.5f;
    u.sim.combustion_flames_gain = 1, u.sim.combustion_temperature_gain = 200, u.sim.combustion_gas_release = 0.02f;
    u.sim.extinction_smoke_temperature = 150, u.sim.extinction_flames_loss = 0.05f;
    u.sim.extinction_smoke_gain = 0.5f, u.sim.fuel_OIF = 0.5f, u.sim.flames_oxygen_weight = 0.5f;
    Distance_Op sphere;
    sphere.type = 0;
    sphere.scale = sphere.previous_scale = 1;
    sphere.params[0] = 4;
    sphere.pos = sphere.previous_pos = {16, 15, 5};
    Distance_Op box;
    box.type = 1;
    box.scale = box.previous_scale = 1;
    box.params = {3, 2, 2};
    box.pos = {8, 20, 12};
    box.previous_pos = {7, 20, 12};
    s.uniforms_distance_ops = {sphere, box};
    s.uniforms_distance_ops_max_depth = 1;
    u.emitterCount = 2;
    Uniforms_Advect_Emitter& e = u.emitter[0];
    e.start_shapes = 0, e.num_shapes = 1, e.emit_active = 1, e.emit_pulse_cycle = 1, e.emit_pulse_active = 1;
    e.smoke_strength = 0.2f, e.smoke_tightness = 1, e.smoke_max = 1;
    e.temperature_strength = 1000, e.temperature_tightness = 1, e.temperature_max = 1000;
    e.fuel_strength = 0.5f, e.fuel_tightness = 1, e.fuel_max = 1;
    Uniforms_Advect_Emitter& f = u.emitter[1];
    f.start_shapes = 1, f.num_shapes = 1, f.emit_active = 1, f.emit_pulse_cycle = 1, f.emit_pulse_active = 1;
    f.smoke_strength = 0.8f, f.smoke_tightness = 0.5f, f.smoke_max = 1, f.velocity_transfer = 1;
    f.emission_smoothness = 1.5f, f.divergence_rate = 0.1f;
  }

  Channel_Figures figures(const std::vector<Vec4>& texels, int channel) const {
    Channel_Figures f{};
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const double v = texels[at(x, y, z)][size_t(channel)];
          f.sum += v;
          f.l2 += v * v;
          f.x_moment += v * (x - n / 2);
          f.z_moment += v * (z - n / 2);
        }
    f.l2 = std::sqrt(f.l2);
    return f;
  }
};

// Recorded from the solver as it was before its passes were narrowed.
constexpr Recorded RECORDED[] = {
    {"velocity.x", T::Velocity, 0, {43.8923275, 25.5974086, -7123.17823, -2.5266279}, 2e-3},
    {"velocity.y", T::Velocity, 1, {101.87042, 25.2603946, -156.590401, 366.52243}, 2e-3},
    {"velocity.z", T::Velocity, 2, {5123.12374, 140.643388, -2038.01706, 8290.19881}, 2e-3},
    {"velocity.w", T::Velocity, 3, {5047.75899, 86.9953455, -3034.05313, 14576.0219}, 2e-3},
    {"smoke", T::Advection, 0, {457.009727, 10.3280369, -938.325613, -331.987851}, 2e-3},
    {"temperature", T::Advection, 1, {1113982.73, 31731.9024, -558051.664, -1220423.99}, 2e-3},
    {"fuel", T::Advection, 2, {3.87764013, 0.397833683, -2.12348288, -29.5121276}, 2e-3},
    {"flames", T::Advection, 3, {925.51063, 27.3943961, -460.993198, -941.016209}, 2e-3},
};

TEST_F(Solver_Regression, TwentyFourStepsMatchTheRecordedFigures) {
  fire_scene();
  for (int step = 0; step < 24; ++step) {
    ctx->sim_ctx.simulation_time = step / 30.0;
    do_step(*ctx);
  }
  const std::vector<Vec4> velocity = read(T::Velocity), voxels = read(T::Advection);
  std::string table;
  for (const Recorded& r : RECORDED) {
    const Channel_Figures got = figures(r.chain == T::Velocity ? velocity : voxels, r.channel);
    const Channel_Figures& want = r.figures;
    const double scale = want.l2 * std::sqrt(double(n) * n * n);
    SCOPED_TRACE(r.name);
    EXPECT_NEAR(got.sum, want.sum, r.tolerance * scale);
    EXPECT_NEAR(got.l2, want.l2, r.tolerance * want.l2);
    EXPECT_NEAR(got.x_moment, want.x_moment, r.tolerance * scale * n / 2);
    EXPECT_NEAR(got.z_moment, want.z_moment, r.tolerance * scale * n / 2);
    char line[200];
    std::snprintf(line, sizeof line, "%s {%.9g, %.9g, %.9g, %.9g}\n", r.name, got.sum, got.l2, got.x_moment,
                  got.z_moment);
    table += line;
  }
  // The burning is live: flames and fuel are present.
  EXPECT_GT(figures(voxels, 3).sum, 1.0);
  EXPECT_GT(figures(voxels, 2).sum, 1.0);
  if (HasFailure()) std::fputs(table.c_str(), stderr);
}

// The wind, shredding, mask, large-scale vorticity and forces are built out
// of the programs in steps that turn them off; turned on, each must still
// act.
TEST_F(Solver_Regression, FeaturesBuiltOutWhenOffActWhenOn) {
  struct Feature {
    const char* name;
    void (*turn_on)(Simulation_Context& s);
  };
  const Feature features[] = {
      {"wind",
       [](Simulation_Context& s) {
         s.advection_uniforms.sim.wind_speed = 2;
         s.advection_uniforms.sim.wind_direction = {1, 0, 0};
       }},
      {"shredding",
       [](Simulation_Context& s) {
         s.advection_uniforms.sim.shredding_intensity = 5;
         s.advection_uniforms.sim.shredding_temp_threshold = 300;
         s.advection_uniforms.sim.shredding_threshold_width = 50;
       }},
      {"mask",
       [](Simulation_Context& s) {
         s.advection_uniforms.sim.mask_intensity = 1;
         s.advection_uniforms.sim.mask_distance = 0.2f;
       }},
      {"large vorticity", [](Simulation_Context& s) { s.large_vorticity = 100; }},
      {"a force of the burning sphere's emitter",
       [](Simulation_Context& s) {
         Force f;  // a point force around the sphere
         f.type = 0;
         f.pos = {16, 15, 5};
         f.scale = 0.5f;
         f.weighting_params = {0, 0, 0, 1};
         for (auto [i, v] : {std::pair{0, 2.0f}, {3, 1.5f}, {4, 0.25f}, {5, 2.0f}, {6, 3.0f}, {7, 0.5f}})
           f.params[size_t(i)] = v;
         s.uniforms_forces = {f};
         s.advection_uniforms.emitter[0].start_forces = 0;
         s.advection_uniforms.emitter[0].num_forces = 1;
       }},
  };
  const auto run = [&](void (*turn_on)(Simulation_Context&)) {
    // Each run starts from the scene alone, with no feature of an earlier row.
    clear_fields();
    ctx->sim_ctx.advection_uniforms = {};
    ctx->sim_ctx.uniforms_forces.clear();
    ctx->sim_ctx.large_vorticity = 0;
    fire_scene();
    if (turn_on != nullptr) turn_on(ctx->sim_ctx);
    for (int step = 0; step < 3; ++step) {
      ctx->sim_ctx.simulation_time = step / 30.0;
      do_step(*ctx);
    }
    return std::pair{read(T::Velocity), read(T::Advection)};
  };
  const auto off = run(nullptr);
  for (const Feature& f : features) {
    SCOPED_TRACE(f.name);
    EXPECT_NE(run(f.turn_on), off);
  }
}

// The injection runs its whole program only where an emitter reaches and
// the program without emitters elsewhere: the bits must be those of the
// whole program everywhere. An emitter of particles (unbounded, but with no
// particles, so it adds nothing) makes the pass cover the whole grid.
TEST_F(Solver_Regression, InjectionOverTheEmittersReachGivesTheBitsOfTheWholeGrid) {
  fire_scene();
  std::vector<Vec4> velocity(texels(T::Velocity)), voxels(texels(T::Advection));
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        velocity[at(x, y, z)] = {float(0.3 * std::sin(y * 0.4)), 0.1f, float(0.05 * z), 0};
        voxels[at(x, y, z)] = {float(0.5 + 0.4 * std::cos(x * 0.3)), float(300 + 10 * std::sin(z * 0.2)), 0.2f,
                               float(0.1 * (y % 3))};
      }
  velocity = halves(velocity), voxels = halves(voxels);
  const auto inject = [&] {
    upload(T::Velocity, 0, velocity);
    upload(T::Advection, 0, voxels);
    ctx->sim_ctx.advection_uniforms.sim.dt = 0;  // advection leaves the field as it is
    do_advect(*ctx);
    return std::pair{read(T::Velocity), read(T::Advection)};
  };
  const std::optional<Voxel_Box> region = injection_region(ctx->sim_ctx, {n, n, n});
  ASSERT_TRUE(region.has_value());
  EXPECT_LT(int64_t(region->hi[0] - region->lo[0]) * (region->hi[1] - region->lo[1]) * (region->hi[2] - region->lo[2]),
            int64_t(n) * n * n / 4);
  const auto [narrow_vel, narrow_vox] = inject();

  Distance_Op particles;
  particles.type = 13;
  particles.scale = particles.previous_scale = 1;
  ctx->sim_ctx.uniforms_distance_ops.push_back(particles);
  Uniforms_Advect& u = ctx->sim_ctx.advection_uniforms;
  u.emitter[2] = u.emitter[1];
  u.emitter[2].start_shapes = 2;
  u.emitterCount = 3;
  ASSERT_FALSE(injection_region(ctx->sim_ctx, {n, n, n}).has_value());
  const auto [whole_vel, whole_vox] = inject();

  EXPECT_EQ(narrow_vel, whole_vel);
  EXPECT_EQ(narrow_vox, whole_vox);
  // The emitters and the local physics both acted.
  EXPECT_NE(whole_vox, voxels);
  EXPECT_GT(whole_vox[at(16, 15, 5)][1], voxels[at(16, 15, 5)][1] + 100);
}

// The region's rule: every shape's bounding sphere plus half the mask's
// ramp and a voxel, clamped to the grid; shapes it cannot bound leave the
// whole grid.
TEST(Injection_Region, BoundsTheShapesEmittersReach) {
  const auto sphere = [](std::array<float, 3> pos, float r) {
    Distance_Op op;
    op.type = 0;
    op.scale = 1;
    op.params[0] = r;
    op.pos = op.previous_pos = pos;
    return op;
  };
  Distance_Op moving = sphere({20, 10, 10}, 2);
  moving.previous_pos = {10, 10, 10};
  uint32_t capsule = 2;
  std::memcpy(&moving.params[1], &capsule, sizeof capsule);
  Distance_Op box;
  box.type = 1;
  box.scale = 2;
  box.params = {2, 4, 6};  // half diagonal sqrt(14), 7.48 voxels at scale 2
  box.pos = {16, 16, 16};
  Distance_Op union_op;
  union_op.type = 200;
  Distance_Op noise;
  noise.type = 15;
  noise.scale = 1;
  const struct {
    const char* what;
    std::vector<Distance_Op> ops;
    std::vector<int> shapes_per_emitter;
    float smoothness;
    std::optional<Voxel_Box> want;
  } rows[] = {
      // centre 8 +- (3 + 1 + 1): voxel centres from 3 to 13, voxels 3..12.
      {"sphere", {sphere({8, 8, 8}, 3)}, {1}, 1, Voxel_Box{{3, 3, 3}, {13, 13, 13}}},
      {"sphere at the corner", {sphere({0, 0, 0}, 3)}, {1}, 1, Voxel_Box{{0, 0, 0}, {5, 5, 5}}},
      {"moving sphere", {moving}, {1}, 0, Voxel_Box{{6, 6, 6}, {24, 14, 14}}},
      {"union of two", {sphere({4, 4, 4}, 1), sphere({20, 4, 4}, 1), union_op}, {3}, 0,
       Voxel_Box{{1, 1, 1}, {23, 7, 7}}},
      {"two emitters", {sphere({4, 4, 4}, 1), sphere({4, 20, 4}, 1)}, {1, 1}, 0, Voxel_Box{{1, 1, 1}, {7, 23, 7}}},
      {"box at scale 2", {box}, {1}, 0, Voxel_Box{{7, 7, 7}, {25, 25, 25}}},
      {"noise shape", {noise}, {1}, 0, std::nullopt},
      {"sphere and noise", {sphere({8, 8, 8}, 3), noise}, {1, 1}, 0, std::nullopt},
      {"no shapes", {}, {0}, 0, Voxel_Box{}},
      {"a ramp of no width", {sphere({8, 8, 8}, 3)}, {1}, -1, std::nullopt},
      {"covering the grid", {sphere({16, 16, 16}, 40)}, {1}, 0, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Simulation_Context s;
    s.uniforms_distance_ops = r.ops;
    int start = 0;
    for (int count : r.shapes_per_emitter) {
      Uniforms_Advect_Emitter& e = s.advection_uniforms.emitter[size_t(s.advection_uniforms.emitterCount++)];
      e.start_shapes = start, e.num_shapes = count, e.emission_smoothness = r.smoothness;
      start += count;
    }
    const std::optional<Voxel_Box> got = injection_region(s, {32, 32, 32});
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->lo, r.want->lo);
    EXPECT_EQ(got->hi, r.want->hi);
  }
}

// Passes that take another path on a CPU rasteriser choose it by the
// renderer string; a GPU whose driver compiles through LLVM is no CPU.
TEST(Device_Defines, OnlyCpuRasterisersGetTheirDefine) {
  const struct {
    const char* renderer;
    bool cpu;
  } rows[] = {{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
              {"softpipe", true},
              {"SWR (LLVM 12.0.0, 256 bits)", true},
              {"AMD Radeon RX 6800 XT (navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
              {"NVIDIA GeForce RTX 3080/PCIe/SSE2", false},
              {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
              {"", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.renderer);
    EXPECT_EQ(is_cpu_rasteriser(r.renderer), r.cpu);
    EXPECT_EQ(device_defines(r.renderer), r.cpu ? "#define CPU_RASTERISER 1\n" : "");
  }
}

}  // namespace
}  // namespace solver_test
