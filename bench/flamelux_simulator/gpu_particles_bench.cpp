// The GPU particle pool: one whole compaction cycle over pools of 2^17 and
// 2^20 records with random lifetimes (a block per solver step, at most 64
// blocks of max(65536, pool / 64) records). Reported per block.
// Needs a display (Mesa llvmpipe under Xvfb will do).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/gpu_particles.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "gl/gl.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux_simulator;
using bench_gl::gl_ready;

void BM_CompactionCycle(benchmark::State& state) {
  if (!gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  const int64_t pool = state.range(0);
  auto ctx = std::make_unique<Context>();
  Compile_Options options;
  for (Program_Type t : {Program_Type::Particles_Init, Program_Type::Particles_Compact,
                         Program_Type::Particles_Deatomize_Counter, Program_Type::Particles_Write_Compacted,
                         Program_Type::Particles_Compacted_Copy, Program_Type::Copy_Part})
    options.only.set(size_t(t));
  splashscreen::Context splash;
  compile_programs(*ctx, splash, options);
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  ctx->sim_ctx.particles_data.has_particles = true;
  ctx->sim_ctx.particles_data.part_trail_group = 1;
  // Set before the growth call, which is passed no extra amount. If the pool then differs from the
  // requested size the benchmark is skipped, since its figures would belong to another size.
  gp.compact_new_particles = pool;
  if (!grow_GPU_particles_pool(*ctx, 0) || gp.pool_size != pool) return state.SkipWithError("pool not available");

  std::vector<GPU_particle> records(static_cast<size_t>(pool));
  // A fixed seed gives the same records on every run, so timings compare. About half the lifetimes
  // fall below zero, mixing records to keep with records to drop.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> life(-1.0f, 1.0f);
  for (GPU_particle& p : records) p.lifetime = life(random);
  gl::api.NamedBufferSubData(gp.ssbo, 0, GLsizeiptr(records.size() * sizeof(GPU_particle)), records.data());

  int64_t blocks = 0;
  for (auto _ : state) {
    // Asks for a new cycle on each iteration. The loop tests its condition after the call because
    // the block count is read once compaction has run. With blocks of 65536 records, 2^17 records
    // take 2 blocks and 2^20 take 16.
    gp.compact_resize_happened = true;
    do {
      do_GPU_particles_compaction(*ctx);
      ++blocks;
    } while (gp.compact_blocks_current < gp.compact_blocks_cnt);
    gl::api.Finish();
  }
  state.counters["blocks_per_cycle"] = double(gp.compact_blocks_cnt);
  // A rate inverted into seconds per block: 32 blocks in 0.8 s give 0.025 s.
  state.counters["block_time"] =
      benchmark::Counter(double(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_CompactionCycle)->Arg(int64_t(1) << 17)->Arg(int64_t(1) << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
