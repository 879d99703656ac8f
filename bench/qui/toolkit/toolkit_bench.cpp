/*
 * Times four costs of the UI toolkit: a whole frame of text cells, making an id from a label,
 * breaking text into lines and shortening a label to a width. Each benchmark builds its own UI and
 * input before the timed loop, so only the calls inside count. The frame benchmark also reads the
 * program-wide allocation counter twice a frame and reports the average difference.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "bench_ui.h"
#include "qui/common.h"
#include "qui/layout.h"
#include "qui/window.h"
#include "support/allocation_counter.h"

namespace {

using namespace qui;
namespace qr = qui_renderer;

using bench_ui::Ui;

// One frame of 1,000 interacting text cells in a scrolled panel.
void BM_frame_1000_cells(benchmark::State& state) {
  Ui ui;
  Context* ctx = ui.ctx;
  Panel* panel = get_panel_by_id(ctx, 1);
  // Formatted once, ahead of the loop, so that no frame pays for it. The longest, "cell 999", fits
  // the 16 bytes with its terminator.
  char labels[1000][16];
  for (int i = 0; i < 1000; i++) std::snprintf(labels[i], sizeof labels[i], "cell %d", i);
  double t = 0;
  int64_t allocations = 0;
  int frames = 0;
  for (auto _ : state) {
    ctx->io.mouse_pos = {300, 400};
    begin_frame(ctx, t += 1.0 / 60);
    qr::reset_draw_list(ctx->renderer.draw_list);
    // Read after the frame has begun and the draw list is reset, so the count covers the panel,
    // its cells and the end of the frame, but not the sort.
    const int64_t before = bench_support::allocations();
    begin_panel_raw(ctx, panel, 1, {0, 0, 800, 800}, {});
    const Unit widths[] = {Unit(180), Unit(180), Unit(180), Unit(0)};
    layout_row(ctx, widths, {}, true);
    for (int i = 0; i < 1000; i++) {
      auto [id, rect, result] = next_widget(ctx, labels[i], {});
      draw_widget_frame(ctx, id, rect, {});
      draw_text_clipped(ctx, rect, labels[i], ctx->style.color(Color_Id::Text), Font_Id::Font, {});
    }
    end_panel(ctx, {});
    end_frame(ctx);
    // The first frame is left out, as buffers may still be growing to size. The average therefore
    // divides by one less: 101 frames give 100 counted ones.
    if (frames++ > 0) allocations += bench_support::allocations() - before;
    qr::sort_draw_commands(ctx->renderer.draw_list);
  }
  state.counters["allocations_per_frame"] = frames > 1 ? double(allocations) / (frames - 1) : 0.0;
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_frame_1000_cells)->Unit(benchmark::kMillisecond);

void BM_get_id_64_byte_label(benchmark::State& state) {
  Ui ui;
  const std::string label(64, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(get_id(ui.ctx, label));
  state.SetBytesProcessed(state.iterations() * 64);
}
BENCHMARK(BM_get_id_64_byte_label);

void BM_format_to_lines_10KB(benchmark::State& state) {
  Ui ui;
  std::string text;
  while (text.size() < 10240) text += "the quick brown fox jumps over the lazy dog ";
  for (auto _ : state) benchmark::DoNotOptimize(format_to_lines(ui.ctx->style.font(Font_Id::Font), text, 300));
  // The sentence is 44 bytes, so the text stops at 233 copies or 10,252 bytes; the rate uses that
  // real size, not 10,240.
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_format_to_lines_10KB)->Unit(benchmark::kMicrosecond);

// Each prefix is measured afresh: quadratic in the label's length.
void BM_truncate_string_200_bytes(benchmark::State& state) {
  Ui ui;
  const std::string label(200, 'm');
  for (auto _ : state) benchmark::DoNotOptimize(truncate_string(ui.ctx->style.font(Font_Id::Font), label, 300));
}
BENCHMARK(BM_truncate_string_200_bytes)->Unit(benchmark::kMicrosecond);

}  // namespace
