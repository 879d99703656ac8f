// The upload routines read back through the driver from the programs that
// declare the groups.
#include <gtest/gtest.h>

#include "flamelux2/simulator/simulator_run_parts.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"

namespace solver_test {
namespace {

class Uniform_Groups : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Inject_Combustion_2, P::Masking_2, P::Gradient_2});
    grid(16);
  }

  GLint location(P p, const char* name) {
    return gl::api.GetUniformLocation(GLuint(program_handle(ctx->programs[size_t(p)])), name);
  }
  float f(P p, const char* name) {
    float v[4] = {};
    gl::api.GetUniformfv(GLuint(program_handle(ctx->programs[size_t(p)])), location(p, name), v);
    return v[0];
  }
  Vec4 f4(P p, const char* name) {
    Vec4 v{};
    gl::api.GetUniformfv(GLuint(program_handle(ctx->programs[size_t(p)])), location(p, name), v.data());
    return v;
  }
  std::array<int, 4> i4(P p, const char* name) {
    std::array<int, 4> v{};
    gl::api.GetUniformiv(GLuint(program_handle(ctx->programs[size_t(p)])), location(p, name), v.data());
    return v;
  }
};

TEST_F(Uniform_Groups, SimulationEmitterAndColliderGroupsReadBack) {
  Uniforms_Advect u;
  u.sim.num_voxels = {16, 32, 48};
  u.sim.buoyancy = 1.5f;
  u.sim.fuel_OIF = 0.25f;
  u.sim.wind_direction = {1, 2, 3};
  u.sim.dt = 0.125f;
  u.sim.flags = {Advect_Simulation_Flags::DISABLE_STICKY_COLLIDERS};
  u.emitterCount = 12;  // more than the array holds: clamped to 8
  for (int i = 0; i < 8; ++i) {
    u.emitter[size_t(i)].fuel_max = float(i) + 0.5f;
    u.emitter[size_t(i)].num_shapes = i * 2;
    u.emitter[size_t(i)].smoke_primary_color = {float(i), 0.5f, 0.25f};
    u.emitter[size_t(i)].flags = {Advect_Emitter_Flags::SHADOW_CASTER};
  }
  const P p = P::Inject_Combustion_2;
  upload_simulation_uniforms(*ctx, p, &u);
  EXPECT_EQ(i4(p, "sim_num_voxels"), (std::array<int, 4>{16, 32, 48, 0}));
  EXPECT_EQ(f(p, "sim_buoyancy"), 1.5f);
  EXPECT_EQ(f(p, "sim_fuel_OIF"), 0.25f);
  EXPECT_EQ(f4(p, "sim_wind_direction"), (Vec4{1, 2, 3, 0}));
  EXPECT_EQ(f(p, "sim_dt"), 0.125f);
  EXPECT_EQ(i4(p, "sim_flags")[0], 4);
  EXPECT_EQ(i4(p, "emitterCount")[0], 8);
  EXPECT_EQ(f(p, "emitter[7].fuel_max"), 7.5f);
  EXPECT_EQ(i4(p, "emitter[3].num_shapes")[0], 6);
  EXPECT_EQ(f4(p, "emitter[2].smoke_primary_color"), (Vec4{2, 0.5f, 0.25f, 0}));

  Uniforms_Colliders c;
  c.colliderCount = 2;
  c.collider[1].distance_repulse = 64;
  c.collider[1].flags = {Advect_Collider_Flags::VOLUME_COLLIDER};
  upload_collider_uniforms(*ctx, P::Gradient_2, &c);
  EXPECT_EQ(f(P::Gradient_2, "collider[1].distance_repulse"), 64.0f);
  EXPECT_EQ(i4(P::Gradient_2, "collider[1].flags")[0], 16);
  EXPECT_EQ(i4(P::Gradient_2, "colliderCount")[0], 2);
}

TEST_F(Uniform_Groups, NoEmittersSetOnlyTheCount) {
  test_support::Gl_Spy<&gl::Api::Uniform1i> ints;
  test_support::Gl_Spy<&gl::Api::Uniform1f> floats;
  test_support::Gl_Spy<&gl::Api::Uniform3f> vectors;
  test_support::Gl_Spy<&gl::Api::Uniform1ui> uints;
  Uniforms_Advect_Limited none;
  upload_emitter_array(*ctx, P::Inject_Combustion_2, none.emitter.data(), none.emitterCount);
  EXPECT_EQ(ints.calls, 1);
  EXPECT_EQ(floats.calls + vectors.calls + uints.calls, 0);
}

TEST_F(Uniform_Groups, MaskingDerivedValues) {
  Simulation_Context& s = ctx->sim_ctx;
  const P p = P::Masking_2;
  Uniforms_Masking& m = s.masking_uniforms;
  m.show_sim = 1;
  m.smoke_mb_style = int32_t(MotionBlur_Style::Box);
  m.volume_post_process = int32_t(Volume_Post_Process_Type::Sharpen);
  m.sharpen_smoke_intensity = 0.5f;
  m.sharpen_temperature_intensity = 0.25f;
  m.modulation_target_combustion = {13, 0, 0, 5};
  m.modulation_source_combustion = {0, 2, 11, 0};
  s.timestep = 0;  // no steps: no infinite blur step
  s.uniforms_raymarch.element_fuel_level = 0.5f;
  s.uniforms_raymarch.element_flames_level = 1;
  s.smoke_density_scale = 100;
  s.fuel_density_scale = 80;
  s.flames_density_min = 20;
  upload_masking_uniforms(*ctx, p, 2.5f, 10);
  EXPECT_EQ(f(p, "time_in_seconds"), 2.5f);
  EXPECT_EQ(f(p, "dt"), 0.0f);
  EXPECT_EQ(f4(p, "weight_box"), (Vec4{1, 0, 0, 0}));
  EXPECT_EQ(f4(p, "weight_sharpen"), (Vec4{-0.5f, -0.25f, 0, 0}));
  EXPECT_FLOAT_EQ(f(p, "smoke_density_scale"), 1.1f);  // (extra 10 + 100) %
  EXPECT_EQ(f(p, "fuel_density_scale"), 0.0f);          // fuel level is not exactly 1
  EXPECT_FLOAT_EQ(f(p, "flames_density_min"), 0.2f);
  EXPECT_EQ(i4(p, "size"), (std::array<int, 4>{16, 16, 16, 0}));
  EXPECT_EQ(m.modulation_target_combustion, (std::array<int32_t, 4>{13, 0, 0, 5}));  // combustion keeps them

  s.simulation_mode = Simulation_Mode::Colored_Smoke;
  s.timestep = 30;
  upload_masking_uniforms(*ctx, p, 0, 0);
  EXPECT_FLOAT_EQ(f(p, "dt"), 1.0f / 30);
  EXPECT_EQ(f(p, "fuel_density_scale"), 1.0f);
  EXPECT_EQ(f(p, "flames_density_min"), 0.0f);
  // Target 13 (fuel), source 2 (fuel) and target 5 (all) switch off; source
  // 11 (pre-processed smoke) with target 0 stays.
  EXPECT_EQ(m.modulation_target_combustion, (std::array<int32_t, 4>{1000, 1000, 0, 1000}));
  EXPECT_EQ(i4(p, "modulation_target_combustion"), (std::array<int, 4>{1000, 1000, 0, 1000}));
}

}  // namespace
}  // namespace solver_test
