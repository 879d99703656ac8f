// Child processes: starting and joining `true`, piped and detached, from a
// small process and from one that holds gigabytes; following a command that
// leads its own group to its end; and the throughput of a child's standard
// output read through its "pid:" stream.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "qio/context.h"
#include "qio/process.h"
#include "qio/stream.h"

namespace {

// Spawns `program` with pipes and joins it once an iteration.
void spawn_and_join(benchmark::State& state, const char* program) {
  qio::Context ctx;
  const qio::Process_Provider* p = qio::process_provider_of(&ctx);
  for (auto _ : state) {
    qio::Process_Result r = p->spawn(&ctx, {program}, {}, {});
    if (!r.ok) {
      state.SkipWithError("true did not start");
      return;
    }
    benchmark::DoNotOptimize(p->join(r.process));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SpawnJoinPiped(benchmark::State& state) { spawn_and_join(state, "true"); }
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

// A post-export command's path: `true` leading a group of its own, followed
// to its end (its pipes read, its end waited for, its group looked at).
void BM_FollowGroupedTrue(benchmark::State& state) {
  qio::Context ctx;
  const qio::Process_Provider* p = qio::process_provider_of(&ctx);
  for (auto _ : state) {
    qio::Process_Result r = p->spawn(&ctx, {"/bin/true"}, {}, {qio::Process_Flag::OWN_PROCESS_GROUP});
    if (!r.ok) {
      state.SkipWithError("true did not start");
      return;
    }
    benchmark::DoNotOptimize(qio::process_follow(p, r.process, {}).code);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FollowGroupedTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);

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

// Memory this process holds and has written, page by page, so that the
// kernel has page tables for all of it (small pages, as a heap of many
// allocations has): a start that copies the address space pays for them.
class Held_Memory {
 public:
  bool hold(size_t bytes) {
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    while (held() < bytes) {
      void* block = ::mmap(nullptr, BLOCK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) return false;
      ::madvise(block, BLOCK, MADV_NOHUGEPAGE);
      auto* bytes_of = static_cast<volatile char*>(block);
      for (size_t at = 0; at < BLOCK; at += page) bytes_of[at] = char(at / page);
      blocks_.push_back(block);
    }
    return true;
  }
  size_t held() const { return blocks_.size() * BLOCK; }

 private:
  static constexpr size_t BLOCK = size_t(256) << 20;
  // Kept until the program ends: the arguments grow, and the benchmarks
  // of a small process come before this one.
  std::vector<void*> blocks_;
};

// Argument: the memory held, in MiB (1024 to 3072): a spawn of `true` and
// its join, from a process of that size.
void BM_SpawnJoinFromLargeProcess(benchmark::State& state) {
  static Held_Memory memory;
  if (!memory.hold(size_t(state.range(0)) << 20)) {
    state.SkipWithError("the memory could not be held");
    return;
  }
  spawn_and_join(state, "/bin/true");
  state.counters["held_MiB"] = double(memory.held() >> 20);
}
BENCHMARK(BM_SpawnJoinFromLargeProcess)->Arg(1024)->Arg(2048)->Arg(3072)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
