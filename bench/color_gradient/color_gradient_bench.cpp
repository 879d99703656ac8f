// Evaluation in each colour space, and the packed text form of 1024 keys.
#include <benchmark/benchmark.h>

#include "color_gradient/color_gradient.h"

namespace {

// Builds the gradients that the benchmarks here evaluate in a colour space, print to text and
// parse back. Construction stays outside the timed loops, so the figures cover the library calls
// alone.
color_gradient::Color_Gradient make(size_t keys, color_gradient::Color_Space space) {
  color_gradient::Color_Gradient g;
  g.color_space = space;
  for (size_t i = 0; i < keys; ++i) {
    // The prime 7919 shares no factor with 8, 64 or 1024, so every position is distinct and in [0,
    // 1), but not ascending: with 8 keys the order is 0, 0.875, 0.75 and so on.
    g.key_positions.push_back(double((i * 7919) % keys) / double(keys));
    g.key_colors.push_back({0.1 * double(i % 10), 0.5, 1.0 - 0.05 * double(i % 20), 1});
  }
  return g;
}

void BM_GetColor(benchmark::State& state) {
  const auto g = make(size_t(state.range(0)), color_gradient::Color_Space(state.range(1)));
  double x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(color_gradient::get_color(g, x));
    // One sample past the last key is taken before the restart: x reaches about 1.001, is
    // evaluated there, then returns to 0.
    x = x > 1 ? 0 : x + 0.013;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetColor)->ArgsProduct({{8, 64}, {0, 1, 2, 3, 4}});

void BM_ToString1024(benchmark::State& state) {
  const auto g = make(1024, color_gradient::Color_Space::OKLab);
  for (auto _ : state) benchmark::DoNotOptimize(color_gradient::to_string(g));
}
BENCHMARK(BM_ToString1024);

void BM_FromString1024(benchmark::State& state) {
  const std::string text = color_gradient::to_string(make(1024, color_gradient::Color_Space::OKLab));
  color_gradient::Color_Gradient g;
  for (auto _ : state) {
    benchmark::DoNotOptimize(color_gradient::from_string(g, text));
    temp_reset();
  }
}
BENCHMARK(BM_FromString1024);

}  // namespace
