// Child processes: starting and joining `true`, piped and detached, and the
// throughput of a child's standard output read through its "pid:" stream.
#include <benchmark/benchmark.h>

#include <vector>

#include "qio/context.h"
#include "qio/process.h"
#include "qio/stream.h"

namespace {

void BM_SpawnJoinPiped(benchmark::State& state) {
  qio::Context ctx;
  const qio::Process_Provider* p = qio::process_provider_of(&ctx);
  for (auto _ : state) {
    qio::Process_Result r = p->spawn(&ctx, {"true"}, {}, {});
    if (!r.ok) {
      state.SkipWithError("true did not start");
      return;
    }
    benchmark::DoNotOptimize(p->join(r.process));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpawnJoinPiped)->Unit(benchmark::kMicrosecond);

void BM_SpawnDetached(benchmark::State& state) {
  qio::Context ctx;
  const qio::Process_Provider* p = qio::process_provider_of(&ctx);
  for (auto _ : state) {
    qio::Process_Result r = p->spawn(&ctx, {"true"}, {}, {qio::Process_Flag::DETACHED});
    if (!r.ok) {
      state.SkipWithError("true did not start");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpawnDetached)->Unit(benchmark::kMicrosecond);

void BM_ReadOutputStream(benchmark::State& state) {
  qio::Context ctx;
  const qio::Process_Provider* p = qio::process_provider_of(&ctx);
  std::vector<uint8_t> buffer(1 << 20);
  for (auto _ : state) {
    qio::Process_Result r = p->spawn(&ctx, {"head", "-c", "64M", "/dev/zero"}, {}, {});
    if (!r.ok) {
      state.SkipWithError("head did not start");
      return;
    }
    qio::Stream* out = p->stdout_(r.process);
    int64_t total = 0;
    // The offset of a pipe is ignored; each read takes what the pipe holds.
    for (uint64_t n; (n = qio::stream_read_at(out, buffer.data(), buffer.size(), 0)) > 0;) total += int64_t(n);
    p->join(r.process);
    state.SetBytesProcessed(state.bytes_processed() + total);
  }
}
BENCHMARK(BM_ReadOutputStream)->Unit(benchmark::kMillisecond);

}  // namespace
