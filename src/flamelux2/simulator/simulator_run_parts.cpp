/*
 * Sends the simulator's settings to its shader programs and runs the render passes that turn the
 * masked voxels into lighting, scattering, sky and ground. Uploads go by uniform name to the
 * program variant in use, so a pass first opens its variant scope, then sets uniforms, then
 * dispatches. Data moves between passes through slots of shared textures: the masked volume in
 * `Advection` slot 1 feeds `Mip0`, the reductions feed `Mip1` to `Mip3`, and the lights gather in
 * `Shadow`. `do_lighting_and_scattering` keeps the order these need, because `Mip0` is written
 * once as occlusion for the lights and then again as scattering. Blurs use a texture's other slot,
 * or the spare slot of `Velocity`, as scratch space.
 */
#include "flamelux2/simulator/simulator_run_parts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/dispatch_pieces.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/texture.h"
#include "gl/gl.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

// "emitter[3].fuel_max" and the like, formatted into a buffer on the stack.
class Element_Name {
 public:
  // `format_to_n` writes at most 96 characters but reports the length the whole text would have
  // had, so the size is cut back to the buffer. Without the `min`, a longer name would give a view
  // that runs past the buffer. "emitter[3].fuel_max" takes 19 characters. No terminating zero is
  // written, so the text has to be read by its length.
  Element_Name(std::string_view array, int32_t index, std::string_view field) {
    auto r = fmt::format_to_n(buffer_, sizeof(buffer_), "{}[{}].{}", array, index, field);
    size_ = std::min(r.size, sizeof(buffer_));
  }
  // The view points into this object's own buffer and dies with it. As a temporary in a
  // `set_uniform_*` call the object lives until that call returns, which is long enough; a view
  // kept beyond the full expression would dangle.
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

// Sends one element of the program's `emitter` array, formatting a name for each member. The
// strings have to match the member names in the shader source, so a renamed field must change in
// both places. `i` is the element's place in the shader array and has to be below the size
// declared there; `upload_emitter_array` sees to that by its clamp.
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
  // `start_shapes` and `num_shapes` travel as signed integers. On the CPU side `injected_shapes`
  // treats a `num_shapes` of 0 or less as an emitter that reaches no voxel.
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
  // The flags go as one raw bit word, so the bit positions of `Advect_Emitter_Flags` are shared
  // with the shader and can't be renumbered on one side alone.
  set_uniform_u32(ctx, p, Element_Name("emitter", i, "flags"), e->flags.bits);
}

void upload_emitter_array(Context& ctx, Program_Type p, const Uniforms_Advect_Emitter* emitters, int32_t count) {
  // A negative count becomes 0 and a count above `MAX_EMITTERS` is cut to it, so the loop stays
  // inside the shader's array. `emitters` must point at no fewer than `n` elements; with `n` at 0
  // it isn't read.
  const int32_t n = std::clamp(count, 0, MAX_EMITTERS);
  for (int32_t i = 0; i < n; ++i) upload_emitter_uniforms(ctx, p, &emitters[i], i);
  // The clamped count is sent, not the caller's, so the program loops over just the elements
  // written above. Elements from `n` on keep whatever an earlier upload left in them, and the
  // count is what keeps the program from using them.
  set_uniform_i32(ctx, p, "emitterCount", n);
}

// Sends the settings of a solver step to `p`: the `sim` block first, then the emitters of the same
// structure. Values go as they stand, with no percent scaling or clamping except for the emitter
// count. Colliders are not part of it, so a program that needs them also needs
// `upload_collider_uniforms`.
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

