/*
 * Holds plain data for the simulator, with a single constructor as its only behaviour, and
 * declares a describe_type overload for each record so that a description can be found from the
 * type alone. Four records, for shape operations, forces, particles and emitters, consist of
 * 4-byte members pinned to exact offsets, because shaders read their bytes. The rest have no
 * layout checks and mix in bool, enums, 64-bit integers and strings. An emitter exists in both
 * forms, so a setting they share has to be changed in Particles_Emitter_Data and in
 * GPU_Particle_Emitter.
 */
#pragma once
// Records of the simulator's settings: those uploaded verbatim into storage
// buffers (std430, layouts fixed by the GLSL declarations and checked by the
// static_asserts below), the light, sky and ground records of the shading
// context, and the smaller sub-records of the settings record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/nodes/simulator_enums.h"
#include "flamelux2/simulator/types_enums.h"
#include "graph/type_info.h"

namespace flamelux_simulator {

// x, y, z and w (the real part), as the GPU reads them.
using Quat = graph::Quaternion<float>;
// All four components are zero, which is not a rotation: the identity is 0, 0, 0, 1. Normalising
// it divides by a length of zero, so a record holding this default needs a real rotation before
// use.
inline constexpr Quat QUAT_ZERO{0, 0, 0, 0};

// One operation of the shape stack machine the compute shaders run per voxel.
struct Distance_Op {
  // The position and scale that follow fill bytes 16 to 31, and the previous placement repeats the
  // pattern from byte 32. Each group of four floats thus starts on a 16-byte boundary, where
  // std430 places a vec3 or vec4 without padding.
  Quat rot = QUAT_ZERO;
  std::array<float, 3> pos{};
  float scale{};
  // Set this together with the current placement. If only the current one is filled, this stays at
  // zero, and a difference between the two shows a jump: with pos[0] at 12, a move of 12.
  Quat previous_rot = QUAT_ZERO;
  std::array<float, 3> previous_pos{};
  float previous_scale{};
  int32_t type{};  // an `Emit_Type`
  std::array<float, 7> params{};
  std::array<int32_t, 2> reserved0{};
  // Two numbers share one word: first particle 3 with 20 particles gives 3 x 65536 + 20 = 196628.
  // The count must stay below 65536 or it spills into the first index, which must itself stay
  // below 32768 to fit a signed 32-bit integer.
  int32_t particles_info{};  // first particle x 65536 + count
  uint32_t reserved1{};
};

// One force as the force pass reads it.
struct Force {
  Quat rot = QUAT_ZERO;
  std::array<float, 3> pos{};
  float scale{};
  // Sits at byte 32, and the arrays follow without gaps: 12 floats from 36, 7 from 84, 4 from 112.
  // This relies on std430, where a float array has a stride of four bytes; std140 would use 16.
  int32_t type{};
  std::array<float, 12> params{};
  std::array<float, 7> chaos_params{};
  std::array<float, 4> weighting_params{};
  int32_t start_shapes{};
  int32_t num_shapes{};
  uint32_t curl_noise{};
  uint32_t should_display{};
};

// A "Shape: Particles" particle, in voxel units.
struct Particle_GPU {
  std::array<float, 3> position{};
  float size{};
  std::array<float, 3> velocity{};
  float current_life{};
  Quat rotational_speed = QUAT_ZERO;
  std::array<float, 3> impact_position{};
  float impact_size{};
};

// One particle emitter as every GPU particle program reads it.
struct GPU_Particle_Emitter {
  // Twenty 4-byte members come before the modulation colour, which puts it at byte 80, on a
  // 16-byte boundary. One more member ahead of it would move it to 84 and fail the offset check
  // below.
  float fading_rate{};
  float velocity_scale{};
  float alpha_att{};
  float particles_occlusion{};
  float roundness{};
  int32_t blur_type{};
  float velocity_limit{};
  float sharpness{};
  float tightness_att{};
  float fixed_size{};
  int32_t particles_color_filter_type{};
  float part_smoke_fading_rate{};
  float particles_filter_min{};
  float particles_filter_max{};
  float part_flames_fading_rate{};
  float part_temperature_fading_rate{};
  float part_fuel_fading_rate{};
  float part_velocity_fading_rate{};
  float part_bounce_randomization{};
  float part_tightness{};
  std::array<float, 4> particles_modulation_color{};
  float part_display_scale{};
  float part_gravity_intensity{};
  float part_velocity_damping{};
  float color_att{};
  float part_colliders_repulsion_distance{};
  float part_colliders_repulsion_intensity{};
  int32_t part_blend_type{};
  int32_t flags{};
  int32_t part_bound_type{};
  int32_t part_ground_type{};
  float particles_color_boost{};
  int32_t curve_fade_id{};
  int32_t size_curve{};
  int32_t start_shape{};
  int32_t num_shapes{};
  int32_t seed{};
  float part_unfreeze_min_simulation_force{};
  float part_unfreeze_min_particles_force{};
  // Padding. Without these two floats the record would end at byte 168; with them it takes 176, a
  // multiple of 16, as a std430 array stride must be when the struct contains a vec4.
  float dummy2{};
  float dummy3{};
};

static_assert(sizeof(Distance_Op) == 112 && alignof(Distance_Op) == 4);
// Checks selected offsets, not every member. Moving scale ahead of pos, for instance, would still
// compile, yet the shader would read the wrong values.
static_assert(offsetof(Distance_Op, previous_rot) == 32 && offsetof(Distance_Op, type) == 64 &&
              offsetof(Distance_Op, params) == 68 && offsetof(Distance_Op, particles_info) == 104);
static_assert(sizeof(Force) == 144);
static_assert(offsetof(Force, type) == 32 && offsetof(Force, chaos_params) == 84 &&
              offsetof(Force, weighting_params) == 112 && offsetof(Force, should_display) == 140);
static_assert(sizeof(Particle_GPU) == 64 && offsetof(Particle_GPU, rotational_speed) == 32 &&
              offsetof(Particle_GPU, impact_size) == 60);
static_assert(sizeof(GPU_Particle_Emitter) == 176);
static_assert(offsetof(GPU_Particle_Emitter, particles_modulation_color) == 80 &&
              offsetof(GPU_Particle_Emitter, part_blend_type) == 120 &&
              offsetof(GPU_Particle_Emitter, seed) == 156 && offsetof(GPU_Particle_Emitter, dummy3) == 172);

// A colour ramp sampled into 256 RGBA rows.
struct Color_Gradient_Data {
  // Indexed by row, then by channel. One table takes 256 x 16 = 4096 bytes.
  std::array<std::array<float, 4>, 256> colors{};
};

// Light records. Plain values without initialisers so they can share the
// payload of `Light_Data`; a value-initialised record is zero.
struct Point_Light_Data {
  // A local light record declared without braces holds indeterminate values; Point_Light_Data p{}
  // starts from zero.
  std::array<float, 3> position;
  float intensity;
  float bulb_size;
  std::array<float, 3> color;
};

struct Directional_Light_Data {
  float azimuth;
  float elevation;
  float intensity;
  std::array<float, 3> color;
  float inherit_sun;  // percent, as the node holds it
};

struct Ambient_Light_Data {
  float light_intensity;
  std::array<float, 3> color;
  float shadowing;
  std::array<float, 3> occlusion_color;
  float inherit_sky;  // percent, as the node holds it
};

struct Spot_Light_Data {
  std::array<float, 3> position;
  float azimuth;
  float elevation;
  float cone_angle;
  float penumbra_ramp;
  float penumbra_angle;
  float intensity;
  float bulb_size;
  std::array<float, 3> color;
};

enum class Light_Kind : uint8_t { None = 0, Point = 1, Directional = 2, Ambient = 3, Spot = 4 };

// One light: the payload of the kind named by `tag` (None: empty).
struct Light_Data {
  // The payloads overlap, so only the one named by tag may be read. Spot is the largest, 13 floats
  // or 52 bytes against 36 for ambient, so when the constructor clears spot it clears all of the
  // payloads. A new payload longer than spot would have an uncleared tail unless the constructor
  // changes with it.
  union {
    Point_Light_Data point;
    Directional_Light_Data directional;
    Ambient_Light_Data ambient;
    Spot_Light_Data spot;
  };
  // Nothing keeps this in step with the payload. To make a point light, assign a whole record to
  // point, then set the tag to Point.
  Light_Kind tag;

