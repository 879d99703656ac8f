// Simulator helpers on the frame path: resizing at unchanged sizes, uniform
// setters with texture binding and an empty dispatch, and arena traffic;
// and start-up: building the whole program table (with and without the
// driver's background compilation, and on the task system's workers) and
// preprocessing every row.
// The GL cases need a display (Mesa llvmpipe under Xvfb will do).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/shader_sources.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "support/bench_gl.h"
#include "gl/gl.h"
#include "qts/context.h"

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
// program (seconds). Argument 0: on this thread, with the driver's
// background compilation when it has one; 1: on this thread, serially; 2:
// on the task system's workers, one per usable processor (`taskset` limits
// them). Mesa's shader cache decides what a build costs: with
// MESA_SHADER_CACHE_DISABLE=true every build costs what a first start's does.
void BM_BuildAllPrograms(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  Compile_Options options;
  options.force_serial = state.range(0) == 1;
  if (state.range(0) == 2) {
    if (qts::g_ctx.threads.empty()) qts::init();
    options.workers = &qts::g_ctx;
  }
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
BENCHMARK(BM_BuildAllPrograms)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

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

}  // namespace
