/*
 * Redraws the picture at slot offset 1 of the image chain in the chosen style through a series of
 * compute passes. Each pass goes through `filter`, which binds its textures, sets the canvas size
 * and dispatches with a cost worked out from the settings. The flow-guided styles first run the
 * flow preparation, which leaves the flow field at offset 1 of the scratch chain; offsets 0 and 2
 * then carry results from pass to pass until the last one writes the picture back. The sector
 * kernels outlive a call in their own texture, and `kernel_state` records which texture holds them
 * and how they were smoothed.
 */
#include "flamelux2/simulator/render_stylise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/simulator_run.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

using P = Program_Type;
using T = Texture_Name;

constexpr int KERNEL_SIZE = 32;

// `program` from `sampled` to `to` over `size` (the render size unless
// given).
// What a pixel of any of the style's filters may cost, in steps of the
// volume's ray: every filter reads within a square of the reach its
// settings give (four times the largest sigma along the flow, the
// Kuwahara radius, the anisotropic filter's fixed reach of 6), the
// anisotropic one for each of its 8 sectors, the chromatic one once per
// iteration.
uint64_t filter_pixel_cost(const Uniforms_Postprocess_Secondary& u) {
  // The largest sigma of all the styles counts, whichever style is active, so the cost may exceed
  // what the running filter needs.
  const float sigma =
      std::max({u.post_proc_extra_GAU_sigma, u.post_proc_extra_LIC_sigma, u.post_proc_extra_FDOG_sigma_m,
                u.post_proc_extra_FXDOG_sigma_m, u.post_proc_extra_P_FDOG_sigma_e, u.post_proc_extra_P_FDOG_sigma_r,
                u.post_proc_extra_P_FXDOG_sigma});
  // With a largest sigma of 2 and a radius of 4 the reach is max(11, 5, 6) = 11, a square of 23 x
  // 23 texels, and the cost is 8 x 529 = 4232 plus the chromatic iterations.
  const float reach = std::max({4.0f * sigma + 3.0f, u.post_proc_extra_AKF_radius + 1.0f, 6.0f});
  // The upper bound keeps the product within 64 bits: 8 x 131073 x 131073 is about 1.4e11.
  const uint64_t r = uint64_t(std::clamp(reach, 0.0f, 65536.0f));
  return 8 * (2 * r + 1) * (2 * r + 1) + uint64_t(std::clamp(u.chromatic_abb_iterations, 0, 1 << 20));
}

// Runs one pass of `program`, which must have its own uniforms set beforehand; only the canvas
// size is set here. `to` must not name a texture that is also in `sampled`.
void filter(Context& ctx, P program, std::span<const Texture_Binding> sampled, Texture_Binding to,
            std::array<int64_t, 2> size) {
  const Texture_Binding images[1] = {to};
  // No filter reads the image it writes.
  const auto bind_filter = [&] { bind_textures(ctx, sampled, images); };
  // Bound once here, and the same lambda is handed to the dispatch so that the bindings can be
  // made again.
  bind_filter();
  set_uniform_f32(ctx, program, "cvsWidth", float(size[0]));
  set_uniform_f32(ctx, program, "cvsHeight", float(size[1]));
  dispatch_image_in_pieces(ctx, program,
                           {uint32_t(std::max<int64_t>(size[0], 0)), uint32_t(std::max<int64_t>(size[1], 0))},
                           filter_pixel_cost(ctx.sim_ctx.uniforms_postprocess_secondary), bind_filter);
}

void filter(Context& ctx, P program, std::initializer_list<Texture_Binding> sampled, Texture_Binding to) {
  // The span points into the initializer list's own array, which lives until the caller's full
  // expression ends and so outlasts the call.
  filter(ctx, program, std::span(sampled.begin(), sampled.size()), to, ctx.sim_ctx.render_size);
}