// Works like `upload_emitter_array`: the count is clamped to 0..`MAX_COLLIDERS`, that many
// elements are written under formatted names, and the same clamped count goes last. A count of -1
// therefore writes no element and sends 0.
void upload_collider_uniforms(Context& ctx, Program_Type p, const Uniforms_Colliders* u) {
  const int32_t n = std::clamp(u->colliderCount, 0, MAX_COLLIDERS);
  for (int32_t i = 0; i < n; ++i) {
    const Uniforms_Advect_Collider& c = u->collider[size_t(i)];
    // Returns the name object by value, so its buffer lives as a temporary until the
    // `set_uniform_*` call it is passed to has finished.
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

// Copies the ray settings without any arithmetic, so percent values and unit changes must already
// be worked out in `u`. The uniforms land on the variant of `p` that is in use, which is why
// `do_raymarch_ground` calls this again in each of its passes. A pass that needs the unlit switch
// sends it itself, as the ground does with "unlit".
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
  // The ground pass also builds this switch and `use_precomputed_light_dir` into its variant. Both
  // the uniform and the variant are filled from the same `Uniforms_Raymarch`, so they agree;
  // taking one of them from elsewhere would break that.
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

// Sends the picture settings unscaled to the post-process program. `frame_count`,
// `checkerboard_rendering` and `frame_oddness` have the same uniform names as in the ray settings
// but come from their own structure, so the caller has to keep the two in step.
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

// Gives a one-or-zero weight per channel, in the order smoke, temperature, fuel, flames, telling
// which channels use `style`. With smoke and fuel set to Box, temperature to Gaussian and flames
// to Maximum, asking for Box gives {1, 0, 1, 0}. A channel whose number matches none of the styles
// gets 0 in each of the vectors.
Vec4 style_weights(int32_t smoke, int32_t temperature, int32_t fuel, int32_t flames, MotionBlur_Style style) {
  auto on = [&](int32_t s) { return s == int32_t(style) ? 1.0f : 0.0f; };
  return {on(smoke), on(temperature), on(fuel), on(flames)};
}

// A coloured-smoke slot that reads or writes temperature, fuel or flames.
bool reads_or_writes_other_than_smoke(int32_t mask_source, int32_t source, int32_t target) {
  // Mask sources are numbered one higher than the modulation sources on the next line: 2..4 and
  // 9..11 here stand against 1..3 and 8..10 there. A new entry in either list shifts these ranges.
  const bool mask_other = (mask_source >= 2 && mask_source <= 4) || (mask_source >= 9 && mask_source <= 11);
  const bool source_other = (source >= 1 && source <= 3) || (source >= 8 && source <= 10);
  // For targets from 0 to 45 the last digit decides: 1 to 5 counts as another channel, 0 and 6 to
  // 9 do not. So 23 is caught and 20 is not. A target of 1000 lies outside the range and gives
  // false here.
  const bool target_other = target >= 0 && target <= 45 && target % 10 >= 1 && target % 10 <= 5;
  return mask_other || source_other || target_other;
}

}  // namespace

// Fills the mask program's uniforms from the simulation context, and it isn't a pure upload: in
// coloured-smoke mode it also rewrites modulation targets in `masking_uniforms`. Percent settings
// are scaled by 0.01 on the way. The "dt" uniform holds the reciprocal of the timestep, so a
// timestep of 0.02 goes out as 50. `extra_smoke_density` is in the same percent units as
// `smoke_density_scale`, since the two are added before scaling.
void upload_masking_uniforms(Context& ctx, Program_Type p, float time_in_seconds, float extra_smoke_density) {
  Simulation_Context& s = ctx.sim_ctx;
  Uniforms_Masking& m = s.masking_uniforms;
  const bool colored = s.simulation_mode == Simulation_Mode::Colored_Smoke;
  const Texture_Swap_Chain& adv = ctx.texture(Texture_Name::Advection);

  set_uniform_f32(ctx, p, "time_in_seconds", time_in_seconds);
  // The grid size comes from the `Advection` texture itself rather than from the settings, so it
  // matches the volume that is allocated.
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

  // All five weight vectors start at zero and are sent whatever the post-process type is, so
  // weights from an earlier mode can't linger on the program. The smoke channel's blur weights are
  // filled here, ahead of the switch, and so apply under each type; the other three channels get
  // theirs in the motion-blur case alone.
  Vec4 box{}, gaussian{}, maximum{}, sharpen{}, dilate{};
  box[0] = m.smoke_mb_style == int32_t(MotionBlur_Style::Box) ? 1.0f : 0.0f;
  gaussian[0] = m.smoke_mb_style == int32_t(MotionBlur_Style::Gaussian) ? 1.0f : 0.0f;
  maximum[0] = m.smoke_mb_style == int32_t(MotionBlur_Style::Maximum) ? 1.0f : 0.0f;
  switch (Volume_Post_Process_Type(m.volume_post_process)) {
    case Volume_Post_Process_Type::Motion_Blur: {
      // In coloured-smoke mode the last three channels take one common style, so that they blur
      // alike; otherwise temperature, fuel and flames each have their own.
      const int32_t t = colored ? m.colored_smoke_mb_style : m.temperature_mb_style;
      const int32_t f = colored ? m.colored_smoke_mb_style : m.fuel_mb_style;
      const int32_t w = colored ? m.colored_smoke_mb_style : m.flames_mb_style;
      for (auto [weights, style] : {std::pair{&box, MotionBlur_Style::Box}, std::pair{&gaussian, MotionBlur_Style::Gaussian},
                                    std::pair{&maximum, MotionBlur_Style::Maximum}}) {
        // Computes all four weights but copies channels 1 to 3, since channel 0 was set before the
        // switch. In coloured mode with Gaussian chosen, `gaussian` ends with ones in channels 1
        // to 3 and the other two vectors with zeros there.
        const Vec4 on = style_weights(m.smoke_mb_style, t, f, w, style);
        (*weights)[1] = on[1];
        (*weights)[2] = on[2];
        (*weights)[3] = on[3];
      }
      break;
    }
    case Volume_Post_Process_Type::Sharpen: {
      // Sharpening goes out negated: an intensity of 0.5 becomes a weight of -0.5. Dilation below
      // keeps its sign, so the two cases can't share code without minding this.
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
    // Any other type leaves the sharpen and dilate vectors at zero, and the blur vectors hold the
    // smoke weight alone.
    default: break;
  }
  set_uniform_i32(ctx, p, "volume_post_process", m.volume_post_process);
  set_uniform_vec4(ctx, p, "weight_box", box);
  set_uniform_vec4(ctx, p, "weight_gaussian", gaussian);
  set_uniform_vec4(ctx, p, "weight_max", maximum);
  set_uniform_vec4(ctx, p, "weight_sharpen", sharpen);
  set_uniform_vec4(ctx, p, "weight_dilate", dilate);
  set_uniform_f32(ctx, p, "dilate_softness", m.dilate_softness);

  // Hiding the simulation sends a smoke scale of 0 but still sends the minimum and the clamp. When
  // shown, an extra density of 20 on a scale of 100 gives (20 + 100) * 0.01 = 1.2.
  const bool show = m.show_sim != 0;
  set_uniform_f32(ctx, p, "smoke_density_scale", show ? (extra_smoke_density + s.smoke_density_scale) * 0.01f : 0.0f);
  set_uniform_f32(ctx, p, "smoke_density_min", s.smoke_density_min * 0.01f);
  set_uniform_f32(ctx, p, "smoke_density_clamp", s.smoke_density_clamp * 0.01f);
  // In coloured mode the fuel and flames channels pass unchanged, with scale 1 and minimum 0,
  // whatever `show_sim` says; their density settings are left out of it. These four uniforms are
  // set in both branches, so switching modes leaves no stale scale behind.
  if (colored) {
    set_uniform_f32(ctx, p, "fuel_density_scale", 1.0f);
    set_uniform_f32(ctx, p, "fuel_density_min", 0.0f);
    set_uniform_f32(ctx, p, "flames_density_scale", 1.0f);
    set_uniform_f32(ctx, p, "flames_density_min", 0.0f);
  } else {
    // The fuel level is compared with 1.0 exactly, so it acts as a switch: a level of 0.5 counts
    // as off and gives a fuel scale of 0.
    const Uniforms_Raymarch& r = s.uniforms_raymarch;
    set_uniform_f32(ctx, p, "fuel_density_scale",
                    show && r.element_fuel_level == 1.0f ? s.fuel_density_scale * 0.01f : 0.0f);
    set_uniform_f32(ctx, p, "fuel_density_min", s.fuel_density_min * 0.01f);
    set_uniform_f32(ctx, p, "flames_density_min",
                    r.element_flames_level == 1.0f ? s.flames_density_min * 0.01f : 0.0f);
    set_uniform_f32(ctx, p, "flames_density_scale", show ? s.flames_density_scale * 0.01f : 0.0f);
  }

  set_uniform_i32(ctx, p, "modulation_count", m.modulation_count);
  // A slot whose mask, source or target touches a channel other than smoke has its target replaced
  // by 1000, a value outside the 0..45 the test knows. The change is made in `masking_uniforms`
  // and stays there for later calls. Repeating it changes nothing more. It has to come before the
  // targets are uploaded below, or the program would still get the old ones for this pass.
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

  // Flattens the 4 × 4 array so that the first index steps by four: element [2][1] lands at 2 * 4
  // + 1 = 9. The order has to stay as the matrix uniform expects it, because swapping `c` and `r`
  // would send the transpose.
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

// ===================================================== render mip chain

namespace {

using Zone = quorvane_profiler::Scoped_OpenGL_Block;
using T = Texture_Name;
using P = Program_Type;

// Takes a texture's size from its chain, so a dispatch covers the texels that are allocated.
std::array<uint32_t, 3> size_of(const Context& ctx, T name) { return ctx.texture(name).size; }

// Wraps the braced lists as spans for `bind_textures`. The default argument for `loc` is evaluated
// where `bind` is called, so the location passed on names the pass and not this helper. The lists'
// storage lasts for the caller's full expression, so the spans are good for the length of the call
// and no longer.
void bind(Context& ctx, std::initializer_list<Texture_Binding> samplers,
          std::initializer_list<Texture_Binding> images,
          std::source_location loc = std::source_location::current()) {
  bind_textures(ctx, std::span(samplers.begin(), samplers.size()), std::span(images.begin(), images.size()), loc);
}

// The deepest shape stack a mip pass evaluates: emitters and colliders.
int64_t mip_stack_depth(const Simulation_Context& s) {
  // The larger of the two depths picks the program through `program_for_stack_depth`, since one
  // program evaluates both emitters and colliders and its stack has to hold the deeper one.
  return std::max(s.uniforms_distance_ops_max_depth, s.uniforms_distance_ops_colliders_max_depth);
}

std::array<int32_t, 3> accumulation_size(const GPU_Particles_Context& gp) { return gp.ssbo_accumulation_size; }

// The voxels of the particle accumulation grid: 64 × 64 × 32 gives 131072. It is 0 as soon as one
// side is 0, which `do_inject_particles_color` uses to leave early. The product is a signed 32-bit
// one, so the grid must stay below 2^31 voxels.
int32_t accumulation_count(const GPU_Particles_Context& gp) {
  const std::array<int32_t, 3> a = gp.ssbo_accumulation_size;
  return a[0] * a[1] * a[2];
}

// The shape programs, their arrays and the particle shapes at storage
// bindings 1, 0 and 3.
void upload_shapes(Context& ctx, P p) {
  // Sends the shapes both ways: counts and per-shape settings as uniforms of `p`, and the shape
  // programs as storage buffers. The uniforms go to the variant in use, so the caller opens its
  // variant scope first. The emitters are those of `advection_uniforms_limited`, the same list
  // that `injected_shapes` and `shape_flagged` examine, so their answers fit what the program
  // sees.
  Simulation_Context& s = ctx.sim_ctx;
  upload_collider_uniforms(ctx, p, &s.collision_uniforms);
  upload_emitter_array(ctx, p, s.advection_uniforms_limited.emitter.data(), s.advection_uniforms_limited.emitterCount);
  upload_storage(s.ssbo_distance_fields_collider, BUFFER_BINDING_COLLIDER_DISTANCE_DATA,
                 s.uniforms_distance_ops_colliders);
  upload_storage(s.ssbo_distance_fields, BUFFER_BINDING_EMITTER_DISTANCE_DATA, s.uniforms_distance_ops);
  upload_storage(s.ssbo_particles, BUFFER_BINDING_PARTICLE_DATA, s.uniforms_particles);
}

// Whether a collider or emitter within the programs' reach casts a shadow.
bool shadow_casting_shapes(const Simulation_Context& s) {
  // Looks at the flags alone. A flagged shape with no geometry or with shadowing turned down still
  // counts, so the answer can be true without a visible shadow; `injected_shapes` makes the finer
  // test.
  return shape_flagged(s, Advect_Collider_Flags::SHADOW_CASTER, Advect_Emitter_Flags::SHADOW_CASTER);
}

// What a voxel of the scattering levels' passes costs, in steps of the
// volume's ray: a reduction reads its 2 × 2 × 2 voxels, the conversion and
// the shapes' injection evaluate the shapes at a voxel, the mix filters
// four levels.
constexpr uint64_t REDUCTION_VOXEL_COST = 8;
// The costs go to the piece-wise dispatch, where they help decide how a pass is divided, and are
// not sent to a program. A wrong figure changes how long one piece occupies the GPU, not the
// picture.
constexpr uint64_t SHAPES_VOXEL_COST = 1024;
constexpr uint64_t MIXING_VOXEL_COST = 32;
// The shapes' injection evaluates every collider's and emitter's programs
// at each of the eight corners of a texel's block.
constexpr uint64_t INJECTED_SHAPE_TAPS = 8;

// A pass over the voxels of a level, in pieces in a yielding render, then
// the barrier for the passes that read it.
void dispatch_level(Context& ctx, P p, T level, uint64_t voxel_cost, const std::function<void()>& bind_pass) {
  // Binds once for the pass and also hands the same function to the piece-wise dispatch, so the
  // bindings can be restored if other GL work runs between pieces. `bind_pass` may thus run more
  // than once and should do nothing but bind. Uniforms are set before this call.
  bind_pass();
  // `level` supplies the extent and nothing else; what gets written is up to `bind_pass`.
  // `do_mip_fill_accelerator` uses this by passing `Mip0` for its size while it writes `Mip0_Adv`.
  dispatch_voxels_in_pieces(ctx, p, size_of(ctx, level), voxel_cost, bind_pass);
  // Image writes are not ordered with later reads in OpenGL without a barrier. Both bits are
  // needed because the passes that follow read a level through samplers and through images;
  // without them a later pass could see old texels.
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

// Halves a level: each invocation writes one destination voxel from a 2 × 2 × 2 block of the
// source, so the dispatch takes the destination's size. A 64-voxel side is made from 128. Both
// levels are used at slot 0.
void reduce(Context& ctx, const char* zone_name, T source, T destination) {
  Zone zone(zone_name);
  dispatch_level(ctx, P::Mip_Reduction, destination, REDUCTION_VOXEL_COST, [&] {
    bind(ctx, {{source, 0}}, {{destination, 0}});
  });
}

}  // namespace

// True when at least one particle emitter adds occlusion, false for an empty list. It says nothing
// about whether a buffer with counts exists; `do_mip0` tests that in addition.
bool particles_inject_occlusion(const Simulation_Context& s) {
  return std::any_of(s.particles_emitters_data.begin(), s.particles_emitters_data.end(),
                     [](const Particles_Emitter_Data& e) { return e.part_inject_occlusion; });
}

// Converts the masked volume into `Mip0`, either as occlusion for the lights or as the light the
// smoke scatters. Both results go to the same slot, so the second call overwrites the first, and
// whatever reads the occlusion has to run in between. The occlusion mode takes precedence: with
// `occlusion_only` set, `ambient_probe` has no effect.
void do_mip0(Context& ctx, bool occlusion_only, bool ambient_probe, bool without_flames) {
  Simulation_Context& s = ctx.sim_ctx;
  const GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  Zone zone(occlusion_only ? "Render: Mip0" : "Render: Mip0 Scatter");
  const std::optional<P> program = program_for_stack_depth(P::Mip_Reduction_Convert_2, mip_stack_depth(s), 1);
  // With shapes too deep for any of the programs the pass is skipped and `Mip0` keeps what it
  // held.
  if (!program) return;
  const P p = *program;
  const int32_t mode = occlusion_only ? 1 : (ambient_probe ? 3 : 2);
  // Without an accumulation buffer there are no particle occlusion counts.
  const bool inject_occlusion = particles_inject_occlusion(s) && gp.ssbo_accumulation != 0;
  // Values known before the dispatch are built into the variant, and those the program also takes
  // as uniforms are set again below. A variant may not get built, and the general program then
  // depends on the uniforms, so both have to carry the same values.
  Render_Defines features(ctx);
  features.fix("convert_mode", mode)
      .fix("simulation_mode", int32_t(s.simulation_mode))
      .fix("inject_occlusion", inject_occlusion)
      .define("CONVERT_WITHOUT_SHADOW_SHAPES", occlusion_only && !shadow_casting_shapes(s))
      .fix_volume_colors(s.smoke_coloring_source, s.smoke_remap_by_temp, int32_t(s.uniforms_raymarch.flames_coloring_source),
                         s.uniforms_raymarch.flames_remap_clamp, s.uniforms_gradients.gradient_flags.bits);
  // The scope object has to live until the dispatch at the end: while it lives, the uniform calls
  // and the dispatch reach the same program. Setting uniforms ahead of it would put them on a
  // different one.
  const Variant_Scope variant = render_variant(ctx, p, features);
  // The shapes' settings are uploaded for the occlusion mode alone, the mode that evaluates them
  // at each voxel. The cost further down follows the same distinction.
  if (occlusion_only) upload_shapes(ctx, p);
  set_uniform_i32(ctx, p, "convert_mode", mode);

  const Uniforms_Raymarch& r = s.uniforms_raymarch;
  set_uniform_f32(ctx, p, "time_in_seconds", float(s.simulation_time));
  set_uniform_i32(ctx, p, "simulation_mode", int32_t(s.simulation_mode));
  set_uniform_vec4(ctx, p, "color_thin_smoke", s.color_thin_smoke);
  set_uniform_vec4(ctx, p, "color_dense_smoke", s.color_dense_smoke);
  set_uniform_i32(ctx, p, "smoke_coloring_source", s.smoke_coloring_source);
  set_uniform_f32(ctx, p, "smoke_remap_offset", s.smoke_remap_offset);
  set_uniform_f32(ctx, p, "smoke_remap_scale", s.smoke_remap_scale);
  set_uniform_f32(ctx, p, "smoke_remap_ramp", s.smoke_remap_ramp);
  set_uniform_f32(ctx, p, "smoke_remap_offset_temp", s.smoke_remap_offset_temp);
  set_uniform_f32(ctx, p, "smoke_remap_scale_temp", s.smoke_remap_scale_temp);
  set_uniform_bool(ctx, p, "smoke_remap_by_temp", s.smoke_remap_by_temp);
  set_uniform_f32(ctx, p, "smoke_R_ramp", s.smoke_R_ramp);
  set_uniform_f32(ctx, p, "smoke_G_ramp", s.smoke_G_ramp);
  set_uniform_f32(ctx, p, "smoke_B_ramp", s.smoke_B_ramp);
  set_uniform_f32(ctx, p, "flames_remap_offset", r.flames_remap_offset);
  set_uniform_f32(ctx, p, "flames_remap_scale", r.flames_remap_scale);
  set_uniform_f32(ctx, p, "flames_remap_ramp", r.flames_remap_ramp);
  set_uniform_bool(ctx, p, "flames_remap_clamp", r.flames_remap_clamp);
  set_uniform_vec4(ctx, p, "flames_Ramp_color", r.flames_Ramp_color);
  set_uniform_i32(ctx, p, "flames_coloring_source", r.flames_coloring_source);
  set_uniform_f32(ctx, p, "flames_masking_by_flames", r.flames_masking_by_flames);
  set_uniform_f32(ctx, p, "flames_masking_by_density", r.flames_masking_by_density);
  set_uniform_f32(ctx, p, "flames_R_ramp", r.flames_R_ramp);
  set_uniform_f32(ctx, p, "flames_G_ramp", r.flames_G_ramp);
  set_uniform_f32(ctx, p, "flames_B_ramp", r.flames_B_ramp);
  set_uniform_f32(ctx, p, "blackbody_scale", r.blackbody_scale);
  set_uniform_f32(ctx, p, "translucency_min", r.translucency_min);
  set_uniform_f32(ctx, p, "translucency_scale", r.translucency_scale);
  set_uniform_bool(ctx, p, "inject_occlusion", inject_occlusion);
  set_uniform_i32(ctx, p, "voxel_count", accumulation_count(gp));
  set_uniform_ivec3(ctx, p, "voxel_size", accumulation_size(gp));
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION, gp.ssbo_accumulation);
  // Leaving the flames out is done by a contribution of 0, so the flame colour settings above are
  // still sent but add nothing to the scattering.
  set_uniform_f32(ctx, p, "flames_contribution_scattering",
                  without_flames ? 0.0f : s.flames_contribution_to_scattering);
  set_uniform_f32(ctx, p, "direct_contribution_scattering", s.direct_contribution_to_scattering);
  set_uniform_i32(ctx, p, "lighting_quality_multiplier", s.lighting_quality_multiplier);
  set_uniform_u32(ctx, p, "gradient_flags", s.uniforms_gradients.gradient_flags.bits);

  // The occlusion evaluates the shapes' programs at each voxel.
  const uint64_t voxel_cost =
      occlusion_only ? shape_item_cost(SHAPES_VOXEL_COST, shape_render_operations(s, false)) : SHAPES_VOXEL_COST;
  // Storage buffers and textures are bound inside the function so that each piece can restore
  // them. `Advection` is read at slot 1, the spare slot that the mask pass fills, so the mask must
  // have run for this frame. The empty entry among the images holds the middle place open and
  // keeps `Mip0_Ext` in the third.
  dispatch_level(ctx, p, T::Mip0, voxel_cost, [&] {
    bind_shape_storage(s);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION, gp.ssbo_accumulation);
    bind_textures(ctx, with_animation_textures({{T::Advection, 1}, {T::Shadow, 0}, {T::Gradient_Array_Texture, 0}}),
                  {{T::Mip0, 0}, {}, {T::Mip0_Ext, 0}});
  });
}

// Builds the ray accelerator's level from the masked voxels at slot 1, so it too needs the mask
// first. With upscaling, both source and target change to the upscaled pair; taking just one of
// them would combine grids of different sizes.
void do_mip_fill_accelerator(Context& ctx) {
  Zone zone("Mip Accelerator Fill");
  const bool upscaled = ctx.sim_ctx.upscaling != Upscaler_Setting::None;
  const T source = upscaled ? T::Advection_Upscaled : T::Advection;
  const T target = upscaled ? T::Mip_Adv_Upscale : T::Mip0_Adv;
  // The extent is the written texture's own when upscaled, and that of `Mip0` otherwise, although
  // the target is then `Mip0_Adv`. The two therefore have to keep the same size.
  dispatch_level(ctx, P::Mip_Fill_Accelerator, upscaled ? T::Mip_Adv_Upscale : T::Mip0, REDUCTION_VOXEL_COST, [&] {
    bind(ctx, {{source, 1}}, {{target, 0}});
  });
}

// Tells whether the collider loop and the emitter loop can add light or shadow at all, so the
// caller can leave them out. The answer has to err towards true: a wrong false would drop visible
// light, while a wrong true merely costs time.
Injected_Shapes injected_shapes(const Simulation_Context& s, float shapes_shadowing, float shapes_emissive) {
  // Any component other than 0 counts as light, so {0, 0, 0.01} is lit.
  auto lit = [](const std::array<float, 3>& c) { return c[0] != 0.0f || c[1] != 0.0f || c[2] != 0.0f; };
  Injected_Shapes out;
  const Uniforms_Colliders& colliders = s.collision_uniforms;
  // The same clamp as in `upload_collider_uniforms`, so the test covers just the colliders that
  // the program would loop over.
  const int32_t nc = std::clamp(colliders.colliderCount, 0, MAX_COLLIDERS);
  for (int32_t i = 0; i < nc; ++i) {
    const Uniforms_Advect_Collider& c = colliders.collider[size_t(i)];
    if (c.num_shapes <= 0) continue;  // a collider without shapes reaches no voxel
    // A collider matters in either of two ways: it emits, which needs its flag, a non-zero overall
    // strength and a colour that isn't black; or it casts a shadow, which needs its flag and a
    // non-zero shadowing strength.
    if ((c.flags.has(Advect_Collider_Flags::COLLIDER_EMIT_LIGHT) && shapes_emissive != 0.0f &&
         lit(c.collider_emissive)) ||
        (c.flags.has(Advect_Collider_Flags::SHADOW_CASTER) && shapes_shadowing != 0.0f))
      out.colliders = true;
  }
  const Uniforms_Advect_Limited& advect = s.advection_uniforms_limited;
  const int32_t ne = std::clamp(advect.emitterCount, 0, MAX_EMITTERS);
  for (int32_t i = 0; i < ne; ++i) {
    const Uniforms_Advect_Emitter& e = advect.emitter[size_t(i)];
    if (e.num_shapes <= 0) continue;
    // An emitter has no flag for emitting, so a colour other than black is enough. The overall
    // `shapes_emissive` isn't consulted here, so such an emitter keeps its loop even when that
    // strength is 0.
    if (lit(e.emitter_emissive) || (e.flags.has(Advect_Emitter_Flags::SHADOW_CASTER) && shapes_shadowing != 0.0f))
      out.emitters = true;
  }
  return out;
}

// Adds the light and shadow of shapes and particles to the scattering in `Mip0`, reading and
// writing the same slot in place. It has to follow the scattering call of `do_mip0` and come
// before the reductions, or the coarser levels would lack what it adds. Without shading, or
// without a program deep enough, it returns and leaves the level as it is.
void do_mip_inject_colliders(Context& ctx, bool without_shape_light, bool without_particles,
                             const GPU_Particles_Context& particles) {
  if (!ctx.shading_ctx.has_shading) return;
  Simulation_Context& s = ctx.sim_ctx;
  const Shading_Context& sh = ctx.shading_ctx;
  Zone zone("Render: Mip Inject Colliders");
  const std::optional<P> program = program_for_stack_depth(P::Mip_Inject_Colliders_2, mip_stack_depth(s), 1);
  if (!program) return;
  const P p = *program;
  // The setting is a percentage: 50 gives 0.5. With shape shadows turned off it becomes 0, which
  // also lets `injected_shapes` drop shapes that are there for their shadow alone.
  const float shapes_shadowing = s.capture_data.shapes_cast_shadows ? sh.shapes_shadowing_intensity * 0.01f : 0.0f;
  const float shapes_emissive = without_shape_light ? 0.0f : 1.0f;
  // A setting of 100 gives exactly 1 after rounding to float, which the equality test for the
  // early return depends on. Writing the scaling in another way could leave it just beside 1 and
  // the pass would no longer be skipped.
  const float shadowing = sh.shadowing_intensity * 0.01f;
  // A loop over shapes that can add no light and no shadow costs the most
  // and changes nothing: the program is told there are none, and its
  // variant leaves the loop out. With nothing to add and the density kept
  // as it is, the level stands as the conversion wrote it.
  const Injected_Shapes injected = injected_shapes(s, shapes_shadowing, shapes_emissive);
  // Particles light the volume when four things hold: the pass may include them, the scene has
  // some, their accumulation buffer exists, and their contribution is above 0. The result feeds
  // the early return, the variant and the contribution sent below, so all three agree.
  const bool particles_light = !without_particles && s.particles_data.has_particles && particles.ssbo_accumulation != 0 &&
                               s.particles_contribution_to_scattering > 0;
  // The shortcut needs all of its conditions together. A shadowing strength other than 1 changes
  // the density even with no shapes and no particles, so the pass must still run then. With
  // variants turned off the pass runs in full regardless.
  if (ctx.render_variants && !injected.colliders && !injected.emitters && !particles_light && shadowing == 1.0f)
    return;
  Render_Defines features(ctx);
  features.define("INJECT_WITHOUT_COLLIDERS", !injected.colliders)
      .define("INJECT_WITHOUT_EMITTERS", !injected.emitters)
      .define("INJECT_WITHOUT_PARTICLES", !particles_light);
  const Variant_Scope variant = render_variant(ctx, p, features);
  upload_shapes(ctx, p);
  // Has to come after `upload_shapes`, which has just sent the real counts; the other way round
  // the zeros would be overwritten and the program would loop over shapes that add nothing.
  if (!injected.colliders) set_uniform_i32(ctx, p, "colliderCount", 0);
  if (!injected.emitters) set_uniform_i32(ctx, p, "emitterCount", 0);
  set_uniform_i32(ctx, p, "level", 0);
  set_uniform_f32(ctx, p, "time_in_seconds", float(s.simulation_time));
  set_uniform_f32(ctx, p, "shapes_shadowing_intensity", shapes_shadowing);
  set_uniform_f32(ctx, p, "shadowing_intensity", shadowing);
  set_uniform_f32(ctx, p, "shapes_emissive_intensity", shapes_emissive);
  set_uniform_f32(ctx, p, "particles_contribution_to_scattering",
                  particles_light ? s.particles_contribution_to_scattering : 0.0f);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION,
                         particles.ssbo_accumulation);
  set_uniform_i32(ctx, p, "simulation_mode", int32_t(s.simulation_mode));
  set_uniform_ivec3(ctx, p, "voxel_size", accumulation_size(particles));
  // A voxel reads only itself from the level it writes.
  const uint64_t voxel_cost =
      shape_item_cost(SHAPES_VOXEL_COST, INJECTED_SHAPE_TAPS * shape_render_operations(s, false));
  dispatch_level(ctx, p, T::Mip0, voxel_cost, [&] {
    bind_shape_storage(s);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION,
                           particles.ssbo_accumulation);
    // Slot 0 of `Mip0` is sampled and written by the same dispatch. That works since a voxel reads
    // nothing but its own place, and it also allows splitting into pieces, as no piece reads what
    // another one wrote.
    bind_textures(ctx, with_animation_textures({{T::Mip0, 0}}), {{T::Mip0, 0}});
  });
}

