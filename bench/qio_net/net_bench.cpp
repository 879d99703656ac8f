// The network mount without the network: opening and reading a fresh cached
// entry (served from the cache archive, no request), and the cache's
// ".metadata" table of 10,000 records written and read back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qio/mount_net.h"
#include "qio/net_cache.h"
#include "qio/stream.h"
#include "qts/context.h"

namespace {

// Times reads served by the net mount from a cache entry stored beforehand, and whole-table writes
// and reads of the cache's metadata on a memory file. Preparation that fails skips the benchmark,
// while failures inside a timed loop are added up and shown as the "failed" counter. The entry
// benchmark stacks its mounts, net after home, and takes them down from the back of the context's
// list. The two metadata benchmarks share one setup type, whose table serves both as the data
// written and as the measure of a complete read.
constexpr qio::Mount_Flags RW{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};

void BM_OpenAndReadFreshEntry(benchmark::State& state) {
  const uint64_t size = uint64_t(state.range(0));
  // The process id keeps two runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("flamelux-bench-net-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  qts::init();
  qio::Context ctx;
  ctx.qts_ctx = &qts::g_ctx;
  ctx.sys_mount = qio::mount_unlocked(&ctx, "sys", RW, &qio::sys_kind, {});
  ctx.home_mount = qio::mount_unlocked(&ctx, "home", RW, &qio::path_kind, {{qio::File_Flag::READ, qio::File_Flag::WRITE}, dir.string()});
  ctx.net_mount = ctx.home_mount ? qio::mount_unlocked(&ctx, "net", {qio::Mount_Flag::READ}, &qio::net_kind, {}) : nullptr;
  // Null when either the home or the net mount failed; `stored` then stays false and the benchmark
  // is skipped.
  qio::Net_Fs* fs = ctx.net_mount ? qio::net_of(ctx.net_mount) : nullptr;

  // A body stored as the mount stores one, fresh for an hour.
  const std::string url = "bench.invalid/textures/a.png";
  const qio::Net_Cache_Key key = qio::net_cache_key(url);
  std::vector<uint8_t> body(size, 0x5a);
  bool stored = false;
  if (fs && fs->cache.mount) {
    qio::Stream* s = qio::stream_open_file_on(&ctx, fs->cache.mount, qio::net_cache_entry_name(key),
                                              {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
    stored = s && qio::stream_write_all(s, body.data(), body.size());
    // The close stands left of the && so that it runs even after a failed write, and its own
    // failure also counts.
    stored = qio::stream_close(s) && stored;
    stored = stored && qio::net_cache_claim(&fs->cache, key, url);
    qio::net_cache_update(&fs->cache, key, {qio::net_cache_now(), 3600, {}});
  }
  if (!stored) {
    state.SkipWithError("the cached entry could not be prepared");
  } else {
    int64_t failed = 0;
    for (auto _ : state) {
      qio::Stream* s = qio::stream_open_file_on(&ctx, ctx.net_mount, url, {qio::Stream_Flag::READ});
      // A short read counts as failed: all `size` bytes must arrive. The destination is the buffer
      // the entry was written from.
      bool ok = s && qio::stream_ready(s) && qio::stream_read_at(s, body.data(), size, 0) == size;
      failed += ok ? 0 : 1;
      qio::stream_close(s);
    }
    // Every iteration counts as `size` bytes, failed ones too, so the rate means something only
    // while "failed" is 0.
    state.SetBytesProcessed(int64_t(size) * state.iterations());
    state.counters["failed"] = double(failed);
  }
  while (!ctx.mounts.empty()) qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back()));
  // Comes after the unmounts because the context points at qts::g_ctx; the folder goes last, as
  // the home mount lies in it.
  qts::fini();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenAndReadFreshEntry)->Arg(4 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ".metadata" of 10,000 records on a memory file: the write of the whole
// table at unmount, and its read at start-up.
struct Table_Setup {
  qio::Context ctx;
  qio::Mount* mem = nullptr;
  qio::Net_Cache_Entries entries;

  Table_Setup() {
    mem = qio::mount_unlocked(&ctx, "mem", RW, &qio::mem_kind, {});
    // Record 7, for example, has the key of "host/file7" and the values {7, 7, {}}.
    for (uint32_t i = 0; i < 10'000; ++i)
      entries[qio::net_cache_key("host/file" + std::to_string(i))] = {int64_t(i), i, {}};
  }
  ~Table_Setup() {
    while (!ctx.mounts.empty()) qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back()));
  }
  bool write() {
    qio::Stream* s = qio::stream_open_file_on(&ctx, mem, ".metadata", {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
    bool ok = s && qio::net_cache_write_metadata(s, entries);
    return qio::stream_close(s) && ok;
  }
};

void BM_MetadataStore(benchmark::State& state) {
  Table_Setup t;
  int64_t failed = 0;
  for (auto _ : state) failed += t.write() ? 0 : 1;
  state.SetItemsProcessed(int64_t(t.entries.size()) * state.iterations());
  state.counters["failed"] = double(failed);
}
BENCHMARK(BM_MetadataStore)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MetadataLoad(benchmark::State& state) {
  Table_Setup t;
  if (!t.write()) {
    state.SkipWithError("the table could not be written");
    return;
  }
  int64_t failed = 0;
  for (auto _ : state) {
    qio::Stream* s = qio::stream_open_file_on(&t.ctx, t.mem, ".metadata", {qio::Stream_Flag::READ});
    // A new table for each iteration, so that records of an earlier read cannot make up the
    // expected count.
    qio::Net_Cache_Entries back;
    // Compares the number of records, not their contents.
    bool ok = s && qio::net_cache_read_metadata(s, &back) && back.size() == t.entries.size();
    failed += ok ? 0 : 1;
    qio::stream_close(s);
  }
  state.SetItemsProcessed(int64_t(t.entries.size()) * state.iterations());
  state.counters["failed"] = double(failed);
}
BENCHMARK(BM_MetadataLoad)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
