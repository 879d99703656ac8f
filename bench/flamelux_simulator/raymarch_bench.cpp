// The volume raymarch and the passes that finish its image, on llvmpipe,
// each iteration ended by glFinish: the raymarch of a 64³ ball of smoke and
// fire at 320 x 180, lightweight against full program, with the
// accelerator's skip on and off (counter: the steps the rays would take
// without stopping early, per second); and bloom with the post-process
// chain (tone mapping, shape anti-aliasing, secondary pass) at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/raymarch.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using T = Texture_Name;

// Both W and H divide by 4, so the 4 x 4 blocks come to exactly 80 x 45; with other sizes the
// integer divisions below would drop the last columns or rows.
constexpr int W = 320, H = 180, GRID = 64;

// The whole program table is copied into the context, but `only` limits the build to the listed
// programs, so a benchmark must list each one that its set-up or its timed loop dispatches.
// Texture sizes are left to the caller.
std::unique_ptr<Context> make_context(std::initializer_list<P> programs) {
  auto ctx = std::make_unique<Context>();
  for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
  Compile_Options options;
  for (P t : programs) options.only.set(size_t(t));
  splashscreen::Context splash;
  build_programs(*ctx, splash, options);
  init_textures(*ctx);
  return ctx;
}

// A camera 2.3 box sides away looking at the box, the ball filling about
// half the picture.
void camera(Uniforms_Raymarch& u) {
  // The box is centred on the origin. The view falls 0.07 per unit forward, about 10.5 over the
  // 150 units, so from height 10 it meets the middle of the box. The extents 0.4 and 0.225 keep
  // the 16:9 shape of the picture.
  u.cam_pos = {0, -150, 10}, u.cam_f = {0, 1, -0.07f}, u.cam_r = {0.4f, 0, 0}, u.cam_u = {0, 0, 0.225f};
  u.scaling = 1;
}

std::unique_ptr<Context> raymarch_context() {
  // Both raymarch variants are built whichever one is timed, so the set-up is the same for every
  // argument pair.
  auto ctx = make_context({P::Mip_Reduction, P::Mip_Reduction_Convert_2, P::Mip_Fill_Accelerator,
                           P::Mip_Inject_Colliders_2, P::Mip_X_Blur, P::Mip_Y_Blur, P::Mip_Z_Blur, P::Mip_Mixing,
                           P::Lighting_Simple, P::Raytrace_Pre_Raymarch, P::Raytrace_Raymarch_LW_Combustion,
                           P::Raytrace_Raymarch_Combustion});
  resize_volume_textures(*ctx, {GRID, GRID, GRID});
  texture_change_size(*ctx, T::Render, W, H, 0);
  texture_change_size(*ctx, T::Render_Accelerator, W / 4, H / 4, 0);
  Simulation_Context& s = ctx->sim_ctx;
  s.num_voxels = {GRID, GRID, GRID};
  s.render_size = {W, H};
  s.voxel_size = 1;
  s.lighting_quality_multiplier = 1;
  Shading_Context& sh = ctx->shading_ctx;
  sh.has_shading = true;
  sh.shadowing_intensity = 100, sh.max_shadow_density = 10, sh.mopf_octaves = 3;
  sh.mopf_attenuation = 50, sh.mopf_contribution = 50;
  Light_Data sun;
  sun.tag = Light_Kind::Directional;
  sun.directional = {30, 40, 1, {1, 1, 1}, 0};
  sh.lights_data = {sun};
  Uniforms_Raymarch& u = s.uniforms_raymarch;
  camera(u);
  u.raymarch_step_len = 1;
  u.element_smoke_level = u.element_flames_level = u.element_fuel_level = 1;
  u.color_dense_smoke = {0.5f, 0.5f, 0.5f, 1};
  u.flames_remap_scale = 1, u.flames_remap_ramp = 1, u.blackbody_scale = 1;
  u.translucency_min = 10, u.translucency_scale = 1, u.flames_masking_by_flames = 1, u.flames_alpha = 0.1f;
  u.scattering_intensity = 1;
  u.raymarch_accelerator_mip = true;
  std::vector<std::array<float, 4>> voxels(size_t(GRID) * GRID * GRID);
  for (int z = 0; z < GRID; ++z)
    for (int y = 0; y < GRID; ++y)
      for (int x = 0; x < GRID; ++x) {
        // r is the distance from the centre in units of a third of the grid (21.33 voxels), and d
        // falls from 1 at the centre to 0 at r = 1. The voxel (48, 32, 32) has r = 0.75 and d =
        // 0.25, and so stores {0.075, 0.25, 0, 0.125}. The clamp leaves the corners empty instead
        // of negative.
        const double r = std::hypot(x - GRID / 2.0, y - GRID / 2.0, z - GRID / 2.0) / (GRID / 3.0);
        const float d = float(std::max(0.0, 1 - r));
        // x runs fastest, then y, then z, the order in which TextureSubImage3D reads its data.
        voxels[(size_t(z) * GRID + y) * GRID + x] = {0.3f * d, d, 0, d * 0.5f};
      }
  const Texture_Swap_Chain& adv = ctx->texture(T::Advection);
  gl::api.TextureSubImage3D(GLuint(get_texture_chain_handle(adv, 1)), 0, 0, 0, 0, GRID, GRID, GRID, GL_RGBA,
                            GL_FLOAT, voxels.data());
  do_lighting_and_scattering(*ctx, false, false, false, false, true, false, false);
  do_mip_fill_accelerator(*ctx);

  // The accelerator distances per 4 x 4 block.
  const P pre = P::Raytrace_Pre_Raymarch;
  const std::array<Texture_Binding, 1> sampled = {Texture_Binding{T::Mip0_Adv, 0}};
  const std::array<Texture_Binding, 1> images = {Texture_Binding{T::Render_Accelerator, 0}};
  bind_textures(*ctx, sampled, images);
  // These distances are made once, for this camera and this volume. Whoever changes either after
  // this point must run the pass again, or the raymarch would skip by stale distances.
  upload_raymarch_uniforms(*ctx, pre, &u);
  set_uniform_vec2(*ctx, pre, "image_size", {float(W) / 4, float(H) / 4});
  set_uniform_vec3(*ctx, pre, "volume_size", {float(GRID), float(GRID), float(GRID)});
  set_uniform_vec2(*ctx, pre, "camera_pixel_offset", {0.5f, 0.5f});
  set_uniform_bool(*ctx, pre, "render_volume", true);
  dispatch(*ctx, pre, {W / 4, H / 4, 1}, true);
  // Waits for the set-up's work, which would otherwise run on into the first timed iteration.
  gl::api.Finish();
  return ctx;
}