// The three reductions form a chain in which each reads the level that the one before wrote, so
// they run in the order 1, 2, 3. They carry whatever `Mip0` holds at the time, occlusion or
// scattering, and must be repeated after `Mip0` is rewritten.
void do_mip1(Context& ctx) { reduce(ctx, "Render: Mip1", T::Mip0, T::Mip1); }
void do_mip2(Context& ctx) { reduce(ctx, "Render: Mip2", T::Mip1, T::Mip2); }
void do_mip3(Context& ctx) { reduce(ctx, "Render: Mip3", T::Mip2, T::Mip3); }
void do_mip2_shadow(Context& ctx) { reduce(ctx, "Render: Mip2 Shadow", T::Mip1, T::Mip2_Shadow); }

// Spreads the scattered light: each of the four levels is blurred along x, y and z, then the
// blurred levels are mixed into `Mip0` slot 0. All four must hold scattering at slot 0 beforehand.
// Afterwards slot 0 of `Mip1` to `Mip3` holds the result after x and y, because the y blur writes
// there, and slot 1 holds the finished blur.
void do_mip_bloom(Context& ctx) {
  const Shading_Context& sh = ctx.shading_ctx;
  {
    Zone zone("Render: Mip Bloom Blur");
    std::array<float, 3> occlusion{};
    // The less a channel is tinted, the more it is occluded: a tint of 0.8 with an occlusion of
    // 0.5 gives (1 - 0.8) * 0.5 = 0.1, and a tint of 1 gives none.
    for (size_t c = 0; c < 3; ++c) occlusion[c] = (1.0f - sh.scattering_tinting[c]) * sh.scattering_occlusion;
    // The settings don't depend on the level, so they are sent once per program ahead of the loop.
    // The same radius, counted in voxels, covers twice the distance on each coarser level, which
    // is what makes the mix of levels reach far.
    for (P p : {P::Mip_X_Blur, P::Mip_Y_Blur, P::Mip_Z_Blur}) {
      set_uniform_f32(ctx, p, "radius", sh.scattering_radius);
      set_uniform_f32(ctx, p, "distance_attenuation", 1.0f - sh.scattering_attenuation);
      set_uniform_vec3(ctx, p, "occlusion", occlusion);
    }
    // A texel costs its taps; each axis reads the slot the one before wrote,
    // never the one it writes.
    const uint64_t taps = 2 * uint64_t(std::clamp(sh.scattering_radius, 0.0f, 65536.0f) + 0.5f) + 1;
    // The cost above follows the kernel's width: a radius of 4.0 gives 2 * 4 + 1 = 9 taps, and 0
    // gives 1. The clamp comes before the conversion to an integer, so a negative or huge radius
    // can't fall outside its range.
    for (T level : {T::Mip0, T::Mip1, T::Mip2, T::Mip3}) {
      // The slots alternate: x reads 0 and writes 1, y reads 1 and writes 0, z reads 0 and writes
      // 1. After three passes the result is in slot 1, where the mix looks for it; adding or
      // removing an axis would leave it in the other slot.
      dispatch_level(ctx, P::Mip_X_Blur, level, taps, [&] {
        bind(ctx, {{level, 0}, {T::Advection, 1}}, {{level, 1}});
      });
      dispatch_level(ctx, P::Mip_Y_Blur, level, taps, [&] { bind(ctx, {{level, 1}}, {{level, 0}}); });
      dispatch_level(ctx, P::Mip_Z_Blur, level, taps, [&] {
        bind(ctx, {{level, 0}, {T::Advection, 1}, {T::Mip0_Ext, 0}}, {{level, 1}});
      });
    }
  }
  // Reads slot 1 of all four levels and writes slot 0 of `Mip0`, so it doesn't read the texture
  // image it writes. The blur's zone has closed by now and its time isn't counted here.
  Zone zone("Render: Mip Bloom Mixing");
  dispatch_level(ctx, P::Mip_Mixing, T::Mip0, MIXING_VOXEL_COST, [&] {
    bind(ctx, {{T::Mip0, 1}, {T::Mip1, 1}, {T::Mip2, 1}, {T::Mip3, 1}}, {{T::Mip0, 0}});
  });
}

