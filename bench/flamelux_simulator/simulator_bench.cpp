// Simulator helpers on the frame path: resizing at unchanged sizes, uniform
// setters with texture binding and an empty dispatch, and arena traffic;
// and start-up: building the whole program table (with and without the
// driver's background compilation) and preprocessing every row.
// The GL cases need a display (Mesa llvmpipe under Xvfb will do).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/shader_sources.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "support/bench_gl.h"
#include "gl/gl.h"

namespace {

using namespace flamelux_simulator;

using bench_gl::gl_ready;

GLuint compile_compute(const char* source) {
  GLuint s = gl::api.CreateShader(GL_COMPUTE_SHADER);
  gl::api.ShaderSource(s, 1, &source, nullptr);
  gl::api.CompileShader(s);
  GLuint p = gl::api.CreateProgram();
  gl::api.AttachShader(p, s);
  gl::api.LinkProgram(p);
  gl::api.DeleteShader(s);
  return p;
}

void BM_ResizeVolumeTexturesUnchanged(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = std::make_unique<Context>();
  init_textures(*ctx);
  ctx->sim_ctx.looping_mode = Simulation_Looping_Mode::Loop_Simulation;
  resize_volume_textures(*ctx, {32, 32, 32});
  for (auto _ : state) resize_volume_textures(*ctx, {32, 32, 32});
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_ResizeVolumeTexturesUnchanged);

void BM_SettersBindAndEmptyDispatch(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = std::make_unique<Context>();
  init_textures(*ctx);
  const GLuint p = compile_compute(R"(#version 450
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
uniform float f[10];
uniform ivec3 size;
void main() { if (f[0] + f[9] < 0.0 && size.x < 0) barrier(); }
)");
  Program_Compute row;
  row.handle = p;
  row.local_size = {8, 8, 8};
  // Twenty names of which half are declared: the lookup misses too.
  for (int i = 0; i < 10; ++i) {
    std::string name = "f[" + std::to_string(i) + "]";
    row.uniforms[name] = {gl::api.GetUniformLocation(p, name.c_str()), 1, GL_FLOAT, name};
  }
  ctx->programs[size_t(Program_Type::Copy)] = std::move(row);
  const std::string names[20] = {"f[0]", "f[1]", "f[2]", "f[3]", "f[4]", "f[5]", "f[6]", "f[7]", "f[8]", "f[9]",
                                 "g0",   "g1",   "g2",   "g3",   "g4",   "g5",   "g6",   "g7",   "g8",   "g9"};
  const Texture_Binding sampled[] = {{Texture_Name::Velocity, 0}, {Texture_Name::Advection, 1},
                                     {Texture_Name::Pressure, 0}, {Texture_Name::Shadow, 0}};
  const Texture_Binding images[] = {{Texture_Name::Velocity, 1}, {Texture_Name::Advection, 0}};
  for (auto _ : state) {
    for (const std::string& n : names) set_uniform_f32(*ctx, Program_Type::Copy, n, 1.0f);
    bind_textures(*ctx, sampled, images);
    dispatch(*ctx, Program_Type::Copy, {0, 0, 0}, false);
  }
  gl::api.Finish();
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_SettersBindAndEmptyDispatch);

void BM_ArenaTraffic(benchmark::State& state) {
  for (auto _ : state) {
    flamelux_simulator::Arena arena;
    arena_init(arena);
    std::mt19937 rng(7);
    std::vector<uintptr_t> live;
    for (int i = 0; i < 10000; ++i) {
      if (live.empty() || rng() % 2 == 0) {
        live.push_back(arena_alloc(arena, 256 * (1 + rng() % 16)).offset);
      } else {
        const size_t k = rng() % live.size();
        arena_free(arena, live[k]);
        live[k] = live.back();
        live.pop_back();
      }
    }
    benchmark::DoNotOptimize(arena.regions.data());
    arena_fini(arena);
  }
}
BENCHMARK(BM_ArenaTraffic);

}  // namespace

