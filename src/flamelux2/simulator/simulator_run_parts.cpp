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

// One setter per field kind of the X-macro lists.
void set_kind(Context& ctx, Program_Type p, std::string_view n, float v, char) { set_uniform_f32(ctx, p, n, v); }
void set_kind(Context& ctx, Program_Type p, std::string_view n, int32_t v, char) { set_uniform_i32(ctx, p, n, v); }
void set_kind(Context& ctx, Program_Type p, std::string_view n, uint32_t v, char) { set_uniform_u32(ctx, p, n, v); }
void set_kind(Context& ctx, Program_Type p, std::string_view n, bool v, char) { set_uniform_bool(ctx, p, n, v); }
void set_kind(Context& ctx, Program_Type p, std::string_view n, const std::array<float, 3>& v, char) {
  set_uniform_vec3(ctx, p, n, v);
}
void set_kind(Context& ctx, Program_Type p, std::string_view n, const std::array<float, 4>& v, char) {
  set_uniform_vec4(ctx, p, n, v);
}
void set_kind(Context& ctx, Program_Type p, std::string_view n, const std::array<int32_t, 3>& v, char) {
  set_uniform_ivec3(ctx, p, n, v);
}

constexpr bool uploaded(std::string_view kind) { return kind != "N"; }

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
  set_uniform_u32(ctx, p, Element_Name("emitter", i, "flags"), e->flags);
}

void upload_emitter_array(Context& ctx, Program_Type p, const Uniforms_Advect_Emitter* emitters, int32_t count) {
  const int32_t n = std::clamp(count, 0, MAX_EMITTERS);
  for (int32_t i = 0; i < n; ++i) upload_emitter_uniforms(ctx, p, &emitters[i], i);
  set_uniform_i32(ctx, p, "emitterCount", n);
}

void upload_simulation_uniforms(Context& ctx, Program_Type p, const Uniforms_Advect* u) {
  const Uniforms_Advect_Simulation& s = u->sim;
#define FLAMELUX_UPLOAD_SIM(type, name, kind) \
  if constexpr (uploaded(#kind)) set_kind(ctx, p, Sim_Name(#name), s.name, 0);
  FLAMELUX_SIMULATION_FIELDS(FLAMELUX_UPLOAD_SIM)
#undef FLAMELUX_UPLOAD_SIM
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
    set_uniform_u32(ctx, p, name("flags"), c.flags);
  }
  set_uniform_i32(ctx, p, "colliderCount", n);
}

void upload_raymarch_uniforms(Context& ctx, Program_Type p, const Uniforms_Raymarch* u) {
  // Declared order, with the moves the shaders' declaration order wants:
  // the tricubic switch before sharpening, the flames range after the smoke
  // range, the orthographic pair after the smoke density clamp.
  auto is_moved = [](std::string_view n) {
    return n == "raymarch_tricubic" || n == "raymarch_sharpening" || n == "flames_range_min" ||
           n == "flames_range_max" || n == "use_orthographic" || n == "orthographic_width";
  };
#define FLAMELUX_UPLOAD_RAYMARCH(type, name, kind)                   \
  if constexpr (uploaded(#kind)) {                                    \
    if (!is_moved(#name)) set_kind(ctx, p, #name, u->name, 0);        \
    if (std::string_view(#name) == "element_flames_level") {          \
      set_kind(ctx, p, "raymarch_tricubic", u->raymarch_tricubic, 0); \
      set_kind(ctx, p, "raymarch_sharpening", u->raymarch_sharpening, 0); \
    }                                                                 \
    if (std::string_view(#name) == "smoke_range_max") {               \
      set_kind(ctx, p, "flames_range_min", u->flames_range_min, 0);   \
      set_kind(ctx, p, "flames_range_max", u->flames_range_max, 0);   \
    }                                                                 \
    if (std::string_view(#name) == "smoke_density_clamp") {           \
      set_kind(ctx, p, "use_orthographic", u->use_orthographic, 0);   \
      set_kind(ctx, p, "orthographic_width", u->orthographic_width, 0); \
    }                                                                 \
  }
  FLAMELUX_RAYMARCH_FIELDS(FLAMELUX_UPLOAD_RAYMARCH)
#undef FLAMELUX_UPLOAD_RAYMARCH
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
