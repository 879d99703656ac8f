#include "flamelux2/simulator/gpu_particles.h"

#include <algorithm>

#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/types_enums.h"
#include "gl/gl.h"
#include "qts/runtime.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

// GL_QUERY_BUFFER, GL_SHADER_STORAGE, GL_BUFFER_UPDATE and GL_TEXTURE_FETCH barriers.
constexpr GLbitfield SHADOW_BARRIERS = 0xa208;

float pc(float v) { return v * 0.01f; }

// (Re)specifies `buffer` with `bytes` of zeroes, making it when it is 0.
void remake_zeroed(uint32_t& buffer, GLsizeiptr bytes) {
  static constexpr uint32_t ZERO = 0;
  if (buffer == 0) gl::api.GenBuffers(1, &buffer);
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, bytes, nullptr, GL_STATIC_DRAW);
  gl::api.ClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
}

void ensure_emitter_capacity(GPU_Particles_Context& gp, size_t count) {
  if (gp.emitter_cnt < 1) gp.emitter_cnt = 8;
  if (count <= size_t(gp.emitter_cnt)) return;
  while (size_t(gp.emitter_cnt) < count) gp.emitter_cnt *= 2;
  remake_zeroed(gp.ssbo_emitter, GLsizeiptr(gp.emitter_cnt) * GLsizeiptr(sizeof(GPU_Particle_Emitter)));
  remake_zeroed(gp.ssbo_counters_emission, 4 * GLsizeiptr(gp.emitter_cnt));
  qlog::info("Particle emitter buffer grown to {} emitters", gp.emitter_cnt);
}

}  // namespace

void init_GPU_particles_pool(Context& ctx) {
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  gp.compact_resize_happened = true;
  gp.compact_new_particles = 0;
  gp.compact_blocks_current = 0;
  gp.compact_infinite_new_particle_counter = 0;
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  dispatch(ctx, Program_Type::Particles_Init, {uint32_t(gp.pool_size), 1, 1}, false);
}

GPU_Particle_Emitter gpu_particle_emitter(const Particles_Emitter_Data& e) {
  const auto render = e.particles_render_type;
  const bool velocity_aligned =
      render == Particle_Render_Type::Velocity_Aligned || render == Particle_Render_Type::Velocity_Aligned_Fixed_Size;
  const bool fixed_size = render == Particle_Render_Type::Camera_Aligned_Fixed_Size ||
                          render == Particle_Render_Type::Velocity_Aligned_Fixed_Size;
  GPU_Particle_Emitter g;
  g.fading_rate = pc(e.particles_fading_rate);
  g.velocity_scale = pc(e.particles_velocity_scale);
  g.alpha_att = pc(e.particles_alpha_att);
  g.particles_occlusion = pc(e.particles_occlusion);
  g.roundness = pc(e.particles_roundness) + 1.0f;
  g.blur_type = velocity_aligned ? int32_t(e.particles_blur_type) + 1 : 0;
  g.velocity_limit = e.particles_velocity_limit;
  g.sharpness = pc(e.particles_sharpness);
  g.tightness_att = 0.0f;
  g.fixed_size = fixed_size ? 1.0f : 0.0f;
  g.particles_color_filter_type = int32_t(e.particles_color_filter_type);
  g.part_smoke_fading_rate = pc(e.part_smoke_fading_rate);
  g.particles_filter_min = e.particles_filter_min;
  g.particles_filter_max = e.particles_filter_max;
  g.part_flames_fading_rate = pc(e.part_flames_fading_rate);
  g.part_temperature_fading_rate = pc(e.part_temperature_fading_rate);
  g.part_fuel_fading_rate = pc(e.part_fuel_fading_rate);
  g.part_velocity_fading_rate = pc(e.part_velocity_fading_rate);
  g.part_bounce_randomization = pc(e.part_bounce_randomization);
  g.part_tightness = pc(e.part_tightness);
  g.particles_modulation_color = e.particles_modulation_color;
  g.part_display_scale = e.part_display_scale;
  g.part_gravity_intensity = e.part_gravity_intensity;
  g.part_velocity_damping = pc(e.part_velocity_damping);
  g.color_att = pc(e.particles_color_att);
  g.part_colliders_repulsion_distance = e.part_colliders_repulsion_distance;
  g.part_colliders_repulsion_intensity = e.part_colliders_repulsion_intensity;
  g.part_blend_type = int32_t(e.part_blend_type);
  g.flags = e.flags;
  g.part_bound_type = int32_t(e.part_bound_type);
  g.part_ground_type = int32_t(e.part_ground_type);
  g.particles_color_boost = pc(e.particles_color_boost);
  g.curve_fade_id = e.part_curve_fade;
  g.size_curve = e.particles_size_curve;
  g.start_shape = e.start_shape;
  g.num_shapes = e.num_shapes;
  g.seed = e.seed;
  g.part_unfreeze_min_simulation_force = e.part_unfreeze_min_simulation_force;
  g.part_unfreeze_min_particles_force = e.part_unfreeze_min_particles_force;
  g.dummy2 = g.dummy3 = 0.0f;
  return g;
}

