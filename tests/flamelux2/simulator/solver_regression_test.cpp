// Twenty-four whole steps of a burning scene at 32³, compared with figures
// recorded from the solver before its passes were made cheaper: work saved
// must not change what the step computes beyond float rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
