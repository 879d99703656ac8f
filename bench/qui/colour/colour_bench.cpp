// Colour and curve widgets: a frame with an open picker among 18 swatches,
// the value curve's table, the curve-data editor over many keys, and the
// gradient texture cache's hit and miss.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bench_ui.h"
#include "support/allocation_counter.h"
#include "qui/color_gradient/gradient_texture.h"
#include "qui/colorpicker/colorpicker.h"
#include "qui/layout.h"
#include "qui/value_curve/value_curve.h"
#include "qui/window.h"

namespace {

using namespace qui;

// Draws the swatches once, opens the picker under the first swatch's id, then times whole frames
// with both on screen. The two counters at the end tell what a frame allocated and whether the
// picker was still open.
void BM_PickerAmongSwatches(benchmark::State& st) {
  bench_ui::Ui ui;
  std::vector<qui_colorpicker::Rgb> colors(18, qui_colorpicker::Rgb{0.3, 0.5, 0.7});
  qui_colorpicker::Color_Picker_Presets presets;
  for (int i = 0; i < 9; ++i) presets.recent_colors.push_back({i / 9.0, 0.5, 0.5, 1});
  double t = 0;
  auto frame = [&] {
    // Time advances by a sixtieth of a second per frame, whatever the real duration, so the
    // interface sees a steady 60 Hz clock.
    ui.frame(t += 1.0 / 60, [&] {
      push_layout(ui.ctx, {0, 0, 1600, 900}, {0, 0});
      const Unit w[] = {Unit(40)};
      const Unit h[] = {Unit(20)};
      layout_row(ui.ctx, w, h, true);
      for (size_t i = 0; i < colors.size(); ++i)
        qui_colorpicker::color_picker_button(ui.ctx, "swatch" + std::to_string(i), &colors[i], &presets);
      drop_layout(ui.ctx);
    });
  };
  frame();
  // The picker is opened within the id of swatch0, the scope that the window lookup after the loop
  // pushes again. Each push needs its pop to keep the id stack balanced.
  push_id_value(ui.ctx, get_id(ui.ctx, "swatch0"));
  qui_colorpicker::open_color_picker(ui.ctx);
  pop_id(ui.ctx);
  frame();
  frame();
  // Read after the set-up frames, so what they allocate while the picker first appears is not
  // counted.
  const int64_t before = bench_support::allocations();
  size_t frames = 0;
  for (auto _ : st) {
    frame();
    ++frames;
  }
  st.counters["allocations_per_frame"] = double(bench_support::allocations() - before) / double(frames);
  push_id_value(ui.ctx, get_id(ui.ctx, "swatch0"));
  const Window* w = get_window(ui.ctx, "Color Picker", {Widget_Opt::Closed});
  pop_id(ui.ctx);
  // A value of 0 means the picker had closed, and the time then does not stand for an open picker.
  st.counters["picker_open"] = w != nullptr && w->open ? 1 : 0;
}
BENCHMARK(BM_PickerAmongSwatches);

void BM_UpdateCurveValues(benchmark::State& st) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> positions(size_t(st.range(0))), values(positions.size());
  // The fixed seed gives the same points in every run. Positions are random and are passed on
  // unsorted.
  for (size_t i = 0; i < positions.size(); ++i) positions[i] = u(rng), values[i] = u(rng);
  auto state = std::make_unique<qui_value_curve::Value_Curve_State>();
  for (auto _ : st) {
    qui_value_curve::update_curve_values(state.get(), positions, values, graph::Curve_Interpolation::Cubic);
    benchmark::DoNotOptimize(state->table[128]);
  }
}
BENCHMARK(BM_UpdateCurveValues)->Arg(1000);

void BM_CurveDataEditor(benchmark::State& st) {
  bench_ui::Ui ui;
  curve::Key_Array keys;
  // For 200 keys the positions run from 0 to 0.995 in steps of 0.005, and the values stay between
  // 0.1 and 0.9.
  for (int64_t i = 0; i < st.range(0); ++i)
    curve::add_key_to_array(keys, false, double(i) / double(st.range(0)), 0.5 + 0.4 * std::sin(double(i)));
  double t = 0;
  for (auto _ : st) {
    ui.frame(t += 1.0 / 60, [&] {
      push_layout(ui.ctx, {0, 0, 1600, 900}, {0, 0});
      const Unit w[] = {Unit(1200)};
      const Unit h[] = {Unit(130)};
      layout_row(ui.ctx, w, h, true);
      qui_value_curve::curve_data_editor(ui.ctx, "curve", &keys, {200, 120, 40, 255});
      drop_layout(ui.ctx);
    });
  }
  curve::delete_keys_array(keys);
}
BENCHMARK(BM_CurveDataEditor)->Arg(200);

// Positions rise evenly from 0 to (n - 1) / n. The colours repeat every 21 keys, as red cycles
// over 7 and blue over 3.
color_gradient::Color_Gradient many_keys(size_t n) {
  color_gradient::Color_Gradient g;
  g.color_space = color_gradient::Color_Space::RGB;
  for (size_t i = 0; i < n; ++i) {
    g.key_positions.push_back(double(i) / double(n));
    g.key_colors.push_back({double(i % 7) / 7, 0.5, double(i % 3) / 3, 1});
  }
  return g;
}

void BM_GradientCacheHit(benchmark::State& st) {
  bench_ui::Ui ui;
  const auto g = many_keys(size_t(st.range(0)));
  // This first call puts the gradient in the cache, so the timed calls look up one that is already
  // there.
  qui_color_gradient::gradient_texture_cache(ui.ctx, g);
  for (auto _ : st) benchmark::DoNotOptimize(qui_color_gradient::gradient_texture_cache(ui.ctx, g));
}
BENCHMARK(BM_GradientCacheHit)->Arg(1024);

void BM_GradientCacheMiss(benchmark::State& st) {
  bench_ui::Ui ui;
  auto g = many_keys(size_t(st.range(0)));
  double shift = 0;
  for (auto _ : st) {
    // The step is tiny beside the 1/1024 between neighbouring keys, so the gradient differs for
    // the cache while its shape hardly changes.
    g.key_positions[0] = (shift += 1e-9);  // a new gradient every time
    benchmark::DoNotOptimize(qui_color_gradient::gradient_texture_cache(ui.ctx, g));
  }
}
BENCHMARK(BM_GradientCacheMiss)->Arg(1024);

}  // namespace