void update_per_emitter_parameters(Context& ctx) {
  Simulation_Context& sim = ctx.sim_ctx;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  if (!sim.particles_data.has_particles) return;
  std::vector<GPU_Particle_Emitter>& list = sim.gpu_particles_emitters_data;
  list.clear();
  for (const Particles_Emitter_Data& e : sim.particles_emitters_data) list.push_back(gpu_particle_emitter(e));
  // The upload never writes past the buffer, and the passes find every
  // emitter they are given.
  ensure_emitter_capacity(gp, list.size());
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_EMITTERS, gp.ssbo_emitter);
  if (!list.empty())
    gl::api.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(list.size() * sizeof(GPU_Particle_Emitter)),
                          list.data());
}

bool adjust_accumulation_buffer(GPU_Particles_Context& gp, Context& ctx) {
  const Simulation_Context& sim = ctx.sim_ctx;
  const std::array<int32_t, 3> size = {int32_t(sim.num_voxels[0]), int32_t(sim.num_voxels[1]),
                                       int32_t(sim.num_voxels[2])};
  if (size == gp.ssbo_accumulation_size) return gp.ssbo_accumulation != 0 || size == std::array<int32_t, 3>{};
  if (gp.ssbo_accumulation != 0) {
    gl::api.DeleteBuffers(1, &gp.ssbo_accumulation);
    gp.ssbo_accumulation = 0;
    gp.ssbo_accumulation_size = {};
  }
  const int64_t n = int64_t(size[0]) * size[1] * size[2];
  uint32_t buffer = 0;
  gl::api.GenBuffers(1, &buffer);
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(n * 12), nullptr, GL_STATIC_DRAW);
  if (gl::api.GetError() == GL_OUT_OF_MEMORY) {
    // Without the buffer the passes that need it skip; a later frame tries again.
    qlog::error("ssbo accumulation of {} cells could not be allocated", 3 * n);
    gl::api.DeleteBuffers(1, &buffer);
    return false;
  }
  static constexpr uint32_t ZERO = 0;
  gl::api.ClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
  gp.ssbo_accumulation = buffer;
  gp.ssbo_accumulation_size = size;
  qlog::info("ssbo accumulation recreated : {}", 3 * n);
  return true;
}

void do_inject_shadow_particles(GPU_Particles_Context& gp, Context& ctx) {
  Simulation_Context& sim = ctx.sim_ctx;
  const bool occluding =
      std::any_of(sim.particles_emitters_data.begin(), sim.particles_emitters_data.end(),
                  [](const auto& e) { return e.part_type == Particle_Type::Lit && e.part_inject_occlusion; });
  if (!occluding) return;
  quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Inject shadows");
  if (!sim.particles_data.has_particles) return;
  if (!adjust_accumulation_buffer(gp, ctx) || gp.ssbo_accumulation == 0) return;
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION, gp.ssbo_accumulation);
  const std::array<int32_t, 3> s = gp.ssbo_accumulation_size;
  const int32_t n = s[0] * s[1] * s[2];

  set_uniform_i32(ctx, Program_Type::Particles_Shadow_Injection_Init, "voxel_count", n);
  dispatch(ctx, Program_Type::Particles_Shadow_Injection_Init, {uint32_t(n), 1, 1}, true);
  gl::api.MemoryBarrier(SHADOW_BARRIERS);

  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  std::array<float, 3> min_bounds{}, max_bounds{};
  for (size_t a = 0; a < 3; ++a) {
    const float extent = float(sim.num_voxels[a]) * sim.voxel_size;
    const float centre = extent / 2 - sim.zero_position_in_units[a];
    min_bounds[a] = centre - extent / 2;
    max_bounds[a] = centre + extent / 2;
  }
  constexpr Program_Type update = Program_Type::Particles_Shadow_Injection_Update;
  set_uniform_ivec3(ctx, update, "voxel_size", s);
  set_uniform_vec3(ctx, update, "min_bounds", min_bounds);
  set_uniform_vec3(ctx, update, "max_bounds", max_bounds);
  set_uniform_i32(ctx, update, "simulation_mode", int32_t(sim.simulation_mode));
  set_uniform_f32(ctx, update, "time_in_seconds", float(sim.simulation_time));
  set_uniform_i32(ctx, update, "particles_count", int32_t(gp.pool_size));
  set_uniform_i32(ctx, update, "voxel_count", n);
  dispatch(ctx, update, {uint32_t(gp.pool_size), 1, 1}, true);
  gl::api.MemoryBarrier(SHADOW_BARRIERS);
}

}  // namespace flamelux_simulator
