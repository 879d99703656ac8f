// The final image on llvmpipe, each iteration ended by glFinish: the whole
// `render_image` of a 32³ smoke ball with a sphere emitter at 320 x 180 for
// the viewport, depth and shadow captures, and the straight-alpha chain
// alone (unmultiply, 4 defringe, fill, 32 solidify, gamma); the flow-guided
// anisotropic Kuwahara and abstraction styles on a 320 x 180 picture; one
// half of a six-point lightmap. Counter "textures": GL textures made per
// image, which must stay 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/render_image.h"
#include "flamelux2/simulator/render_six_point.h"
#include "flamelux2/simulator/render_stylise.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using T = Texture_Name;

// The camera vectors in image_context follow this 16:9 shape, so a change of W or H must be
// carried over to them.
constexpr int W = 320, H = 180, GRID = 32;

// Builds a context ready to draw one image: programs, textures, camera, smoke and emitter. It
// makes GL calls, so callers check gl_ready first, and each hands the result to shutdown_simulator
// when done.
std::unique_ptr<Context> image_context() {
  auto ctx = std::make_unique<Context>();
  for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
  Compile_Options options;
  // One bit is set per program the benchmarks here ask for. A benchmark that reaches a further
  // pass needs that pass's program added to this list.
  for (P t : {P::Lighting_Simple,
              P::Lighting_X_Blur,
              P::Lighting_Y_Blur,
              P::Lighting_Z_Blur,
              P::Mip_Fill_Accelerator,
              P::Mip_Inject_Colliders_2,
              P::Mip_Mixing,
              P::Mip_Reduction,
              P::Mip_Reduction_Convert_2,
              P::Mip_X_Blur,
              P::Mip_Y_Blur,
              P::Mip_Z_Blur,
              P::Raytrace_Raymarch_Ground,
              P::Raytrace_Raymarch_Skybox,
              P::Bloom_H_Blur,
              P::Bloom_Select_Color,
              P::Bloom_V_Blur,
              P::Raytrace_Postprocess,
              P::Raytrace_Postprocess_FXAA,
              P::Raytrace_Postprocess_Sec,
              P::Raytrace_Pre_Raymarch_SDF_2,
              P::Raytrace_Raymarch_SDF_L0_2,
              P::Raytrace_Raymarch_SDF_L2_2,
              P::Raytrace_Raymarch_SDF_L0_16,
              P::Raytrace_Raymarch_LW_Combustion,
              P::Raytrace_Raymarch_Combustion,
              P::Copy,
              P::Compose_Shadow_RGB,
              P::Unmultiply_Alpha,
              P::Defringe,
              P::Render_Backcolor,
              P::Solidify,
              P::Gamma_Compress,
              P::Model_Render,
              P::Masking_2,
              P::Assemble_SixPoints1,
              P::Raytrace_Postprocess_Filter_SST,
              P::Raytrace_Postprocess_Filter_GAU_H,
              P::Raytrace_Postprocess_Filter_GAU_V,
              P::Raytrace_Postprocess_Filter_TFM,
              P::Raytrace_Postprocess_Filter_AKF,
              P::Raytrace_Postprocess_Filter_P_FXDoG,
              P::Raytrace_Postprocess_Filter_FXDoG,
              P::Raytrace_Postprocess_Filter_Abstraction})
    options.only.set(size_t(t));
  splashscreen::Context splash;
  build_programs(*ctx, splash, options);
  init_textures(*ctx);
  create_framebuffers(*ctx);
  resize_volume_textures(*ctx, {GRID, GRID, GRID});
  Simulation_Context& s = ctx->sim_ctx;
  // Must agree with the size given to resize_volume_textures just above; both come from GRID.
  s.num_voxels = {GRID, GRID, GRID};
  // Set before the image, bloom and final textures are resized: those calls receive only the
  // context and no size of their own.
  s.render_size = {W, H};
  s.voxel_size = 1;
  s.lighting_quality_multiplier = 1;
  resize_image_textures(*ctx);
  resize_render_final_texture(*ctx);
  resize_bloom_textures(*ctx);
  resize_render_opaque_texture(*ctx);
  ctx->shading_ctx.has_shading = true;
  Uniforms_Raymarch& u = s.uniforms_raymarch;
  // The lengths of the right and up vectors carry the aspect ratio: 0.4 / 0.225 = 1.78 = 320 /
  // 180. The camera sits on the y axis and looks along +y.
  u.cam_pos = {0, -60, 0}, u.cam_f = {0, 1, 0}, u.cam_r = {0.4f, 0, 0}, u.cam_u = {0, 0, 0.225f};
  u.scaling = 1;
  u.raymarch_step_len = 1;
  u.element_smoke_level = 1;
  u.depth_max = 100;
  s.uniforms_postprocess.exposure = 1;
  s.uniforms_postprocess.real_gamma = 2.2f;
  s.capture_data.volume_rendered = true;
  s.capture_data.shapes_rendering = Shape_Rendering_Mode::Regular_lit;
  std::vector<std::array<float, 4>> voxels(size_t(GRID) * GRID * GRID);
  for (int z = 0; z < GRID; ++z)
    for (int y = 0; y < GRID; ++y)
      for (int x = 0; x < GRID; ++x) {
        // Distance from the grid's centre in units of a third of its width, about 10.7 voxels. At
        // x = 24, y = z = 16 the distance is 8, so r = 0.75, d = 0.25 and the voxel becomes
        // {0.075, 0.25, 0, 0.125}. Beyond r = 1 the max keeps d at zero instead of letting it go
        // negative.
        const double r = std::hypot(x - GRID / 2.0, y - GRID / 2.0, z - GRID / 2.0) / (GRID / 3.0);
        const float d = float(std::max(0.0, 1 - r));
        // x runs fastest, then y, then z, which is the order the upload below reads. Casting z
        // first makes the whole index size_t.
        voxels[(size_t(z) * GRID + y) * GRID + x] = {0.3f * d, d, 0, d * 0.5f};
      }
  // Fills slot 1 of the advection chain; BM_SixPointHalf later copies this same slot into slot 0.
  gl::api.TextureSubImage3D(GLuint(get_texture_chain_handle(ctx->texture(T::Advection), 1)), 0, 0, 0, 0, GRID, GRID,
                            GRID, GL_RGBA, GL_FLOAT, voxels.data());
  // A sphere of radius 4 voxels at the centre of the grid. Its previous position and scale equal
  // the current ones, so it counts as standing still.
  Distance_Op op;
  op.type = 0;
  op.params[0] = 4;
  op.pos = op.previous_pos = {GRID / 2.0f, GRID / 2.0f, GRID / 2.0f};
  op.scale = op.previous_scale = 1;
  s.uniforms_distance_ops = {op};
  Uniforms_Advect_Emitter& e = s.advection_uniforms_limited.emitter[0];
  // The shape range indexes uniforms_distance_ops, which holds just the one operation stored
  // above, so start 0 and count 1 must change along with that list.
  e.start_shapes = 0, e.num_shapes = 1, e.flags.bits = 1, e.emitter_albedo = {0.8f, 0.4f, 0.2f};
  s.advection_uniforms_limited.emitterCount = 1;
  return ctx;
}

