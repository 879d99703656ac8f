// Cached stream throughput on a host file beside raw pread/pwrite, stream
// copies, single-value reads, name resolution and sequences of replaced files.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qio/context.h"
#include "qio/filesystem.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qts/runtime.h"

namespace {

// Measures whole-file passes through streams and through plain system calls over one shared host
// file, then the cost of small operations. The file belongs to a single Host that lives until the
// program ends. The read, copy and value benchmarks do not create it: they need a write benchmark
// to have run earlier in the same process, which the order of registration provides. The sequence
// benchmark works in folders of its own beside that file.
constexpr uint64_t FILE_SIZE = 256ull * 1024 * 1024;
// FILE_SIZE must stay a multiple of this: the loops then make exactly 256 calls a pass, where a
// remainder would carry the last one past FILE_SIZE while the reported bytes stayed the same.
constexpr uint64_t CHUNK = 1024 * 1024;

struct Host {
  qio::Context ctx;
  std::string path = "/tmp/flamelux-bench-qio-" + std::to_string(getpid());
  Host() {
    ctx.sys_mount = qio::mount_unlocked(&ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    qio::mount_unlocked(&ctx, "home", {qio::Mount_Flag::READ}, &qio::dev_kind, {});
    qio::register_mount_alias(&ctx, "https", "home");
  }
  ~Host() {
    ::unlink(path.c_str());
    ::unlink((path + ".copy").c_str());
    while (!ctx.mounts.empty()) qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back()));
  }
  // Opens directly on the sys mount, without resolving a mount name first; the caller closes the
  // stream.
  qio::Stream* open(const std::string& p, qio::Stream_Flags f) { return qio::stream_open_file_on(&ctx, ctx.sys_mount, p, f); }
};

// Built on first use and destroyed at program exit, so the file outlives each benchmark that uses
// it.
Host& host() {
  static Host h;
  return h;
}

void write_file(benchmark::State& state) {
  std::vector<uint8_t> chunk(CHUNK, 0x5A);
  for (auto _ : state) {
    qio::Stream* s = host().open(host().path, {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
    for (uint64_t done = 0; done < FILE_SIZE; done += CHUNK) qio::stream_write(s, chunk.data(), CHUNK);
    // The close is inside the timed loop, so work the stream leaves until then is part of the
    // result.
    if (!qio::stream_close(s)) state.SkipWithError("close failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations() * FILE_SIZE));
}

void BM_CachedWrite(benchmark::State& state) { write_file(state); }
BENCHMARK(BM_CachedWrite)->Unit(benchmark::kMillisecond);

void BM_CachedRead(benchmark::State& state) {
  std::vector<uint8_t> chunk(CHUNK);
  for (auto _ : state) {
    qio::Stream* s = host().open(host().path, {qio::Stream_Flag::READ});
    for (uint64_t done = 0; done < FILE_SIZE; done += CHUNK) qio::stream_read(s, chunk.data(), CHUNK);
    qio::stream_close(s);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_CachedRead)->Unit(benchmark::kMillisecond);

void BM_RawPwrite(benchmark::State& state) {
  std::vector<uint8_t> chunk(CHUNK, 0x5A);
  for (auto _ : state) {
    // O_TRUNC makes each pass grow the file from empty; afterwards it has its full length again
    // for the benchmarks that follow.
    int fd = ::open(host().path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (uint64_t done = 0; done < FILE_SIZE; done += CHUNK) benchmark::DoNotOptimize(::pwrite(fd, chunk.data(), CHUNK, off_t(done)));
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_RawPwrite)->Unit(benchmark::kMillisecond);

void BM_RawPread(benchmark::State& state) {
  std::vector<uint8_t> chunk(CHUNK);
  for (auto _ : state) {
    int fd = ::open(host().path.c_str(), O_RDONLY | O_CLOEXEC);
    // The offset is explicit here, where the stream keeps its own position: the third call reads
    // at 2 MiB.
    for (uint64_t done = 0; done < FILE_SIZE; done += CHUNK) benchmark::DoNotOptimize(::pread(fd, chunk.data(), CHUNK, off_t(done)));
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_RawPread)->Unit(benchmark::kMillisecond);

void BM_StreamCopy(benchmark::State& state) {
  for (auto _ : state) {
    qio::Stream* src = host().open(host().path, {qio::Stream_Flag::READ});
    qio::Stream* dst = host().open(host().path + ".copy", {qio::Stream_Flag::WRITE, qio::Stream_Flag::CREATE});
    if (!qio::stream_copy(dst, src, FILE_SIZE)) state.SkipWithError("copy failed");
    qio::stream_close(dst);
    qio::stream_close(src);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * FILE_SIZE));
}
BENCHMARK(BM_StreamCopy)->Unit(benchmark::kMillisecond);

void BM_ReadValue(benchmark::State& state) {
  qio::Stream* s = host().open(host().path, {qio::Stream_Flag::READ});
  uint32_t v = 0;
  uint64_t read = 0;
  for (auto _ : state) {
    // Starts over when no whole value is left, after 67,108,864 reads of 4 bytes; the seek is
    // timed, but far too rare to show.
    if (read + 4 > FILE_SIZE) {
      qio::stream_seek(s, 0, qio::Seek_From::START);
      read = 0;
    }
    qio::stream_read_value(s, &v);
    read += 4;
    benchmark::DoNotOptimize(v);
  }
  qio::stream_close(s);
}
BENCHMARK(BM_ReadValue);

void BM_Resolve(benchmark::State& state) {
  qio::Mount* m = nullptr;
  std::string_view inner;
  uint64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qio::resolve(&host().ctx, "https://example.org/a/b/c.png", &m, &inner));
    // Keeps temporary memory from piling up over millions of iterations, while the reset's cost is
    // spread over 4096 calls.
    if (++n % 4096 == 0) temp_reset();
  }
}
BENCHMARK(BM_Resolve);

// A sequence of N frames written into one folder through whole-file
// replaces, the way an export writes them: each frame a temporary renamed
// over its name. A fresh folder per iteration, so that each pays for its
// folder's one reading for stale temporaries.
void BM_ReplaceSequence(benchmark::State& state) {
  const int64_t frames = state.range(0);
  const std::string bytes(4096, 'v');
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The count restarts at 0 whenever the library calls this function again; the name is still
    // fresh, because each iteration removes its folder.
    const std::string folder = host().path + "-sequence-" + std::to_string(round++);
    std::filesystem::create_directories(folder);
    state.ResumeTiming();
    for (int64_t i = 0; i < frames; ++i) {
      // Frames are numbered from 1: i = 0 gives output_00001.vdb, and the largest argument ends at
      // output_04000.vdb.
      const std::string name = fmt::format("{}/output_{:05d}.vdb", folder, i + 1);
      if (!qio::write_entire_file(&host().ctx, name, bytes.data(), bytes.size())) state.SkipWithError("write failed");
    }
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
// With items counted as frames, a cost per frame that grew with the folder would show as a falling
// rate from 250 to 4000.
BENCHMARK(BM_ReplaceSequence)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
