/*
 * Renders the volume by raymarching and runs the image passes that follow: bloom, the main
 * post-process, anti-aliasing and the secondary post-process. Each pass takes its settings from
 * the uniform records in ctx.sim_ctx, binds the textures it reads and writes, sets its uniforms
 * and dispatches its compute program in pieces. Passes hand their images on through texture swap
 * chains, where a name and an offset select one texture. The bloom pyramid has to be built before
 * the main post-process samples it. The volume march, the main post-process and the secondary one
 * also choose a program variant with the frame's switches fixed.
 */
#include "flamelux2/simulator/raymarch.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "gl/gl.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

using Zone = quorvane_profiler::Scoped_OpenGL_Block;
using T = Texture_Name;
using P = Program_Type;

// Goes to dispatch_in_pieces for the volume march; the image passes use dispatch_image_in_pieces,
// which is given no such value.
constexpr uint32_t TILE = 256;

// Lets callers write their bindings as braced lists, samplers first and images second. The spans
// point into those lists, which exist only until the end of the calling statement.
void bind(Context& ctx, std::initializer_list<Texture_Binding> samplers,
          std::initializer_list<Texture_Binding> images) {
  bind_textures(ctx, std::span(samplers.begin(), samplers.size()), std::span(images.begin(), images.size()));
}

// Depends on the bloom levels being consecutive enumerators from Render_Bloom0; this code uses k
// from 0 to 5.
T bloom_level(int k) { return T(uint16_t(uint16_t(T::Render_Bloom0) + k)); }

std::array<uint32_t, 3> render_extent(const Context& ctx) {
  const std::array<uint32_t, 2> e = image_extent(ctx);
  return {e[0], e[1], 1};
}

// What a pixel of each post-processing pass costs, in steps of the volume's
// ray: the bloom's seven taps, the post-process's few samples of the
// pyramid, the anti-aliasing's two searches of 32 steps and the secondary
// pass's palette search of 255 colours.
constexpr uint64_t BLOOM_PIXEL_COST = 8;
constexpr uint64_t POSTPROCESS_PIXEL_COST = 32;
constexpr uint64_t FXAA_PIXEL_COST = 80;
constexpr uint64_t SECONDARY_PIXEL_COST = 256;

}  // namespace

// Adds up the twelve components of position and axes and tests only the sum. A NaN stays NaN
// through additions, and infinities of opposite sign add up to NaN, so one bad component is enough
// and none can cancel out. Finite values so large that their sum overflows a float are reported as
// well.
bool camera_is_not_finite(const Simulation_Context& s) {
  const Uniforms_Raymarch& u = s.uniforms_raymarch;
  float sum = 0;
  for (size_t i = 0; i < 3; ++i) sum += u.cam_pos[i] + u.cam_f[i] + u.cam_u[i] + u.cam_r[i];
  return !std::isfinite(sum);
}