namespace {

// The program phase over the whole table; counters give the time per
// program (seconds). Argument 1 forces serial compilation.
void BM_BuildAllPrograms(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  Compile_Options options;
  options.force_serial = state.range(0) != 0;
  for (auto _ : state) {
    auto ctx = std::make_unique<Context>();
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
    splashscreen::Context splash;
    build_programs(*ctx, splash, options);
    state.PauseTiming();
    release_programs(*ctx);
    state.ResumeTiming();
  }
  state.counters["per_program"] =
      benchmark::Counter(248, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildAllPrograms)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// The CPU side alone: every row's stages through the preprocessor.
void BM_PreprocessEveryRow(benchmark::State& state) {
  for (auto _ : state) {
    size_t bytes = 0;
    for (const Program& p : program_table()) {
      const auto stage = [&](const std::string& path, const std::array<int64_t, 8>& consts, int64_t count) {
        Included_Set included;
        std::array<uint32_t, 3> local{1, 1, 1};
        bytes += shader_preprocess(path, std::span(consts.data(), size_t(count)), included, local)->size();
      };
      if (const auto* c = std::get_if<Program_Compute>(&p)) stage(c->filename_compute, c->consts, c->consts_cnt);
      if (const auto* r = std::get_if<Program_Raster>(&p)) {
        stage(r->filename_vertex, r->consts, r->consts_cnt);
        stage(r->filename_fragment, r->consts, r->consts_cnt);
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PreprocessEveryRow)->Unit(benchmark::kMillisecond);

// One solver step at N³ (Cubic/Cubic/Second advection, the standard
// projection, one sphere emitter, vorticity 5 %, no particles), ended by
// glFinish. Counters: voxel updates per second and dispatches per step.
int g_dispatches = 0;
void (*g_real_dispatch)(GLuint, GLuint, GLuint) = nullptr;
void counting_dispatch(GLuint x, GLuint y, GLuint z) {
  ++g_dispatches;
  g_real_dispatch(x, y, z);
}

void BM_SolverStep(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  const int n = int(state.range(0));
  auto ctx = std::make_unique<Context>();
  for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = program_table()[i];
  Compile_Options options;
  for (Program_Type t : {Program_Type::Advect_Cubic_Cubic_Second_NoUpscale, Program_Type::Inject_Combustion_2,
                         Program_Type::Divergence, Program_Type::Pressure, Program_Type::Residual,
                         Program_Type::Restrict_2x2x2, Program_Type::Prolongate_Single, Program_Type::Pressure_Vertex,
                         Program_Type::Gradient_2, Program_Type::Velocity_Reduction, Program_Type::Vorticity,
                         Program_Type::Vorticity_Confinement})
    options.only.set(size_t(t));
  splashscreen::Context splash;
  build_programs(*ctx, splash, options);
  init_textures(*ctx);
  resize_volume_textures(*ctx, {n, n, n});
  Simulation_Context& s = ctx->sim_ctx;
  s.num_voxels = {n, n, n};
  s.voxel_advection_mode = s.velocity_advection_mode = Advection_Mode::Cubic;
  s.advection_accuracy = Advection_Accuracy::Second_Order;
  s.multigrid_iterations = 1, s.max_depth = 20, s.pre_smooth_iterations = 4, s.post_smooth_iterations = 0;
  s.solver_iterations = 2, s.correction_iterations = 3;
  s.vorticity = 5, s.vorticity_constant = 100;
  s.timestep = 30, s.voxel_size = 1;
  Uniforms_Advect& u = s.advection_uniforms;
  u.sim.dt = 1.0f / 30;
  u.sim.num_voxels = {n, n, n};
  u.sim.force_dissipation_rate = u.sim.smoke_dissipation_rate = u.sim.fuel_dissipation_rate = 1;
  u.sim.flames_dissipation_rate = u.sim.temperature_cooling = 1;
  u.sim.buoyancy = 1, u.sim.overall_gravity = 1;
  Distance_Op sphere;
  sphere.scale = sphere.previous_scale = 1;
  sphere.params[0] = float(n) / 8;
  sphere.pos = sphere.previous_pos = {float(n) / 2, float(n) / 2, float(n) / 8};
  s.uniforms_distance_ops = {sphere};
  s.uniforms_distance_ops_max_depth = 1;
  u.emitterCount = 1;
  u.emitter[0].num_shapes = 1, u.emitter[0].emit_active = 1, u.emitter[0].emit_pulse_cycle = 1;
  u.emitter[0].emit_pulse_active = 1, u.emitter[0].smoke_strength = 1, u.emitter[0].smoke_tightness = 1;
  u.emitter[0].smoke_max = 1, u.emitter[0].temperature_strength = 1000, u.emitter[0].temperature_tightness = 1;
  u.emitter[0].temperature_max = 1000;
  g_real_dispatch = gl::api.DispatchCompute;
  gl::api.DispatchCompute = counting_dispatch;
  g_dispatches = 0;
  for (auto _ : state) {
    do_step(*ctx);
    gl::api.Finish();
  }
  gl::api.DispatchCompute = g_real_dispatch;
  state.counters["voxel_updates"] =
      benchmark::Counter(double(n) * n * n, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["dispatches_per_step"] =
      benchmark::Counter(double(g_dispatches) / double(state.iterations()));
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_SolverStep)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
