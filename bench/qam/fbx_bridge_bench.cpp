// The FBX bridge's stream callback as the import module drives it: a 64 MiB
// host file read in 64 KiB pieces, through the block cache (the "sys" mount)
// and straight through a mount without one (a "path" mount).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qam/format_fbx.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/stream.h"
#include "qts/context.h"

namespace {

// Both benchmarks share one body and one Host_File, so they read the same bytes and differ only in
// the mount and the path form. Each iteration opens a stream, pulls the whole file through
// fbx_stream_read in 1024 calls and closes it, so open and close are part of the measured time.
constexpr uint64_t SIZE = 64ull << 20;
constexpr uint64_t PIECE = 64ull << 10;

struct Host_File {
  // The process id keeps runs going at the same time from sharing, or deleting, each other's
  // directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("flamelux-bench-fbx-" + std::to_string(getpid()));
  qio::Context qio;
  qio::Mount* path_mount = nullptr;
  bool ok = false;

  Host_File() {
    std::filesystem::create_directories(dir);
    std::vector<char> bytes(SIZE);
    // Keeps bits 24 to 31 of the product: i = 1 gives 0x9E, i = 2 gives 0x3C.
    for (uint64_t i = 0; i < SIZE; ++i) bytes[i] = char(i * 2654435761u >> 24);
    // The temporary stream is flushed and closed at the end of this statement, before anything is
    // mounted.
    std::ofstream(dir / "scene.fbx", std::ios::binary).write(bytes.data(), std::streamsize(SIZE));
    qts::init();
    const qio::Mount_Flags r{qio::Mount_Flag::READ};
    qio.qts_ctx = &qts::g_ctx;
    qio.sys_mount = qio::mount_unlocked(&qio, "sys", r, &qio::sys_kind, {});
    path_mount = qio::mount_unlocked(&qio, "dir", r, &qio::path_kind, {{}, dir.string()});
    ok = qio.sys_mount && path_mount;
  }
  // Mounts go first, while the task context that qio points to is still up.
  ~Host_File() {
    while (!qio.mounts.empty()) qio::unmount_unlocked(&qio, qio::mount_handle(qio.mounts.back()));
    qts::fini();
    std::filesystem::remove_all(dir);
  }
};

void read_pieces(benchmark::State& state, bool cached) {
  // Built on the first call, outside the timed loop, and kept until the process exits.
  static Host_File file;
  if (!file.ok) {
    state.SkipWithError("no mounts");
    return;
  }
  std::vector<uint8_t> buffer(PIECE);
  for (auto _ : state) {
    // The sys mount is given the full host path, the other a name relative to the directory it was
    // mounted on.
    qio::Stream* s = cached ? qio::stream_open_file_on(&file.qio, file.qio.sys_mount, (file.dir / "scene.fbx").string(),
                                                       {qio::Stream_Flag::READ})
                            : qio::stream_open_file_on(&file.qio, file.path_mount, "scene.fbx", {qio::Stream_Flag::READ});
    if (!s) {
      state.SkipWithError("open failed");
      return;
    }
    qam::FBX_Callback_Data data{context(), s};
    uint64_t total = 0;
    // SIZE is a multiple of PIECE, so the last read starts at SIZE - PIECE and no piece is
    // partial.
    for (uint64_t at = 0; at < SIZE; at += PIECE) total += qam::fbx_stream_read(&data, buffer.data(), PIECE, at);
    qio::stream_close(s);
    if (total != SIZE) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(SIZE) * state.iterations());
}

void BM_fbx_stream_read_cached(benchmark::State& state) { read_pieces(state, true); }
void BM_fbx_stream_read_uncached(benchmark::State& state) { read_pieces(state, false); }
BENCHMARK(BM_fbx_stream_read_cached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fbx_stream_read_uncached)->Unit(benchmark::kMillisecond);

}  // namespace
