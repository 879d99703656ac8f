/*
 * Plain data records that carry a frame's settings from the set-up to the solver step and the GPU;
 * they have no methods and check nothing themselves. Small values, lists and uniform blocks are
 * held by value, while the context, models and assets are raw pointers and GPU buffers are bare
 * numbers. Copying a record therefore duplicates its lists but shares what the pointers and
 * numbers refer to. A describe_type overload supplies the description of a record, so a member
 * added here must be added to its description before it can count in the hash.
 */
#pragma once
// The per-frame settings records of the simulator: `Simulation_Context`
// (what the set-up reads from the node graph, the counters and flags that
// steer the solver step, the lists and uniform blocks handed to the GPU, and
// a few buffers made at start-up) and `Shading_Context`. Both are hashed
// field by field every frame through their descriptions; the fields tagged
// "no_hash" in the .cpp are left out. Integers named `int64_t` are the
// record's plain integers; GPU-facing values are 32-bit.
#include <array>
#include <cstdint>
#include <vector>

#include "flamelux2/nodes/simulator_enums.h"
#include "flamelux2/simulator/arena.h"
#include "flamelux2/simulator/types_enums.h"
#include "flamelux2/simulator/types_structs.h"
#include "flamelux2/simulator/uniform_types.h"
#include "graph/type_info.h"

namespace qam {
// Declared without a definition, which is enough for the pointer below but not for reading through
// it. The describe_type overload sits in this namespace so that an unqualified call can find it:
// argument-dependent lookup also searches the namespace of a template argument, here that of
// Context in Type_Tag<Context>.
struct Context;
// Opaque here: the settings only point at it and never hash it.
const graph::Type_Info* describe_type(graph::Type_Tag<Context>);
}  // namespace qam

