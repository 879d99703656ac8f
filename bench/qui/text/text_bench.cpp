// Formatted text and plots re-parse and re-measure everything each frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench_ui.h"
#include "qui/formatted_text.h"
#include "qui/layout.h"
#include "qui/plots.h"

namespace {

using namespace qui;
using bench_ui::Ui;

// Runs body in a column 700 wide, where long lines have to wrap. The height of 100,000 leaves room
// for a long text to stack up in full.
void in_layout(Context* ctx, auto&& body) {
  push_layout(ctx, {0, 0, 700, 100000}, {0, 0});
  body();
  drop_layout(ctx);
}

void BM_markup_text_4KB(benchmark::State& state) {
  Ui ui;
  std::string text;
  // Whole copies are appended, so no tag is cut in half. The text ends a little past 4,096 bytes,
  // which is why the throughput is taken from its real size.
  while (text.size() < 4096)
    text += "Press $b{Save} to keep the $code{fuel_amount} of the $link=shortcut://undo{last step}, "
            "or read $color=#FF8800{the manual} on $link=https://example.com/docs{the site}.\n";
  double t = 0;
  // An iteration is a complete UI frame, so the figure includes the frame's own overhead as well
  // as the text.
  for (auto _ : state) ui.frame(t += 1.0 / 60, [&] { in_layout(ui.ctx, [&] { markup_text(ui.ctx, text); }); });
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_markup_text_4KB)->Unit(benchmark::kMicrosecond);

// About the size of the release notes.
void BM_markdown_text_36KB(benchmark::State& state) {
  Ui ui;
  std::string text;
  // The counter gives each section a different heading, "Version 1.0.0", then "Version 1.0.1".
  // Every section also brings nested bullets, a rule, a link and a paragraph, so the parser meets
  // all of these throughout the text.
  for (int i = 0; text.size() < 36 * 1024; i++)
    text += "## Version 1.0." + std::to_string(i) +
            "\n- Faster export of image sequences\n  - PNG writer uses fewer copies\n---\n"
            "https://example.com/notes##Full notes\nA plain paragraph that wraps over a couple of lines in the "
            "release notes window.\n";
  double t = 0;
  for (auto _ : state) ui.frame(t += 1.0 / 60, [&] { in_layout(ui.ctx, [&] { markdown_text(ui.ctx, text); }); });
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_markdown_text_36KB)->Unit(benchmark::kMillisecond);

void BM_plot_graph_10000_points(benchmark::State& state) {
  Ui ui;
  std::vector<Graph_Point> points(10000);
  // x runs evenly from -1 to 0.9998. The sine's argument reaches 99.99 radians, nearly 16 full
  // waves, so the curve keeps rising and falling across the plot.
  for (size_t i = 0; i < points.size(); i++)
    points[i] = {double(i) / 5000.0 - 1, std::sin(double(i) * 0.01)};
  double t = 0;
  for (auto _ : state)
    ui.frame(t += 1.0 / 60, [&] { in_layout(ui.ctx, [&] { plot_graph(ui.ctx, points, 0, 0); }); });
  state.SetItemsProcessed(state.iterations() * int64_t(points.size()));
}
BENCHMARK(BM_plot_graph_10000_points)->Unit(benchmark::kMicrosecond);

}  // namespace