// Marches the rays of one image, or of a version reduced by 8 in both directions when lowres_soit
// is set. The order is: choose the variant, bind, set uniforms, dispatch, then a barrier. The
// target chain is both background and output, told apart by the two offsets; with equal offsets
// the pass would sample the texture it is writing.
void do_raymarch_volume(Context& ctx, Program_Type p, Texture_Name target, int64_t background_offset,
                        int64_t output_offset, bool half_width, std::array<float, 2> image_size,
                        std::array<float, 2> camera_pixel_offset, float composite_background, float invert_alpha,
                        std::array<float, 4> default_background, float sdf_alpha, float show_volumetric,
                        bool show_masking, float volumetric_mask_rgb, float volumetric_mask_a,
                        bool six_points_black_background, bool enable_rendering, bool lowres_soit,
                        bool volume_and_particles) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone(lowres_soit ? "Render: Raymarch Volume Lowres" : "Render: Raymarch Volume");
  const Uniforms_Raymarch& r = s.uniforms_raymarch;
  // False only in the particles-experimental mode. The value goes into the variant and into a
  // uniform.
  const bool render_volume = s.particles_data.main_rendering_mode != Main_Rendering_Mode::Particles_Experimental;
  const bool fxaa_export = s.export_SDF_aa == SDF_Aa_Mode::FXAA;
  // The march's switches are the frame's: its program leaves out the
  // samples and branches of the features that are off.
  Render_Defines features(ctx);
  // The switches given as arguments or computed above are fixed here and also set as uniforms
  // further down, from the same expressions. A change to one of them has to be made in both
  // places, or variant and uniform disagree.
  features.fix("show_shapes", r.show_shapes)
      .fix("show_bbox", r.show_bbox)
      .fix("raymarch_dithering", r.raymarch_dithering)
      .fix("raymarch_accelerator", r.raymarch_accelerator)
      .fix("raymarch_accelerator_mip", r.raymarch_accelerator_mip)
      .fix("raymarch_tricubic", r.raymarch_tricubic)
      .fix("raymarch_tricubic_smoke", r.raymarch_tricubic_smoke)
      .fix("raymarch_tricubic_shadows", r.raymarch_tricubic_shadows)
      .fix("raymarch_tricubic_ambient", r.raymarch_tricubic_ambient)
      .fix("raymarch_sharpening", r.raymarch_sharpening)
      .fix("ao_active", r.ao_active)
      .fix("masking_active", r.masking_active)
      .fix("render_layer", int32_t(r.render_layer))
      .fix("render_volume", render_volume)
      .fix("show_masking", show_masking)
      .fix("enable_fxaa_export", fxaa_export)
      .fix("lowres_soit", lowres_soit)
      .fix("enable_rendering", enable_rendering)
      .fix("volume_and_particles", volume_and_particles)
      .fix("read_soit", volume_and_particles)
      .fix_volume_colors(int32_t(r.smoke_coloring_source), r.smoke_remap_by_temp, int32_t(r.flames_coloring_source),
                         r.flames_remap_clamp, s.uniforms_gradients.gradient_flags.bits);
  // Held in a local until the function returns, so that the uniform calls and the dispatch below
  // happen during its lifetime.
  const Variant_Scope variant = render_variant(ctx, p, features);
  const bool upscaled = s.upscaling != Upscaler_Setting::None;
  // With upscaling on, the march reads the upscaled voxels, and bind_volume exchanges the matching
  // mip texture too. The step limit further down is taken from this same texture.
  const T voxels = upscaled ? T::Advection_Upscaled : T::Advection;
  // Kept as a function because it is needed twice: called once directly, and handed to
  // dispatch_in_pieces so that the bindings can be made again between pieces. It captures by
  // reference, which works because the dispatch ends before the locals go away.
  const auto bind_volume = [&] {
    bind(ctx,
         {{voxels, 1},
          {T::Shadow, 0},
        {T::Velocity, 0},
        {T::Mip0, 0},
        {T::Mip1, 0},
        {upscaled ? T::Mip_Adv_Upscale : T::Mip0_Adv, 0},
        {T::Render_Accelerator, 0},
        {T::Gradient_Array_Texture, 0},
        {target, background_offset},
        {T::Render_Particles_Occl, 0},
        {T::Render_Particles_Occl, 1},
        {T::Render_Particles_Occl, 2},
          {T::Render_Particles_Occl, 3}},
         {{target, output_offset}});
    // Part of the same function as the textures, so the SOIT buffer is bound again whenever they
    // are.
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_SOIT_DATA, s.ssbo_soit_volume);
  };
  bind_volume();

  set_uniform_u32(ctx, p, "gradient_flags", s.uniforms_gradients.gradient_flags.bits);
  upload_raymarch_uniforms(ctx, p, &s.uniforms_raymarch);
  // The pass that fills the SOIT records for the particles covers every
  // column.
  const bool checkerboard = s.uniforms_raymarch.checkerboard_rendering && !(!enable_rendering && volume_and_particles);
  // Overrides the value that came with the uniform record, so it has to follow
  // upload_raymarch_uniforms. With enable_rendering false and volume_and_particles true the result
  // is false whatever the setting says.
  set_uniform_bool(ctx, p, "checkerboard_rendering", checkerboard);

  const std::array<int64_t, 2> render = s.render_size;
  std::array<float, 2> size = image_size;
  std::array<int32_t, 2> soit_size = {int32_t(render[0]), int32_t(render[1])};
  // An image of 1920 x 1080 becomes 240 x 135. If a side does not divide by 8, size keeps the
  // fraction while soit_size drops it: 1084 gives 135.5 and 135.
  if (lowres_soit) {
    size = {image_size[0] / 8, image_size[1] / 8};
    soit_size = {int32_t(size[0]), int32_t(size[1])};
  }
  set_uniform_f32(ctx, p, "time_in_seconds", float(s.simulation_time));
  set_uniform_bool(ctx, p, "render_volume", render_volume);
  set_uniform_f32(ctx, p, "enforce_blank_alpha", 0.0f);
  set_uniform_f32(ctx, p, "composite_background", composite_background);
  set_uniform_f32(ctx, p, "invert_alpha", invert_alpha);
  set_uniform_vec4(ctx, p, "default_background", default_background);
  set_uniform_f32(ctx, p, "sdf_alpha", sdf_alpha);
  set_uniform_f32(ctx, p, "show_volumetric", show_volumetric);
  set_uniform_f32(ctx, p, "volumetric_mask_rgb", volumetric_mask_rgb);
  set_uniform_f32(ctx, p, "volumetric_mask_a", volumetric_mask_a);
  set_uniform_bool(ctx, p, "show_masking", show_masking);
  set_uniform_bool(ctx, p, "enable_fxaa_export", fxaa_export);
  set_uniform_i32(ctx, p, "lighting_quality_multiplier", s.lighting_quality_multiplier);
  // Either the caller or the capture settings can ask for the black background; neither can switch
  // off the other's request.
  set_uniform_bool(ctx, p, "six_points_black_background",
                   six_points_black_background || s.capture_data.six_points_black_background);
  set_uniform_vec2(ctx, p, "image_size", size);
  set_uniform_ivec2(ctx, p, "image_size_soit", soit_size);
  // Stays at full resolution even for the reduced pass, unlike the two sizes before it.
  set_uniform_ivec2(ctx, p, "image_size_full", {int32_t(render[0]), int32_t(render[1])});
  set_uniform_vec2(ctx, p, "camera_pixel_offset", camera_pixel_offset);
  set_uniform_bool(ctx, p, "lowres_soit", lowres_soit);
  set_uniform_bool(ctx, p, "enable_rendering", enable_rendering);
  set_uniform_bool(ctx, p, "volume_and_particles", volume_and_particles);
  set_uniform_bool(ctx, p, "read_soit", volume_and_particles);
  const Texture_Swap_Chain& vox = ctx.texture(voxels);
  // The limit grows with the voxel grid: 128 x 256 x 128 allows 100 * 512 = 51200 steps. It bounds
  // the shader's loop and also serves as the cost estimate for splitting the dispatch.
  const int32_t max_steps = int32_t(100 * (vox.w() + vox.h() + vox.d()));
  set_uniform_i32(ctx, p, "max_step_count", max_steps);

  std::array<uint32_t, 3> extent = render_extent(ctx);
  // The reduced size wins over half_width, so a low-resolution pass is never halved as well. For a
  // 1920 x 1080 extent the cases are 240 x 135, 960 x 1080 and the full size.
  if (lowres_soit) {
    extent[0] /= 8;
    extent[1] /= 8;
  } else if (half_width) {
    extent[0] /= 2;
  }
  // A ray costs at most its step limit.
  dispatch_in_pieces(ctx, p, {extent[0], extent[1]}, uint64_t(max_steps), TILE, bind_volume);
  // Makes the image and the SOIT records written above visible to later texture fetches and
  // storage buffer reads; without it a following pass could see old contents.
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
}

