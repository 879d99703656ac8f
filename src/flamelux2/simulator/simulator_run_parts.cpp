#include "flamelux2/simulator/simulator_run_parts.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/texture.h"

namespace flamelux_simulator {

namespace {

// "emitter[3].fuel_max" and the like, formatted into a buffer on the stack.
class Element_Name {
 public:
  Element_Name(std::string_view array, int32_t index, std::string_view field) {
    auto r = fmt::format_to_n(buffer_, sizeof(buffer_), "{}[{}].{}", array, index, field);
    size_ = std::min(r.size, sizeof(buffer_));
  }
  operator std::string_view() const { return {buffer_, size_}; }

 private:
  char buffer_[96];
  size_t size_ = 0;
};

// "sim_" + name, except the two advection modes, which keep their name.
class Sim_Name {
 public:
  explicit Sim_Name(std::string_view field) {
    const bool bare = field == "velocity_advection_mode" || field == "voxel_advection_mode";
    auto r = fmt::format_to_n(buffer_, sizeof(buffer_), "{}{}", bare ? "" : "sim_", field);
    size_ = std::min(r.size, sizeof(buffer_));
  }
  operator std::string_view() const { return {buffer_, size_}; }

 private:
  char buffer_[64];
  size_t size_ = 0;
};


}  // namespace

void upload_emitter_uniforms(Context& ctx, Program_Type p, const Uniforms_Advect_Emitter* e, int32_t i) {
  auto f = [&](std::string_view field, float v) { set_uniform_f32(ctx, p, Element_Name("emitter", i, field), v); };
  auto n = [&](std::string_view field, int32_t v) { set_uniform_i32(ctx, p, Element_Name("emitter", i, field), v); };
  auto v3 = [&](std::string_view field, const std::array<float, 3>& v) {
    set_uniform_vec3(ctx, p, Element_Name("emitter", i, field), v);
  };
  f("emit_pulse_cycle", e->emit_pulse_cycle);
  f("temperature_strength", e->temperature_strength);
  f("fuel_strength", e->fuel_strength);
  f("smoke_strength", e->smoke_strength);
  f("fuel_max", e->fuel_max);
  f("smoke_max", e->smoke_max);
  f("temperature_max", e->temperature_max);
  f("fuel_rate", e->fuel_rate);
  f("smoke_rate", e->smoke_rate);
  f("temperature_rate", e->temperature_rate);
  v3("smoke_primary_color", e->smoke_primary_color);
  f("fuel_tightness", e->fuel_tightness);
  f("emit_active", e->emit_active);
  f("smoke_tightness", e->smoke_tightness);
  f("emission_smoothness", e->emission_smoothness);
  f("emit_pulse_active", e->emit_pulse_active);
  f("temperature_tightness", e->temperature_tightness);
  f("divergence_rate", e->divergence_rate);
  f("velocity_transfer", e->velocity_transfer);
  n("start_shapes", e->start_shapes);
  n("num_shapes", e->num_shapes);
  n("start_forces", e->start_forces);
  n("num_forces", e->num_forces);
  f("divergence_rnd_scale", e->divergence_rnd_scale);
  f("divergence_rnd_intensity", e->divergence_rnd_intensity);
  n("divergence_rnd_seed", e->divergence_rnd_seed);
  f("divergence_rnd_speed", e->divergence_rnd_speed);
  v3("emitter_albedo", e->emitter_albedo);
  v3("emitter_emissive", e->emitter_emissive);
  set_uniform_u32(ctx, p, Element_Name("emitter", i, "flags"), e->flags.bits);
}

void upload_emitter_array(Context& ctx, Program_Type p, const Uniforms_Advect_Emitter* emitters, int32_t count) {
  const int32_t n = std::clamp(count, 0, MAX_EMITTERS);
  for (int32_t i = 0; i < n; ++i) upload_emitter_uniforms(ctx, p, &emitters[i], i);
  set_uniform_i32(ctx, p, "emitterCount", n);
}

void upload_simulation_uniforms(Context& ctx, Program_Type p, const Uniforms_Advect* u) {
  const Uniforms_Advect_Simulation& s = u->sim;
  set_uniform_ivec3(ctx, p, "sim_num_voxels", s.num_voxels);
  set_uniform_f32(ctx, p, "sim_dt", s.dt);
  set_uniform_f32(ctx, p, "sim_buoyancy", s.buoyancy);
  set_uniform_f32(ctx, p, "sim_smoke_weight", s.smoke_weight);
  set_uniform_f32(ctx, p, "sim_force_tightness", s.force_tightness);
  set_uniform_f32(ctx, p, "sim_fuel_weight", s.fuel_weight);
  set_uniform_i32(ctx, p, "sim_mask_shape", int32_t(s.mask_shape));
  set_uniform_f32(ctx, p, "sim_mask_intensity", s.mask_intensity);
  set_uniform_f32(ctx, p, "sim_extinction_smoke_temperature", s.extinction_smoke_temperature);
  set_uniform_f32(ctx, p, "sim_extinction_flames_loss", s.extinction_flames_loss);
  set_uniform_f32(ctx, p, "sim_extinction_smoke_gain", s.extinction_smoke_gain);
  set_uniform_f32(ctx, p, "sim_combustion_flames_gain", s.combustion_flames_gain);
  set_uniform_f32(ctx, p, "sim_combustion_temperature_gain", s.combustion_temperature_gain);
  set_uniform_f32(ctx, p, "sim_combustion_fuel_loss", s.combustion_fuel_loss);
  set_uniform_f32(ctx, p, "sim_combustion_ignition_temperature", s.combustion_ignition_temperature);
  set_uniform_f32(ctx, p, "sim_smoke_dissipation", s.smoke_dissipation);
  set_uniform_f32(ctx, p, "sim_flames_dissipation", s.flames_dissipation);
  set_uniform_f32(ctx, p, "sim_combustion_gas_release", s.combustion_gas_release);
  set_uniform_f32(ctx, p, "sim_temperature_cooling", s.temperature_cooling);
  set_uniform_f32(ctx, p, "sim_fuel_OIF", s.fuel_OIF);
  set_uniform_f32(ctx, p, "sim_mask_distance", s.mask_distance);
  set_uniform_vec3(ctx, p, "sim_advection_offset", s.advection_offset);
  set_uniform_f32(ctx, p, "sim_overall_gravity", s.overall_gravity);
  set_uniform_f32(ctx, p, "sim_force_dissipation_rate", s.force_dissipation_rate);
  set_uniform_f32(ctx, p, "sim_fuel_dissipation", s.fuel_dissipation);
  set_uniform_f32(ctx, p, "sim_fuel_dissipation_rate", s.fuel_dissipation_rate);
  set_uniform_f32(ctx, p, "sim_smoke_dissipation_rate", s.smoke_dissipation_rate);
  set_uniform_f32(ctx, p, "sim_flames_dissipation_rate", s.flames_dissipation_rate);
  set_uniform_f32(ctx, p, "sim_shredding_threshold_width", s.shredding_threshold_width);
  set_uniform_vec3(ctx, p, "sim_wind_direction", s.wind_direction);
  set_uniform_f32(ctx, p, "sim_wind_speed", s.wind_speed);
  set_uniform_f32(ctx, p, "sim_wind_chaos", s.wind_chaos);
  set_uniform_f32(ctx, p, "sim_shredding_intensity", s.shredding_intensity);
  set_uniform_f32(ctx, p, "sim_shredding_temp_threshold", s.shredding_temp_threshold);
  set_uniform_vec3(ctx, p, "sim_wind_randomization", s.wind_randomization);
  set_uniform_f32(ctx, p, "sim_combustion_prog_combustion", s.combustion_prog_combustion);
  set_uniform_f32(ctx, p, "sim_combustion_prog_extinction", s.combustion_prog_extinction);
  set_uniform_i32(ctx, p, "sim_start_forces", int32_t(s.start_forces));
  set_uniform_i32(ctx, p, "sim_num_forces", int32_t(s.num_forces));
  set_uniform_u32(ctx, p, "velocity_advection_mode", s.velocity_advection_mode);
  set_uniform_u32(ctx, p, "voxel_advection_mode", s.voxel_advection_mode);
  set_uniform_i32(ctx, p, "sim_advection_accuracy", int32_t(s.advection_accuracy));
  set_uniform_f32(ctx, p, "sim_flames_oxygen_weight", s.flames_oxygen_weight);
  set_uniform_u32(ctx, p, "sim_flags", s.flags.bits);
  upload_emitter_array(ctx, p, u->emitter.data(), u->emitterCount);
}

void upload_collider_uniforms(Context& ctx, Program_Type p, const Uniforms_Colliders* u) {
  const int32_t n = std::clamp(u->colliderCount, 0, MAX_COLLIDERS);
  for (int32_t i = 0; i < n; ++i) {
    const Uniforms_Advect_Collider& c = u->collider[size_t(i)];
    auto name = [&](std::string_view field) { return Element_Name("collider", i, field); };
    set_uniform_i32(ctx, p, name("start_shapes"), c.start_shapes);
    set_uniform_i32(ctx, p, name("num_shapes"), c.num_shapes);
    set_uniform_f32(ctx, p, name("distance_repulse"), c.distance_repulse);
    set_uniform_f32(ctx, p, name("collider_friction"), c.collider_friction);
    set_uniform_f32(ctx, p, name("collider_repulsion"), c.collider_repulsion);
    set_uniform_vec3(ctx, p, name("collider_albedo"), c.collider_albedo);
    set_uniform_vec3(ctx, p, name("collider_emissive"), c.collider_emissive);
    set_uniform_f32(ctx, p, name("velocity_transfer_volume"), c.velocity_transfer_volume);
    set_uniform_f32(ctx, p, name("velocity_transfer_particle"), c.velocity_transfer_particle);
    set_uniform_f32(ctx, p, name("collider_active"), c.collider_active);
    set_uniform_u32(ctx, p, name("flags"), c.flags.bits);
  }
  set_uniform_i32(ctx, p, "colliderCount", n);
}

void upload_raymarch_uniforms(Context& ctx, Program_Type p, const Uniforms_Raymarch* u) {
  // Declared order but for the tricubic switch (before sharpening), the
  // flames range (after the smoke range) and the orthographic pair (after
  // the smoke density clamp); `unlit_mode` is not set.
  set_uniform_f32(ctx, p, "smoke_R_ramp", u->smoke_R_ramp);
  set_uniform_f32(ctx, p, "smoke_G_ramp", u->smoke_G_ramp);
  set_uniform_f32(ctx, p, "smoke_B_ramp", u->smoke_B_ramp);
  set_uniform_i32(ctx, p, "smoke_coloring_source", int32_t(u->smoke_coloring_source));
  set_uniform_f32(ctx, p, "smoke_remap_offset", u->smoke_remap_offset);
  set_uniform_f32(ctx, p, "smoke_remap_scale", u->smoke_remap_scale);
  set_uniform_f32(ctx, p, "smoke_remap_ramp", u->smoke_remap_ramp);
  set_uniform_bool(ctx, p, "smoke_remap_by_temp", u->smoke_remap_by_temp);
  set_uniform_f32(ctx, p, "smoke_remap_offset_temp", u->smoke_remap_offset_temp);
  set_uniform_f32(ctx, p, "smoke_remap_scale_temp", u->smoke_remap_scale_temp);
  set_uniform_vec4(ctx, p, "color_thin_smoke", u->color_thin_smoke);
  set_uniform_vec4(ctx, p, "color_dense_smoke", u->color_dense_smoke);
  set_uniform_f32(ctx, p, "smoke_density_scale", u->smoke_density_scale);
  set_uniform_f32(ctx, p, "flames_density_scale", u->flames_density_scale);
  set_uniform_f32(ctx, p, "density_clamp", u->density_clamp);
  set_uniform_vec3(ctx, p, "cam_f", u->cam_f);
  set_uniform_i32(ctx, p, "rendering_style", int32_t(u->rendering_style));
  set_uniform_vec3(ctx, p, "cam_r", u->cam_r);
  set_uniform_i32(ctx, p, "simulation_mode", int32_t(u->simulation_mode));
  set_uniform_vec3(ctx, p, "cam_u", u->cam_u);
  set_uniform_i32(ctx, p, "render_layer", int32_t(u->render_layer));
  set_uniform_vec3(ctx, p, "cam_pos", u->cam_pos);
  set_uniform_bool(ctx, p, "checkerboard_rendering", u->checkerboard_rendering);
  set_uniform_f32(ctx, p, "translucency_limit", u->translucency_limit);
  set_uniform_f32(ctx, p, "translucency_sharpen", u->translucency_sharpen);
  set_uniform_f32(ctx, p, "element_smoke_level", u->element_smoke_level);
  set_uniform_f32(ctx, p, "element_flames_level", u->element_flames_level);
  set_uniform_bool(ctx, p, "raymarch_tricubic", u->raymarch_tricubic);
  set_uniform_bool(ctx, p, "raymarch_sharpening", u->raymarch_sharpening);
  set_uniform_bool(ctx, p, "raymarch_accelerator", u->raymarch_accelerator);
  set_uniform_f32(ctx, p, "scattering_intensity", u->scattering_intensity);
  set_uniform_f32(ctx, p, "scattering_intensity_shapes", u->scattering_intensity_shapes);
  set_uniform_bool(ctx, p, "show_bbox", u->show_bbox);
  set_uniform_f32(ctx, p, "scaling", u->scaling);
  set_uniform_f32(ctx, p, "raymarch_tricubic_intensity", u->raymarch_tricubic_intensity);
  set_uniform_f32(ctx, p, "raymarch_sharpening_intensityS", u->raymarch_sharpening_intensityS);
  set_uniform_f32(ctx, p, "raymarch_sharpening_intensityF", u->raymarch_sharpening_intensityF);
  set_uniform_f32(ctx, p, "raymarch_sharpening_intensityT", u->raymarch_sharpening_intensityT);
  set_uniform_f32(ctx, p, "depth_min", u->depth_min);
  set_uniform_f32(ctx, p, "depth_max", u->depth_max);
  set_uniform_f32(ctx, p, "temperature_range_min", u->temperature_range_min);
  set_uniform_f32(ctx, p, "temperature_range_max", u->temperature_range_max);
  set_uniform_f32(ctx, p, "smoke_range_min", u->smoke_range_min);
  set_uniform_f32(ctx, p, "smoke_range_max", u->smoke_range_max);
  set_uniform_f32(ctx, p, "flames_range_min", u->flames_range_min);
  set_uniform_f32(ctx, p, "flames_range_max", u->flames_range_max);
  set_uniform_i32(ctx, p, "channels_swizzling", int32_t(u->channels_swizzling));
  set_uniform_bool(ctx, p, "raymarch_tricubic_smoke", u->raymarch_tricubic_smoke);
  set_uniform_vec3(ctx, p, "color_fuel", u->color_fuel);
  set_uniform_f32(ctx, p, "fuel_density_scale", u->fuel_density_scale);
  set_uniform_f32(ctx, p, "fuel_density_min", u->fuel_density_min);
  set_uniform_f32(ctx, p, "flames_density_min", u->flames_density_min);
  set_uniform_f32(ctx, p, "smoke_density_min", u->smoke_density_min);
  set_uniform_bool(ctx, p, "raymarch_tricubic_shadows", u->raymarch_tricubic_shadows);
  set_uniform_f32(ctx, p, "raymarch_step_len", u->raymarch_step_len);
  set_uniform_bool(ctx, p, "raymarch_dithering", u->raymarch_dithering);
  set_uniform_f32(ctx, p, "raymarch_dithering_intensity", u->raymarch_dithering_intensity);
  set_uniform_f32(ctx, p, "element_fuel_level", u->element_fuel_level);
  set_uniform_f32(ctx, p, "smoke_density_clamp", u->smoke_density_clamp);
  set_uniform_bool(ctx, p, "use_orthographic", u->use_orthographic);
  set_uniform_f32(ctx, p, "orthographic_width", u->orthographic_width);
  set_uniform_f32(ctx, p, "derivative_normal_low", u->derivative_normal_low);
  set_uniform_f32(ctx, p, "masking_intensity", u->masking_intensity);
  set_uniform_bool(ctx, p, "show_shapes", u->show_shapes);
  set_uniform_bool(ctx, p, "raymarch_tricubic_ambient", u->raymarch_tricubic_ambient);
  set_uniform_bool(ctx, p, "raymarch_accelerator_mip", u->raymarch_accelerator_mip);
  set_uniform_bool(ctx, p, "raymarch_HQgradients", u->raymarch_HQgradients);
  set_uniform_f32(ctx, p, "derivative_normal_med", u->derivative_normal_med);
  set_uniform_f32(ctx, p, "derivative_normal_high", u->derivative_normal_high);
  set_uniform_i32(ctx, p, "frame_count", int32_t(u->frame_count));
  set_uniform_f32(ctx, p, "scattering_intensity_ground", u->scattering_intensity_ground);
  set_uniform_vec3(ctx, p, "precomputed_light_dir", u->precomputed_light_dir);
  set_uniform_bool(ctx, p, "use_precomputed_light_dir", u->use_precomputed_light_dir);
  set_uniform_f32(ctx, p, "flames_alpha", u->flames_alpha);
  set_uniform_f32(ctx, p, "flames_remap_offset", u->flames_remap_offset);
  set_uniform_f32(ctx, p, "flames_remap_scale", u->flames_remap_scale);
  set_uniform_f32(ctx, p, "flames_remap_ramp", u->flames_remap_ramp);
  set_uniform_bool(ctx, p, "flames_remap_clamp", u->flames_remap_clamp);
  set_uniform_vec4(ctx, p, "flames_Ramp_color", u->flames_Ramp_color);
  set_uniform_f32(ctx, p, "flames_masking_by_flames", u->flames_masking_by_flames);
  set_uniform_f32(ctx, p, "flames_masking_by_density", u->flames_masking_by_density);
  set_uniform_f32(ctx, p, "flames_R_ramp", u->flames_R_ramp);
  set_uniform_f32(ctx, p, "flames_G_ramp", u->flames_G_ramp);
  set_uniform_f32(ctx, p, "flames_B_ramp", u->flames_B_ramp);
  set_uniform_f32(ctx, p, "blackbody_scale", u->blackbody_scale);
  set_uniform_bool(ctx, p, "masking_active", u->masking_active);
  set_uniform_f32(ctx, p, "masking_ramp", u->masking_ramp);
  set_uniform_f32(ctx, p, "masking_reference", u->masking_reference);
  set_uniform_f32(ctx, p, "masking_width", u->masking_width);
  set_uniform_f32(ctx, p, "translucency_min", u->translucency_min);
  set_uniform_f32(ctx, p, "translucency_scale", u->translucency_scale);
  set_uniform_f32(ctx, p, "powder_intensity", u->powder_intensity);
  set_uniform_i32(ctx, p, "flames_coloring_source", int32_t(u->flames_coloring_source));
  set_uniform_i32(ctx, p, "frame_oddness", int32_t(u->frame_oddness));
  set_uniform_vec3(ctx, p, "ao_intensity_em", u->ao_intensity_em);
  set_uniform_f32(ctx, p, "ao_max_attenuation_em", u->ao_max_attenuation_em);
  set_uniform_vec3(ctx, p, "ao_intensity_dl", u->ao_intensity_dl);
  set_uniform_bool(ctx, p, "ao_active", u->ao_active);
  set_uniform_f32(ctx, p, "ao_radius", u->ao_radius);
  set_uniform_f32(ctx, p, "ao_max_attenuation_dl", u->ao_max_attenuation_dl);
}

void upload_postprocess_uniforms(Context& ctx, Program_Type p, const Uniforms_Postprocess* u) {
  set_uniform_i32(ctx, p, "frame_count", u->frame_count);
  set_uniform_i32(ctx, p, "hdr_tonemapping_mode", u->hdr_tonemapping_mode);
  set_uniform_f32(ctx, p, "exposure", u->exposure);
  set_uniform_f32(ctx, p, "real_gamma", u->real_gamma);
  set_uniform_f32(ctx, p, "color_vibrance", u->color_vibrance);
  set_uniform_bool(ctx, p, "checkerboard_rendering", u->checkerboard_rendering);
  set_uniform_f32(ctx, p, "bloom_intensity", u->bloom_intensity);
  set_uniform_f32(ctx, p, "bloom_radius", u->bloom_radius);
  set_uniform_f32(ctx, p, "brightness", u->brightness);
  set_uniform_f32(ctx, p, "contrast", u->contrast);
  set_uniform_f32(ctx, p, "saturation", u->saturation);
  set_uniform_i32(ctx, p, "frame_oddness", u->frame_oddness);
}

namespace {

using Vec4 = std::array<float, 4>;

Vec4 style_weights(int32_t smoke, int32_t temperature, int32_t fuel, int32_t flames, MotionBlur_Style style) {
  auto on = [&](int32_t s) { return s == int32_t(style) ? 1.0f : 0.0f; };
  return {on(smoke), on(temperature), on(fuel), on(flames)};
}

// A coloured-smoke slot that reads or writes temperature, fuel or flames.
bool reads_or_writes_other_than_smoke(int32_t mask_source, int32_t source, int32_t target) {
  const bool mask_other = (mask_source >= 2 && mask_source <= 4) || (mask_source >= 9 && mask_source <= 11);
  const bool source_other = (source >= 1 && source <= 3) || (source >= 8 && source <= 10);
  const bool target_other = target >= 0 && target <= 45 && target % 10 >= 1 && target % 10 <= 5;
  return mask_other || source_other || target_other;
}

}  // namespace

void upload_masking_uniforms(Context& ctx, Program_Type p, float time_in_seconds, float extra_smoke_density) {
  Simulation_Context& s = ctx.sim_ctx;
  Uniforms_Masking& m = s.masking_uniforms;
  const bool colored = s.simulation_mode == Simulation_Mode::Colored_Smoke;
  const Texture_Swap_Chain& adv = ctx.texture(Texture_Name::Advection);

  set_uniform_f32(ctx, p, "time_in_seconds", time_in_seconds);
  set_uniform_ivec3_size(ctx, p, {int32_t(adv.w()), int32_t(adv.h()), int32_t(adv.d())});
  set_uniform_i32(ctx, p, "start_shapes", m.start_shapes);
  set_uniform_i32(ctx, p, "num_shapes", m.num_shapes);

  set_uniform_f32(ctx, p, "border_mask_ramp", m.border_mask_ramp);
  set_uniform_f32(ctx, p, "x_minus_border", m.x_minus_border);
  set_uniform_f32(ctx, p, "x_plus_border", m.x_plus_border);
  set_uniform_f32(ctx, p, "y_minus_border", m.y_minus_border);
  set_uniform_f32(ctx, p, "y_plus_border", m.y_plus_border);
  set_uniform_f32(ctx, p, "z_minus_border", m.z_minus_border);
  set_uniform_f32(ctx, p, "z_plus_border", m.z_plus_border);
  set_uniform_f32(ctx, p, "x_minus_width", m.x_minus_width);
  set_uniform_f32(ctx, p, "x_plus_width", m.x_plus_width);
  set_uniform_f32(ctx, p, "y_minus_width", m.y_minus_width);
  set_uniform_f32(ctx, p, "y_plus_width", m.y_plus_width);
  set_uniform_f32(ctx, p, "z_minus_width", m.z_minus_width);
  set_uniform_f32(ctx, p, "z_plus_width", m.z_plus_width);

  set_uniform_f32(ctx, p, "upscale", 1.0f);
  // A timestep of 0 (or less) would make the blur step infinite.
  set_uniform_f32(ctx, p, "dt", s.timestep > 0 ? 1.0f / s.timestep : 0.0f);
  set_uniform_f32(ctx, p, "motionblur_intensity", m.motionblur_intensity);
  set_uniform_f32(ctx, p, "motionblur_min_intensity", m.motionblur_min_intensity);

  Vec4 box{}, gaussian{}, maximum{}, sharpen{}, dilate{};
  box[0] = m.smoke_mb_style == int32_t(MotionBlur_Style::Box) ? 1.0f : 0.0f;
  gaussian[0] = m.smoke_mb_style == int32_t(MotionBlur_Style::Gaussian) ? 1.0f : 0.0f;
  maximum[0] = m.smoke_mb_style == int32_t(MotionBlur_Style::Maximum) ? 1.0f : 0.0f;
  switch (Volume_Post_Process_Type(m.volume_post_process)) {
    case Volume_Post_Process_Type::Motion_Blur: {
      const int32_t t = colored ? m.colored_smoke_mb_style : m.temperature_mb_style;
      const int32_t f = colored ? m.colored_smoke_mb_style : m.fuel_mb_style;
      const int32_t w = colored ? m.colored_smoke_mb_style : m.flames_mb_style;
      for (auto [weights, style] : {std::pair{&box, MotionBlur_Style::Box}, std::pair{&gaussian, MotionBlur_Style::Gaussian},
                                    std::pair{&maximum, MotionBlur_Style::Maximum}}) {
        const Vec4 on = style_weights(m.smoke_mb_style, t, f, w, style);
        (*weights)[1] = on[1];
        (*weights)[2] = on[2];
        (*weights)[3] = on[3];
      }
      break;
    }
    case Volume_Post_Process_Type::Sharpen: {
      const float c = m.sharpen_colored_smoke_intensity;
      sharpen = colored ? Vec4{-m.sharpen_smoke_intensity, -c, -c, -c}
                        : Vec4{-m.sharpen_smoke_intensity, -m.sharpen_temperature_intensity,
                               -m.sharpen_fuel_intensity, -m.sharpen_flames_intensity};
      break;
    }
    case Volume_Post_Process_Type::Dilate: {
      const float c = m.dilate_colored_smoke;
      dilate = colored ? Vec4{m.dilate_smoke, c, c, c}
                       : Vec4{m.dilate_smoke, m.dilate_temperature, m.dilate_fuel, m.dilate_flames};
      break;
    }
    default: break;
  }
  set_uniform_i32(ctx, p, "volume_post_process", m.volume_post_process);
  set_uniform_vec4(ctx, p, "weight_box", box);
  set_uniform_vec4(ctx, p, "weight_gaussian", gaussian);
  set_uniform_vec4(ctx, p, "weight_max", maximum);
  set_uniform_vec4(ctx, p, "weight_sharpen", sharpen);
  set_uniform_vec4(ctx, p, "weight_dilate", dilate);
  set_uniform_f32(ctx, p, "dilate_softness", m.dilate_softness);

  const bool show = m.show_sim != 0;
  set_uniform_f32(ctx, p, "smoke_density_scale", show ? (extra_smoke_density + s.smoke_density_scale) * 0.01f : 0.0f);
  set_uniform_f32(ctx, p, "smoke_density_min", s.smoke_density_min * 0.01f);
  set_uniform_f32(ctx, p, "smoke_density_clamp", s.smoke_density_clamp * 0.01f);
  if (colored) {
    set_uniform_f32(ctx, p, "fuel_density_scale", 1.0f);
    set_uniform_f32(ctx, p, "fuel_density_min", 0.0f);
    set_uniform_f32(ctx, p, "flames_density_scale", 1.0f);
    set_uniform_f32(ctx, p, "flames_density_min", 0.0f);
  } else {
    const Uniforms_Raymarch& r = s.uniforms_raymarch;
    set_uniform_f32(ctx, p, "fuel_density_scale",
                    show && r.element_fuel_level == 1.0f ? s.fuel_density_scale * 0.01f : 0.0f);
    set_uniform_f32(ctx, p, "fuel_density_min", s.fuel_density_min * 0.01f);
    set_uniform_f32(ctx, p, "flames_density_min",
                    r.element_flames_level == 1.0f ? s.flames_density_min * 0.01f : 0.0f);
    set_uniform_f32(ctx, p, "flames_density_scale", show ? s.flames_density_scale * 0.01f : 0.0f);
  }

  set_uniform_i32(ctx, p, "modulation_count", m.modulation_count);
  if (colored)
    for (size_t i = 0; i < 4; ++i)
      if (reads_or_writes_other_than_smoke(m.modulation_mask_source[i], m.modulation_source_combustion[i],
                                           m.modulation_target_combustion[i]))
        m.modulation_target_combustion[i] = 1000;

  set_uniform_ivec4(ctx, p, "modulation_mask_source", m.modulation_mask_source);
  set_uniform_ivec4(ctx, p, "modulation_source_combustion", m.modulation_source_combustion);
  set_uniform_ivec4(ctx, p, "modulation_target_combustion", m.modulation_target_combustion);
  set_uniform_vec4(ctx, p, "modulation_bias", m.modulation_bias);
  set_uniform_vec4(ctx, p, "modulation_gain", m.modulation_gain);
  set_uniform_vec4(ctx, p, "modulation_source_min", m.modulation_source_min);
  set_uniform_vec4(ctx, p, "modulation_source_max", m.modulation_source_max);
  set_uniform_vec4(ctx, p, "modulation_mask_min", m.modulation_mask_min);
  set_uniform_vec4(ctx, p, "modulation_mask_max", m.modulation_mask_max);
  set_uniform_vec4(ctx, p, "modulation_target_mask_min", m.modulation_target_mask_min);
  set_uniform_vec4(ctx, p, "modulation_target_mask_max", m.modulation_target_mask_max);
  set_uniform_vec4(ctx, p, "modulation_min_intensity", m.modulation_min_intensity);
  set_uniform_vec4(ctx, p, "modulation_max_intensity", m.modulation_max_intensity);
  set_uniform_f32(ctx, p, "max_temperature", 4400.0f);
  set_uniform_ivec4(ctx, p, "modulation_per_octave_ramp", m.modulation_per_octave_ramp);
  set_uniform_ivec4(ctx, p, "modulation_source_ramp", m.modulation_source_ramp);
  set_uniform_ivec4(ctx, p, "modulation_mask_ramp", m.modulation_mask_ramp);

  std::array<float, 16> position{};
  for (size_t c = 0; c < 4; ++c)
    for (size_t r = 0; r < 4; ++r) position[c * 4 + r] = m.modulation_noise_position[c][r];
  set_uniform_mat4(ctx, p, "modulation_noise_position", position);
  set_uniform_vec4(ctx, p, "modulation_noise_size", m.modulation_noise_size);
  set_uniform_vec4(ctx, p, "modulation_noise_adv", m.modulation_noise_adv);
  set_uniform_vec4(ctx, p, "modulation_noise_speed", m.modulation_noise_speed);
  set_uniform_ivec4(ctx, p, "modulation_noise_octaves", m.modulation_noise_octaves);
  set_uniform_ivec4(ctx, p, "modulation_noise_seed", m.modulation_noise_seed);
  set_uniform_vec4(ctx, p, "modulation_noise_lacunarity", m.modulation_noise_lacunarity);
  set_uniform_vec4(ctx, p, "modulation_noise_gain", m.modulation_noise_gain);
  set_uniform_vec4(ctx, p, "modulation_constant_amplitude", m.modulation_constant_amplitude);

  set_uniform_bool(ctx, p, "toggle_sharpening_technique", m.toggle_sharpening_technique != 0);
  set_uniform_bool(ctx, p, "coloredSmokeMode", colored);
}

}  // namespace flamelux_simulator