namespace flamelux_simulator {

// Each member has an initialiser, so a fresh record is zero, false, null or empty wherever the
// member's type has no default of its own. Assigning a fresh record over a used one also sets the
// buffer numbers to 0 without releasing the buffers, so release or save them first.
struct Simulation_Context {
  // Since the hash skips it, pointing the record at another context does not by itself show up as
  // a change of settings.
  qam::Context* qam_ctx = nullptr;  // not hashed
  std::array<int64_t, 2> render_size{};
  std::array<int64_t, 2> output_size{};
  float cam_aspect{};
  float viewport_aspect{};
  Mat4 model_mat{};
  Mat4 pvm_mat{};
  bool fast_upscaler{};
  bool is_frozen{};
  // Independent flags: the record does not stop should_hard_reset and should_soft_reset, for
  // example, from being true together, so the reading code has to settle which goes first.
  bool should_capture_loop{};
  bool should_reset_loop{};
  bool should_step_loop{};
  bool should_blend_loop{};
  bool should_hard_reset{};
  bool should_soft_reset{};
  bool should_step{};
  bool should_display_first_interval{};
  bool should_display_static_blend{};
  bool vol_connect{};
  bool part_connect{};
  bool sim_connect{};
  double loop_time_sim{};
  double invocation_time_sim{};
  std::array<int64_t, 2> loop_bounds{};
  int64_t repeat_frames{};
  int64_t steps{};
  int64_t looped_progress_steps{};
  int64_t looped_cycles_count{};
  int64_t looped_absolute_steps{};
  float looped_progress_fraction{};
  int64_t frameID{};
  int64_t frame_oddness{};
  bool reset_at_loop{};
  // Empty braces give an enum the value 0, whichever enumerator that is. Reordering the
  // enumerators changes what an unfilled record means.
  Simulation_Looping_Mode looping_mode{};
  Blending_Mode blending_mode{};
  Blending_Curve blending_curve{};
  Upscaler_Setting upscaling{};
  Advection_Mode velocity_advection_mode{};
  Advection_Mode voxel_advection_mode{};
  Advection_Accuracy advection_accuracy{};
  bool disable_sticky_colliders{};
  // The running times are double while `timestep` is float. Near 1000 a float moves in steps of
  // about 0.00006 and a double in steps of about 0.0000000000001, so adding up small timesteps in
  // float would drift.
  double simulation_time{};
  double simulation_time_secondary{};
  double simulation_time_first_interval{};
  double simulation_time_second_interval{};
  float voxel_size{};
  // As 64-bit counts, the three can be multiplied directly: 2048 * 2048 * 2048 is 8,589,934,592,
  // which no 32-bit integer holds.
  std::array<int64_t, 3> num_voxels{};
  std::array<float, 3> zero_position_in_units{};
  int64_t multigrid_iterations{};
  int64_t solver_iterations{};
  int64_t max_depth{};
  int64_t pre_smooth_iterations{};
  int64_t post_smooth_iterations{};
  int64_t correction_iterations{};
  bool vp_checkerboard_rendering{};
  bool vp_disable_checkerboard_part{};
  bool raymarch_accelerator{};
  bool raymarch_accelerator_mip{};
  bool raymarch_accelerator_fullres{};
  float bloom_intensity{};
  bool blocking_floor{};
  float vorticity_ramp{};
  float large_vorticity{};
  float vorticity{};
  float vorticity_velocity{};
  float vorticity_temperature{};
  float vorticity_smoke{};
  float vorticity_constant{};
  bool vorticity_pre_advection{};
  bool vorticles_active{};
  int32_t vorticles_count{};
  int32_t vorticles_seed{};
  float vorticles_min_size{};
  float vorticles_max_size{};
  float vorticles_ramp{};
  float vorticles_min_velocity{};
  float vorticles_max_velocity{};
  float vorticles_min_push_velocity{};
  float vorticles_max_push_velocity{};
  float vorticles_min_life{};
  float vorticles_max_life{};
  float vorticles_advection{};
  float vorticles_damping{};
  // The choices from here on are plain int32_t, not enums, so the compiler does not catch a value
  // outside the expected set.
  int32_t vorticles_spawn_position_type{};
  int32_t vorticles_spawn_rotation_type{};
  float vorticles_param0{};
  float vorticles_param1{};
  float vorticles_param2{};
  float vorticles_param3{};
  float vorticles_param4{};
  float vorticles_param5{};
  float vorticles_param6{};
  float vorticles_param7{};
  std::array<float, 3> vorticles_orientation_const{};
  int32_t vorticles_spawn_rotation_axis{};
  bool vorticles_invert_rotation_axis{};
  bool vorticles_randomize_rotation_axis{};
  std::array<float, 3> vorticles_randomize_position{};
  float vorticles_randomize_orientation{};
  int32_t vorticles_size_spreading{};
  std::array<float, 3> vorticles_position{};
  std::array<float, 4> vorticles_rotation{};
  bool vorticles_surface{};
  float timestep{};
  Simulation_Mode simulation_mode{};
  bool unlit_mode{};
  float fuel_density_scale{};
  float fuel_density_min{};
  float smoke_density_scale{};
  float smoke_density_min{};
  float smoke_density_clamp{};
  float flames_density_scale{};
  float flames_density_min{};
  // Shading_Context has members with the same two names. They are separate storage: writing one
  // pair leaves the other as it was.
  std::array<float, 4> color_thin_smoke{};
  std::array<float, 4> color_dense_smoke{};
  int32_t smoke_coloring_source{};
  float smoke_remap_offset{};
  float smoke_remap_scale{};
  float smoke_remap_ramp{};
  float smoke_remap_offset_temp{};
  float smoke_remap_scale_temp{};
  bool smoke_remap_by_temp{};
  float smoke_R_ramp{};
  float smoke_G_ramp{};
  float smoke_B_ramp{};
  bool element_fuel_level{};
  bool element_smoke_level{};
  float cam_fov{};
  std::array<float, 3> cam_f{};
  std::array<float, 3> cam_r{};
  std::array<float, 3> cam_u{};
  std::array<float, 3> cam_pos{};
  bool use_orthographic{};
  float orthographic_width{};
  // The record owns the elements of these lists. A pointer from data() is good until the vector
  // reallocates or is destroyed, so take it after the last element is added.
  std::vector<Force> uniforms_forces{};
  std::vector<Force> uniforms_particles_forces{};
  std::vector<Distance_Op> uniforms_distance_ops{};
  std::vector<Distance_Op> uniforms_distance_ops_colliders{};
  std::vector<Distance_Op> uniforms_distance_ops_particles{};
  std::vector<Distance_Op> uniforms_distance_ops_masks{};
  std::vector<Particle_GPU> uniforms_particles{};
  std::vector<GPU_Particle_Emitter> gpu_particles_emitters_data{};
  // One depth for each of the four distance_ops lists, in the order of the lists above. Nothing
  // here recomputes a depth when its list changes, so write the two together.
  int64_t uniforms_distance_ops_max_depth{};
  int64_t uniforms_distance_ops_colliders_max_depth{};
  int64_t uniforms_distance_ops_particles_max_depth{};
  int64_t uniforms_distance_ops_masks_max_depth{};
  int64_t sdf_stack_depth{};
  bool vector_grid_do{};
  uint64_t vector_grid_hash{};
  float vector_grid_density{};
  int64_t vector_grid_mode{};
  float vector_grid_offset{};
  int64_t vector_grid_axis{};
  int64_t vector_grid_type{};
  int64_t vector_grid_id{};
  // Unlike num_voxels these are 32-bit, so widen before multiplying: a cube of 1290 a side still
  // fits int32_t at 2,146,689,000, but 1291 gives 2,151,685,171 and overflows.
  std::array<int32_t, 3> vector_grid_size{};
  int64_t vector_grid_max_index{};
  uint32_t vector_grid_render_handle{};
  int32_t curve_fade_id{};
  // Blocks held by value need their complete types, which is why uniform_types.h is included and
  // not just forward-declared. A pointer to one is good as long as this record lives.
  Uniforms_Masking masking_uniforms{};
  Uniforms_Colliders collision_uniforms{};
  Uniforms_Gradients uniforms_gradients{};
  Uniforms_Postprocess uniforms_postprocess{};
  Uniforms_Postprocess_Secondary uniforms_postprocess_secondary{};
  Uniforms_Raymarch uniforms_raymarch{};
  Uniforms_Advect advection_uniforms{};
  Uniforms_Advect_Limited advection_uniforms_limited{};
  float flames_contribution_to_scattering{};
  float direct_contribution_to_scattering{};
  float particles_contribution_to_scattering{};
  // Plain numbers without ownership: destroying the record frees no buffer, and two copies of the
  // record name the same one.
  uint32_t ssbo_debug{};
  uint32_t ssbo_particles{};
  uint32_t ssbo_particles_feedback{};
  uint32_t ssbo_distance_fields{};
  uint32_t ssbo_distance_fields_collider{};
  uint32_t ssbo_distance_fields_particles{};
  uint32_t ssbo_distance_fields_masks{};
  uint32_t ssbo_forces{};
  uint32_t ssbo_voxelization_vertices{};
  uint32_t ssbo_vorticles{};
  Arena model_arena{};
  // A size and its buffer number are separate members with nothing tying them together; code that
  // replaces the buffer must write both, or the old size is applied to the new buffer.
  int64_t ssbo_model_size{};
  uint32_t ssbo_model{};
  int64_t ssbo_transformed_vertices_size{};
  uint32_t ssbo_transformed_vertices{};
  uint32_t ssbo_soit_volume{};
  std::array<int64_t, 2> soit_size{};
  bool soit_should_eat_vram{};
  uint32_t ssbo_vector_grid{};
  int64_t ssbo_vector_grid_size{};
  uint32_t limited_triangles_count{};
  int32_t lighting_quality_multiplier{};
  // The three viewport settings and their three export counterparts are stored side by side, so
  // using one set does not overwrite the other.
  int64_t viewport_lighting_quality{};
  int64_t export_lighting_quality{};
  SDF_Aa_Mode viewport_SDF_aa{};
  SOIT_Quality viewport_SOIT_quality{};
  SDF_Aa_Mode export_SDF_aa{};
  SOIT_Quality export_SOIT_quality{};
  Volume_Post_Process_Type volume_post_process{};
  Particles_Data particles_data{};
  float part_velocity_damping{};
  std::array<float, 4> particles_modulation_color{};
  std::vector<Particles_Emitter_Data> particles_emitters_data{};
  // Nothing here keeps this list as long as particles_emitters_data, so an index that is valid in
  // one may be past the end of the other until both are resized.
  std::vector<double> particles_emitters_remaining{};
  // Four fixed slots that start out null, so test a slot before following it. Destroying the
  // record does not delete the models.
  std::array<Model*, 4> models{};
  // The vector owns the pointers, not the assets. As the hash skips it, a change to this list
  // alone goes unnoticed there.
  std::vector<Asset*> assets{};  // not hashed
  Capture_Data capture_data{};
  Debug_Data debug_data{};
  Scene_Data scene_data{};
  Backplate backplate{};
  Vector_Field_Data vf_data{};
  Diffusion_State diffusion_state{};
  // 64-bit, while vorticles_count is 32-bit: comparing them widens the count without loss, but
  // storing this value in an int32_t fails above 2,147,483,647.
  int64_t vorticles_pool_size{};
};

struct Shading_Context {
  bool has_shading{};
  std::array<float, 3> extinction_color{};
  float max_shadow_density{};
  float shadow_softness{};
  float scattering_radius{};
  float scattering_occlusion{};
  float scattering_intensity{};
  float scattering_intensity_shapes{};
  float scattering_intensity_ground{};
  float scattering_attenuation{};
  std::array<float, 3> scattering_tinting{};
  float shadowing_intensity{};
  float shadowing_scattering{};
  float shapes_shadowing_intensity{};
  float powder_intensity{};
  float mopf_attenuation{};
  float mopf_contribution{};
  float mopf_phase_attenuation{};
  float mopf_phase_excentricity{};
  int64_t mopf_octaves{};
  float masking_low_freq{};
  float masking_med_freq{};
  float masking_hi_freq{};
  std::array<float, 3> color_fuel{};
  std::array<float, 4> color_dense_smoke{};
  std::array<float, 4> color_thin_smoke{};
  float blackbody_intensity{};
  bool has_skybox{};
  // Held by value, so it has contents even while has_skybox is false, either defaults or what an
  // earlier fill left; read the flag first. The same goes for ground_data and has_ground.
  Skybox_Data skybox_data{};
  bool has_ground{};
  Ground_Data ground_data{};
  // Has no braces but still starts empty, through the vector's default constructor.
  std::vector<Light_Data> lights_data;
};

// The overloads differ in their tag type alone, so the type named in Type_Tag picks the
// description at compile time. Arena and Arena_Region have their own, apart from the records'.
const graph::Type_Info* describe_type(graph::Type_Tag<Arena_Region>);
const graph::Type_Info* describe_type(graph::Type_Tag<Arena>);
const graph::Type_Info* describe_type(graph::Type_Tag<Simulation_Context>);
const graph::Type_Info* describe_type(graph::Type_Tag<Shading_Context>);

}  // namespace flamelux_simulator