// ============================================== lighting and scattering

std::array<float, 3> light_direction(float azimuth, float elevation) {
  // Turns degrees into a unit vector with z up. Azimuth 0 and elevation 0 give (0, 1, 0), azimuth
  // 90 turns it to (1, 0, 0), and elevation 90 gives (0, 0, 1) for any azimuth, up to rounding.
  // The sums are done in double and narrowed at the end.
  const double az = double(azimuth) * std::numbers::pi / 180.0, el = double(elevation) * std::numbers::pi / 180.0;
  return {float(std::sin(az) * std::cos(el)), float(std::cos(el) * std::cos(az)), float(std::sin(el))};
}

bool is_sun(const Light_Data& light, const Skybox_Data& skybox) {
  // The sun is recognised by its data, byte for byte, not by an index or a name. A light counts as
  // the sun while it is an exact copy of the skybox's `sun_light_data`, so code that edits one has
  // to update the other. The tag is tested first because `directional` has meaning for that kind
  // alone.
  return skybox.has_sun && light.tag == Light_Kind::Directional &&
         std::memcmp(&light.directional, &skybox.sun_light_data, sizeof(Directional_Light_Data)) == 0;
}

namespace {

std::array<float, 3> scaled(const std::array<float, 3>& v, float k) { return {v[0] * k, v[1] * k, v[2] * k}; }

float radians_of(float degrees) { return float(double(degrees) * std::numbers::pi / 180.0); }

// The "light_mode" of a light's passes (none for a light of no kind).
int32_t light_mode_of(const Light_Data& light) {
  // These numbers have to equal the "light_mode" values that `set_light_uniforms` sends, since the
  // variant is built from one and the uniform from the other. The -1 for a light of no kind is not
  // meant to reach a program: the passes skip such lights before dispatching.
  switch (light.tag) {
    case Light_Kind::Directional: return 0;
    case Light_Kind::Point: return 1;
    case Light_Kind::Spot: return 2;
    case Light_Kind::Ambient: return 3;
    case Light_Kind::None: break;
  }
  return -1;
}

// The uniforms of one light on the lighting or ground program (the
// lighting calls the direction "dir", the ground "light_dir").
void set_light_uniforms(Context& ctx, P p, const Light_Data& light) {
  // Sets what the light's own kind needs and leaves the rest of the uniforms as they were, relying
  // on "light_mode" to keep the program from using them. Colours are multiplied by their intensity
  // here, so the program gets a single value.
  const Simulation_Context& s = ctx.sim_ctx;
  const Shading_Context& sh = ctx.shading_ctx;
  // Brings a world position into voxel coordinates: with a zero position of 2 and a voxel size of
  // 0.5, world 1 becomes (1 + 2) / 0.5 = 6. World -2 is voxel 0, the same corner that
  // `do_inject_particles_color` uses as its lower bound. The voxel size must not be 0.
  auto position = [&](const std::array<float, 3>& world) {
    std::array<float, 3> v{};
    for (size_t i = 0; i < 3; ++i) v[i] = (world[i] + s.zero_position_in_units[i]) / s.voxel_size;
    return v;
  };
  auto direction = [&](float az, float el) {
    const std::array<float, 3> d = light_direction(az, el);
    set_uniform_vec3(ctx, p, "dir", d);
    set_uniform_vec3(ctx, p, "light_dir", d);
  };
  // Starts at 0 and is sent at the end for each kind of light, so a point light that follows the
  // sun doesn't keep the sun's share.
  float inherit_sun = 0.0f;
  switch (light.tag) {
    case Light_Kind::Point: {
      const Point_Light_Data& l = light.point;
      set_uniform_i32(ctx, p, "light_mode", 1);
      set_uniform_vec3(ctx, p, "light_position", position(l.position));
      set_uniform_vec3(ctx, p, "light_color", scaled(l.color, l.intensity));
      set_uniform_f32(ctx, p, "light_bulb_size", l.bulb_size);
      break;
    }
    case Light_Kind::Directional: {
      const Directional_Light_Data& l = light.directional;
      set_uniform_i32(ctx, p, "light_mode", 0);
      set_uniform_vec3(ctx, p, "light_color", scaled(l.color, l.intensity));
      direction(l.azimuth, l.elevation);
      // The sky's share is taken for the light that matches the skybox's sun; other directional
      // lights send 0. A setting of 40 becomes 0.4.
      if (is_sun(light, sh.skybox_data)) inherit_sun = l.inherit_sun * 0.01f;
      break;
    }
    case Light_Kind::Ambient: {
      const Ambient_Light_Data& l = light.ambient;
      set_uniform_i32(ctx, p, "light_mode", 3);
      set_uniform_vec3(ctx, p, "ambient_color", scaled(l.color, l.light_intensity));
      set_uniform_f32(ctx, p, "ambient_shadowing", l.shadowing * 0.01f);
      std::array<float, 3> occlusion{};
      // The occlusion colour is tinted by the light's own colour and intensity: 0.5 * 0.8 * 2 =
      // 0.8 for a channel. A dark light therefore also has a dark occlusion colour.
      for (size_t i = 0; i < 3; ++i) occlusion[i] = l.occlusion_color[i] * l.color[i] * l.light_intensity;
      set_uniform_vec3(ctx, p, "ambient_occlusion_color", occlusion);
      // The ambient light inherits from the sky when there is a sun and a background to take it
      // from; in any other case the share is 0 whatever the setting says.
      const bool sky = sh.skybox_data.has_sun && sh.skybox_data.background_style != Background_Style::None;
      set_uniform_f32(ctx, p, "ambient_inherit_sky", sky ? l.inherit_sky * 0.01f : 0.0f);
      break;
    }
    case Light_Kind::Spot: {
      const Spot_Light_Data& l = light.spot;
      set_uniform_i32(ctx, p, "light_mode", 2);
      set_uniform_vec3(ctx, p, "light_position", position(l.position));
      set_uniform_vec3(ctx, p, "light_color", scaled(l.color, l.intensity));
      set_uniform_f32(ctx, p, "light_cone_ramp", l.penumbra_ramp);
      set_uniform_f32(ctx, p, "light_bulb_size", l.bulb_size);
      // Sends cosines of half angles, which a shader can compare with a dot product. A cone of 60
      // degrees gives cos 30 = 0.866, and with a penumbra of 20 the inner edge is at (60 - 20) / 2
      // = 20 degrees, cos 20 = 0.940. The `max` holds the inner angle at 0 when the penumbra is
      // wider than the cone; cosine ignores the sign, so a negative angle would open the inner
      // cone again.
      set_uniform_f32(ctx, p, "opening_angle", std::cos(radians_of(l.cone_angle) / 2));
      set_uniform_f32(ctx, p, "opening_angle_pen",
                      std::cos(radians_of(std::max(0.0f, l.cone_angle - l.penumbra_angle)) / 2));
      direction(l.azimuth, l.elevation);
      break;
    }
    // Nothing but the sun's share is set for a light of no kind, so a dispatch after it would
    // shade with the previous light's values. Both callers skip such lights.
    case Light_Kind::None:
      break;
  }
  set_uniform_f32(ctx, p, "light_inherit_sun", inherit_sun);
}

std::array<uint32_t, 3> lighting_extent(const Context& ctx) {
  // The multiplier coarsens the lighting: the passes cover a corner of `Shadow` of 1/q of its size
  // on each side, and q is at least 1 to prevent a division by zero. The division rounds down, so
  // a side of 130 with q = 4 gives 32 cells.
  const uint32_t q = uint32_t(std::max(ctx.sim_ctx.lighting_quality_multiplier, 1));
  std::array<uint32_t, 3> size = size_of(ctx, T::Shadow);
  for (uint32_t& v : size) v /= q;
  return size;
}

// `Shadow` slot 0 is both sampled and written, which is how the lights gather in one volume from
// pass to pass. The lists carry no unit numbers, so a texture's place comes from the order; that
// is why `Advection` appears twice and why entries can't be reordered or merged here alone.
void bind_lighting(Context& ctx) {
  bind(ctx,
       {{T::Advection, 1},
        {T::Mip0, 0},
        {T::Mip1, 0},
        {T::Mip2, 0},
        {T::Mip3, 0},
        {T::Advection, 1},
        {T::Shadow, 0},
        {T::Render_Sky_Palette, 0}},
       {{T::Shadow, 0}});
}

// What a voxel of a light's pass costs, in steps of the volume's ray: the
// occlusion's 81 samples and a march towards the light whose steps grow.
constexpr uint64_t LIGHTING_VOXEL_COST = 256;

// A light's pass over the lighting volume, in pieces in a yielding render.
void dispatch_lighting(Context& ctx, P p) {
  // The barrier after the dispatch is what lets the next light read the sum so far, so it belongs
  // to each light and not just to the last.
  dispatch_voxels_in_pieces(ctx, p, lighting_extent(ctx), LIGHTING_VOXEL_COST, [&] { bind_lighting(ctx); });
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

}  // namespace

// Gathers the particles' colours into the accumulation buffer that the scattering later reads. It
// runs in two steps, an initialisation over all voxels and then the particles, and it has to run
// before `do_mip_inject_colliders` in the same frame.
void do_inject_particles_color(Context& ctx) {
  Simulation_Context& s = ctx.sim_ctx;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  Zone zone("Particles: Inject values color");
  // Has to come first, since it may change the buffer and its size; the voxel count and the
  // binding below are taken from the adjusted state.
  adjust_accumulation_buffer(gp, ctx);
  const int32_t n = accumulation_count(gp);
  // With no buffer or an empty grid there is nothing to write to, so both passes are left out.
  if (gp.ssbo_accumulation == 0 || n <= 0) return;
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION, gp.ssbo_accumulation);
  constexpr GLbitfield BARRIER = GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT |
                                 GL_TEXTURE_FETCH_BARRIER_BIT | GL_QUERY_BUFFER_BARRIER_BIT;
  const auto bind_accumulation = [&] {
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION, gp.ssbo_accumulation);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  };
  set_uniform_i32(ctx, P::Particles_Injection_Init, "voxel_count", n);
  dispatch_items_in_pieces(ctx, P::Particles_Injection_Init, uint32_t(n), ACCUMULATION_VOXEL_COST, bind_accumulation);
  // The particles must find the initialised voxels. Without this barrier the second dispatch could
  // begin while writes of the first are still pending, and contributions could be lost.
  gl::api.MemoryBarrier(BARRIER);

  const P p = P::Particles_Injection_Color_Update;
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  // The world box of the volume, from voxel 0 to the far face. With a zero position of 2 and 128
  // voxels of 0.05 it runs from -2 to 128 * 0.05 - 2 = 4.4 on that axis.
  std::array<float, 3> lo{}, hi{};
  for (size_t i = 0; i < 3; ++i) {
    lo[i] = -s.zero_position_in_units[i];
    hi[i] = float(s.num_voxels[i]) * s.voxel_size - s.zero_position_in_units[i];
  }
  set_uniform_ivec3(ctx, p, "voxel_size", accumulation_size(gp));
  set_uniform_vec3(ctx, p, "min_bounds", lo);
  set_uniform_vec3(ctx, p, "max_bounds", hi);
  set_uniform_i32(ctx, p, "simulation_mode", int32_t(s.simulation_mode));
  set_uniform_f32(ctx, p, "time_in_seconds", float(s.simulation_time));
  set_uniform_i32(ctx, p, "particles_count", int32_t(gp.pool_size));
  // An empty pool skips the dispatch but not the barrier, so the initialised buffer is still ready
  // for its readers and holds no particle.
  if (gp.pool_size > 0)
    dispatch_items_in_pieces(ctx, p, uint32_t(gp.pool_size), INJECTED_PARTICLE_COST, bind_accumulation);
  gl::api.MemoryBarrier(BARRIER);
}