// Builds six levels, each from the one before: select colour, blur horizontally, blur vertically.
// It returns early if the intensity is zero, negative or NaN, as the negated comparison is true
// for all three, and then leaves the pyramid as it was.
void do_bloom(Context& ctx, Texture_Name source, int64_t source_offset) {
  Simulation_Context& s = ctx.sim_ctx;
  // The post-process adds the pyramid under the same condition, so it never
  // adds a stale one.
  if (!(s.uniforms_postprocess.bloom_intensity > 0)) return;
  Zone zone("Render: Bloom");
  set_uniform_i32(ctx, P::Bloom_Select_Color, "frame_count", int32_t(s.frameID));
  set_uniform_i32(ctx, P::Bloom_Select_Color, "frame_oddness", int32_t(s.frame_oddness));
  // The source was written by an earlier pass through image stores, which a sampler may not see
  // before this barrier.
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
  for (int i = 0; i < 6; ++i) {
    const T level = bloom_level(i);
    // Level 0 starts from the rendered image and each later level from the finished texture of the
    // level before, so the levels must be built in ascending order.
    const Texture_Binding from = i == 0 ? Texture_Binding{source, source_offset} : Texture_Binding{bloom_level(i - 1), 0};
    // The extent comes from the level's own texture, not from the render size, so the dispatch
    // follows whatever sizes the pyramid was allocated with.
    const std::array<uint32_t, 3> size = ctx.texture(level).size;
    const std::array<uint32_t, 2> extent = {size[0], size[1]};
    // Set anew in each round, since the same program serves all six levels.
    set_uniform_i32(ctx, P::Bloom_Select_Color, "level", i);
    // Each pass reads a level another one wrote, never the one it writes.
    const auto pass = [&](P p, Texture_Binding read, Texture_Binding write) {
      // Captures this pass's two bindings, so that a split dispatch can restore exactly these
      // between its pieces.
      const auto bind_pass = [&] { bind(ctx, {read}, {write}); };
      bind_pass();
      dispatch_image_in_pieces(ctx, p, {extent[0], extent[1]}, BLOOM_PIXEL_COST, bind_pass);
    };
    // The passes alternate between the level's two textures: colours go to 0, the horizontal blur
    // from 0 to 1 and the vertical blur from 1 back to 0. The finished level therefore lies at
    // offset 0, where the next round and the main post-process read it.
    pass(P::Bloom_Select_Color, from, {level, 0});
    pass(P::Bloom_H_Blur, {level, 0}, {level, 1});
    pass(P::Bloom_V_Blur, {level, 1}, {level, 0});
  }
}

