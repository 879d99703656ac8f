// The asset manager's request path: requests per second for batches of small
// reads whose content is one and the same (one load, the rest shared) or all
// different (one load each), and the content-key pass over a 64 MiB host
// file read through the block cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qam/qam.h"
#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qio/stream.h"
#include "qts/context.h"

namespace {

constexpr int BATCH = 1000;
constexpr uint8_t MAGIC[] = {'B', 'N', 'C', 'H'};

// A format whose reader does no work of its own, so the request path shows.
bool bench_test(qam::Context*, qio::Stream* s) {
  uint8_t head[4];
  return qio::stream_read(s, head, 4) && std::memcmp(head, MAGIC, 4) == 0;
}
bool bench_read(qam::Context*, qio::Stream*, uint64_t, void** out) {
  *out = new int(1);
  return true;
}
void bench_free(qam::Context*, void* object) { delete static_cast<int*>(object); }

// A file system with "sys" and "mem", an asset manager that knows "BENCH".
struct Setup {
  qio::Context qio;
  qam::Context qam;
  bool ok = false;

  Setup() {
    qts::init();
    const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
    qio.qts_ctx = &qts::g_ctx;
    qio.sys_mount = qio::mount_unlocked(&qio, "sys", rw, &qio::sys_kind, {});
    qio.mem_mount = qio::mount_unlocked(&qio, "mem", rw, &qio::mem_kind, {});
    ok = qio.sys_mount && qio.mem_mount && qam::init(&qam, &qts::g_ctx, &qio) &&
         qam::register_reader_unlocked(&qam, {"BENCH", bench_test, bench_read, bench_free});
  }
  ~Setup() {
    qam::fini(&qam);
    // Disposal jobs of this context may still be queued; it must outlive them.
    for (;;) {
      qts::g_ctx.mutex.lock();
      bool idle = qts::g_ctx.queue.empty();
      for (qts::Worker_Thread* w : qts::g_ctx.threads) idle = idle && w->idle.load();
      qts::g_ctx.mutex.unlock();
      if (idle) break;
      usleep(1000);
    }
    while (!qio.mounts.empty()) qio::unmount_unlocked(&qio, qio::mount_handle(qio.mounts.back()));
    qts::fini();
  }

  // Requests every name, waits for all of them and hands them back; the count
  // that did not complete.
  int64_t run(const std::vector<std::string>& names) {
    std::vector<qam::Resource*> resources;
    resources.reserve(names.size());
    for (const std::string& n : names) resources.push_back(qam::read_file(&qam, n, "BENCH", 0));
    int64_t failed = 0;
    for (qam::Resource* r : resources) {
      if (!r || qam::resource_wait(r) != qam::Status::COMPLETED) ++failed;
      if (r) qam::dispose(&qam, r);
    }
    return failed;
  }
};

std::string small_file(int i, bool distinct) {
  std::string bytes(reinterpret_cast<const char*>(MAGIC), 4);
  bytes += distinct ? "content " + std::to_string(i) : std::string("one content");
  bytes.resize(256, '.');
  return bytes;
}

void BM_SmallReads(benchmark::State& state) {
  const bool distinct = state.range(0) != 0;
  Setup setup;
  if (!setup.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<std::string> names;
  for (int i = 0; i < BATCH; ++i) {
    names.push_back("mem://f" + std::to_string(i));
    std::string bytes = small_file(i, distinct);
    if (!qio::write_entire_file(&setup.qio, names.back(), bytes.data(), bytes.size())) {
      state.SkipWithError("could not write the files");
      return;
    }
  }
  int64_t failed = 0;
  for (auto _ : state) failed += setup.run(names);
  state.counters["requests/s"] = benchmark::Counter(double(BATCH) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["failed"] = double(failed);
}
BENCHMARK(BM_SmallReads)->ArgName("distinct")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One request of a 64 MiB host file: its content key is computed over every
// byte, read in 256 KiB pieces through the stream's block cache.
void BM_KeyPass64MiB(benchmark::State& state) {
  constexpr uint64_t SIZE = 64ull << 20;
  Setup setup;
  if (!setup.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::filesystem::path file = std::filesystem::temp_directory_path() / ("flamelux-bench-key-" + std::to_string(getpid()));
  {
    std::vector<char> bytes(SIZE);
    for (uint64_t i = 0; i < SIZE; ++i) bytes[i] = char(i * 2654435761u >> 24);
    std::memcpy(bytes.data(), MAGIC, 4);
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(SIZE));
  }
  const std::vector<std::string> names{file.string()};
  int64_t failed = 0;
  for (auto _ : state) failed += setup.run(names);
  state.SetBytesProcessed(int64_t(SIZE) * state.iterations());
  state.counters["failed"] = double(failed);
  std::filesystem::remove(file);
}
BENCHMARK(BM_KeyPass64MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
