/*
 * Lays out what the frame set-up hands to the passes, in two styles. Uniform groups are ordinary
 * structs whose C++ layout need not match the shader, and the two largest are generated from a
 * field list that also names each field's GLSL kind. Storage records are copied as bytes, so their
 * sizes are asserted and their booleans are 32 bits wide. Emitters and colliders sit in fixed
 * arrays with a count beside them, while shapes and forces are referred to by a start index and a
 * number.
 */
#pragma once
// The settings records the set-up fills each frame and the passes upload:
// the uniform groups, the distance-operation, particle and force records
// uploaded verbatim into storage buffers, and the diffusion state. The field
// lists of the large groups are X-macros so that the record and its upload
// routine cannot drift apart.
#include <array>
#include <cstdint>

namespace flamelux_simulator {

using b32 = uint32_t;  // a 32-bit boolean, as GLSL stores one

// X(type, name, glsl kind); kind: F float, I int, U uint, V3 vec3, V4 vec4,
// B bool, IV3 ivec3, N not uploaded.
#define FLAMELUX_SIMULATION_FIELDS(X)                                                                          \
  X(std::array<int32_t FLAMELUX_COMMA 3>, num_voxels, IV3) X(float, dt, F) X(float, buoyancy, F)               \
  X(float, smoke_weight, F) X(float, force_tightness, F) X(float, fuel_weight, F) X(int32_t, simulation_mode, N) \
  X(uint32_t, sim_frame, N) X(int32_t, mask_shape, I) X(float, mask_intensity, F)                              \
  X(float, extinction_smoke_temperature, F) X(float, extinction_flames_loss, F)                               \
  X(float, extinction_smoke_gain, F) X(float, combustion_flames_gain, F)                                      \
  X(float, combustion_temperature_gain, F) X(float, combustion_fuel_loss, F)                                  \
  X(float, combustion_ignition_temperature, F) X(float, force_diffusion, N) X(float, temperature_diffusion, N) \
  X(float, fuel_diffusion, N) X(float, smoke_diffusion, N) X(float, smoke_dissipation, F)                     \
  X(float, flames_dissipation, F) X(float, combustion_gas_release, F) X(float, flames_diffusion, N)           \
  X(float, temperature_cooling, F) X(float, fuel_OIF, F) X(float, mask_distance, F)                           \
  X(std::array<float FLAMELUX_COMMA 3>, advection_offset, V3) X(float, overall_gravity, F)                     \
  X(float, force_dissipation_rate, F) X(float, fuel_dissipation, F) X(float, fuel_dissipation_rate, F)        \
  X(float, smoke_dissipation_rate, F) X(float, flames_dissipation_rate, F)                                    \
  X(float, shredding_threshold_width, F) X(int32_t, blocking_ground, N)                                       \
  X(std::array<float FLAMELUX_COMMA 3>, wind_direction, V3) X(float, wind_speed, F) X(float, wind_chaos, F)    \
  X(float, shredding_intensity, F) X(float, shredding_temp_threshold, F)                                      \
  X(std::array<float FLAMELUX_COMMA 3>, wind_randomization, V3) X(float, combustion_prog_combustion, F)        \
  X(float, combustion_prog_extinction, F) X(int32_t, start_forces, I) X(int32_t, num_forces, I)               \
  X(uint32_t, velocity_advection_mode, U) X(uint32_t, voxel_advection_mode, U)                                \
  X(int32_t, advection_accuracy, I) X(float, flames_oxygen_weight, F) X(float, color_diffusion, N)            \
  X(uint32_t, flags, U)

// Stands in for the comma inside std::array<float, 3>, which the preprocessor would otherwise take
// as the end of a macro argument, giving X four arguments instead of three. It may be defined
// after the first list because a macro body is expanded only where it is used. An X that passes
// its type on to another function-like macro meets the real comma there and is split after all.
#define FLAMELUX_COMMA ,
// Turns X(float, dt, F) into float dt{}; and ignores the kind, so fields marked N become members
// too. The braces make each field start at zero.
#define FLAMELUX_DECLARE_FIELD(type, name, kind) type name{};

// Bits of `Uniforms_Advect_Simulation::flags`.
inline constexpr uint32_t ADVECT_BFECC_VELOCITY_DEPRECATED = 1u << 0;
// Value 2, and the next bit is 4, so both together give 6. Bit 0 stays taken, which keeps these
// positions unchanged for the shader that receives flags.
inline constexpr uint32_t SMOKE_DIFFUSION_BY_TEMP = 1u << 1;
inline constexpr uint32_t DISABLE_STICKY_COLLIDERS = 1u << 2;

struct Uniforms_Advect_Simulation {
  // Members marked N lie between uploaded ones, simulation_mode straight after fuel_weight for
  // example, so the struct cannot be sent as one block of bytes. The diffusion settings are all N:
  // they stay on the CPU side, where Diffusion_State holds the running variances.
  FLAMELUX_SIMULATION_FIELDS(FLAMELUX_DECLARE_FIELD)
};

struct Uniforms_Advect_Emitter {
  // No member has an initialiser. The arrays below clear their elements with braces, but a local
  // variable needs its own {} or its values are indeterminate.
  float emit_pulse_cycle, temperature_strength, fuel_strength, smoke_strength, fuel_max, smoke_max, temperature_max,
      fuel_rate, smoke_rate, temperature_rate;
  std::array<float, 3> smoke_primary_color;
  float fuel_tightness, emit_active, smoke_tightness, emit_pulse_active, temperature_tightness, divergence_rate,
      velocity_transfer;
  int32_t start_shapes, num_shapes, start_forces, num_forces;
  float divergence_rnd_scale, divergence_rnd_intensity;
  int32_t divergence_rnd_seed;
  float divergence_rnd_speed;
  std::array<float, 3> emitter_albedo, emitter_emissive;
  uint32_t flags;  // bit 0 SHOW_EMITTER, bit 1 SHADOW_CASTER
  float emission_smoothness;
};

// Sizes the emitter arrays, so emitterCount must stay within 0 to 8; nothing in the records
// enforces it. With a count of 3, slots 0 to 2 are in use. A shader array that receives these
// slots needs the same size.
inline constexpr int MAX_EMITTERS = 8;
inline constexpr int MAX_COLLIDERS = 8;

struct Uniforms_Advect_Limited {
  std::array<Uniforms_Advect_Emitter, MAX_EMITTERS> emitter{};
  int32_t emitterCount = 0;
};

// The simulation block followed by the fields of `Uniforms_Advect_Limited`.
struct Uniforms_Advect {
  Uniforms_Advect_Simulation sim{};
  // Repeats the fields of Uniforms_Advect_Limited by hand, with no shared list behind them, so a
  // field added to one struct must be added to the other.
  std::array<Uniforms_Advect_Emitter, MAX_EMITTERS> emitter{};
  int32_t emitterCount = 0;
};

// Bits of `Uniforms_Advect_Collider::flags`.
inline constexpr uint32_t COLLIDER_VOLUME = 1u << 4;

struct Uniforms_Advect_Collider {
  int32_t start_shapes, num_shapes;
  float distance_repulse, collider_friction, collider_repulsion;
  std::array<float, 3> collider_albedo, collider_emissive;
  float velocity_transfer_volume, velocity_transfer_particle, collider_active;
  // COLLIDER_VOLUME is 16, so test it with a bitwise and; comparing flags for equality fails once
  // another bit is set.
  uint32_t flags;
};

struct Uniforms_Colliders {
  std::array<Uniforms_Advect_Collider, MAX_COLLIDERS> collider{};
  int32_t colliderCount = 0;
};

struct Uniforms_Gradients {
  // Both bits can be set together: 0 is neither, 1 smoke, 2 fire, 3 both.
  uint32_t gradient_flags = 0;  // bit 0 SMOKE, bit 1 FIRE
};

struct Uniforms_Postprocess {
  int32_t frame_count = 0;
  int32_t hdr_tonemapping_mode = 0;
  float exposure = 0, real_gamma = 0, color_vibrance = 0;
  bool checkerboard_rendering = false;
  float bloom_intensity = 0, bloom_radius = 0, brightness = 0, contrast = 0, saturation = 0;
  // This field, frame_count and checkerboard_rendering also exist in Uniforms_Raymarch. Fill both
  // groups from the same frame so that the passes agree.
  int32_t frame_oddness = 0;
};

// X(type, name, kind) in declared order; kinds as above.
#define FLAMELUX_RAYMARCH_FIELDS(X)                                                                            \
  X(float, smoke_R_ramp, F) X(float, smoke_G_ramp, F) X(float, smoke_B_ramp, F)                               \
  X(int32_t, smoke_coloring_source, I) X(float, smoke_remap_offset, F) X(float, smoke_remap_scale, F)         \
  X(float, smoke_remap_ramp, F) X(bool, smoke_remap_by_temp, B) X(float, smoke_remap_offset_temp, F)          \
  X(float, smoke_remap_scale_temp, F) X(std::array<float FLAMELUX_COMMA 4>, color_thin_smoke, V4)              \
  X(std::array<float FLAMELUX_COMMA 4>, color_dense_smoke, V4) X(float, smoke_density_scale, F)                \
  X(float, flames_density_scale, F) X(float, density_clamp, F) X(std::array<float FLAMELUX_COMMA 3>, cam_f, V3) \
  X(int32_t, rendering_style, I) X(std::array<float FLAMELUX_COMMA 3>, cam_r, V3) X(int32_t, simulation_mode, I) \
  X(std::array<float FLAMELUX_COMMA 3>, cam_u, V3) X(int32_t, render_layer, I)                                 \
  X(std::array<float FLAMELUX_COMMA 3>, cam_pos, V3) X(bool, checkerboard_rendering, B)                         \
  X(float, translucency_limit, F) X(float, translucency_sharpen, F) X(float, element_smoke_level, F)          \
  X(float, element_flames_level, F) X(bool, raymarch_sharpening, B) X(bool, raymarch_tricubic, B)             \
  X(bool, raymarch_accelerator, B) X(float, scattering_intensity, F) X(float, scattering_intensity_shapes, F) \
  X(bool, show_bbox, B) X(float, scaling, F) X(float, raymarch_tricubic_intensity, F)                         \
  X(float, raymarch_sharpening_intensityS, F) X(float, raymarch_sharpening_intensityF, F)                     \
  X(float, raymarch_sharpening_intensityT, F) X(float, depth_min, F) X(float, depth_max, F)                   \
  X(float, temperature_range_min, F) X(float, temperature_range_max, F) X(float, smoke_range_min, F)          \
  X(float, smoke_range_max, F) X(int32_t, channels_swizzling, I) X(bool, raymarch_tricubic_smoke, B)          \
  X(std::array<float FLAMELUX_COMMA 3>, color_fuel, V3) X(float, fuel_density_scale, F)                        \
  X(float, fuel_density_min, F) X(float, flames_density_min, F) X(float, smoke_density_min, F)                \
  X(bool, raymarch_tricubic_shadows, B) X(float, raymarch_step_len, F) X(bool, raymarch_dithering, B)         \
  X(float, raymarch_dithering_intensity, F) X(float, element_fuel_level, F) X(float, smoke_density_clamp, F)  \
  X(float, derivative_normal_low, F) X(float, masking_intensity, F) X(bool, show_shapes, B)                   \
  X(bool, raymarch_tricubic_ambient, B) X(bool, raymarch_accelerator_mip, B) X(bool, raymarch_HQgradients, B) \
  X(float, derivative_normal_med, F) X(float, derivative_normal_high, F) X(bool, unlit_mode, N)               \
  X(int32_t, frame_count, I) X(float, scattering_intensity_ground, F)                                         \
  X(std::array<float FLAMELUX_COMMA 3>, precomputed_light_dir, V3) X(bool, use_precomputed_light_dir, B)        \
  X(float, flames_alpha, F) X(float, flames_remap_offset, F) X(float, flames_remap_scale, F)                  \
  X(float, flames_remap_ramp, F) X(bool, flames_remap_clamp, B) X(std::array<float FLAMELUX_COMMA 4>, flames_Ramp_color, V4) \
  X(float, flames_masking_by_flames, F) X(float, flames_masking_by_density, F) X(float, flames_R_ramp, F)     \
  X(float, flames_G_ramp, F) X(float, flames_B_ramp, F) X(float, blackbody_scale, F) X(bool, masking_active, B) \
  X(float, masking_ramp, F) X(float, masking_reference, F) X(float, masking_width, F)                         \
  X(float, translucency_min, F) X(float, translucency_scale, F) X(float, powder_intensity, F)                 \
  X(int32_t, flames_coloring_source, I) X(int32_t, frame_oddness, I)                                          \
  X(std::array<float FLAMELUX_COMMA 3>, ao_intensity_em, V3) X(float, ao_max_attenuation_em, F)                 \
  X(std::array<float FLAMELUX_COMMA 3>, ao_intensity_dl, V3) X(bool, ao_active, B) X(float, ao_radius, F)      \
  X(float, ao_max_attenuation_dl, F) X(float, flames_range_min, F) X(float, flames_range_max, F)              \
  X(bool, use_orthographic, B) X(float, orthographic_width, F)

struct Uniforms_Raymarch {
  // C++ bool members are normally one byte, while GLSL treats a boolean as 32 bits, so fields of
  // kind B have to be widened on upload. simulation_mode is uploaded here, though the simulation
  // group marks its own copy N; unlit_mode is the only N in this list.
  FLAMELUX_RAYMARCH_FIELDS(FLAMELUX_DECLARE_FIELD)
};

struct Uniforms_Masking {
  b32 show_sim = 0;
  int32_t start_shapes = 0, num_shapes = 0;
  float border_mask_ramp = 0;
  b32 toggle_sharpening_technique = 0;
  float x_minus_border = 0, x_plus_border = 0, y_minus_border = 0, y_plus_border = 0, z_minus_border = 0,
        z_plus_border = 0, x_minus_width = 0, x_plus_width = 0, y_minus_width = 0, y_plus_width = 0,
        z_minus_width = 0, z_plus_width = 0;
  float motionblur_intensity = 0, motionblur_min_intensity = 0;
  int32_t smoke_mb_style = 0, temperature_mb_style = 0, fuel_mb_style = 0, flames_mb_style = 0,
          colored_smoke_mb_style = 0;
  // The quantities come in a different order in each family: blur styles put temperature second,
  // sharpening puts it fourth, and dilation swaps flames and fuel relative to the blur styles.
  // Match them by name, never by position.
  float sharpen_smoke_intensity = 0, sharpen_fuel_intensity = 0, sharpen_flames_intensity = 0,
        sharpen_temperature_intensity = 0, sharpen_colored_smoke_intensity = 0;
  float sharpen_smoke_min_intensity = 0, sharpen_fuel_min_intensity = 0, sharpen_flames_min_intensity = 0,
        sharpen_temperature_min_intensity = 0, sharpen_colored_smoke_min_intensity = 0;
  float dilate_smoke = 0, dilate_temperature = 0, dilate_flames = 0, dilate_fuel = 0, dilate_colored_smoke = 0;
  float dilate_min_smoke = 0, dilate_min_temperature = 0, dilate_min_flames = 0, dilate_min_fuel = 0,
        dilate_min_colored_smoke = 0, dilate_softness = 0;
  std::array<std::array<float, 4>, 4> modulation_noise_position{};
  std::array<float, 4> modulation_noise_adv{}, modulation_noise_size{}, modulation_noise_speed{};
  std::array<int32_t, 4> modulation_noise_octaves{}, modulation_noise_seed{};
  std::array<float, 4> modulation_noise_lacunarity{}, modulation_noise_gain{}, modulation_constant_amplitude{};
  // Number of modulation slots in use, from 0 to 4. Slot i is spread over the modulation arrays at
  // index i, so with a count of 2 the entries at 0 and 1 count, and removing a slot means shifting
  // every array alike.
  int32_t modulation_count = 0;
  std::array<int32_t, 4> modulation_source_combustion{}, modulation_mask_source{}, modulation_target_combustion{};
  std::array<float, 4> modulation_bias{}, modulation_gain{}, modulation_source_min{}, modulation_source_max{},
      modulation_mask_min{}, modulation_mask_max{}, modulation_target_mask_min{}, modulation_target_mask_max{},
      modulation_min_intensity{}, modulation_max_intensity{};
  std::array<int32_t, 4> modulation_per_octave_ramp{}, modulation_source_ramp{}, modulation_mask_ramp{};
  int32_t volume_post_process = 0;  // Volume_Post_Process_Type
};

// One operation of a shape program, uploaded verbatim (std430, 112 bytes).
struct Distance_Op {
  // The identity rotation, with w last. Together with zero position and scale 1, a default
  // operation leaves space unchanged.
  std::array<float, 4> rot{0, 0, 0, 1};
  std::array<float, 3> pos{};
  float scale = 1;
  // Matches the current default, so an untouched operation shows no motion; once the current
  // placement is set, this one must be set too.
  std::array<float, 4> previous_rot{0, 0, 0, 1};
  std::array<float, 3> previous_pos{};
  float previous_scale = 1;
  int32_t type = 0;
  std::array<float, 7> params{};
  std::array<int32_t, 2> reserved{};
  // Packs the first particle and the count: 196628 splits into 196628 / 65536 = 3 and a remainder
  // of 20.
  int32_t particles_info = 0;
  b32 reserved_bool = 0;
};
// Only the total is checked. Swapping two members of equal size still compiles but changes what
// the shader reads.
static_assert(sizeof(Distance_Op) == 112);

// One shape particle (std430, 64 bytes), in voxel units.
struct Particle_GPU {
  std::array<float, 3> position{};
  float size = 0;
  std::array<float, 3> velocity{};
  float current_life = 0;
  std::array<float, 4> rotational_speed{0, 0, 0, 1};
  std::array<float, 3> impact_position{};
  float impact_size = 0;
};
static_assert(sizeof(Particle_GPU) == 64);

// One force (std430, 144 bytes).
struct Force {
  std::array<float, 4> rot{0, 0, 0, 1};
  std::array<float, 3> pos{};
  float scale = 1;
  int32_t type = 0;  // 0 point, 1 line, 2 noise, 3 vector field, 4 toroidal
  std::array<float, 12> params{};
  std::array<float, 7> chaos_params{};
  std::array<float, 4> weighting_params{};
  int32_t start_shapes = 0, num_shapes = 0;
  // b32 keeps each flag four bytes wide. With one-byte bools the record would shrink to 140 bytes
  // and fail the size check.
  b32 curl_noise = 0, should_display = 0;
};
static_assert(sizeof(Force) == 144);

// Variances (voxels squared) accumulated across steps and not yet applied.
struct Diffusion_State {
  // Variances are stored because they add up over successive Gaussian spreads: two of 0.5 equal
  // one of 1.0, whereas their radii of about 0.71 do not sum to 1. The state must outlive a step,
  // or the amounts still waiting are lost.
  float cumulative_smoke_variance = 0;
  float cumulative_temperature_variance = 0;
  float cumulative_fuel_variance = 0;
  float cumulative_flames_variance = 0;
  float cumulative_color_variance = 0;
  float cumulative_viscosity_variance = 0;
};

}  // namespace flamelux_simulator