using bench_gl::Texture_Counter;

// The chain belongs to the caller, who releases it with delete_texture_chain; the context does not
// hold it unless it is swapped in, as BM_StraightAlpha does.
Texture_Swap_Chain image_chain() {
  return make_texture_chain(Swap_Chain_Size::Triple, T::External, Internal_Texture_Format::RGBA16F, W, H, 0, true,
                            Texture_Addressing_Mode::Clamp);
}

// Argument: the capture type.
void BM_RenderImage(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = image_context();
  Texture_Swap_Chain target = image_chain();
  const Capture_Type type = Capture_Type(state.range(0));
  // Finish waits until GL has completed the image, so an iteration measures the rendering and not
  // just the issuing of commands.
  auto once = [&] {
    render_image(*ctx, target, type, Blend_Mode::Premultiplied_Alpha, false, Emissive_Alpha_Mode::None, {0, 0, 0},
                 {float(W), float(H)}, {0.5f, 0.5f}, {W, H});
    gl::api.Finish();
  };
  once();  // the render-size textures settle on the first image
  // Created after the first image, so textures made while sizes settle are not counted.
  Texture_Counter textures;
  for (auto _ : state) once();
  state.counters["textures"] = benchmark::Counter(double(textures.calls()) / double(state.iterations()));
  delete_texture_chain(target);
  shutdown_simulator(*ctx);
}
// Real time is used because llvmpipe rasterises on its own worker threads, whose work the calling
// thread's CPU time would miss.
BENCHMARK(BM_RenderImage)
    ->Arg(int(Capture_Type::Render_Viewport))
    ->Arg(int(Capture_Type::Depth))
    ->Arg(int(Capture_Type::Shapes_Shadow_RGB))
    ->ArgName("capture")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_StraightAlpha(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = image_context();
  Texture_Swap_Chain target = image_chain();
  // The post-processing finds its image by texture name, so the new chain takes the External place
  // in the context. Meanwhile target holds the chain that was there before.
  std::swap(ctx->texture(T::External), target);
  bench_gl::Dispatch_Counter counter;
  for (auto _ : state) {
    straight_alpha_postproc(*ctx, T::External, Emissive_Alpha_Mode::None, {0.1f, 0.2f, 0.3f}, {W, H});
    gl::api.Finish();
  }
  state.counters["dispatches"] = benchmark::Counter(double(counter.calls()) / double(state.iterations()));
  // The library multiplies this by the iterations and divides by the time: 57600 pixels over 3
  // iterations in 0.1 s reads as 1.728 million per second.
  state.counters["pixels"] = benchmark::Counter(double(W) * H, benchmark::Counter::kIsIterationInvariantRate);
  // Swapping back comes before the delete; without it the context's own chain would be deleted and
  // the benchmark's left in its place.
  std::swap(ctx->texture(T::External), target);
  delete_texture_chain(target);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_StraightAlpha)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Argument: the rendering style (5 anisotropic Kuwahara, 9 abstraction).