// Fills `Shadow` with the light that reaches each cell, one pass per light, and then blurs it if
// asked. It reads the occlusion in `Mip0` to `Mip3`, so these must be built beforehand and must
// not yet have been replaced by scattering. At least one pass runs on each call, even when all
// lights are skipped.
void do_lighting(Context& ctx, bool skip_ambient_lights, bool skip_direct_lights, bool occlusion_cache) {
  Simulation_Context& s = ctx.sim_ctx;
  const Shading_Context& sh = ctx.shading_ctx;
  Zone zone("Render: Lighting");
  const P p = P::Lighting_Simple;
  const int32_t q = std::max(s.lighting_quality_multiplier, 1);
  // A model counts once it is uploaded; null entries in the list are tolerated. Either a model or
  // particles turn on complete lighting for all passes.
  const bool models =
      std::any_of(s.models.begin(), s.models.end(), [](const Model* m) { return m != nullptr && m->uploaded; });
  const bool complete = s.particles_data.has_particles || models;
  // Each pass runs the program built for its light's kind and its place
  // among the passes, so the settings go to that program.
  const auto set_shared = [&] {
    // These settings are the same for each light but have to be sent inside each light's variant
    // scope, because a variant is a program of its own with its own uniforms. Moving the call out
    // of the loop would leave some variants without them.
    set_uniform_f32(ctx, p, "shadowing_intensity", sh.shadowing_intensity * 0.01f);
    set_uniform_f32(ctx, p, "shapes_shadowing_intensity",
                    s.capture_data.shapes_cast_shadows ? sh.shapes_shadowing_intensity * 0.01f : 0.0f);
    set_uniform_i32(ctx, p, "simulation_mode", int32_t(s.simulation_mode));
    set_uniform_f32(ctx, p, "spread", sh.shadow_softness * 0.01f);
    set_uniform_i32(ctx, p, "quality_multiplier", q);
    set_uniform_f32(ctx, p, "upscale", 1.0f);
    set_uniform_f32(ctx, p, "inverse_upscale", 1.0f);
    set_uniform_bool(ctx, p, "force_complete_lighting", complete);
    set_uniform_f32(ctx, p, "max_shadow_density", sh.max_shadow_density);
    set_uniform_vec3(ctx, p, "viewdir", s.cam_f);
    std::array<float, 3> viewpos{};
    // Shifts the camera by half the grid, from coordinates centred on the volume to ones that
    // start at its corner: a camera at 10 with 128 voxels becomes 10 + 64 = 74.
    for (size_t i = 0; i < 3; ++i) viewpos[i] = s.cam_pos[i] + float(s.num_voxels[i]) / 2.0f;
    set_uniform_vec3(ctx, p, "viewpos", viewpos);
    set_scattering_uniforms(ctx, p);
  };
  const auto features = [&](int32_t light_mode, bool initial) {
    Render_Defines d(ctx);
    d.fix("light_mode", light_mode)
        .fix("initial_pass", initial)
        .fix("occlusion_cache", occlusion_cache)
        .fix("pure_shadow", false)
        .fix("force_complete_lighting", complete);
    return d;
  };

  // Marks the first light that really runs, not the first in the list. If light 0 is skipped,
  // light 1 becomes the initial pass, so the volume is still started afresh instead of adding to
  // the previous frame's light.
  bool any_ran = false;
  for (size_t i = 0; i < sh.lights_data.size(); ++i) {
    const Light_Data& light = sh.lights_data[i];
    const std::string label = fmt::format("Render: Light {}", i);
    Zone light_zone(label);
    // A light of no kind would run with whatever the previous light left
    // set: it only gets its zone.
    if (light.tag == Light_Kind::None) continue;
    const bool ambient = light.tag == Light_Kind::Ambient;
    // Ambient lights are left out on request or when the occlusion cache is being made; other
    // lights depend on `skip_direct_lights` alone. The cache flag therefore doesn't stop direct
    // lights.
    if (ambient ? skip_ambient_lights || occlusion_cache : skip_direct_lights) continue;
    const Variant_Scope variant = render_variant(ctx, p, features(light_mode_of(light), !any_ran));
    set_shared();
    set_uniform_bool(ctx, p, "initial_pass", !any_ran);
    set_light_uniforms(ctx, p, light);
    set_uniform_bool(ctx, p, "pure_shadow", false);
    set_uniform_bool(ctx, p, "occlusion_cache", occlusion_cache);
    bind_lighting(ctx);
    dispatch_lighting(ctx, p);
    // Set after the dispatch, because the variant and the "initial_pass" uniform above both need
    // the value as it was before this light.
    any_ran = true;
  }
  // Mode 4 is none of the numbers `light_mode_of` returns, so the program can tell this pass from
  // a light. Being the initial pass, it also replaces what the last frame left in `Shadow`.
  if (!any_ran) {
    // The occlusion density is still needed without light.
    const Variant_Scope variant = render_variant(ctx, p, features(4, true));
    set_shared();
    set_uniform_bool(ctx, p, "initial_pass", true);
    set_uniform_i32(ctx, p, "light_mode", 4);
    set_uniform_bool(ctx, p, "pure_shadow", false);
    set_uniform_bool(ctx, p, "occlusion_cache", occlusion_cache);
    bind_lighting(ctx);
    dispatch_lighting(ctx, p);
  }

  // Written as a negation so that a radius that isn't a number also leaves here, along with 0 and
  // negative ones. `Shadow` then stays unblurred.
  if (!(sh.shadowing_scattering > 0)) return;
  Zone blur_pass("Render: Blur Lighting Pass");
  Zone blur("Render: Blur Lighting");
  // The last blur writes every cell the copy below takes when the lighting
  // covers the whole volume; a coarser lighting leaves the rest zero.
  if (q != 1 || size_of(ctx, T::Velocity) != size_of(ctx, T::Shadow)) do_set_value(ctx, T::Velocity, 1, 0.0f);
  // Turns the blur radius from world units into cells of the lighting grid: 0.2 with q = 2 and a
  // voxel size of 0.05 gives 0.2 / 0.1 = 2 cells. The blur thus covers the same distance at any
  // lighting quality.
  const float radius = sh.shadowing_scattering / (float(q) * s.voxel_size);
  for (P b : {P::Lighting_X_Blur, P::Lighting_Y_Blur, P::Lighting_Z_Blur}) {
    set_uniform_f32(ctx, b, "radius", radius);
    set_uniform_i32(ctx, b, "quality_multiplier", q);
  }
  // A cell costs its taps; each axis reads the volume the one before wrote,
  // never the one it writes, so it runs in pieces.
  const uint64_t taps = 2 * uint64_t(std::clamp(radius, 0.0f, 65536.0f) + 0.5f) + 1;
  // One axis of the blur: binds, runs over the lighting's extent and ends with a barrier, since
  // the next axis reads what this one wrote. `from` and `to` must differ in texture or slot,
  // because a cell reads its neighbours and would otherwise pick up values that are already
  // blurred.
  const auto blur_axis = [&](P b, T from, int64_t from_slot, T to, int64_t to_slot) {
    const auto bind_blur = [&] { bind(ctx, {{from, from_slot}}, {{to, to_slot}}); };
    bind_blur();
    dispatch_voxels_in_pieces(ctx, b, lighting_extent(ctx), taps, bind_blur);
    gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  };
  // `Shadow` and the spare slot of `Velocity` take turns, and `Velocity` slot 0, the current
  // field, is left alone. After three passes the result is in `Velocity` slot 1, hence the copy
  // back. Whatever slot 1 held is lost, so nothing that needs it may span this call.
  blur_axis(P::Lighting_X_Blur, T::Shadow, 0, T::Velocity, 1);
  blur_axis(P::Lighting_Y_Blur, T::Velocity, 1, T::Shadow, 0);
  blur_axis(P::Lighting_Z_Blur, T::Shadow, 0, T::Velocity, 1);
  // The copy is not a shader read, so the fetch barrier after the last axis doesn't cover it; the
  // update bit makes the image writes visible to `CopyImageSubData`.
  gl::api.MemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  const Texture_Swap_Chain& velocity = ctx.texture(T::Velocity);
  const Texture_Swap_Chain& shadow = ctx.texture(T::Shadow);
  // Takes the smaller side on each axis, since the copy would fail if its region reached outside
  // either texture. With sides of 128 and 96, 96 cells are copied.
  const std::array<uint32_t, 3> copy = {std::min(velocity.w(), shadow.w()), std::min(velocity.h(), shadow.h()),
                                        std::min(velocity.d(), shadow.d())};
  // Copies raw texels without conversion, so the two textures need compatible formats. When the
  // lighting is coarser than the volume, the zeros written before the blur are copied too, so the
  // cells outside the lit corner end as 0.
  gl::api.CopyImageSubData(GLuint(get_texture_chain_handle(velocity, 1)), GL_TEXTURE_3D, 0, 0, 0, 0,
                           GLuint(shadow.current_handle), GL_TEXTURE_3D, 0, 0, 0, 0, GLsizei(copy[0]), GLsizei(copy[1]),
                           GLsizei(copy[2]));
  // The copied texels are sampled by later passes, so the copy has to be made visible to texture
  // fetches before this returns.
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

// Runs the whole light sequence of a frame: particles into their buffers, occlusion and its
// levels, the lights, then scattering and its levels, then the bloom. The order matters because
// `Mip0` to `Mip3` serve twice, first with occlusion and then with scattering, and the lights have
// to read them in between. The masked voxels must be ready before the call.
void do_lighting_and_scattering(Context& ctx, bool skip_ambient_lights, bool skip_direct_lights, bool without_flames,
                                bool without_shape_light, bool without_particles, bool occlusion_cache,
                                bool scattering_only) {
  Simulation_Context& s = ctx.sim_ctx;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  // Held in an optional so that the zone can be closed partway: `reset` ends it before the
  // scattering zone opens, and the two appear side by side in the profiler rather than nested.
  std::optional<Zone> lighting;
  lighting.emplace("Render: Lighting");
  // The particle buffers come first, as `do_mip0` and the injection read them. The colour pass is
  // left out when the scene has no particles, while the shadow injection is called either way.
  if (s.particles_data.has_particles) do_inject_particles_color(ctx);
  do_inject_shadow_particles(gp, ctx);
  do_mip0(ctx, true, false, without_flames);
  do_mip_fill_accelerator(ctx);
  // The short form renews `Mip0` and the accelerator and then stops. `Shadow` and the levels from
  // `Mip1` on keep what they held, so the caller must not expect them to fit the new volume.
  if (scattering_only) {
    lighting.reset();
    Zone scattering("Render: Scattering");
    do_mip0(ctx, false, false, without_flames);
    do_mip_inject_colliders(ctx, without_shape_light, without_particles, gp);
    return;
  }
  // The lighting reads the four occlusion levels. `Mip2_Shadow` is read by
  // no pass: it is not written.
  do_mip1(ctx);
  do_mip2(ctx);
  do_mip3(ctx);
  // Unlit shading fills `Shadow` with a constant instead of running the lights, so readers of the
  // volume still find a defined value in each cell.
  if (s.unlit_mode)
    do_set_value(ctx, T::Shadow, 0, 5.0f);
  else
    do_lighting(ctx, skip_ambient_lights, skip_direct_lights, occlusion_cache);
  lighting.reset();
  Zone scattering("Render: Scattering");
  // Overwrites the occlusion in `Mip0`, which can happen now that the lights have read it. Moved
  // ahead of `do_lighting`, it would make the lights march through scattered colour instead of
  // density.
  do_mip0(ctx, false, false, without_flames);
  do_mip_inject_colliders(ctx, without_shape_light, without_particles, gp);
  // The image reads the first two scattering levels; the deeper two only
  // feed the bloom's mix, which unlit shading leaves out.
  do_mip1(ctx);
  // Unlit shading ends with two scattering levels. `Mip2` and `Mip3` still hold the occlusion from
  // the first round at this point, so they can't be read as scattering in that mode.
  if (s.unlit_mode) return;
  do_mip2(ctx);
  do_mip3(ctx);
  do_mip_bloom(ctx);
}

// ===================================================== sky and ground

namespace {

// What a pixel of the sky and of the ground costs, in steps of the volume's
// ray: the sky sums a few layers of its atmosphere, the ground marches the
// volume for its shadow (at most 4096 steps).
constexpr uint64_t SKY_PIXEL_COST = 32;
constexpr uint64_t GROUND_PIXEL_COST = 2 * 4096;

}  // namespace

// Draws the sky into `target` at the given slot. The sky palette is bound both as a sampler and as
// an image at slot 0, so the pass can update it as well as read it. `half_width` narrows the
// dispatch through `image_extent`.
void do_raymarch_skybox(Context& ctx, Texture_Name target, int64_t target_offset, bool half_width) {
  Simulation_Context& s = ctx.sim_ctx;
  const Skybox_Data& sky = ctx.shading_ctx.skybox_data;
  Zone zone("Render: Viewport Raymarch Skybox");
  const P p = P::Raytrace_Raymarch_Skybox;
  const auto bind_sky = [&] {
    bind(ctx, {{T::Render_Sky_Palette, 0}}, {{target, target_offset}, {T::Render_Sky_Palette, 0}});
  };
  bind_sky();
  upload_raymarch_uniforms(ctx, p, &s.uniforms_raymarch);
  set_uniform_f32(ctx, p, "time_in_seconds", float(s.simulation_time));
  // The volume is left out of this pass in one case, the experimental particle mode; all other
  // modes render it.
  set_uniform_bool(ctx, p, "render_volume",
                   s.particles_data.main_rendering_mode != Main_Rendering_Mode::Particles_Experimental);
  set_uniform_bool(ctx, p, "hasSun", sky.has_sun);
  set_uniform_f32(ctx, p, "light_azimuth", sky.sun_light_data.azimuth);
  set_uniform_f32(ctx, p, "light_elevation", sky.sun_light_data.elevation);
  set_uniform_i32(ctx, p, "background_style", int32_t(sky.background_style));
  set_uniform_vec3(ctx, p, "background_color", sky.background_color);
  set_uniform_vec3(ctx, p, "background_atm_color", sky.background_atm_color);
  set_uniform_vec3(ctx, p, "background_secondary_color", sky.background_secondary_color);
  // From here on the strengths are percentages: an intensity of 80 goes out as 0.8. The colours
  // above are sent unscaled.
  set_uniform_f32(ctx, p, "background_intensity", sky.background_intensity * 0.01f);
  set_uniform_f32(ctx, p, "background_atm_RAYLEIGH", sky.background_atm_RAYLEIGH * 0.01f);
  set_uniform_f32(ctx, p, "background_atm_MIE", sky.background_atm_MIE * 0.01f);
  set_uniform_f32(ctx, p, "background_shade_min", sky.background_shade_min * 0.01f);
  set_uniform_f32(ctx, p, "background_shade_max", sky.background_shade_max * 0.01f);
  // Makes earlier image writes, such as those of the lighting, visible to the samplers before the
  // pass starts.
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
  dispatch_image_in_pieces(ctx, p, image_extent(ctx, half_width), SKY_PIXEL_COST, bind_sky);
}

// Draws the ground over the picture at `read_offset` into `write_offset`, first the ground itself
// and then one pass for each light. The first dispatch reads the background; the later ones read
// and write `write_offset`, so that each adds to the sum so far.
void do_raymarch_ground(Context& ctx, Texture_Name target, int64_t read_offset, int64_t write_offset, bool half_width,
                        int32_t shadow_pass) {
  Simulation_Context& s = ctx.sim_ctx;
  const Shading_Context& sh = ctx.shading_ctx;
  const Ground_Data& g = sh.ground_data;
  Zone zone("Render: Raymarch Ground Pass");
  const P p = P::Raytrace_Raymarch_Ground;
  // The shadow rays march the voxels the picture shows, so the upscaled volume is used whenever
  // upscaling is on. Slot 1 is the masked one in either case.
  const T voxels = s.upscaling != Upscaler_Setting::None ? T::Advection_Upscaled : T::Advection;
  // Each pass runs the program built for its light's kind and the frame's
  // ground, so every pass sets the ground's settings on its program.
  const auto features = [&](int32_t light_mode, bool with_first_pass) {
    // Gathers what is fixed for one pass. Each value here must equal the uniform that
    // `bind_ground`, the ray upload or `set_light_uniforms` sends, or the built variant and the
    // general program would draw different pictures.
    Render_Defines d(ctx);
    d.define("GROUND_WITH_FIRST_PASS", with_first_pass)
        .fix("light_mode", light_mode)
        .fix("ground_style", int32_t(g.ground_style))
        .fix("unlit", s.unlit_mode)
        .fix("shadow_pass", shadow_pass)
        .fix("raymarch_dithering", s.uniforms_raymarch.raymarch_dithering)
        .fix("use_precomputed_light_dir", s.uniforms_raymarch.use_precomputed_light_dir);
    return d;
  };
  // Each light adds to what the passes before it wrote: after the first
  // pass the image is read where it is written.
  const auto bind_ground_textures = [&](int64_t background) {
    bind(ctx, {{voxels, 1}, {T::Mip0, 0}, {T::Mip1, 0}, {target, background}, {T::Render_Sky_Palette, 0}},
         {{target, write_offset}});
  };
  const auto dispatch_ground = [&](int64_t background) {
    dispatch_image_in_pieces(ctx, p, image_extent(ctx, half_width), GROUND_PIXEL_COST,
                             [&] { bind_ground_textures(background); });
  };
  // Binds the textures and sends all settings to the variant in use. It is called within each
  // pass's variant scope; the light's own uniforms follow separately.
  auto bind_ground = [&](int64_t background) {
    bind_ground_textures(background);
    upload_raymarch_uniforms(ctx, p, &s.uniforms_raymarch);
    // Lengths are divided by the voxel size to become voxels: a ground 2 units away with voxels of
    // 0.05 lies at 40. The pattern scale is multiplied instead, because it works on positions
    // already in voxels and has to undo that division.
    set_uniform_f32(ctx, p, "ground_distance", g.ground_distance / s.voxel_size);
    set_uniform_f32(ctx, p, "ground_scale", g.ground_scale * s.voxel_size);
    set_uniform_vec3(ctx, p, "ground_grid_color", g.ground_grid_color);
    set_uniform_vec3(ctx, p, "ground_primary", g.ground_primary);
    set_uniform_vec3(ctx, p, "ground_secondary", g.ground_secondary);
    set_uniform_vec3(ctx, p, "ground_axis_x", g.ground_axis_x);
    set_uniform_vec3(ctx, p, "ground_axis_y", g.ground_axis_y);
    set_uniform_vec3(ctx, p, "ground_major_grid", g.ground_major_grid);
    set_uniform_vec3(ctx, p, "ground_minor_grid", g.ground_minor_grid);
    set_uniform_f32(ctx, p, "ground_axis_thickness", g.ground_axis_thickness);
    set_uniform_f32(ctx, p, "ground_major_thickness", g.ground_major_thickness);
    set_uniform_f32(ctx, p, "ground_minor_thickness", g.ground_minor_thickness);
    set_uniform_f32(ctx, p, "ground_grid_smoothing", g.ground_grid_smoothing);
    // Unlit shading turns the ground's shadow off here by sending 0; otherwise the percentage
    // becomes a fraction, 75 giving 0.75.
    set_uniform_f32(ctx, p, "ground_shadow", s.unlit_mode ? 0.0f : g.ground_shadow * 0.01f);
    set_uniform_i32(ctx, p, "ground_style", int32_t(g.ground_style));
    set_uniform_f32(ctx, p, "ground_lit_radius", g.ground_lit_radius / s.voxel_size);
    set_uniform_bool(ctx, p, "unlit", s.unlit_mode);
    set_uniform_i32(ctx, p, "shadow_pass", shadow_pass);
  };
  // The normal picture's first pass goes with the first light's, which
  // adds to what the first wrote in the same place: one dispatch does both.
  size_t first_light = 0;
  while (first_light < sh.lights_data.size() && sh.lights_data[first_light].tag == Light_Kind::None) ++first_light;
  // Tells the later loop whether the first light has been drawn already. It becomes true when the
  // joint variant was really built, and a light of no kind is never chosen for it. If the list has
  // no usable light, `first_light` equals its size.
  bool fused = false;
  {
    Zone first("Render: Raymarch Ground");
    if (ctx.render_variants && shadow_pass == 0 && first_light < sh.lights_data.size()) {
      const Light_Data& light = sh.lights_data[first_light];
      const Variant_Scope variant = render_variant(ctx, p, features(light_mode_of(light), true));
      // The joint pass exists in a built variant alone, because the general program has no uniform
      // for it. If the build isn't available, nothing has been drawn yet and the separate first
      // pass below takes over.
      fused = variant.built();
      if (fused) {
        bind_ground(read_offset);
        set_light_uniforms(ctx, p, light);
        dispatch_ground(read_offset);
      }
    }
    if (!fused) {
      // The first pass on its own, without a light: 99 is none of the numbers `light_mode_of`
      // returns. It reads the background from `read_offset`, and the light passes then add to its
      // result.
      const Variant_Scope variant = render_variant(ctx, p, features(99, false));
      bind_ground(read_offset);
      set_uniform_i32(ctx, p, "light_mode", 99);
      dispatch_ground(read_offset);
    }
  }
  // Starts after the light that was drawn with the first pass, or at 0 if none was. With the
  // lights None, Point, Spot the joint pass takes index 1 and the loop begins at 2; the entry
  // skipped at index 0 is of no kind and would draw nothing.
  for (size_t i = fused ? first_light + 1 : 0; i < sh.lights_data.size(); ++i) {
    const std::string label = fmt::format("Render: Raymarch Ground Light {}", i);
    Zone light_zone(label);
    const Light_Data& light = sh.lights_data[i];
    // A light of no kind would repeat the previous pass's light.
    if (light.tag == Light_Kind::None) continue;
    const Variant_Scope variant = render_variant(ctx, p, features(light_mode_of(light), false));
    // Reads from `write_offset`, where the earlier passes have left their sum. Using `read_offset`
    // here would start again from the background and lose them.
    bind_ground(write_offset);
    set_light_uniforms(ctx, p, light);
    dispatch_ground(write_offset);
  }
}

// Sends the smoke's scattering settings to the variant of `p` in use, turning percentages into
// fractions. The lighting calls it for each light's variant, so a setting added here reaches all
// of its passes.
void set_scattering_uniforms(Context& ctx, Program_Type p) {
  const Shading_Context& sh = ctx.shading_ctx;
  // The program takes how much of each channel the smoke absorbs.
  std::array<float, 3> extinction{};
  // The colour setting says what gets through and the uniform what is absorbed, so 0.9 is sent as
  // 0.1, and white absorbs nothing.
  for (size_t i = 0; i < 3; ++i) extinction[i] = 1.0f - sh.extinction_color[i];
  set_uniform_vec3(ctx, p, "extinction_color", extinction);
  set_uniform_f32(ctx, p, "powder_intensity", sh.powder_intensity * 0.01f);
  set_uniform_f32(ctx, p, "mopf_attenuation", sh.mopf_attenuation * 0.01f);
  set_uniform_f32(ctx, p, "mopf_contribution", sh.mopf_contribution * 0.01f);
  set_uniform_f32(ctx, p, "mopf_phase_attenuation", sh.mopf_phase_attenuation * 0.01f);
  // The factor keeps the eccentricity below 1 at a full setting: 100 gives 1 * 0.995 = 0.995.
  // Phase functions of this family degenerate at 1.
  set_uniform_f32(ctx, p, "mopf_phase_excentricity", sh.mopf_phase_excentricity * 0.01f * 0.995f);
  set_uniform_i32(ctx, p, "mopf_octaves", int32_t(sh.mopf_octaves));
  set_uniform_f32(ctx, p, "masking_low_freq", sh.masking_low_freq * 0.01f);
  set_uniform_f32(ctx, p, "masking_med_freq", sh.masking_med_freq * 0.01f);
  set_uniform_f32(ctx, p, "masking_hi_freq", sh.masking_hi_freq * 0.01f);
  // Scales the three frequencies so that their sum comes out near 1: settings of 100, 50 and 50
  // give 1 / (2 + 0.001), about 0.4998. The small term prevents a division by zero when all three
  // are 0, and the factor is then 1000, applied to strengths of 0.
  set_uniform_f32(ctx, p, "masking_normalization",
                  1.0f / ((sh.masking_low_freq + sh.masking_med_freq + sh.masking_hi_freq) * 0.01f + 0.001f));
}

// Tells whether a collider has `collider_flag` or an emitter has `emitter_flag`, stopping at the
// first hit. The counts are clamped as in the uploads, so a flag on an element the programs don't
// get is ignored. Neither shape counts nor strengths are looked at.
bool shape_flagged(const Simulation_Context& s, Advect_Collider_Flags collider_flag,
                   Advect_Emitter_Flags emitter_flag) {
  const Uniforms_Colliders& colliders = s.collision_uniforms;
  for (int32_t i = 0; i < std::clamp(colliders.colliderCount, 0, MAX_COLLIDERS); ++i)
    if (colliders.collider[size_t(i)].flags.has(collider_flag)) return true;
  const Uniforms_Advect_Limited& emitters = s.advection_uniforms_limited;
  for (int32_t i = 0; i < std::clamp(emitters.emitterCount, 0, MAX_EMITTERS); ++i)
    if (emitters.emitter[size_t(i)].flags.has(emitter_flag)) return true;
  return false;
}

}  // namespace flamelux_simulator