// The steps the rays take to the box exit (no early stop), at step 1.
double chord_steps(const Uniforms_Raymarch& u) {
  // Clips one ray per pixel centre against the box, axis by axis: t0 becomes the latest entry and
  // t1 the earliest exit. A ray that misses ends with t1 <= t0 and adds nothing.
  double total = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const double nx = 2 * (x + 0.5) / W - 1, ny = 2 * (y + 0.5) / H - 1;
      double d[3], o[3], t0 = -1e30, t1 = 1e30;
      for (int a = 0; a < 3; ++a) d[a] = u.cam_f[size_t(a)] + u.cam_r[size_t(a)] * nx + u.cam_u[size_t(a)] * ny;
      // With d at unit length, t is measured in voxels, so a span of t is also a number of steps
      // of length 1.
      const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int a = 0; a < 3; ++a) {
        d[a] /= len;
        // Moves the camera from box-centred to voxel coordinates: (0, -150, 10) becomes (32, -118,
        // 42).
        o[a] = u.cam_pos[size_t(a)] + GRID / 2.0;
        // A ray parallel to these two faces would divide by zero. Leaving the axis out is right
        // while the camera lies between the faces, as it does here in x and z.
        if (std::abs(d[a]) < 1e-12) continue;
        // The faces are the centres of the outermost voxels, 0.5 and 63.5. A ray straight along y
        // from -118 enters at 118.5 and leaves at 181.5, which makes 63 steps.
        const double p = (0.5 - o[a]) / d[a], q = (GRID - 0.5 - o[a]) / d[a];
        t0 = std::max(t0, std::min(p, q)), t1 = std::min(t1, std::max(p, q));
      }
      if (t1 > t0) total += std::ceil(t1 - std::max(t0, 0.0));
    }
  return total;
}