// Combines the rendered image with the bloom pyramid and writes the result to offset 0 of the
// target. The caller picks the source texture; do_bloom must already have run for this frame if
// the bloom intensity is above zero.
void do_raymarch_postprocess(Context& ctx, Texture_Name source, int64_t source_offset, Texture_Name target,
                             bool volume_and_particles, std::array<float, 2> image_size,
                             std::array<float, 2> camera_pixel_offset) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Render: Raymarch Postprocess");
  const P p = P::Raytrace_Postprocess;
  const Uniforms_Postprocess& u = s.uniforms_postprocess;
  Render_Defines features(ctx);
  // Tone mapping, checkerboard and the particle switch select the variant, while the remaining
  // values stay uniforms. The bloom define uses the same negated test as do_bloom, so a NaN
  // intensity also counts as no bloom.
  features.fix("hdr_tonemapping_mode", int32_t(u.hdr_tonemapping_mode))
      .fix("checkerboard_rendering", bool(u.checkerboard_rendering))
      .fix("volume_and_particles", volume_and_particles)
      .define("POST_WITHOUT_BLOOM", !(u.bloom_intensity > 0));
  const Variant_Scope variant = render_variant(ctx, p, features);
  // Binds all six levels even when the variant leaves bloom out, which keeps the binding list the
  // same for both cases.
  const auto bind_post = [&] {
    bind(ctx,
         {{source, source_offset},
          {bloom_level(0), 0},
          {bloom_level(1), 0},
          {bloom_level(2), 0},
          {bloom_level(3), 0},
          {bloom_level(4), 0},
          {bloom_level(5), 0}},
         {{target, 0}});
  };
  bind_post();
  upload_postprocess_uniforms(ctx, p, &s.uniforms_postprocess);
  set_uniform_vec2(ctx, p, "image_size", image_size);
  set_uniform_vec2(ctx, p, "camera_pixel_offset", camera_pixel_offset);
  set_uniform_bool(ctx, p, "volume_and_particles", volume_and_particles);
  dispatch_image_in_pieces(ctx, p, image_extent(ctx), POSTPROCESS_PIXEL_COST, bind_post);
}

// Reads and writes two textures of one chain, so the two offsets have to name different ones. The
// texture at offset 1 of Render is bound as a second input whichever chain is being processed.
void do_raymarch_sdf_postprocess(Context& ctx, Texture_Name chain, int64_t read_offset, int64_t write_offset,
                                 bool enable_fxaa_export, bool force_fxaa_always) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Render: Raymarch SDF FXAA Postprocess");
  const P p = P::Raytrace_Postprocess_FXAA;
  const auto bind_fxaa = [&] { bind(ctx, {{chain, read_offset}, {T::Render, 1}}, {{chain, write_offset}}); };
  bind_fxaa();
  // Three separate switches reach the shader: the viewport's setting from the context, and the
  // export and force flags from the caller.
  set_uniform_bool(ctx, p, "enable_fxaa", s.viewport_SDF_aa == SDF_Aa_Mode::FXAA);
  set_uniform_bool(ctx, p, "enable_fxaa_export", enable_fxaa_export);
  set_uniform_bool(ctx, p, "force_fxaa_always", force_fxaa_always);
  dispatch_image_in_pieces(ctx, p, image_extent(ctx), FXAA_PIXEL_COST, bind_fxaa);
}

