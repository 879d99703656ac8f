// The particle passes of a step and a frame: spawning 10^4 particles, the
// physics of a 2^17 pool against two sphere colliders, and lighting, sort
// and render of 10^5 particles at 320 x 180, and the longest span between
// two yields of the last three as the Render tab's preview runs them at
// 640 x 360. Each iteration ends with a finish. Needs a display (Mesa llvmpipe under Xvfb will do).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "gl/gl.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux_simulator;
using bench_gl::gl_ready;

std::unique_ptr<Context> start(std::initializer_list<Program_Type> programs) {
  auto ctx = std::make_unique<Context>();
  Compile_Options options;
  for (Program_Type t : programs) options.only.set(size_t(t));
  splashscreen::Context splash;
  compile_programs(*ctx, splash, options);
  Simulation_Context& s = ctx->sim_ctx;
  resize_volume_textures(*ctx, {32, 32, 32});
  s.num_voxels = {32, 32, 32};
  s.voxel_size = 0.05f;
  s.zero_position_in_units = {0.8f, 0.8f, 0.0f};
  s.timestep = 60.0f;
  s.lighting_quality_multiplier = 1;
  s.particles_data.has_particles = true;
  s.particles_data.part_trail_group = 1;
  s.particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
  return ctx;
}

Particles_Emitter_Data sphere_emitter() {
  Particles_Emitter_Data e{};
  e.position = e.previous_position = e.penultimate_position = {0.0f, 0.0f, 0.6f};
  e.rotation_q = e.previous_rotation_q = e.penultimate_rotation_q = {0.0f, 0.0f, 0.0f, 1.0f};
  e.part_emission_type = Particle_Emission_Type::Sphere;
  e.part_emission_sphere_radius = 0.3f;
  e.part_initial_velocity_type = Particles_Initial_Velocity_Type::Velocity_Range;
  e.part_min_speed = {-0.3f, -0.3f, 0.0f};
  e.part_max_speed = {0.3f, 0.3f, 0.6f};
  e.part_speed_scale = 1.0f;
  e.part_gravity_intensity = 0.4f;
  e.particles_min_size = 0.01f;
  e.particles_max_size = 0.02f;
  e.particles_min_mass = e.particles_max_mass = 1.0f;
  e.particles_min_physics = e.particles_max_physics = 1.0f;
  e.particles_min_lifetime = e.particles_max_lifetime = 10.0f;
  e.particles_initial_color = {1.0f, 0.6f, 0.25f, 1.0f};
  e.particles_modulation_color = {1.0f, 1.0f, 1.0f, 1.0f};
  e.particles_alpha = 100.0f;
  e.particles_cycle_duration = e.particles_noise_frequency = e.particles_max_speed = 1.0f;
  e.part_display_scale = 1.0f;
  e.part_bound_type = e.part_ground_type = Particle_OOB_Type::Bounce;
  e.flags = 1 | 32;
  return e;
}

// `count` live particles scattered through the grid.
void fill_pool(Context& ctx, int64_t count) {
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  std::vector<GPU_particle> records(size_t(gp.pool_size));
  std::mt19937 random(7);
  std::uniform_real_distribution<float> u(-0.7f, 0.7f);
  for (size_t i = 0; i < records.size(); ++i) {
    GPU_particle& p = records[i];
    p.lifetime = int64_t(i) < count ? 10.0f : -1.0f;
    p.current_lifetime = 1.0f;
    p.position = p.previous_position = {u(random), u(random), 0.8f + u(random)};
    p.size_timeoffset = 0xbc00u << 16 | 0x2148u;      // size 0.01, offset -1: moving all step
    p.occlusion_displaysize = 0x2148u << 16 | 0x3c00u;  // occlusion 1, display size 0.01
    p.color_xy = p.color_zw = 0x3c003c00u;             // white
    p.mass_physics = 0x3c003c00u;                      // 1, 1
    p.packed_bounciness_sliding = 0x80800000u;
  }
  gl::api.NamedBufferSubData(gp.ssbo, 0, GLsizeiptr(records.size() * sizeof(GPU_particle)), records.data());
}