// Arguments: full program (0 lightweight), accelerator.
void BM_RaymarchVolume(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = raymarch_context();
  const P program = state.range(0) != 0 ? P::Raytrace_Raymarch_Combustion : P::Raytrace_Raymarch_LW_Combustion;
  // Set after the set-up and not read by chord_steps, so the step count is equal in all four runs
  // and a faster run shows directly as a higher rate.
  ctx->sim_ctx.uniforms_raymarch.raymarch_accelerator = state.range(1) != 0;
  bench_gl::Dispatch_Counter counter;
  for (auto _ : state) {
    do_raymarch_volume(*ctx, program, T::Render, 1, 0, false, {float(W), float(H)}, {0.5f, 0.5f}, 1, 0, {0, 0, 0, 0},
                       1, 1, false, 1, 0, false, true, false, false);
    gl::api.Finish();
  }
  // An average per iteration, whereas "steps" below is multiplied by the iterations and divided by
  // the time.
  state.counters["tiles"] = benchmark::Counter(double(counter.calls()) / double(state.iterations()));
  state.counters["steps"] =
      benchmark::Counter(chord_steps(ctx->sim_ctx.uniforms_raymarch), benchmark::Counter::kIsIterationInvariantRate);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_RaymarchVolume)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"full", "accelerator"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_BloomAndPostChain(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = make_context({P::Bloom_Select_Color, P::Bloom_H_Blur, P::Bloom_V_Blur, P::Raytrace_Postprocess,
                           P::Raytrace_Postprocess_FXAA, P::Raytrace_Postprocess_Sec});
  const int w = 1920, h = 1080;
  Simulation_Context& s = ctx->sim_ctx;
  // Must come before the resize calls, which are given no size of their own.
  s.render_size = {w, h};
  resize_image_textures(*ctx);
  resize_render_final_texture(*ctx);
  resize_bloom_textures(*ctx);
  std::vector<std::array<float, 4>> image(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A repeating pattern from 0 to 9.6, mostly brighter than 1, so that bloom and tone mapping
      // have work to do. Pixel (10, 5) gives 135 % 97 = 38, so v = 3.8.
      const float v = float((x * 7 + y * 13) % 97) / 10;
      // The fourth component jumps from 20 to 1e9 at x = 960, an edge down the whole height of the
      // picture.
      image[size_t(y) * w + x] = {v, v * 0.5f, v * 0.25f, x < w / 2 ? 20.0f : 1e9f};
    }
  // Both slots get the same picture, so its content doesn't depend on which slot a pass reads.
  for (int64_t slot : {0, 1})
    gl::api.TextureSubImage2D(GLuint(get_texture_chain_handle(ctx->texture(T::Render), slot)), 0, 0, 0, w, h, GL_RGBA,
                              GL_FLOAT, image.data());
  // This mode goes with the FXAA program in the list above; another mode may need its own program
  // added there.
  s.viewport_SDF_aa = SDF_Aa_Mode::FXAA;
  Uniforms_Postprocess& p = s.uniforms_postprocess;
  p.bloom_intensity = 1, p.bloom_radius = 0.5f, p.exposure = 1, p.hdr_tonemapping_mode = 1, p.real_gamma = 2.2f;
  Uniforms_Postprocess_Secondary& q = s.uniforms_postprocess_secondary;
  q.quantization_RGB = 64, q.quantization_Hue = q.quantization_Value = q.quantization_Saturation = 64;
  q.pixel_size = 1, q.vignette_intensity = 0.5f, q.vignette_width = 200;
  bench_gl::Dispatch_Counter counter;
  for (auto _ : state) {
    // The order matters: the first two calls work from Render, the second names Render_Final as
    // its target, and the last two carry on from there.
    do_bloom(*ctx, T::Render, 0);
    do_raymarch_postprocess(*ctx, T::Render, 0, T::Render_Final, false, {float(w), float(h)}, {0.5f, 0.5f});
    do_raymarch_sdf_postprocess(*ctx, T::Render_Final, 0, 1, false, false);
    do_raymarch_postprocess_secondary(*ctx, T::Render_Final, false);
    gl::api.Finish();
  }
  state.counters["dispatches"] = benchmark::Counter(double(counter.calls()) / double(state.iterations()));
  // One iteration counts 2,073,600 pixels however many passes touch them, so the rate is that of
  // the whole chain.
  state.counters["pixels"] = benchmark::Counter(double(w) * h, benchmark::Counter::kIsIterationInvariantRate);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_BloomAndPostChain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
