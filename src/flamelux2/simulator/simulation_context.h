#pragma once
// The per-frame settings records the simulator context holds. Only the
// fields that the context, the textures, the arena and start-up touch are
// here so far, in their final order; the set-up fills in the rest.
#include <array>
#include <cstdint>
#include <vector>

#include "flamelux2/simulator/arena.h"

namespace qam {
struct Context;
}

namespace flamelux_simulator {

enum class Simulation_Looping_Mode : uint8_t { No_Looping = 0, Loop_Simulation = 1, Repeat_Simulation = 2 };
enum class Blending_Mode : uint8_t { First_Interval = 0, Second_Interval = 1, Static_Blend = 2, Dynamic_Blend = 3 };
enum class Upscaler_Setting : uint8_t { None = 0, X2 = 1, X3 = 2, X4 = 3 };

// An imported model in one of the four model slots.
struct Model {
  bool uploaded = false;  // its region of the model buffer holds its vertices
};

struct Asset;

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
};

// One light of the scene as the shading passes read it.
struct Light_Data {};

struct Shading_Context {
  std::vector<Light_Data> lights_data;
};

}  // namespace flamelux_simulator
