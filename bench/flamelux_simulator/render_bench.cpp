// The render passes before the volume raymarch, on llvmpipe, each iteration
// ended by glFinish: the lighting volume with the mip chain at 32³ and 64³
// for 0, 1 and 4 lights at lighting quality 1 and 2, the scattering bloom,
// and the sky (atmosphere) and ground (two lights) at 320 x 180. Counters:
// dispatches per call, the cells the lighting computes (1/q per axis) and
// the share of the grid in the coarsest mip (1/4096).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "support/bench_gl.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "flamelux2/splashscreen/splashscreen.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using T = Texture_Name;

// Shared setup of the benchmarks here. It fills every row of the program table but builds only the
// listed programs, sizes the volume textures to n per axis and uploads a synthetic ball, so no
// solver step has to run first. It makes GL calls from the start, so callers check gl_ready()
// before it, and they pass the result to shutdown_simulator before the pointer goes out of scope.
std::unique_ptr<Context> render_context(int n, std::initializer_list<P> programs) {
  auto ctx = std::make_unique<Context>();
  for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
  Compile_Options options;
  for (P t : programs) options.only.set(size_t(t));
  splashscreen::Context splash;
  build_programs(*ctx, splash, options);
  init_textures(*ctx);
  resize_volume_textures(*ctx, {n, n, n});
  Simulation_Context& s = ctx->sim_ctx;
  // Must agree with the size given to resize_volume_textures, since the passes get the grid size
  // and the textures separately.
  s.num_voxels = {n, n, n};
  s.voxel_size = 1;
  s.lighting_quality_multiplier = 1;
  s.capture_data.shapes_cast_shadows = true;
  Shading_Context& sh = ctx->shading_ctx;
  sh.has_shading = true;
  sh.shadowing_intensity = 100, sh.max_shadow_density = 10, sh.mopf_octaves = 3;
  sh.mopf_attenuation = 50, sh.mopf_contribution = 50, sh.powder_intensity = 50;
  sh.masking_low_freq = sh.masking_med_freq = sh.masking_hi_freq = 100;
  sh.scattering_radius = 3, sh.scattering_occlusion = 1, sh.scattering_attenuation = 0.1f;
  // A ball of smoke and fire in the middle of the grid.
  std::vector<std::array<float, 4>> voxels(size_t(n) * n * n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Distance from the centre in units of n/3, so d falls linearly from 1 at the centre to 0
        // at that radius. With n = 32, voxel (24, 16, 16) is 8 cells out: r = 8 / 10.67 = 0.75, d
        // = 0.25, and the texel becomes {0.25, 375, 0, 0.125}.
        const double r = std::hypot(x - n / 2.0, y - n / 2.0, z - n / 2.0) / (n / 3.0);
        const float d = float(std::max(0.0, 1 - r));
        // x varies fastest, then y, then z, which is the texel order TextureSubImage3D reads.
        voxels[(size_t(z) * n + y) * n + x] = {d, 1500 * d, 0, d * 0.5f};
      }
  const Texture_Swap_Chain& adv = ctx->texture(T::Advection);
  // Overwrites the whole of level 0 in one slot of the chain. GL has read the client memory when
  // the call returns, so the vector may die with this function.
  gl::api.TextureSubImage3D(GLuint(get_texture_chain_handle(adv, 1)), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT,
                            voxels.data());
  return ctx;
}

Light_Data directional(float azimuth, float elevation) {
  Light_Data l;
  l.tag = Light_Kind::Directional;
  l.directional = {azimuth, elevation, 1, {1, 1, 1}, 0};
  return l;
}

// Shared by the lighting and bloom benchmarks. A pass that comes to dispatch another program needs
// it added here, or it stays unbuilt.
const std::initializer_list<P> LIGHTING_PROGRAMS = {P::Mip_Reduction,        P::Mip_Reduction_Convert_2,
                                                    P::Mip_Fill_Accelerator, P::Mip_Inject_Colliders_2,
                                                    P::Mip_X_Blur,           P::Mip_Y_Blur,
                                                    P::Mip_Z_Blur,           P::Mip_Mixing,
                                                    P::Lighting_Simple,      P::Init};

