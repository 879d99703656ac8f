#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "bench_ui.h"
#include "qts/runtime.h"
#include "qui/palette/palette.h"
#include "qui/renderer/renderer.h"

namespace {

using namespace qui_palette;
namespace qr = qui_renderer;

// One frame of an open palette over 10,000 labels of 30 characters, with a
// three-letter search: every label is matched and the matches sorted.
void BM_palette_frame_10000_labels(benchmark::State& state) {
  bench_ui::Ui ui;
  qui::Context* ctx = ui.ctx;
  std::mt19937 rng(7);
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz    ";
  std::vector<std::string> labels(10000);
  for (std::string& l : labels) {
    l.resize(30);
    for (char& c : l) c = LETTERS[rng() % 30];
  }
  std::vector<Palette_Item> items;
  for (const std::string& l : labels) items.push_back({l, {}, nullptr});
  open_palette_window(ctx, "Bench");
  double t = 0;
  const auto frame = [&] { ui.frame(t += 1.0 / 60, [&] { benchmark::DoNotOptimize(palette_window(ctx, "Bench", items)); }); };
  for (int i = 0; i < 10; i++) frame();
  for (const char* c : {"e", "a", "t"}) qui::input_text(ctx, c), frame();
  for (auto _ : state) frame();
}
BENCHMARK(BM_palette_frame_10000_labels);

}  // namespace