// Separable blur: across into `between`, then down into `to`. The second pass reads only
// `between`, so `to` may be the same texture as `from`, as the flow preparation uses it, but
// `between` must differ from both.
void gaussian(Context& ctx, Texture_Binding from, Texture_Binding between, Texture_Binding to, float sigma,
              bool force_alpha_one, std::array<int64_t, 2> size) {
  // Both passes need the same sigma and alpha setting; a value left over in one program would blur
  // the two axes differently.
  for (P p : {P::Raytrace_Postprocess_Filter_GAU_H, P::Raytrace_Postprocess_Filter_GAU_V}) {
    set_uniform_f32(ctx, p, "sigma", sigma);
    set_uniform_bool(ctx, p, "force_alpha_one", force_alpha_one);
  }
  const Texture_Binding first[1] = {from}, second[1] = {between};
  filter(ctx, P::Raytrace_Postprocess_Filter_GAU_H, first, between, size);
  filter(ctx, P::Raytrace_Postprocess_Filter_GAU_V, second, to, size);
}

// The kernels are made once per kernel texture; the sharpness they were last
// smoothed with starts unknown so that the first use smooths them.
struct Kernel_State {
  Handle uploaded_to = 0;
  float sharpness = -1;
};
Kernel_State kernel_state;

// Brings the kernel texture up to date in two independent steps, so a changed sharpness repeats
// the blur without uploading again. Slot offset 0 stays unsmoothed, offset 1 is the blur's
// intermediate and offset 2 holds the smoothed result.
void prepare_kernels(Context& ctx, float sharpness) {
  const Texture_Swap_Chain& k0 = ctx.texture(T::K0_Texture);
  if (kernel_state.uploaded_to != k0.current_handle) {
    const std::vector<std::array<float, 4>> kernels = akf_sector_kernels();
    texture_chain_upload(ctx, k0, 0, KERNEL_SIZE, KERNEL_SIZE, 0, kernels.data());
    // Resetting the sharpness along with the handle makes the comparison below fail for a
    // sharpness of 0 to 1, so a new texture also gets its smoothed slots.
    kernel_state = {k0.current_handle, -1};
  }
  if (kernel_state.sharpness == sharpness) return;
  kernel_state.sharpness = sharpness;
  // Sharpness 1 gives a sigma of 0 and sharpness 0.8 gives 1.55. Alpha is not forced to one
  // because the fourth channel holds a sector kernel like the other three.
  gaussian(ctx, {T::K0_Texture, 0}, {T::K0_Texture, 1}, {T::K0_Texture, 2}, 7.75f * (1.0f - sharpness), false,
           {KERNEL_SIZE, KERNEL_SIZE});
}

void set_akf(Context& ctx, const Uniforms_Postprocess_Secondary& u) {
  const P p = P::Raytrace_Postprocess_Filter_AKF;
  set_uniform_f32(ctx, p, "radius", u.post_proc_extra_AKF_radius);
  set_uniform_f32(ctx, p, "q", u.post_proc_extra_AKF_radius);
  // Full anisotropy would make the ellipse's axis ratio 0 / 0 where the
  // flow is isotropic.
  set_uniform_f32(ctx, p, "alpha", std::max(1.0f - u.post_proc_extra_AKF_anisotropy, 1e-6f));
}

// Sets up both line passes at once, since uniform values stay with their program until set again.
// The luminosity is inverted into `epsilon`: 0.8 gives 30, and 1 gives 0.
void set_fxdog(Context& ctx, const Uniforms_Postprocess_Secondary& u) {
  set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_P_FXDoG, "sigma", u.post_proc_extra_P_FXDOG_sigma);
  set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_P_FXDoG, "k", u.post_proc_extra_P_FXDOG_k);
  set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_P_FXDoG, "p", u.post_proc_extra_P_FXDOG_p);
  set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_FXDoG, "sigma_m", u.post_proc_extra_FXDOG_sigma_m);
  set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_FXDoG, "phi", u.post_proc_extra_FXDOG_contrast);
  set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_FXDoG, "epsilon",
                  (1.0f - u.post_proc_extra_FXDOG_luminosity) * 150.0f);
}

}  // namespace