// Arguments: grid, lights, lighting quality.
void BM_LightingAndScattering(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  const int n = int(state.range(0)), lights = int(state.range(1)), q = int(state.range(2));
  auto ctx = render_context(n, LIGHTING_PROGRAMS);
  ctx->sim_ctx.lighting_quality_multiplier = q;
  // Spreads the lights a quarter turn apart: four get azimuths 0, 90, 180 and 270. With zero
  // lights the loop adds nothing.
  for (int i = 0; i < lights; ++i) ctx->shading_ctx.lights_data.push_back(directional(90.0f * float(i), 50));
  // Created after the setup, so that the count covers the measured loop.
  bench_gl::Dispatch_Counter counter;
  for (auto _ : state) {
    do_lighting_and_scattering(*ctx, false, false, false, false, false, false, false);
    // GL may return before the work is done; without this wait the timer could see little more
    // than command submission.
    gl::api.Finish();
  }
  state.counters["dispatches"] = benchmark::Counter(double(counter.calls()) / double(state.iterations()));
  // Integer division per axis: n = 64 at quality 2 gives 32 cubed, or 32768 cells.
  state.counters["lighting_cells"] = benchmark::Counter(std::pow(double(n / q), 3));
  const Texture_Swap_Chain& mip3 = ctx->texture(T::Mip3);
  // Uses the real texture size. At n = 64 a share of 1/4096 means 4 cells per axis, 64 of 262144.
  state.counters["mip3_share"] = benchmark::Counter(double(mip3.w()) * mip3.h() * mip3.d() / std::pow(double(n), 3));
  shutdown_simulator(*ctx);
}
// Twelve cases of two iterations each. Wall time is used because llvmpipe does its work on other
// threads, which the calling thread's CPU time would miss.
BENCHMARK(BM_LightingAndScattering)
    ->ArgsProduct({{32, 64}, {0, 1, 4}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

void BM_MipBloom(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  const int n = int(state.range(0));
  auto ctx = render_context(n, LIGHTING_PROGRAMS);
  // The mips are filled once, from mip0 to mip3, outside the timed loop, so only the bloom is
  // measured.
  do_mip0(*ctx, false, false, false);
  do_mip1(*ctx);
  do_mip2(*ctx);
  do_mip3(*ctx);
  bench_gl::Dispatch_Counter counter;
  for (auto _ : state) {
    do_mip_bloom(*ctx);
    gl::api.Finish();
  }
  state.counters["dispatches"] = benchmark::Counter(double(counter.calls()) / double(state.iterations()));
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_MipBloom)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

std::unique_ptr<Context> sky_context() {
  auto ctx = render_context(32, {P::Raytrace_Raymarch_Skybox, P::Raytrace_Raymarch_Ground});
  // Keep this size equal to render_size below.
  texture_change_size(*ctx, T::Render, 320, 180, 0);
  Simulation_Context& s = ctx->sim_ctx;
  s.render_size = {320, 180};
  Uniforms_Raymarch& u = s.uniforms_raymarch;
  // The right and up vectors have lengths 0.8 and 0.45, a ratio of 16:9 that matches 320 x 180.
  // Changing the render size to another shape means changing these too.
  u.cam_pos = {0, -80, 10}, u.cam_f = {0, 1, -0.15f}, u.cam_r = {0.8f, 0, 0}, u.cam_u = {0, 0, 0.45f};
  u.scaling = 1;
  Skybox_Data& sky = ctx->shading_ctx.skybox_data;
  sky.has_sun = true;
  sky.sun_light_data = {30, 20, 1, {1, 1, 1}, 100};
  sky.background_style = Background_Style::Atmosphere;
  sky.background_intensity = 25, sky.background_atm_RAYLEIGH = 40, sky.background_atm_MIE = 6;
  sky.background_atm_color = {0.2f, 0.45f, 1};
  Ground_Data& g = ctx->shading_ctx.ground_data;
  g.ground_style = Ground_Style::Grid;
  g.ground_scale = 2, g.ground_lit_radius = 200, g.ground_shadow = 100, g.ground_grid_smoothing = 1;
  g.ground_minor_thickness = g.ground_major_thickness = g.ground_axis_thickness = 1;
  // The first light repeats the sun's angles, 30 and 20; the second comes from another side and
  // higher up.
  ctx->shading_ctx.lights_data = {directional(30, 20), directional(200, 60)};
  return ctx;
}

void BM_SkyboxAtmosphere(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = sky_context();
  for (auto _ : state) {
    do_raymarch_skybox(*ctx, T::Render, 0, false);
    gl::api.Finish();
  }
  shutdown_simulator(*ctx);
}
// No fixed iteration count, so the library repeats the pass until its timing settles.
BENCHMARK(BM_SkyboxAtmosphere)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroundTwoLights(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = sky_context();
  bench_gl::Dispatch_Counter counter;
  for (auto _ : state) {
    // The skybox pass is not run first, so the time is the ground's alone.
    do_raymarch_ground(*ctx, T::Render, 0, 0, false, 0);
    gl::api.Finish();
  }
  state.counters["dispatches"] = benchmark::Counter(double(counter.calls()) / double(state.iterations()));
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_GroundTwoLights)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
