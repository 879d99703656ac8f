#include "flamelux2/simulator/render_stylise.h"

#include <algorithm>
#include <array>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulation_context.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

using P = Program_Type;

// `program` from `from` to `to` over the render size.
void filter(Context& ctx, P program, Texture_Binding from, Texture_Binding to) {
  const std::array<int64_t, 2>& r = ctx.sim_ctx.render_size;
  const Texture_Binding sampled[1] = {from};
  const Texture_Binding images[1] = {to};
  bind_textures(ctx, sampled, images);
  set_uniform_f32(ctx, program, "cvsWidth", float(r[0]));
  set_uniform_f32(ctx, program, "cvsHeight", float(r[1]));
  dispatch(ctx, program, {uint32_t(std::max<int64_t>(r[0], 0)), uint32_t(std::max<int64_t>(r[1], 0)), 1}, true);
}

}  // namespace

void do_raymarch_postprocess_extra(Context& ctx, Texture_Name chain, Texture_Name extra) {
  const Uniforms_Postprocess_Secondary& u = ctx.sim_ctx.uniforms_postprocess_secondary;
  const Rendering_Style style = Rendering_Style(uint8_t(u.rendering_style));
  if (style == Rendering_Style::Realistic) return;
  quorvane_profiler::Scoped_OpenGL_Block zone("Render: Raymarch Extra Postprocess");
  const Texture_Binding image{chain, 1}, scratch{extra, 0};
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
      set_uniform_f32(ctx, program, "kuwahara_radius", u.post_proc_extra_AKF_radius);
      break;
    default:
      return;
  }
  filter(ctx, program, image, scratch);
  filter(ctx, P::Copy, scratch, image);
}

}  // namespace flamelux_simulator
