/*
 * Gives the set-up and the GPU passes one set of records for uniform values, so that both sides
 * agree on names, types and array lengths. Small records nest in larger ones: emitter and collider
 * elements sit in fixed arrays with a count beside them, and the advect record joins the
 * simulation constants to the emitter array. Each field has an empty initialiser, so a newly made
 * record is all zeros until it is filled. Several values occur in more than one record as separate
 * copies, with nothing in the types to keep them equal. The functions at the end tie each record
 * to its type description.
 */
#pragma once
// The uniform groups that many GPU programs share. Each is a plain record of
// values held in the settings record; the set-up fills them every frame and
// the passes set them by name on their programs. Field order follows the
// GLSL declarations: 32-bit reals, integers and bit sets; `bool` fields are
// one byte, `uint32_t` booleans are the 32-bit kind.
#include <array>
#include <cstdint>

#include "flamelux2/nodes/simulator_enums.h"
#include "flamelux2/simulator/types_enums.h"
#include "graph/type_info.h"

namespace flamelux_simulator {

// The simulation constants ("sim_" uniforms).
struct Uniforms_Advect_Simulation {
  // Zero voxels and a zero time step are only the starting state of a new record; both have to be
  // filled before the values mean anything to a simulation step.
  std::array<int32_t, 3> num_voxels{};
  float dt{};
  float buoyancy{};
  float smoke_weight{};
  float force_tightness{};
  float fuel_weight{};
  int32_t simulation_mode{};
  uint32_t sim_frame{};
  int32_t mask_shape{};
  float mask_intensity{};
  float extinction_smoke_temperature{};
  float extinction_flames_loss{};
  float extinction_smoke_gain{};
  float combustion_flames_gain{};
  float combustion_temperature_gain{};
  float combustion_fuel_loss{};
  float combustion_ignition_temperature{};
  float force_diffusion{};
  float temperature_diffusion{};
  float fuel_diffusion{};
  float smoke_diffusion{};
  float smoke_dissipation{};
  float flames_dissipation{};
  float combustion_gas_release{};
  float flames_diffusion{};
  float temperature_cooling{};
  float fuel_OIF{};
  float mask_distance{};
  std::array<float, 3> advection_offset{};
  float overall_gravity{};
  float force_dissipation_rate{};
  float fuel_dissipation{};
  float fuel_dissipation_rate{};
  float smoke_dissipation_rate{};
  float flames_dissipation_rate{};
  float shredding_threshold_width{};
  int32_t blocking_ground{};
  // A std::array of three floats takes 12 bytes and is aligned to 4, whereas a vec3 in a std140
  // block is aligned to 16. The records therefore suit setting by name, not copying whole into
  // such a block.
  std::array<float, 3> wind_direction{};
  float wind_speed{};
  float wind_chaos{};
  float shredding_intensity{};
  float shredding_temp_threshold{};
  std::array<float, 3> wind_randomization{};
  float combustion_prog_combustion{};
  float combustion_prog_extinction{};
  // A range given as first index and count, the same form that a force uses for its mask. Start 5
  // with count 3 covers entries 5, 6 and 7, and count 0 is an empty range whatever the start.
  int32_t start_forces{};
  int32_t num_forces{};
  uint32_t velocity_advection_mode{};
  uint32_t voxel_advection_mode{};
  int32_t advection_accuracy{};
  float flames_oxygen_weight{};
  float color_diffusion{};
  // A set of bits in one field, so several options can be on together; the zero default has them
  // all off.
  Advect_Simulation_Flag_Set flags{};
};

// One element of the "emitter" uniform array.
struct Uniforms_Advect_Emitter {
  float emit_pulse_cycle{};
  float temperature_strength{};
  float fuel_strength{};
  float smoke_strength{};
  float fuel_max{};
  float smoke_max{};
  float temperature_max{};
  float fuel_rate{};
  float smoke_rate{};
  float temperature_rate{};
  std::array<float, 3> smoke_primary_color{};
  float fuel_tightness{};
  // A real, not a boolean, as is `emit_pulse_active` below: it has to be set with the float form
  // of the uniform call.
  float emit_active{};
  float smoke_tightness{};
  float emit_pulse_active{};
  float temperature_tightness{};
  float divergence_rate{};
  float velocity_transfer{};
  // Two independent ranges, each a start and a count: one for shapes and one for forces. Both are
  // empty in a zeroed element, so an unused slot of the array refers to nothing.
  int32_t start_shapes{};
  int32_t num_shapes{};
  int32_t start_forces{};
  int32_t num_forces{};
  float divergence_rnd_scale{};
  float divergence_rnd_intensity{};
  int32_t divergence_rnd_seed{};
  float divergence_rnd_speed{};
  std::array<float, 3> emitter_albedo{};
  std::array<float, 3> emitter_emissive{};
  Advect_Emitter_Flag_Set flags{};
  float emission_smoothness{};
};

// Sets the array length in both `Uniforms_Advect_Limited` and `Uniforms_Advect`. Changing it
// changes the size of both records, and the array length on the GLSL side has to keep up with it.
inline constexpr int MAX_EMITTERS = 8;
inline constexpr int MAX_COLLIDERS = 8;

// Holds the same two fields that end `Uniforms_Advect`, without the simulation constants. The two
// records are separate types, so a change to the emitter fields of one must be made in the other
// too.
struct Uniforms_Advect_Limited {
  std::array<Uniforms_Advect_Emitter, MAX_EMITTERS> emitter{};
  // The array has eight elements whatever the count, so this must stay within 0 to `MAX_EMITTERS`;
  // with 3, elements 0 to 2 are in use.
  int32_t emitterCount{};
};

// The simulation constants followed by the fields of the emitter array
// (`Uniforms_Advect_Limited`), reached directly.
struct Uniforms_Advect {
  // The constants stay grouped under `sim`, while the emitter array is a direct member: code
  // reaches `sim.dt` but `emitter[0].fuel_max`.
  Uniforms_Advect_Simulation sim{};
  std::array<Uniforms_Advect_Emitter, MAX_EMITTERS> emitter{};
  int32_t emitterCount{};
};

// One element of the "collider" uniform array.
struct Uniforms_Advect_Collider {
  // The collider's own range of shapes, as start and count. Unlike an emitter, a collider has no
  // range of forces.
  int32_t start_shapes{};
  int32_t num_shapes{};
  float distance_repulse{};
  float collider_friction{};
  float collider_repulsion{};
  std::array<float, 3> collider_albedo{};
  std::array<float, 3> collider_emissive{};
  float velocity_transfer_volume{};
  float velocity_transfer_particle{};
  float collider_active{};
  Advect_Collider_Flag_Set flags{};
};

// Built like the emitter record: a fixed array plus a count that must stay within 0 to
// `MAX_COLLIDERS`. The two limits are separate constants that happen to be equal, so neither may
// stand in for the other.
struct Uniforms_Colliders {
  std::array<Uniforms_Advect_Collider, MAX_COLLIDERS> collider{};
  int32_t colliderCount{};
};

struct Uniforms_Gradients {
  Uniforms_Gradients_Flag_Set gradient_flags{};
};

struct Uniforms_Postprocess {
  int32_t frame_count{};
  int32_t hdr_tonemapping_mode{};
  float exposure{};
  float real_gamma{};
  float color_vibrance{};
  // One byte, followed by three bytes of padding before the next float: this field is at offset 20
  // and `bloom_intensity` at 24. The padding has no defined value, so records should be compared
  // field by field, not as raw bytes.
  bool checkerboard_rendering{};
  float bloom_intensity{};
  float bloom_radius{};
  float brightness{};
  float contrast{};
  float saturation{};
  // `frame_count`, `checkerboard_rendering` and this field are repeated in `Uniforms_Raymarch`.
  // The copies are independent, so a frame that needs them equal has to write both records.
  int32_t frame_oddness{};
};

// The rendering styles of the secondary post-process: dithering and
// quantisation, painterly filters, remapping, vignette and edges.
struct Uniforms_Postprocess_Secondary {
  float tonemap_dithering{};
  int32_t rendering_style{};
  int32_t quantization_RGB{};
  int32_t pixel_size{};
  int32_t dither_type{};
  float quantization_dithering{};
  int32_t quantization_Hue{};
  int32_t quantization_Value{};
  int32_t quantization_Saturation{};
  float kuwahara_intensity{};
  float chromatic_abb_distort{};
  int32_t chromatic_abb_iterations{};
  float post_proc_extra_AKF_radius{};
  float post_proc_extra_AKF_anisotropy{};
  float post_proc_extra_AKF_sharpness{};
  float post_proc_extra_FDOG_sigma_m{};
  float post_proc_extra_FDOG_phi{};
  float post_proc_extra_FXDOG_sigma_m{};
  float post_proc_extra_FXDOG_contrast{};
  float post_proc_extra_FXDOG_luminosity{};
  float post_proc_extra_GAU_sigma{};
  float post_proc_extra_LIC_sigma{};
  float post_proc_extra_P_FDOG_sigma_e{};
  float post_proc_extra_P_FDOG_sigma_r{};
  float post_proc_extra_P_FDOG_tau{};
  float post_proc_extra_P_FXDOG_sigma{};
  float post_proc_extra_P_FXDOG_k{};
  float post_proc_extra_P_FXDOG_p{};
  float remap_ramp{};
  int32_t remap_style{};
  bool remap_weight_channels{};
  float remap_dither_intensity{};
  int32_t remap_dither_type{};
  int32_t remap_dither_size{};
  int32_t vignette_width{};
  int32_t vignette_offset{};
  float vignette_roundness{};
  float vignette_intensity{};
  std::array<float, 3> edge_detect_color{};
  float edge_detect_ramp{};
  int32_t edge_detect_style{};
  float edge_detect_base{};
};

// The largest mix of field kinds among these records: reals, integers, one-byte booleans, an
// enumeration and small vectors, each needing the uniform call of its own type.
struct Uniforms_Raymarch {
  float smoke_R_ramp{};
  float smoke_G_ramp{};
  float smoke_B_ramp{};
  int32_t smoke_coloring_source{};
  float smoke_remap_offset{};
  float smoke_remap_scale{};
  float smoke_remap_ramp{};
  bool smoke_remap_by_temp{};
  float smoke_remap_offset_temp{};
  float smoke_remap_scale_temp{};
  std::array<float, 4> color_thin_smoke{};
  std::array<float, 4> color_dense_smoke{};
  float smoke_density_scale{};
  float flames_density_scale{};
  float density_clamp{};
  // This vector and the `cam_r` and `cam_u` vectors start as zero, which gives no direction at
  // all, so a default record is not yet a usable camera.
  std::array<float, 3> cam_f{};
  int32_t rendering_style{};
  std::array<float, 3> cam_r{};
  int32_t simulation_mode{};
  std::array<float, 3> cam_u{};
  Render_Layer render_layer{};
  std::array<float, 3> cam_pos{};
  bool checkerboard_rendering{};
  float translucency_limit{};
  float translucency_sharpen{};
  float element_smoke_level{};
  float element_flames_level{};
  // Three one-byte booleans in a row, then one byte of padding before the float that follows.
  bool raymarch_sharpening{};
  bool raymarch_tricubic{};
  bool raymarch_accelerator{};
  float scattering_intensity{};
  float scattering_intensity_shapes{};
  bool show_bbox{};
  float scaling{};
  float raymarch_tricubic_intensity{};
  float raymarch_sharpening_intensityS{};
  float raymarch_sharpening_intensityF{};
  float raymarch_sharpening_intensityT{};
  // Like the other bounds kept as a minimum and a maximum, these both start at zero, an interval
  // without width, so a pair has to be filled together.
  float depth_min{};
  float depth_max{};
  float temperature_range_min{};
  float temperature_range_max{};
  float smoke_range_min{};
  float smoke_range_max{};
  int32_t channels_swizzling{};
  bool raymarch_tricubic_smoke{};
  std::array<float, 3> color_fuel{};
  float fuel_density_scale{};
  float fuel_density_min{};
  float flames_density_min{};
  float smoke_density_min{};
  bool raymarch_tricubic_shadows{};
  float raymarch_step_len{};
  bool raymarch_dithering{};
  float raymarch_dithering_intensity{};
  float element_fuel_level{};
  float smoke_density_clamp{};
  float derivative_normal_low{};
  float masking_intensity{};
  // Four one-byte booleans fill exactly four bytes, so the next float follows without padding; a
  // fifth would make the record four bytes longer.
  bool show_shapes{};
  bool raymarch_tricubic_ambient{};
  bool raymarch_accelerator_mip{};
  bool raymarch_HQgradients{};
  float derivative_normal_med{};
  float derivative_normal_high{};
  bool unlit_mode{};
  int32_t frame_count{};
  float scattering_intensity_ground{};
  std::array<float, 3> precomputed_light_dir{};
  // Starts false, which goes with the zero vector above: that vector has no direction until it is
  // filled.
  bool use_precomputed_light_dir{};
  float flames_alpha{};
  float flames_remap_offset{};
  float flames_remap_scale{};
  float flames_remap_ramp{};
  bool flames_remap_clamp{};
  std::array<float, 4> flames_Ramp_color{};
  float flames_masking_by_flames{};
  float flames_masking_by_density{};
  float flames_R_ramp{};
  float flames_G_ramp{};
  float flames_B_ramp{};
  float blackbody_scale{};
  bool masking_active{};
  float masking_ramp{};
  float masking_reference{};
  float masking_width{};
  float translucency_min{};
  float translucency_scale{};
  float powder_intensity{};
  int32_t flames_coloring_source{};
  int32_t frame_oddness{};
  std::array<float, 3> ao_intensity_em{};
  float ao_max_attenuation_em{};
  std::array<float, 3> ao_intensity_dl{};
  bool ao_active{};
  float ao_radius{};
  float ao_max_attenuation_dl{};
  float flames_range_min{};
  float flames_range_max{};
  bool use_orthographic{};
  float orthographic_width{};
};

struct Uniforms_Masking {
  // A boolean of the 32-bit kind, unlike those of `Uniforms_Raymarch`: it holds 0 or 1 in a whole
  // word and needs the unsigned form of the uniform call.
  uint32_t show_sim{};
  int32_t start_shapes{};
  int32_t num_shapes{};
  float border_mask_ramp{};
  uint32_t toggle_sharpening_technique{};
  // Six borders and then six widths, both in the order x, y, z with minus before plus, so a border
  // and its width are six fields apart.
  float x_minus_border{};
  float x_plus_border{};
  float y_minus_border{};
  float y_plus_border{};
  float z_minus_border{};
  float z_plus_border{};
  float x_minus_width{};
  float x_plus_width{};
  float y_minus_width{};
  float y_plus_width{};
  float z_minus_width{};
  float z_plus_width{};
  float motionblur_intensity{};
  float motionblur_min_intensity{};
  // The per-element groups differ in order: here it is smoke, temperature, fuel, flames, coloured
  // smoke; the sharpen group has fuel and flames before temperature; the dilate group has flames
  // before fuel. One index cannot serve all three.
  int32_t smoke_mb_style{};
  int32_t temperature_mb_style{};
  int32_t fuel_mb_style{};
  int32_t flames_mb_style{};
  int32_t colored_smoke_mb_style{};
  float sharpen_smoke_intensity{};
  float sharpen_fuel_intensity{};
  float sharpen_flames_intensity{};
  float sharpen_temperature_intensity{};
  float sharpen_colored_smoke_intensity{};
  float sharpen_smoke_min_intensity{};
  float sharpen_fuel_min_intensity{};
  float sharpen_flames_min_intensity{};
  float sharpen_temperature_min_intensity{};
  float sharpen_colored_smoke_min_intensity{};
  float dilate_smoke{};
  float dilate_temperature{};
  float dilate_flames{};
  float dilate_fuel{};
  float dilate_colored_smoke{};
  float dilate_min_smoke{};
  float dilate_min_temperature{};
  float dilate_min_flames{};
  float dilate_min_fuel{};
  float dilate_min_colored_smoke{};
  float dilate_softness{};
  // From here the modulation settings are arrays across slots: slot 2 is made of element 2 of each
  // array, so adding or removing a slot means touching them all.
  std::array<std::array<float, 4>, 4> modulation_noise_position{};  // one column per slot
  std::array<float, 4> modulation_noise_adv{};
  std::array<float, 4> modulation_noise_size{};
  std::array<float, 4> modulation_noise_speed{};
  std::array<int32_t, 4> modulation_noise_octaves{};
  std::array<int32_t, 4> modulation_noise_seed{};
  std::array<float, 4> modulation_noise_lacunarity{};
  std::array<float, 4> modulation_noise_gain{};
  std::array<float, 4> modulation_constant_amplitude{};
  // At most 4, the length of the arrays around it.
  int32_t modulation_count{};
  std::array<int32_t, 4> modulation_source_combustion{};
  std::array<int32_t, 4> modulation_mask_source{};
  // 23 stands for operator 2 on element 3, which works only while elements stay below 10. The zero
  // default reads as operator 0 on element 0, not as off, so a slot to be left idle needs 1000
  // written to it.
  std::array<int32_t, 4> modulation_target_combustion{};  // operator x 10 + element; 1000 = off
  std::array<float, 4> modulation_bias{};
  std::array<float, 4> modulation_gain{};
  std::array<float, 4> modulation_source_min{};
  std::array<float, 4> modulation_source_max{};
  std::array<float, 4> modulation_mask_min{};
  std::array<float, 4> modulation_mask_max{};
  std::array<float, 4> modulation_target_mask_min{};
  std::array<float, 4> modulation_target_mask_max{};
  std::array<float, 4> modulation_min_intensity{};
  std::array<float, 4> modulation_max_intensity{};
  std::array<int32_t, 4> modulation_per_octave_ramp{};
  std::array<int32_t, 4> modulation_source_ramp{};
  std::array<int32_t, 4> modulation_mask_ramp{};
  int32_t volume_post_process{};
};

// The tag argument only selects the overload. Because the record is a template argument of the
// tag, argument-dependent lookup finds these functions in this namespace even when the caller is
// in another one.
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Advect_Simulation>);
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Advect_Emitter>);
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Advect_Limited>);
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Advect>);
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Advect_Collider>);
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Colliders>);
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Gradients>);
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Postprocess>);
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Postprocess_Secondary>);
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Raymarch>);
const graph::Type_Info* describe_type(graph::Type_Tag<Uniforms_Masking>);

}  // namespace flamelux_simulator
