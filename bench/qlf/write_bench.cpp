// Cost of one logging call (copy, clock, one lock, two appends, one signal)
// and the writer's throughput into a day file (one flush per line).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "qio/context.h"
#include "qio/kinds.h"
#include "qlf/context.h"

namespace {

struct Service {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "flamelux-bench-qlf";
  qio::Context ctx;
  Service() {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    qts::init();
    ctx.qts_ctx = &qts::g_ctx;
    ctx.sys_mount = qio::mount_unlocked(&ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    ctx.home_mount = qio::mount_unlocked(&ctx, "home", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE},
                                         &qio::path_kind, {{}, dir.string()});
    qlf::init(&ctx);
    qlf::g_ctx.options_mutex.lock();
    qlf::g_ctx.terminal_options.reset();  // measure the file, not the terminal
    qlf::g_ctx.options_mutex.unlock();
    context().logger = qlf::logger();
  }
  ~Service() {
    qlf::fini();
    context().logger = Logger{};
    while (!ctx.mounts.empty()) qio::unmount_unlocked(&ctx, qio::mount_handle(ctx.mounts.back()));
    qts::fini();
    std::filesystem::remove_all(dir);
  }
};

void BM_WriteCall(benchmark::State& state) {
  Service s;
  for (auto _ : state) qlog::info("frame {} took {} ms", 42, 16.7);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteCall)->Iterations(100000);

// Lines per second into the file: the time until fini returns, which waits
// for every queued line to be written and flushed.
void BM_LinesIntoFile(benchmark::State& state) {
  for (auto _ : state) {
    Service s;
    for (int i = 0; i < 20000; ++i) qlog::info("line {}", i);
    qlf::fini();
  }
  state.SetItemsProcessed(state.iterations() * 20000);
}
BENCHMARK(BM_LinesIntoFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
