// Injection and the local physics after an advection at rest (which leaves
// the fields as they are).
#include <gtest/gtest.h>

#include "solver_fixture.h"

namespace solver_test {
namespace {

class Injection : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Advect_Linear_Linear_First_NoUpscale, P::Inject_Combustion_2});
    grid(8);
    Simulation_Context& s = ctx->sim_ctx;
    s.voxel_size = 1;
    Uniforms_Advect_Simulation& u = s.advection_uniforms.sim;
    u.num_voxels = {8, 8, 8};
    u.dt = 1.0f / 60;
    u.force_dissipation_rate = u.fuel_dissipation_rate = u.smoke_dissipation_rate = u.flames_dissipation_rate = 1;
    u.temperature_cooling = 1;
    u.combustion_ignition_temperature = 100;
    u.combustion_fuel_loss = u.combustion_flames_gain = 1;
    u.extinction_smoke_temperature = 1e9f;
    velocity.assign(texels(T::Velocity), Vec4{0, 0, 0, 0});
    voxels.assign(texels(T::Advection), Vec4{0, 0, 0, 0});
  }

  std::pair<std::vector<Vec4>, std::vector<Vec4>> step() {
    upload(T::Velocity, 0, velocity);
    upload(T::Advection, 0, voxels);
    do_advect(*ctx);
    return {read(T::Velocity), read(T::Advection)};
  }

  std::vector<Vec4> velocity, voxels;
};

TEST_F(Injection, CombustionNeedsFuelAboveItsThreshold) {
  voxels[at(2, 2, 2)] = {0, 500, 0.5f, 0};
  voxels[at(5, 5, 5)] = {0, 500, 0.00005f, 0};
  const auto [vel, vox] = step();
  EXPECT_NEAR(vox[at(2, 2, 2)][2], 0.0f, 1e-3);  // burnt: min(fuel, oxygen) = 0.5
  EXPECT_NEAR(vox[at(2, 2, 2)][3], 0.5f, 1e-3);
  EXPECT_NEAR(vox[at(5, 5, 5)][2], 0.00005f, 1e-7);
  EXPECT_EQ(vox[at(5, 5, 5)][3], 0.0f);
}

// Stepped extinction (no progressive part): flames at or below the
// extinction temperature turn into smoke within the step, above it they stay.
TEST_F(Injection, SteppedExtinctionIncludesItsTemperature) {
  Uniforms_Advect_Simulation& u = ctx->sim_ctx.advection_uniforms.sim;
  u.extinction_smoke_temperature = 500;
  u.extinction_flames_loss = 1;
  u.extinction_smoke_gain = 2;
  u.combustion_prog_extinction = 0;
  const struct {
    float temperature, flames, smoke;
  } rows[] = {{499, 0, 1}, {500, 0, 1}, {501, 0.5f, 0}};
  for (size_t i = 0; i < std::size(rows); ++i) voxels[at(int(i) + 1, 3, 3)] = {0, rows[i].temperature, 0, 0.5f};
  const auto [vel, vox] = step();
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].temperature);
    const Vec4 v = vox[at(int(i) + 1, 3, 3)];
    EXPECT_NEAR(v[3], rows[i].flames, 1e-3);  // loss x flames x dt x 60 = all of it
    EXPECT_NEAR(v[0], rows[i].smoke, 1e-3);   // gain 2 x 0.5
    EXPECT_EQ(v[1], rows[i].temperature);
  }
}

TEST_F(Injection, BlockingGroundAndColliderWithoutStickiness) {
  for (Vec4& v : voxels) v = {0.5f, 300, 0.25f, 0.125f};
  for (Vec4& v : velocity) v = {0, 0, 0.5f, 0};
  ctx->sim_ctx.advection_uniforms.sim.combustion_ignition_temperature = 1e9f;  // nothing burns
  velocity[at(4, 4, 4)][3] = -1;  // inside a collider
  ctx->sim_ctx.blocking_floor = true;
  ctx->sim_ctx.advection_uniforms.sim.flags = {Advect_Simulation_Flags::DISABLE_STICKY_COLLIDERS};
  const auto [vel, vox] = step();
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      EXPECT_EQ(vox[at(x, y, 0)], (Vec4{0, 0, 0, 0}));
      EXPECT_EQ(vel[at(x, y, 0)][2], 0.0f);
      EXPECT_EQ(vel[at(x, y, 1)][2], 0.5f);
    }
  EXPECT_EQ(vox[at(4, 4, 4)], (Vec4{0, 300, 0, 0}));
  EXPECT_EQ(vox[at(3, 4, 4)], (Vec4{0.5f, 300, 0.25f, 0.125f}));
}

TEST_F(Injection, EmittersStopAtTheirMaximumAndOnlyWhileTheirPulseIsOn) {
  Simulation_Context& s = ctx->sim_ctx;
  Distance_Op sphere;
  sphere.type = 0;
  sphere.scale = sphere.previous_scale = 1;
  sphere.params[0] = 2.5f;
  sphere.pos = sphere.previous_pos = {4, 4, 4};
  s.uniforms_distance_ops = {sphere};
  Uniforms_Advect_Emitter& e = s.advection_uniforms.emitter[0];
  e = {};
  e.num_shapes = 1;
  e.emit_active = 1;
  e.emit_pulse_cycle = 1;
  e.emit_pulse_active = 1;
  e.smoke_strength = 1, e.smoke_tightness = 1, e.smoke_max = 0.6f;
  s.advection_uniforms.emitterCount = 1;
  const struct {
    float pulse_active;
    float smoke;
  } rows[] = {{1, 0.6f}, {0.25f, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pulse_active);
    e.emit_pulse_active = r.pulse_active;
    s.simulation_time = 0.5;
    const auto [vel, vox] = step();
    EXPECT_NEAR(vox[at(4, 4, 4)][0], r.smoke, 1e-3);
    EXPECT_EQ(vox[at(0, 0, 0)][0], 0.0f);
  }
}

}  // namespace
}  // namespace solver_test
