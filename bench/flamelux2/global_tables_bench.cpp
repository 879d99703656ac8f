// The start-up initialiser: its wall time and the bytes it asks of operator
// new, measured once, as a process runs it once (every table it fills is built
// on first use, so a second run would measure nothing).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "flamelux2/entry.h"
#include "qts/runtime.h"
#include "support/allocation_counter.h"

namespace {

void BM_InitGlobalTables(benchmark::State& state) {
  context().allocator = heap_allocator();
  long allocations = 0, bytes = 0;
  for (auto _ : state) {
    const long a0 = bench_support::allocations(), b0 = bench_support::allocated_bytes();
    init_global_tables();
    allocations = bench_support::allocations() - a0;
    bytes = bench_support::allocated_bytes() - b0;
  }
  state.counters["allocations"] = double(allocations);
  state.counters["heap_bytes"] = double(bytes);
}
BENCHMARK(BM_InitGlobalTables)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