void BM_Spawn10k(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = start({Program_Type::Particles_Init, Program_Type::Particles_Spawn_2, Program_Type::Copy_Part});
  Particles_Emitter_Data e = sphere_emitter();
  e.part_emitter_active = true;
  e.part_emission_rate = 10000.0f * 60.0f;
  ctx->sim_ctx.particles_emitters_data = {e};
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  for (auto _ : state) {
    gp.compact_new_particles = 0;  // as if compaction had packed the pool
    do_GPU_particles_spawn(*ctx);
    gl::api.Finish();
  }
  state.counters["particles"] = benchmark::Counter(double(state.iterations()) * 10000.0, benchmark::Counter::kIsRate);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_Spawn10k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Physics2Colliders(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = start({Program_Type::Particles_Physics_2});
  Simulation_Context& s = ctx->sim_ctx;
  s.particles_emitters_data = {sphere_emitter()};
  for (int c = 0; c < 2; ++c) {
    Distance_Op sphere;
    sphere.type = 0;
    sphere.rot = sphere.previous_rot = {0.0f, 0.0f, 0.0f, 1.0f};
    sphere.scale = sphere.previous_scale = 1.0f;
    sphere.pos = sphere.previous_pos = {10.0f + 12.0f * float(c), 16.0f, 10.0f};
    sphere.params[0] = 5.0f;
    s.uniforms_distance_ops_colliders.push_back(sphere);
    Uniforms_Advect_Collider& u = s.collision_uniforms.collider[size_t(c)];
    u.start_shapes = c;
    u.num_shapes = 1;
    u.collider_active = 1.0f;
    u.flags.bits = 32;
  }
  s.collision_uniforms.colliderCount = 2;
  s.uniforms_distance_ops_colliders_max_depth = 1;
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  fill_pool(*ctx, gp.pool_size);
  for (auto _ : state) {
    do_GPU_particles_physics(*ctx);
    gl::api.Finish();
  }
  state.counters["particles"] =
      benchmark::Counter(double(state.iterations()) * double(gp.pool_size), benchmark::Counter::kIsRate);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_Physics2Colliders)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10^5 particles lit, sorted and drawn into a `width` x `height` image.
std::unique_ptr<Context> start_lit_particles(int width, int height) {
  auto ctx = start({Program_Type::Particles_Lighting_2, Program_Type::Particles_Presort_Radix,
                    Program_Type::Particles_Sort_Radix, Program_Type::Particles_Render_LQ});
  Simulation_Context& s = ctx->sim_ctx;
  s.particles_emitters_data = {sphere_emitter()};
  s.render_size = {width, height};
  s.soit_should_eat_vram = true;
  resize_SOIT_textures(*ctx, width, height);
  s.cam_r = {1, 0, 0};
  s.cam_u = {0, 0, 1};
  s.cam_f = {0, 1, 0};
  s.cam_pos = {0.0f, -50.0f, 0.0f};
  // Looking along +y from (0, -2.5, 0.8), depth not kept.
  s.pvm_mat.m = {1.125f, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 0, 0, -1.6f, 0, 2.5f};
  fill_pool(*ctx, 100000);
  return ctx;
}

void light_sort_render(Context& ctx) {
  do_GPU_particles_lighting(ctx, Capture_Type::Render_Viewport);
  do_render_translucent_particles(Capture_Type::Render_Viewport, ctx, Texture_Name::Render, 0,
                                  Texture_Name::Render_Particles, 0, 0.0f, 1.0f, false, false, true, false, false,
                                  true, true, true);
}

void BM_LightSortRender100k(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = start_lit_particles(320, 180);
  for (auto _ : state) light_sort_render(*ctx);
  state.counters["drawn"] = double(ctx->gpu_particles_ctx.current_count);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_LightSortRender100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same lighting, sort and render of 10^5 particles, at 640 x 360, as
// the Render tab's preview runs them: yielding between pieces of at most
// the default work (/0), in one piece a pass (/1: each pass whole), or in
// pieces of a 64th of the default work (/2). "longest_ms" is the longest
// span between two yields.
void BM_PreviewParticlesLongestSpanWithoutYield(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = start_lit_particles(640, 360);
  ctx->yield = bench_gl::note_yield;
  ctx->yield_between_pieces = true;
  if (state.range(0) == 1) ctx->piece_work = ~uint64_t(0);
  if (state.range(0) == 2) ctx->piece_work = DEFAULT_PIECE_WORK / 64;
  light_sort_render(*ctx);  // the driver compiles its programs' code on their first use
  double longest = 0;
  for (auto _ : state) {
    gl::api.Finish();
    bench_gl::start_yield_spans();
    light_sort_render(*ctx);
    bench_gl::note_yield();
    longest = std::max(longest, bench_gl::longest_yield_span());
  }
  state.counters["longest_ms"] = benchmark::Counter(longest * 1000);
  ctx->yield = nullptr;
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_PreviewParticlesLongestSpanWithoutYield)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Collider 0, the only one: a smooth union of `count` spheres of `radius`
// in a row along x from `first` (2 count - 1 operations), of the particles
// or, not `particles`, of the volume.
void sphere_union_collider(Simulation_Context& s, int count, std::array<float, 3> first, float radius,
                           bool particles) {
  s.uniforms_distance_ops_colliders.clear();
  for (int i = 0; i < count; ++i) {
    Distance_Op sphere;
    sphere.type = 0;
    sphere.rot = sphere.previous_rot = {0.0f, 0.0f, 0.0f, 1.0f};
    sphere.scale = sphere.previous_scale = 1.0f;
    sphere.pos = sphere.previous_pos = {first[0] + 1.5f * float(i), first[1], first[2]};
    sphere.params[0] = radius;
    s.uniforms_distance_ops_colliders.push_back(sphere);
    if (i > 0) {
      Distance_Op blend{};
      blend.type = 201;  // a smooth union
      blend.params[0] = 1.0f;
      s.uniforms_distance_ops_colliders.push_back(blend);
    }
  }
  Uniforms_Advect_Collider& u = s.collision_uniforms.collider[0];
  u.start_shapes = 0;
  u.num_shapes = int32_t(s.uniforms_distance_ops_colliders.size());
  u.collider_active = 1.0f;
  u.flags.bits = particles ? 32u : 16u;  // the particle or the volume collider bit
  s.collision_uniforms.colliderCount = 1;
  s.uniforms_distance_ops_colliders_max_depth = 2;
}

// What one piece of a shape pass takes when a collider's program drives its
// cost: the particles' physics against a particle collider (/0) and the
// gradient of the grid against the same shapes as a volume collider (/1),
// each at the default piece work, the collider a union of 10 spheres (19
// operations, as a diamond of 9 blends with its shared shapes kept once
// holds about as many). "longest_ms" is the longest span between two yields
// (one piece), "unit_ns" what a unit of the piece work took there: pieces
// bounded alike take alike.
void BM_ShapePieceLongestSpan(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  const bool physics = state.range(0) != 1;
  auto ctx = start({Program_Type::Particles_Physics_2, Program_Type::Gradient_2});
  Simulation_Context& s = ctx->sim_ctx;
  if (!physics) {
    resize_volume_textures(*ctx, {64, 64, 64});
    s.num_voxels = {64, 64, 64};
  }
  s.particles_emitters_data = {sphere_emitter()};
  sphere_union_collider(s, 10, {8, 16, 10}, 4, physics);
  if (state.range(0) == 2) s.collision_uniforms.colliderCount = 0;
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  if (physics) fill_pool(*ctx, gp.pool_size);
  const auto run = [&] { physics ? do_GPU_particles_physics(*ctx) : do_gradient(*ctx); };
  ctx->yield = bench_gl::note_yield;
  run();  // the driver compiles its programs' code on their first use
  double longest = 0;
  for (auto _ : state) {
    gl::api.Finish();
    bench_gl::start_yield_spans();
    run();
    bench_gl::note_yield();
    longest = std::max(longest, bench_gl::longest_yield_span());
  }
  const uint64_t operations =
      physics ? particle_collider_operations(s, Particle_Collider_Pass::Physics) : collider_operations(s);
  const uint64_t item = physics ? physics_trail_group_cost(s, 1) : shape_item_cost(SHAPE_PASS_VOXEL_COST, operations);
  const uint64_t items = physics ? uint64_t(gp.pool_size) : uint64_t(64) * 64 * 64;
  const double charged = double(std::min<uint64_t>(items * item, ctx->piece_work));
  state.counters["longest_ms"] = benchmark::Counter(longest * 1000);
  state.counters["unit_ns"] = benchmark::Counter(longest * 1e9 / charged);
  state.counters["operations"] = benchmark::Counter(double(operations));
  ctx->yield = nullptr;
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_ShapePieceLongestSpan)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The gradient of a 64^3 grid against a volume collider of 37 operations
// (a voxel costs about what one of a 256-operation emitter's injection
// does): whole (/0), or in the pieces a yield asks for, sized for the
// device's threads as the program sizes them (/1); "pieces" per pass.
void BM_ShapePassInPieces(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = start({Program_Type::Gradient_2});
  Simulation_Context& s = ctx->sim_ctx;
  resize_volume_textures(*ctx, {64, 64, 64});
  s.num_voxels = {64, 64, 64};
  sphere_union_collider(s, 19, {16, 32, 20}, 8, false);
  ctx->yield = state.range(0) == 0 ? nullptr : +[] {};
  do_gradient(*ctx);  // the driver compiles its programs' code on their first use
  for (auto _ : state) {
    do_gradient(*ctx);
    gl::api.Finish();
  }
  const std::array<uint32_t, 3> piece =
      shape_piece_groups({64, 64, 64}, ctx->piece_work / shape_item_cost(SHAPE_PASS_VOXEL_COST, collider_operations(s)),
                         ctx->parallel_groups);
  state.counters["threads"] = benchmark::Counter(double(ctx->parallel_groups));
  state.counters["pieces"] = benchmark::Counter(
      state.range(0) == 0 ? 1.0
                          : double(((8 + piece[0] - 1) / piece[0]) * ((8 + piece[1] - 1) / piece[1]) *
                                   ((8 + piece[2] - 1) / piece[2])));
  ctx->yield = nullptr;
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_ShapePassInPieces)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
