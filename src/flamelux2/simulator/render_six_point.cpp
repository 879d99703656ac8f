#include "flamelux2/simulator/render_six_point.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/render_geometry.h"
#include "flamelux2/simulator/render_image.h"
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
using C = Capture_Type;

std::array<float, 3> normalised(std::array<float, 3> v) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (!(len > 0)) return v;
  return {v[0] / len, v[1] / len, v[2] / len};
}

std::array<float, 3> negated(std::array<float, 3> v) { return {-v[0], -v[1], -v[2]}; }

// A slot filled with `value` (colour and distance), whatever the chain's
// format.
void clear_slot(const Texture_Swap_Chain& chain, int64_t slot, std::array<float, 4> value) {
  const Handle h = get_texture_chain_handle(chain, slot);
  if (h != 0) gl::api.ClearTexImage(GLuint(h), 0, GL_RGBA, GL_FLOAT, value.data());
}

// The raymarch block as it was when the capture started, put back on every
// way out.
class Saved_Raymarch {
 public:
  explicit Saved_Raymarch(Uniforms_Raymarch& u) : u_(u) {
    static_assert(std::is_trivially_copyable_v<Uniforms_Raymarch>);
    std::memcpy(&saved_, &u, sizeof saved_);
  }
  ~Saved_Raymarch() { std::memcpy(&u_, &saved_, sizeof saved_); }
  Saved_Raymarch(const Saved_Raymarch&) = delete;
  Saved_Raymarch& operator=(const Saved_Raymarch&) = delete;

 private:
  Uniforms_Raymarch& u_;
  Uniforms_Raymarch saved_;
};

// The attenuation of direction `i` as a fraction.
float attenuation(const Capture_Data& c, bool normal_map, int i) {
  if (normal_map) return c.normal_global_att_pc * 0.01f;
  if (!c.six_points_per_direction_params) return c.six_points_global_att_pc * 0.01f;
  const float per_direction[6] = {c.six_points_global_att_pc_rg, c.six_points_global_att_pc_lt,
                                  c.six_points_global_att_pc_up, c.six_points_global_att_pc_dn,
                                  c.six_points_global_att_pc_fr, c.six_points_global_att_pc_bk};
  return per_direction[i] * 0.01f;
}

// Slot 0 as the shape image: nothing hit, the distance far away.
constexpr std::array<float, 4> NO_SHAPE = {0, 0, 0, 1.0e9f};

}  // namespace