// Applies the stylising effects, from dithering and quantisation to vignette and palette
// remapping. It reads offset 1 of the chain and writes offset 0, so the caller must have the image
// to be processed at offset 1.
void do_raymarch_postprocess_secondary(Context& ctx, Texture_Name chain, bool reset_alpha) {
  Simulation_Context& s = ctx.sim_ctx;
  const Uniforms_Postprocess_Secondary& u = s.uniforms_postprocess_secondary;
  Zone zone("Render: Raymarch Secondary Postprocess");
  const P p = P::Raytrace_Postprocess_Sec;
  Render_Defines features(ctx);
  // Styles and kinds are fixed, levels stay uniforms: a level's slider
  // does not build a program per value.
  features.fix("rendering_style", u.rendering_style)
      .fix("dither_type", u.dither_type)
      .fix("remap_style", u.remap_style)
      .fix("remap_dither_type", u.remap_dither_type)
      .fix("reset_alpha", reset_alpha)
      .define("SECONDARY_WITHOUT_VIGNETTE", !(u.vignette_intensity > 0))
      .define("SECONDARY_WITHOUT_RGB_LEVELS", u.quantization_RGB >= 64)
      .define("SECONDARY_WITHOUT_HSV_LEVELS",
              u.quantization_Hue + u.quantization_Value + u.quantization_Saturation >= 192);
  const Variant_Scope variant = render_variant(ctx, p, features);
  // The gradient array is bound next to the image; both are bound again if the dispatch is split.
  const auto bind_secondary = [&] { bind(ctx, {{chain, 1}, {T::Gradient_Array_Texture, 0}}, {{chain, 0}}); };
  bind_secondary();
  // The values fixed in the variant are sent as uniforms too, so a new setting needs its line here
  // whether or not it is also fixed above.
  set_uniform_f32(ctx, p, "tonemap_dithering", u.tonemap_dithering);
  set_uniform_i32(ctx, p, "rendering_style", u.rendering_style);
  set_uniform_i32(ctx, p, "quantization_RGB", u.quantization_RGB);
  set_uniform_i32(ctx, p, "pixel_size", u.pixel_size);
  set_uniform_i32(ctx, p, "dither_type", u.dither_type);
  set_uniform_f32(ctx, p, "quantization_dithering", u.quantization_dithering);
  set_uniform_i32(ctx, p, "quantization_Hue", u.quantization_Hue);
  set_uniform_i32(ctx, p, "quantization_Value", u.quantization_Value);
  set_uniform_i32(ctx, p, "quantization_Saturation", u.quantization_Saturation);
  set_uniform_f32(ctx, p, "kuwahara_intensity", u.kuwahara_intensity);
  set_uniform_f32(ctx, p, "chromatic_abb_distort", u.chromatic_abb_distort);
  set_uniform_i32(ctx, p, "chromatic_abb_iterations", u.chromatic_abb_iterations);
  set_uniform_vec3(ctx, p, "edge_detect_color", u.edge_detect_color);
  set_uniform_f32(ctx, p, "edge_detect_ramp", u.edge_detect_ramp);
  set_uniform_i32(ctx, p, "edge_detect_style", u.edge_detect_style);
  set_uniform_f32(ctx, p, "edge_detect_base", u.edge_detect_base);
  set_uniform_i32(ctx, p, "vignette_width", u.vignette_width);
  set_uniform_i32(ctx, p, "vignette_offset", u.vignette_offset);
  set_uniform_f32(ctx, p, "vignette_roundness", u.vignette_roundness);
  set_uniform_f32(ctx, p, "vignette_intensity", u.vignette_intensity);
  set_uniform_f32(ctx, p, "remap_ramp", u.remap_ramp);
  set_uniform_f32(ctx, p, "remap_dither_intensity", u.remap_dither_intensity);
  set_uniform_i32(ctx, p, "remap_style", u.remap_style);
  set_uniform_i32(ctx, p, "remap_dither_type", u.remap_dither_type);
  set_uniform_i32(ctx, p, "remap_dither_size", u.remap_dither_size);
  set_uniform_bool(ctx, p, "remap_weight_channels", u.remap_weight_channels);
  set_uniform_bool(ctx, p, "reset_alpha", reset_alpha);
  // Uses the highest pixel cost of the image passes, 256 against 80 for anti-aliasing and 32 for
  // the main post-process.
  dispatch_image_in_pieces(ctx, p, image_extent(ctx), SECONDARY_PIXEL_COST, bind_secondary);
}

}  // namespace flamelux_simulator