std::vector<std::array<float, 4>> akf_sector_kernels() {
  // Value-initialised, so texels outside the disc stay 0 in all four channels.
  std::vector<std::array<float, 4>> out(size_t(KERNEL_SIZE) * KERNEL_SIZE);
  for (int ty = 0; ty < KERNEL_SIZE; ++ty)
    for (int tx = 0; tx < KERNEL_SIZE; ++tx) {
      // The grid's centre lies between texels, so x and y are never 0 and the angle is always
      // defined.
      const double x = tx - 15.5, y = ty - 15.5;
      std::array<float, 4>& k = out[size_t(ty * KERNEL_SIZE + tx)];
      if (x * x + y * y > 16.0 * 16.0) continue;
      // The angle as a fraction of a full circle, where one sector spans 1/8 and reaches 1/16 to
      // either side of its axis.
      const double turn = std::atan2(y, x) / (2 * std::numbers::pi);
      for (int i = 0; i < 4; ++i) {
        // For texel (26, 5), x is 10.5, y is -10.5 and the turn is -0.125: channel 1 gets u = 0
        // and is 1, while channels 0 and 2 get -0.125 and 0.125 and are 0.
        double u = turn + i / 8.0;
        if (u > 0.5) u -= 1;
        k[size_t(i)] = std::abs(u) <= 1.0 / 16 ? 1.0f : 0.0f;
      }
    }
  return out;
}

void forget_akf_kernels() { kernel_state = {}; }

// Overwrites offsets 0 and 1 of `extra` and leaves the picture itself untouched. Once it returns,
// only offset 1 is still needed, so the styles reuse offset 0 as scratch.
void do_flow_preparation(Context& ctx, Texture_Name chain, Texture_Name extra) {
  const Uniforms_Postprocess_Secondary& u = ctx.sim_ctx.uniforms_postprocess_secondary;
  prepare_kernels(ctx, u.post_proc_extra_AKF_sharpness);
  const std::array<int64_t, 2> size = ctx.sim_ctx.render_size;
  filter(ctx, P::Raytrace_Postprocess_Filter_SST, {{chain, 1}}, {extra, 0});
  // Blurs the tensor back into the slot it came from, with offset 1 as the intermediate; that slot
  // is free until the next pass stores the flow field there.
  gaussian(ctx, {extra, 0}, {extra, 1}, {extra, 0}, u.post_proc_extra_GAU_sigma, true, size);
  filter(ctx, P::Raytrace_Postprocess_Filter_TFM, {{extra, 0}}, {extra, 1});
}

