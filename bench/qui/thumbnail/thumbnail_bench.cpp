// One thumbnail `update` with 100 thumbnails pending, all read already: the
// walk over the pending list and the two textures it makes per frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qio/mount_mem.h"
#include "qts/context.h"
#include "qui/context.h"
#include "qui/renderer/renderer.h"
#include "qui/thumbnail/thumbnail.h"

namespace {

using namespace qui_thumbnail;
namespace qr = qui_renderer;

// 16 × 16 pixels of four bytes each make 1,024 bytes, the size that RAW describes. Change the two
// together.
const std::vector<uint8_t> PIXELS(16 * 16 * 4, 200);
const qam::RAW_Options RAW{16, 16, qam::Image_Format::RGBA_UNORM8, 0};

void BM_UpdateWithHundredPending(benchmark::State& state) {
  qts::resize(2);
  qio::Context files;
  files.mem_mount = qio::mount(&files, "mem", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::mem_kind, {});
  // Files come before assets and assets before the UI, since each is handed the ones made earlier.
  // The teardown at the end runs in the opposite order.
  qam::Context assets;
  qam::init(&assets, &qts::g_ctx, &files);
  qui::Context* ui = qui::create_context(qui::default_style(), &qts::g_ctx, &files, &assets);
  qr::init_renderer(&ui->renderer, &qr::null_backend, {}, heap_allocator());
  Context& ctx = g_ctx;
  init(&ctx, &files, ui);

  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Thumbnail*> ts;
    for (int i = 0; i < 100; i++) ts.push_back(load_thumbnail_custom(PIXELS, RAW));
    update(&ctx);  // starts the reads (and may finish two)
    // Waiting here, off the clock, leaves the timed update with finished reads, so no disk or
    // thread delay enters the figure. Thumbnails without a resource have nothing to wait for.
    for (Thumbnail* t : ts)
      if (t->resource != nullptr) qam::resource_wait(t->resource);
    state.ResumeTiming();
    update(&ctx);
    benchmark::DoNotOptimize(ctx.pending.size());
    state.PauseTiming();
    // Disposed off the clock, so that each iteration times a fresh hundred.
    for (Thumbnail* t : ts) dispose(t);
    state.ResumeTiming();
  }
  fini(&ctx);
  qr::fini_renderer(&ui->renderer);
  qui::fini_context(ui);
  qui::destroy_context(ui);
  qam::fini(&assets);
  while (!files.mounts.empty()) qio::unmount(&files, qio::mount_handle(files.mounts.back()));
  // Last, after everything that was given its context is gone.
  qts::fini();
}
BENCHMARK(BM_UpdateWithHundredPending)->Unit(benchmark::kMicrosecond);

}  // namespace
