// The start-up initialiser: its wall time and the bytes it asks of operator
// new, measured once, as a process runs it once (every table it fills is built
// on first use, so a second run would measure nothing).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "flamelux2/entry.h"
#include "qts/runtime.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<long> g_allocations{0};
static std::atomic<long> g_bytes{0};
void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(long(n), std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

void BM_InitGlobalTables(benchmark::State& state) {
  context().allocator = heap_allocator();
  long allocations = 0, bytes = 0;
  for (auto _ : state) {
    const long a0 = g_allocations.load(), b0 = g_bytes.load();
    init_global_tables();
    allocations = g_allocations.load() - a0;
    bytes = g_bytes.load() - b0;
  }
  state.counters["allocations"] = double(allocations);
  state.counters["heap_bytes"] = double(bytes);
}
BENCHMARK(BM_InitGlobalTables)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
