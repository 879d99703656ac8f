#pragma once
// The per-frame settings records the simulator context holds. Only the
// fields that the context, the textures, the arena and start-up touch are
// here so far, in their final order; the set-up fills in the rest.
#include <array>
#include <cstdint>
#include <vector>

#include "flamelux2/nodes/simulator_enums.h"
#include "flamelux2/simulator/arena.h"
#include "flamelux2/simulator/uniform_records.h"

namespace qam {
struct Context;
}

namespace flamelux_simulator {

// An imported model in one of the four model slots.
struct Model {
  bool uploaded = false;  // its region of the model buffer holds its vertices
};

struct Asset;

// What the solver step needs to know of a particle emitter.
struct Particles_Emitter_Data {
  bool part_injection = false;  // the emitter writes its matter into the grid
};

struct Particles_Data {
  bool has_particles = false;
};

struct Debug_Data {
  bool in_debugger = false;
};

struct Simulation_Context {
  qam::Context* qam_ctx = nullptr;
  std::array<int64_t, 2> render_size{};
  Simulation_Looping_Mode looping_mode = Simulation_Looping_Mode::No_Looping;
  Blending_Mode blending_mode = Blending_Mode::First_Interval;
  Upscaler_Setting upscaling = Upscaler_Setting::None;
  std::array<int64_t, 3> num_voxels{};
  bool raymarch_accelerator = false;
  bool raymarch_accelerator_mip = false;
  bool raymarch_accelerator_fullres = false;
  int64_t sdf_stack_depth = 0;
  uint32_t ssbo_debug = 0;
  uint32_t ssbo_particles = 0;
  uint32_t ssbo_particles_feedback = 0;
  uint32_t ssbo_distance_fields = 0;
  uint32_t ssbo_distance_fields_collider = 0;
  uint32_t ssbo_distance_fields_particles = 0;
  uint32_t ssbo_distance_fields_masks = 0;
  uint32_t ssbo_forces = 0;
  uint32_t ssbo_voxelization_vertices = 0;
  uint32_t ssbo_vorticles = 0;
  Arena model_arena;
  int64_t ssbo_model_size = 0;
  uint32_t ssbo_model = 0;
  int64_t ssbo_transformed_vertices_size = 0;
  uint32_t ssbo_transformed_vertices = 0;
  uint32_t ssbo_soit_volume = 0;
  std::array<int64_t, 2> soit_size{};
  bool soit_should_eat_vram = false;
  uint32_t ssbo_vector_grid = 0;
  int64_t ssbo_vector_grid_size = 0;
  std::array<Model*, 4> models{};
  std::vector<Asset*> assets;
  int64_t vorticles_pool_size = 0;

  // Solver step.
  Particles_Data particles_data;
  std::vector<Particles_Emitter_Data> particles_emitters_data;
  Simulation_Mode simulation_mode = Simulation_Mode::Combustion;
  bool fast_upscaler = false;
  Advection_Mode velocity_advection_mode = Advection_Mode::Linear;
  Advection_Mode voxel_advection_mode = Advection_Mode::Linear;
  Advection_Accuracy advection_accuracy = Advection_Accuracy::First_Order;
  double simulation_time = 0;
  bool blocking_floor = false;
  bool vorticity_pre_advection = false;
  Debug_Data debug_data;
  float voxel_size = 1;
  float timestep = 0;  // steps per second
  int32_t frameID = 0;
  int32_t frame_oddness = 0;
  bool vol_connect = false;

  // Uniform groups and shape programs.
  Uniforms_Advect advection_uniforms;
  Uniforms_Advect_Limited advection_uniforms_limited;
  Uniforms_Colliders collision_uniforms;
  Uniforms_Masking masking_uniforms;
  Uniforms_Gradients uniforms_gradients;
  Uniforms_Postprocess uniforms_postprocess;
  Uniforms_Raymarch uniforms_raymarch;
  std::vector<Distance_Op> uniforms_distance_ops;
  std::vector<Distance_Op> uniforms_distance_ops_colliders;
  std::vector<Distance_Op> uniforms_distance_ops_masks;
  std::vector<Particle_GPU> uniforms_particles;
  std::vector<Force> uniforms_forces;
  int64_t uniforms_distance_ops_max_depth = 0;
  int64_t uniforms_distance_ops_colliders_max_depth = 0;
  int64_t uniforms_distance_ops_masks_max_depth = 0;

  // Diffusion.
  Diffusion_State diffusion_state;

  // Projection.
  int32_t multigrid_iterations = 0;
  int32_t max_depth = 0;
  int32_t pre_smooth_iterations = 0;
  int32_t post_smooth_iterations = 0;
  int32_t solver_iterations = 0;
  int32_t correction_iterations = 0;

  // Vorticity (percentages but the ramp) and vorticles.
  float vorticity_ramp = 0;
  float large_vorticity = 0;
  float vorticity = 0;
  float vorticity_velocity = 0;
  float vorticity_temperature = 0;
  float vorticity_smoke = 0;
  float vorticity_constant = 0;
  bool vorticles_active = false;
  int32_t vorticles_count = 0;
  int32_t vorticles_seed = 0;
  float vorticles_min_size = 0, vorticles_max_size = 0, vorticles_ramp = 0;
  float vorticles_min_velocity = 0, vorticles_max_velocity = 0;
  float vorticles_min_push_velocity = 0, vorticles_max_push_velocity = 0;
  float vorticles_min_life = 0, vorticles_max_life = 0;
  float vorticles_advection = 0, vorticles_damping = 0;
  int32_t vorticles_spawn_position_type = 0;
  int32_t vorticles_spawn_rotation_type = 0;
  float vorticles_param0 = 0, vorticles_param1 = 0, vorticles_param2 = 0, vorticles_param3 = 0;
  float vorticles_param4 = 0, vorticles_param5 = 0, vorticles_param6 = 0, vorticles_param7 = 0;
  std::array<float, 3> vorticles_orientation_const{};
  int32_t vorticles_spawn_rotation_axis = 0;
  bool vorticles_invert_rotation_axis = false;
  bool vorticles_randomize_rotation_axis = false;
  std::array<float, 3> vorticles_randomize_position{};
  float vorticles_randomize_orientation = 0;
  int32_t vorticles_size_spreading = 0;
  std::array<float, 3> vorticles_position{};
  std::array<float, 4> vorticles_rotation{0, 0, 0, 1};
  bool vorticles_surface = false;

  // Densities of the mask pass, in percent.
  float smoke_density_scale = 100, smoke_density_min = 0, smoke_density_clamp = 100;
  float fuel_density_scale = 100, fuel_density_min = 0;
  float flames_density_scale = 100, flames_density_min = 0;
};

// One light of the scene as the shading passes read it.
struct Light_Data {};

struct Shading_Context {
  std::vector<Light_Data> lights_data;
};

}  // namespace flamelux_simulator
