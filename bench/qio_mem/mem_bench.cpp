// The memory mount: a file grown by appended writes to 64 MiB, and the
// link-open-close cycle of a temporary file over bytes in memory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qio/stream.h"

namespace {

struct Mem {
  qio::Context ctx;
  qio::Mount* m = qio::mount(&ctx, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
  ~Mem() { qio::unmount(&ctx, m); }
};

// Bytes per second of write_at growing one file to 64 MiB in chunks.
void BM_WriteAtGrowTo64MiB(benchmark::State& state) {
  constexpr uint64_t TOTAL = 64ull * 1024 * 1024;
  const uint64_t chunk = uint64_t(state.range(0));
  Mem mem;
  std::vector<uint8_t> bytes(chunk, 0x5A);
  for (auto _ : state) {
    qio::File* f = nullptr;
    if (!qio::call_open(mem.m, "grown", {qio::File_Flag::WRITE, qio::File_Flag::CREATE}, &f)) {
      state.SkipWithError("open failed");
      return;
    }
    for (uint64_t off = 0; off < TOTAL; off += chunk) qio::call_write_at(mem.m, f, bytes.data(), chunk, off);
    qio::call_close(mem.m, f);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TOTAL));
}
BENCHMARK(BM_WriteAtGrowTo64MiB)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Link a caller's buffer, open it as a stream, read it, close it.
void BM_LinkOpenClose(benchmark::State& state) {
  Mem mem;
  qio::Mem_Fs* fs = qio::mem_fs_of(mem.m);
  std::vector<uint8_t> bytes(256, 1);
  uint8_t first = 0;
  for (auto _ : state) {
    fs->mutex.lock();
    std::string name(*qio::mem_fs_link_unlocked(*fs, bytes.data(), bytes.size(), false));
    fs->mutex.unlock();
    qio::Stream* s = qio::stream_open_file_on(&mem.ctx, mem.m, name, {qio::Stream_Flag::READ});
    qio::stream_read(s, &first, 1);
    qio::stream_close(s);
  }
  benchmark::DoNotOptimize(first);
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_LinkOpenClose);

}  // namespace