void BM_Stylise(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = image_context();
  std::vector<std::array<float, 4>> picture(size_t(W) * H);
  // Red is a slanted sine wave, green a vertical ramp and blue a checkerboard of 16 pixel squares,
  // so the filters meet both smooth gradients and hard edges. At x = 20, y = 5 the squares sum to
  // 1 + 0, which is odd, so blue is 0.8.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      picture[size_t(y * W + x)] = {0.5f + 0.5f * std::sin(x * 0.11f + y * 0.05f), float(y) / H,
                                    (x / 16 + y / 16) % 2 == 0 ? 0.2f : 0.8f, 1};
  // A reference into the context, so the values set here are what the passes below read.
  Uniforms_Postprocess_Secondary& u = ctx->sim_ctx.uniforms_postprocess_secondary;
  u.rendering_style = int32_t(state.range(0));
  u.post_proc_extra_AKF_radius = 4;
  u.post_proc_extra_AKF_anisotropy = 0.5f;
  u.post_proc_extra_AKF_sharpness = 0.5f;
  u.post_proc_extra_GAU_sigma = 2;
  u.post_proc_extra_P_FXDOG_sigma = 1;
  u.post_proc_extra_P_FXDOG_k = 1.6f;
  u.post_proc_extra_P_FXDOG_p = 20;
  u.post_proc_extra_FXDOG_sigma_m = 2;
  u.post_proc_extra_FXDOG_contrast = 0.05f;
  u.post_proc_extra_FXDOG_luminosity = 0.5f;
  // Looked up once, so every iteration uploads to the same texture.
  const Handle picture_texture = get_texture_chain_handle(ctx->texture(T::Render_Final), 1);
  auto once = [&] {
    // The picture is uploaded anew for each image, so every run starts from the same input; the
    // upload is part of the measured time.
    gl::api.TextureSubImage2D(GLuint(picture_texture), 0, 0, 0, W, H, GL_RGBA, GL_FLOAT, picture.data());
    do_raymarch_postprocess_extra(*ctx, T::Render_Final, T::Render_Extra);
    gl::api.Finish();
  };
  once();  // the kernels are built and smoothed on the first image
  Texture_Counter textures;
  for (auto _ : state) once();
  state.counters["textures"] = benchmark::Counter(double(textures.calls()) / double(state.iterations()));
  state.counters["pixels"] = benchmark::Counter(double(W) * H, benchmark::Counter::kIsIterationInvariantRate);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_Stylise)
    ->Arg(int(Rendering_Style::Anisotropic_Kuwahara))
    ->Arg(int(Rendering_Style::Colored_thick_strokes))
    ->ArgName("style")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Right, left and up: the scattering chain once, three light volumes and
// raymarches, the packing.
void BM_SixPointHalf(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = image_context();
  Simulation_Context& s = ctx->sim_ctx;
  // Data in the slot the capture masks from, and a mask that keeps it.
  gl::api.CopyImageSubData(GLuint(get_texture_chain_handle(ctx->texture(T::Advection), 1)), GL_TEXTURE_3D, 0, 0, 0,
                           0, GLuint(get_texture_chain_handle(ctx->texture(T::Advection), 0)), GL_TEXTURE_3D, 0, 0, 0,
                           0, GRID, GRID, GRID);
  s.masking_uniforms.show_sim = 1;
  s.masking_uniforms.border_mask_ramp = 1;
  s.smoke_density_scale = s.smoke_density_clamp = s.fuel_density_scale = s.flames_density_scale = 100;
  ctx->shading_ctx.max_shadow_density = 10;
  ctx->shading_ctx.mopf_octaves = 1;
  s.capture_data.six_points_global_att_pc = 100;
  s.capture_data.six_points_density_boost = 1;
  // Seven slots, where the other benchmarks' target has three; like that one it is made outside
  // the context and deleted here before the shutdown.
  Texture_Swap_Chain chain = make_texture_chain(Swap_Chain_Size::Septuple, T::External,
                                                Internal_Texture_Format::RGBA16F, W, H, 0, true,
                                                Texture_Addressing_Mode::Clamp);
  auto once = [&] {
    render_six_point_lighting(*ctx, chain, {W, H}, false, 0, ::context().allocator, {float(W), float(H)},
                              {0.5f, 0.5f});
    gl::api.Finish();
  };
  // An untimed first run, so that textures made on first use fall before the counter starts.
  once();
  Texture_Counter textures;
  for (auto _ : state) once();
  state.counters["textures"] = benchmark::Counter(double(textures.calls()) / double(state.iterations()));
  delete_texture_chain(chain);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_SixPointHalf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
