// Frames of many widgets on the null back end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_ui.h"
#include "qui/layout.h"
#include "qui/widgets.h"
#include "qui/window.h"

namespace {

using namespace qui;
namespace qr = qui_renderer;

using bench_ui::Ui;

// One frame of 1,000 sliders in a scrolled panel, the pointer over one.
void BM_frame_1000_sliders(benchmark::State& state) {
  Ui ui;
  Context* ctx = ui.ctx;
  Panel* panel = get_panel_by_id(ctx, 1);
  char labels[1000][16];
  double values[1000];
  // Labels and values are made once, outside the timing. Each slider gets its own value, from 0 to
  // 0.999 in steps that "%.3f" can tell apart.
  for (int i = 0; i < 1000; i++) {
    std::snprintf(labels[i], sizeof labels[i], "slider %d", i);
    values[i] = i * 0.001;
  }
  double t = 0;
  for (auto _ : state) {
    ctx->io.mouse_pos = {300, 400};
    // The clock moves on a sixtieth of a second per iteration, as in a program running at 60
    // frames a second.
    begin_frame(ctx, t += 1.0 / 60);
    qr::reset_draw_list(ctx->renderer.draw_list);
    begin_panel_raw(ctx, panel, 1, {0, 0, 800, 800}, {});
    const Unit widths[] = {Unit(180), Unit(180), Unit(180), Unit(0)};
    layout_row(ctx, widths, {}, true);
    for (int i = 0; i < 1000; i++) slider(ctx, labels[i], &values[i], "m", 0, 1, 2, "%.3f", {});
    end_panel(ctx, {});
    end_frame(ctx);
    // Sorting the draw commands is part of the measured frame.
    qr::sort_draw_commands(ctx->renderer.draw_list);
  }
  // Items are sliders, not frames, so the rate is sliders per second.
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_frame_1000_sliders)->Unit(benchmark::kMillisecond);

}  // namespace