// A style either breaks out of the switch to share the single-pass ending, or runs its own passes
// and returns. Offsets wrap around the chain's texture count, so `extra` needs three textures for
// e0, e1 and e2 to be distinct.
void do_raymarch_postprocess_extra(Context& ctx, Texture_Name chain, Texture_Name extra) {
  const Uniforms_Postprocess_Secondary& u = ctx.sim_ctx.uniforms_postprocess_secondary;
  const Rendering_Style style = Rendering_Style(uint8_t(u.rendering_style));
  if (style == Rendering_Style::Realistic) return;
  quorvane_profiler::Scoped_OpenGL_Block zone("Render: Raymarch Extra Postprocess");
  const Texture_Binding image{chain, 1}, e0{extra, 0}, e1{extra, 1}, e2{extra, 2};
  P program{};
  switch (style) {
    case Rendering_Style::Edge_detect_filter:
      program = P::Raytrace_Postprocess_Filter_EdgeDetect;
      set_uniform_vec3(ctx, program, "edge_detect_color", u.edge_detect_color);
      set_uniform_f32(ctx, program, "edge_detect_ramp", u.edge_detect_ramp);
      set_uniform_i32(ctx, program, "edge_detect_style", u.edge_detect_style);
      set_uniform_f32(ctx, program, "edge_detect_base", u.edge_detect_base);
      break;
    case Rendering_Style::Chromatic_abberation:
      program = P::Raytrace_Postprocess_Filter_ChromaticAbberations;
      set_uniform_f32(ctx, program, "chromatic_abb_distort", u.chromatic_abb_distort);
      set_uniform_i32(ctx, program, "chromatic_abb_iterations", u.chromatic_abb_iterations);
      break;
    case Rendering_Style::Kuwahara:
      program = P::Raytrace_Postprocess_Filter_Kuwahara;
      set_uniform_f32(ctx, program, "kuwahara_intensity", u.kuwahara_intensity);
      // The radius setting is shared with the anisotropic filter.
      set_uniform_f32(ctx, program, "kuwahara_radius", u.post_proc_extra_AKF_radius);
      break;
    case Rendering_Style::Anisotropic_Kuwahara:
      // Must come first: it fills e1 with the flow field and slot offset 2 of the kernel texture
      // with the smoothed kernels, and both are read below.
      do_flow_preparation(ctx, chain, extra);
      set_akf(ctx, u);
      filter(ctx, P::Raytrace_Postprocess_Filter_AKF, {image, e1, {T::K0_Texture, 2}}, e0);
      filter(ctx, P::Copy, {e0}, image);
      return;
    case Rendering_Style::Colored_thin_strokes:
      do_flow_preparation(ctx, chain, extra);
      set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_LIC, "sigma", u.post_proc_extra_LIC_sigma);
      filter(ctx, P::Raytrace_Postprocess_Filter_LIC, {image, e1}, e0);
      filter(ctx, P::Copy, {e0}, image);
      return;
    case Rendering_Style::Thick_strokes:
      do_flow_preparation(ctx, chain, extra);
      set_fxdog(ctx, u);
      filter(ctx, P::Raytrace_Postprocess_Filter_P_FXDoG, {image, e1}, e0);
      // Reads e0 and e1 together, so the result needs the third slot.
      filter(ctx, P::Raytrace_Postprocess_Filter_FXDoG, {e0, e1}, e2);
      filter(ctx, P::Copy, {e2}, image);
      return;
    case Rendering_Style::High_contrast_strokes:
      do_flow_preparation(ctx, chain, extra);
      set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_P_FDoG, "sigma_e", u.post_proc_extra_P_FDOG_sigma_e);
      set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_P_FDoG, "sigma_r", u.post_proc_extra_P_FDOG_sigma_r);
      set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_P_FDoG, "tau", u.post_proc_extra_P_FDOG_tau);
      set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_FDoG, "sigma_m", u.post_proc_extra_FDOG_sigma_m);
      set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_FDoG, "phi", u.post_proc_extra_FDOG_phi);
      filter(ctx, P::Raytrace_Postprocess_Filter_P_FDoG, {image, e1}, e0);
      filter(ctx, P::Raytrace_Postprocess_Filter_FDoG, {e0, e1}, e2);
      filter(ctx, P::Copy, {e2}, image);
      return;
    case Rendering_Style::Colored_thick_strokes:
      do_flow_preparation(ctx, chain, extra);
      set_fxdog(ctx, u);
      set_akf(ctx, u);
      // The lines are finished into e2 before the colour pass below reuses e0; swapping the two
      // would overwrite the input of the second line pass.
      filter(ctx, P::Raytrace_Postprocess_Filter_P_FXDoG, {image, e1}, e0);
      filter(ctx, P::Raytrace_Postprocess_Filter_FXDoG, {e0, e1}, e2);
      // The abstraction's colours use the unsmoothed kernels.
      filter(ctx, P::Raytrace_Postprocess_Filter_AKF, {image, e1, {T::K0_Texture, 0}}, e0);
      // Writes straight into the picture without a copy, as it samples only e0 and e2.
      filter(ctx, P::Raytrace_Postprocess_Filter_Abstraction, {e0, e2}, image);
      return;
    default:
      return;
  }
  // The filter samples the picture and so cannot write to it; the result goes through e0 and is
  // copied back.
  filter(ctx, program, {image}, e0);
  filter(ctx, P::Copy, {e0}, image);
}

}  // namespace flamelux_simulator