  // An empty light, every byte zero.
  Light_Data() : spot{}, tag(Light_Kind::None) {}
};

struct Skybox_Data {
  bool has_sun{};
  // The braces are needed because the light record has no initialisers of its own; without them a
  // new Skybox_Data would hold indeterminate values here.
  Directional_Light_Data sun_light_data{};
  Background_Style background_style{};
  std::array<float, 3> background_color{};
  std::array<float, 3> background_secondary_color{};
  float background_intensity{};
  float background_atm_MIE{};
  float background_atm_RAYLEIGH{};
  std::array<float, 3> background_atm_color{};
  float background_shade_min{};
  float background_shade_max{};
};

struct Ground_Data {
  Ground_Style ground_style{};
  float ground_distance{};
  float ground_scale{};
  float ground_lit_radius{};
  float ground_shadow{};
  std::array<float, 3> ground_grid_color{};
  std::array<float, 3> ground_primary{};
  std::array<float, 3> ground_secondary{};
  std::array<float, 3> ground_major_grid{};
  std::array<float, 3> ground_minor_grid{};
  std::array<float, 3> ground_axis_x{};
  std::array<float, 3> ground_axis_y{};
  float ground_axis_thickness{};
  float ground_major_thickness{};
  float ground_minor_thickness{};
  float ground_grid_smoothing{};
};

// One particle emitter of the frame, per shape it emits from: the node's
// parameters converted for the GPU (fractions, radians, 32-bit reals), the
// emission shape, its placements and the flag word of the particle programs.
struct Particles_Emitter_Data {
  // Three placements are kept, the current one and the two before it, each rotation both as three
  // values and as a quaternion. They are separate members, so code that changes a rotation must
  // also update its _q partner.
  std::array<float, 3> position{};
  std::array<float, 3> rotation{};
  std::array<float, 3> previous_position{};
  std::array<float, 3> previous_rotation{};
  std::array<float, 3> penultimate_position{};
  std::array<float, 3> penultimate_rotation{};
  std::array<float, 4> rotation_q{};
  std::array<float, 4> previous_rotation_q{};
  std::array<float, 4> penultimate_rotation_q{};
  // Tells an absent ramp from a black one: a default table is 256 zero rows, which looks the same
  // as a ramp of transparent black.
  bool has_initial_color_gradient{};
  bool has_color_over_life_gradient{};
  // The two tables add 8192 bytes to each emitter record, so ten records carry 80 KB of ramps;
  // pass records by reference where possible.
  Color_Gradient_Data initial_color_gradient_data{};
  Color_Gradient_Data color_over_life_gradient_data{};
  float part_emission_rate{};
  bool part_emitter_active{};
  float part_emission_burst_size{};
  bool part_emitter_burst{};
  Particle_Blend_Type part_blend_type{};
  Particle_Type part_type{};
  Particle_Emission_Type part_emission_type{};
  int32_t part_polygons_model_index{};
  int32_t part_polygons_emission_mask{};
  Particle_Emission_Style part_emission_style{};
  Particle_Emission_Condition part_emission_cond{};
  float part_emission_density{};
  int32_t part_style_entangled_count{};
  int32_t part_style_clumped_count{};
  float part_style_clumped_size{};
  float part_emission_cluster_size{};
  float particles_min_size{};
  float particles_max_size{};
  float particles_min_mass{};
  float particles_max_mass{};
  float particles_min_physics{};
  float particles_max_physics{};
  float particles_min_lifetime{};
  float particles_max_lifetime{};
  Particle_Initial_Color_Type particles_initial_color_type{};
  Particle_Initial_Temperature_Type particles_initial_temperature_type{};
  Particle_Color_Filter_Type particles_color_filter_type{};
  double part_emission_velocity_ref{};
  std::array<float, 3> part_emission_box_size{};
  float part_emission_box_bevel{};
  float part_emission_sphere_radius{};
  std::array<float, 3> part_emission_ellipsoid_size{};
  float part_emission_cylinder_height{};
  float part_emission_cylinder_radius{};
  float part_emission_tube_thickness{};
  float part_emission_spiral_radius{};
  float part_emission_torus_minor_radius{};
  float part_emission_torus_major_radius{};
  float part_emission_spiral_revolutions{};
  float part_emission_spiral_height{};
  float part_emission_spiral_pinching{};
  bool part_emission_surface{};
  float part_emission_jitter{};
  int32_t part_trail_group{};
  int32_t part_trail_folding{};
  Particles_Initial_Velocity_Type part_initial_velocity_type{};
  std::array<float, 3> part_cone_direction{};
  std::array<float, 3> pos_force_offset{};
  std::array<float, 3> part_min_speed{};
  std::array<float, 3> part_max_speed{};
  bool part_extreme_speed{};
  bool part_cone_inherited{};
  float part_cone_spread{};
  float part_cone_filled{};
  float part_cone_rounding{};
  float part_emit_min{};
  float part_emit_max{};
  float part_speed_scale{};
  float part_inject_smoke{};
  float part_inject_flames{};
  int32_t part_inject_temperature_ramp{};
  float part_inject_temperature_min{};
  float part_inject_temperature_max{};
  float part_inject_fuel{};
  float part_inject_velocity{};
  float particles_velocity_transfer{};
  float part_colliders_repulsion_distance{};
  float part_colliders_repulsion_intensity{};
  float particles_force_rnd_coherent{};
  float particles_bounciness_min{};
  float particles_bounciness_max{};
  float particles_friction_min{};
  float particles_friction_max{};
  float particles_occlusion{};
  bool particles_color_filter_flip{};
  float particles_filter_min{};
  float particles_filter_max{};
  std::array<float, 4> particles_initial_color{};
  std::array<float, 4> particles_modulation_color{};
  float part_display_scale{};
  float particles_color_boost{};
  float particles_alpha{};
  float particles_alpha_att{};
  float particles_color_att{};
  int32_t particles_size_curve{};
  float particles_time_rnd{};
  float particles_cycle_duration{};
  float particles_max_speed{};
  float particles_noise_frequency{};
  float particles_noise_speed{};
  float particles_fading_rate{};
  float part_smoke_fading_rate{};
  float part_flames_fading_rate{};
  float part_temperature_fading_rate{};
  float part_fuel_fading_rate{};
  float part_velocity_fading_rate{};
  float part_bounce_randomization{};
  float part_tightness{};
  float part_gravity_intensity{};
  float part_velocity_damping{};
  float particles_fading_probability{};
  float particles_velocity_scale{};
  Particle_Render_Type particles_render_type{};
  Particle_Blur_Type particles_blur_type{};
  float particles_velocity_limit{};
  float particles_sharpness{};
  float particles_roundness{};
  bool part_emission_frozen{};
  bool part_injection{};
  Particle_OOB_Type part_bound_type{};
  Particle_OOB_Type part_ground_type{};
  bool part_render{};
  bool part_inject_light{};
  bool part_inject_occlusion{};
  float part_unfreeze_min_simulation_force{};
  float part_unfreeze_min_particles_force{};
  bool part_unfreeze_with_collision{};
  bool part_unfreeze_with_mask{};
  bool part_pause_until_unfreeze{};
  int32_t part_curve_fade{};
  int32_t seed{};
  int32_t flags{};
  int32_t start_shape{};
  int32_t num_shapes{};
};

// What an image capture takes and how: the current Render node's settings,
// ranges kept in the node's units (percent stays percent).
struct Capture_Data {
  Capture_Type capture_type{};
  Blend_Mode blend_mode{};
  std::array<float, 3> preview_background_color{};
  bool invert_render_alpha{};
  bool invert_shapes_alpha{};
  Shape_Rendering_Mode shapes_rendering{};
  Shape_Masking_Mode shapes_masking{};
  bool volume_occludes_particles{};
  bool particles_occlude_volume{};
  bool volume_rendered{};
  bool particles_rendered{};
  float outer_blur_radius{};
  float inner_blur_radius{};
  // Names ending in _pc are percentages, so a smoke limit of 25 is the fraction 0.25. By default
  // each range has min and max at 0, so dividing by max - min has to wait until the record is
  // filled.
  float temperature_range_min{};
  float temperature_range_max{};
  float smoke_range_min_pc{};
  float smoke_range_max_pc{};
  float flames_range_min_pc{};
  float flames_range_max_pc{};
  float normal_global_att_pc{};
  float normal_density_boost{};
  float normal_intensity{};
  bool normal_normalize{};
  float derivative_normal_low{};
  float derivative_normal_med{};
  float derivative_normal_high{};
  float depth_min{};
  float depth_max{};
  bool shapes_cast_shadows{};
  bool ground_receives_shadows{};
  bool ground_receives_scattering{};
  float alpha_range_min{};
  float alpha_range_max{};
  bool six_points_per_direction_params{};
  float six_points_global_att_pc{};
  float six_points_global_att_pc_up{};
  float six_points_global_att_pc_dn{};
  float six_points_global_att_pc_rg{};
  float six_points_global_att_pc_lt{};
  float six_points_global_att_pc_bk{};
  float six_points_global_att_pc_fr{};
  bool six_points_world_space{};
  bool six_points_black_background{};
  float six_points_density_boost{};
  bool six_points_flames_mask{};
  float six_points_exposure{};
  float six_points_gamma{};
  float six_points_blacks{};
  float six_points_whites{};
};

// Particle display settings.
struct Particles_Data {
  Main_Rendering_Mode main_rendering_mode{};
  bool has_particles{};
  int64_t part_particle_pool_M{};
  bool part_HQ_rendering{};
  float part_display_scale{};
  float part_simulation_connected{};
  // These are 64-bit here but 32-bit under the same names in Particles_Emitter_Data, so a value
  // copied across must not exceed 2147483647.
  int64_t part_trail_group{};
  int64_t part_trail_folding{};
  float part_trail_color_attenuation{};
  float part_trail_sphere_radius{};
  float part_trail_sphere_stretch{};
  float part_trail_inertia{};
  float part_trail_inverted_ramp{};
  Particles_Trail_Type part_trail_type{};
};

// reloads is a counter rather than a flag so that nobody has to reset it: going from 4 to 5
// changes the frame's hash once, and the following frame, still at 5, hashes the same again.
struct Backplate {
  bool active{};
  bool animated{};
  int64_t frame_rate{};
  int64_t first_frame{};
  int64_t current_frame{};
  Blend_Mode blend_mode{};
  // The record owns its two strings and is not trivially copyable: copying or hashing its raw
  // bytes would handle pointers, not text.
  std::string filename;  // a copy: the camera node may be deleted
  // Asks for the file to be read again (an import of the same path): counted
  // by the frame's hash, so the next frame renders once.
  uint64_t reloads{};
  // The file the plate's texture holds, kept by the backplate renderer. Not
  // hashed: the render that reads the plate must not make the next frame
  // render again.
  std::string last_filepath;
};

struct Vector_Field_Data {
  // Only hashes are kept, so a comparison can show that the vectors or the name changed, but not
  // recover either.
  uint64_t vectors_hash{};
  uint64_t filename_hash{};
};

struct Scene_Data {
  Rendering_Style rendering_style{};
};

struct Debug_Data {
  bool show_vorticles{};
  bool show_masking{};
  bool in_debugger{};
};

struct Diffusion_State {
  float cumulative_smoke_variance{};
  float cumulative_temperature_variance{};
  float cumulative_fuel_variance{};
  float cumulative_flames_variance{};
  float cumulative_color_variance{};
  float cumulative_viscosity_variance{};
};

// The tag argument carries no data of interest; its type picks the overload. Because the record is
// a template argument of the tag, argument-dependent lookup also searches this namespace, so an
// unqualified call from generic code in another namespace finds these functions. Keep each
// overload in the same namespace as its record, and add one when adding a record that needs
// describing.
const graph::Type_Info* describe_type(graph::Type_Tag<Distance_Op>);
const graph::Type_Info* describe_type(graph::Type_Tag<Force>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particle_GPU>);
const graph::Type_Info* describe_type(graph::Type_Tag<GPU_Particle_Emitter>);
const graph::Type_Info* describe_type(graph::Type_Tag<Color_Gradient_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Point_Light_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Directional_Light_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Ambient_Light_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Spot_Light_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Light_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Skybox_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Ground_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particles_Emitter_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Capture_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Particles_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Backplate>);
const graph::Type_Info* describe_type(graph::Type_Tag<Vector_Field_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Scene_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Debug_Data>);
const graph::Type_Info* describe_type(graph::Type_Tag<Diffusion_State>);

}  // namespace flamelux_simulator
