// Task-system throughput and helping-wait latency.
#include <benchmark/benchmark.h>

#include "qts/context.h"

namespace {

struct Pool {
  Pool() { qts::init(); }
  ~Pool() { qts::fini(); }
};

void BM_QueueEmptyJobs(benchmark::State& state) {
  Pool pool;
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    qts::Event_Counter counter;
    counter.event.ctx = &qts::g_ctx;
    counter.count = batch;
    for (int64_t i = 0; i < batch; ++i)
      qts::queue(
          &qts::g_ctx, [](void* d, int) { qts::event_counter_done(static_cast<qts::Event_Counter*>(d)); }, &counter);
    qts::event_wait_counter(&counter);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_QueueEmptyJobs)->Arg(1000)->UseRealTime();

// One event_wait call on a private queue of `range(0)` jobs (no workers):
// runs one job, then sleeps the bounded time.
void BM_EventWait(benchmark::State& state) {
  qts::Context c;
  for (auto _ : state) {
    state.PauseTiming();
    for (int64_t i = 0; i < state.range(0); ++i) qts::queue(&c, [](void*, int) {}, nullptr);
    state.ResumeTiming();
    qts::Event e;
    e.ctx = &c;
    e.mutex.lock();
    qts::event_wait(&e);
    e.mutex.unlock();
    state.PauseTiming();
    c.queue.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EventWait)->Arg(0)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