std::array<std::array<float, 3>, 6> six_point_directions(std::array<float, 3> cam_r, std::array<float, 3> cam_u,
                                                         std::array<float, 3> cam_f, bool world_space) {
  if (world_space) return {{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
  const std::array<float, 3> r = normalised(cam_r), u = normalised(cam_u), f = normalised(cam_f);
  return {r, negated(r), u, negated(u), f, negated(f)};
}

void do_six_point_scattering_chain(Context& ctx) {
  Zone zone("Render: Six Points Scattering");
  do_mip0(ctx, false, true, false);
  do_mip_fill_accelerator(ctx);
  do_mip_inject_colliders(ctx, false, false, ctx.gpu_particles_ctx);
  do_mip1(ctx);
  do_mip2(ctx);
  do_mip3(ctx);
  do_mip_bloom(ctx);
}

// What a voxel of a direction's light pass costs, in steps of the volume's
// ray: the occlusion's samples and the march towards the light, as a light's
// pass of the image render.
constexpr uint64_t SIX_POINT_LIGHT_VOXEL_COST = 256;

void do_six_point_directional_light(Context& ctx, std::array<float, 3> direction, float attenuation,
                                    float density_boost) {
  Simulation_Context& s = ctx.sim_ctx;
  Zone zone("Render: Six Points Lighting");
  do_inject_shadow_particles(ctx.gpu_particles_ctx, ctx);
  do_mip0(ctx, true, false, true);
  do_mip1(ctx);
  do_mip2(ctx);
  do_mip2_shadow(ctx);
  do_mip3(ctx);

  const P p = P::Lighting_Simple;
  const bool models =
      std::any_of(s.models.begin(), s.models.end(), [](const Model* m) { return m != nullptr && m->uploaded; });
  std::array<float, 3> viewpos{};
  for (size_t i = 0; i < 3; ++i) viewpos[i] = s.cam_pos[i] + float(s.num_voxels[i]) / 2.0f;
  set_uniform_vec3(ctx, p, "dir", direction);
  set_uniform_bool(ctx, p, "initial_pass", true);
  set_uniform_i32(ctx, p, "light_mode", 0);
  set_uniform_vec3(ctx, p, "light_position", {0, 0, 0});
  set_uniform_f32(ctx, p, "shadowing_intensity", attenuation);
  set_uniform_f32(ctx, p, "shapes_shadowing_intensity", 1.0f);
  set_uniform_f32(ctx, p, "max_shadow_density", ctx.shading_ctx.max_shadow_density);
  set_uniform_vec3(ctx, p, "viewdir", s.cam_f);
  set_uniform_vec3(ctx, p, "viewpos", viewpos);
  // Grey light: the capture measures how much light gets through, tinted
  // only by the scene's own extinction colour.
  set_uniform_vec3(ctx, p, "light_color", {0.5f, 0.5f, 0.5f});
  set_uniform_bool(ctx, p, "force_complete_lighting", s.particles_data.has_particles || models);
  set_uniform_f32(ctx, p, "light_inherit_sun", 0.0f);
  set_uniform_i32(ctx, p, "quality_multiplier", 1);
  set_uniform_f32(ctx, p, "upscale", 1.0f);
  set_uniform_f32(ctx, p, "inverse_upscale", 1.0f);
  set_uniform_bool(ctx, p, "pure_shadow", false);
  set_uniform_bool(ctx, p, "occlusion_cache", false);
  // The scattering model of the scene, as the scene's own lights use it: the
  // capture must not depend on which light pass ran last.
  const Shading_Context& sh = ctx.shading_ctx;
  set_uniform_i32(ctx, p, "simulation_mode", int32_t(s.simulation_mode));
  set_uniform_f32(ctx, p, "spread", sh.shadow_softness * 0.01f);
  set_scattering_uniforms(ctx, p);

  do_mask(ctx, true, float(s.simulation_time), density_boost);

  const Texture_Binding sampled[8] = {{T::Advection, 1}, {T::Mip0, 0},   {T::Mip1, 0},   {T::Mip2, 0},
                                      {T::Mip3, 0},      {T::Advection, 1}, {T::Shadow, 0}, {T::Render_Sky_Palette, 0}};
  const Texture_Binding images[1] = {{T::Shadow, 0}};
  const auto bind_light = [&] { bind_textures(ctx, sampled, images); };
  bind_light();
  // In pieces in a yielding render (a command-line export's capture), as a
  // light's pass of the image render.
  const Texture_Swap_Chain& shadow = ctx.texture(T::Shadow);
  dispatch_voxels_in_pieces(ctx, p, {shadow.w(), std::max(shadow.h(), 1u), std::max(shadow.d(), 1u)},
                            SIX_POINT_LIGHT_VOXEL_COST, bind_light);
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

void do_assemble_six_point(Context& ctx, Texture_Name chain, std::array<int32_t, 2> size, bool normal_map,
                           int32_t half) {
  const Capture_Data& c = ctx.sim_ctx.capture_data;
  Zone zone("Render: Six Points Assemble");
  P p{};
  if (normal_map) {
    p = P::Assemble_Normal;
    set_uniform_f32(ctx, p, "normal_intensity", c.normal_intensity * 0.01f);
    set_uniform_bool(ctx, p, "normal_normalize", c.normal_normalize);
  } else {
    p = (half & 1) == 0 ? P::Assemble_SixPoints1 : P::Assemble_SixPoints2;
    set_uniform_f32(ctx, p, "six_points_exposure", c.six_points_exposure);
    set_uniform_f32(ctx, p, "six_points_gamma", c.six_points_gamma);
    set_uniform_f32(ctx, p, "six_points_blacks", c.six_points_blacks);
    set_uniform_f32(ctx, p, "six_points_whites", c.six_points_whites);
  }
  set_uniform_ivec2(ctx, p, "size", size);
  const Texture_Binding sampled[6] = {{chain, 1}, {chain, 2}, {chain, 3}, {chain, 4}, {chain, 5}, {chain, 6}};
  const Texture_Binding images[1] = {{chain, 0}};
  bind_textures(ctx, sampled, images);
  dispatch(ctx, p, {uint32_t(std::max(size[0], 0)), uint32_t(std::max(size[1], 0)), 1}, true);
}

void do_six_point_frame_mask(Context& ctx) { do_frame_mask(ctx); }

const Six_Point_Passes default_six_point_passes{
    "six points",
    do_six_point_scattering_chain,
    do_six_point_directional_light,
    do_assemble_six_point,
    do_six_point_frame_mask,
};

Six_Point_Passes six_point_passes = default_six_point_passes;

void render_six_point_lighting(Context& ctx, Texture_Swap_Chain& chain, std::array<int32_t, 2> image_size,
                               bool normal_map, int32_t half, const Allocator& allocator,
                               std::array<float, 2> image_size_f, std::array<float, 2> camera_pixel_offset) {
  (void)allocator;  // every scratch image is a slot of the chain
  // It writes where the viewport keeps its stages' results.
  ++ctx.stage_reuse.other_writes;
  Simulation_Context& s = ctx.sim_ctx;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  const Capture_Data& capture = s.capture_data;
  const Render_Image_Passes& passes = render_image_passes;
  const Six_Point_Passes& own = six_point_passes;
  Uniforms_Raymarch& u = s.uniforms_raymarch;
  half &= 1;
  const C type = normal_map ? C::Sixpoint_Normal_Map : half == 0 ? C::Sixpoint_TLR : C::Sixpoint_BBF;
  Zone zone("Render: Six Points");

  // The layer stays set after the call; everything else goes back.
  u.render_layer = normal_map ? Render_Layer::Normal : half == 0 ? Render_Layer::SixPoints1 : Render_Layer::SixPoints2;
  const bool particles = s.particles_data.has_particles;
  P volume{};
  if (s.simulation_mode == Simulation_Mode::Colored_Smoke)
    volume = particles ? P::Raytrace_Raymarch_Colored_Smoke_SOIT : P::Raytrace_Raymarch_Colored_Smoke;
  else
    volume = particles ? P::Raytrace_Raymarch_Combustion_SOIT : P::Raytrace_Raymarch_Combustion;

  Saved_Raymarch saved(u);
  Target_Name target_name(ctx, chain);
  const T target = target_name.name();
  const Texture_Swap_Chain& out = ctx.texture(target);
  u.checkerboard_rendering = false;
  u.raymarch_accelerator = false;
  u.show_shapes = false;
  u.raymarch_accelerator_mip = s.raymarch_accelerator_mip;

  own.scattering_chain(ctx);

  const std::array<std::array<float, 3>, 6> directions =
      six_point_directions(u.cam_r, u.cam_u, u.cam_f, capture.six_points_world_space);
  const float sdf_alpha = capture.shapes_rendering == Shape_Rendering_Mode::Holdout ? 0.0f : 1.0f;
  const float boost = normal_map ? capture.normal_density_boost : capture.six_points_density_boost;
  const int first = normal_map ? 0 : half * 3, last = normal_map ? 6 : first + 3;
  bool lit = true;
  for (int i = first; i < last; ++i) {
    const int64_t slot = i + 1;
    own.directional_light(ctx, directions[size_t(i)], attenuation(capture, normal_map, i), boost);
    const bool hybrid = particles && s.particles_data.main_rendering_mode == Main_Rendering_Mode::Hybrid_Experimental &&
                        gp.compact_particle_count != 0;
    s.soit_should_eat_vram = hybrid;
    // Slot 0 is the shape image the volume stops at; the direction's own
    // slot is the background the shapes are drawn over.
    clear_slot(out, 0, NO_SHAPE);
    clear_slot(out, slot, NO_SHAPE);
    if (particles) {
      passes.gpu_particles_lighting(ctx, type);
      u.show_shapes = false;
      passes.preraymarch_sdf(ctx);
      const int variant = shape_variant(s);
      if (variant < 0) {  // too deep a shape hierarchy: nothing is assembled
        lit = false;
        break;
      }
      passes.raymarch_sdf(ctx, sdf_raymarch_program(0, variant), target, slot, 0, false, 0, 0, false, false);
      gp.soit_cooldown = 10;
      passes.raymarch_volume(ctx, volume, target, 0, slot, false, image_size_f, camera_pixel_offset, 0, 0,
                             {0, 0, 0, 0}, sdf_alpha, 1, false, 1, 0, capture.six_points_black_background, false,
                             false, hybrid);
      passes.render_translucent_particles(ctx, type, target, 0, T::Render_Particles, 0, image_size_f,
                                          camera_pixel_offset,
                                          {true, false, true, false, true, capture.volume_occludes_particles,
                                           capture.volume_rendered, capture.particles_rendered});
    }
    passes.raymarch_volume(ctx, volume, target, 0, slot, false, image_size_f, camera_pixel_offset, 0, 0,
                           {0, 0, 0, 0}, sdf_alpha, 1, false, 1, 0, capture.six_points_black_background, true, false,
                           false);
    if (particles) {
      passes.gpu_particles_merge(ctx, true, target, slot, target, slot);
      clear_slot(ctx.texture(T::Render_Particles), 0, {0, 0, 0, 0});
      passes.gpu_particles_merge(ctx, false, target, slot, target, slot);
    }
  }
  // The light passes masked the volume again with the capture's density
  // boost, where the frame keeps its masked volume: the frame's own mask
  // goes back, so that what renders or exports the frame after the capture
  // (another capture, the viewport, the volume's writer) reads what the
  // frame simulated.
  own.frame_mask(ctx);
  if (lit) own.assemble(ctx, target, image_size, normal_map, half);
}

}  // namespace flamelux_simulator
