// The timeline panel on the null UI back end at 1920 px: a frame with 200
// open parameter lanes (20 Camera nodes of 10 automated parameters) and 21
// modulator output rows (7 Oscillator nodes), with the heap allocations per
// frame after warm-up; and the per-frame key sort over 10,000 keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "../qui/bench_ui.h"
#include "flamelux2/config.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/ui_timeline.h"
#include "graph/automation.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "qui/io.h"
#include "qui/layout.h"
#include "support/allocation_counter.h"

namespace {

using namespace flamelux2;

constexpr int32_t WIDTH = 1920, HEIGHT = 1080;

// Draws one panel frame at time t. The two pushed layouts both cover the whole window, and both
// are taken off again before the frame callback returns, one by pop and one by drop, so the layout
// stack is level from frame to frame.
void panel(bench_ui::Ui& ui, double t) {
  ui.frame(t, [&] {
    qui::push_layout(ui.ctx, {0, 0, WIDTH, HEIGHT}, {0, 0});
    qui::push_layout(ui.ctx, {0, 0, WIDTH, HEIGHT}, {0, 0});
    ui_timeline(ui.ctx);
    qui::pop_layout(ui.ctx);
    qui::drop_layout(ui.ctx);
  });
}

void BM_TimelineFrame(benchmark::State& state) {
  bench_ui::Ui ui;
  ui.ctx->io.window_size = {WIDTH, HEIGHT};
  init_ui_node_registry();
  // Default preferences first, then the one switch this scene needs, so settings left by an
  // earlier benchmark in the same process cannot change the load.
  config::preferences = {};
  config::preferences.show_modulator_output = true;
  current_project = new_project_with_graph(graph::new_context(node_registry()));
  graph::Graph_Context* g = current_project->graph;
  for (int n = 0; n < 20; ++n) {
    graph::Node* camera = graph::new_node(node_registry(), graph::type_of<nodes::Node_Camera>());
    if (!graph::add_node_without_selecting(g, camera)) return;
    int listed = 0;
    // Only parameters with a single component count towards the ten, so every automated parameter
    // adds exactly one lane, and 20 nodes of ten give the 200 lanes.
    for (int64_t i = 0; i < camera->info->parameter_count && listed < 10; ++i) {
      if (parameter_component_count(camera, i) != 1) continue;
      graph::add_parameter_automation(camera, i);
      for (double k : {0.5, 1.5, 3.0}) graph::add_automation_key(camera, i, 0, k);
      ++listed;
    }
  }
  for (int n = 0; n < 7; ++n) {
    graph::Node* oscillator = graph::new_node(node_registry(), graph::type_of<graph::Node_Oscillator>());
    if (!graph::add_node_without_selecting(g, oscillator)) return;
  }
  double t = 1;
  panel(ui, t);
  // Open every node row, the lowest first, so the rows above stay put.
  const int32_t first_row = 69 + 11;
  // Row n is clicked at y = 80 + 22n, so with 27 nodes the first click lands at 652 and the last
  // at 80. This spacing holds only for closed rows, hence the downward count.
  for (int n = int(g->nodes.size()) - 1; n >= 0; --n) {
    qui::input_mouse_move(ui.ctx, {100, first_row + 22 * n});
    panel(ui, t += 1.0 / 60);
    // Move, press and release each get a frame of their own, so the panel sees the pointer over
    // the row before the button changes.
    qui::input_mouse_press(ui.ctx, qui::Mouse_Button::Left);
    panel(ui, t += 1.0 / 60);
    qui::input_mouse_release(ui.ctx, qui::Mouse_Button::Left);
    panel(ui, t += 1.0 / 60);
  }
  // The pointer is parked in the far corner, away from the clicked rows, and one more frame runs
  // before the allocation count is read.
  qui::input_mouse_move(ui.ctx, {WIDTH - 10, HEIGHT - 10});
  panel(ui, t += 1.0 / 60);
  const long before = bench_support::allocations();
  for (auto _ : state) panel(ui, t += 1.0 / 60);
  state.counters["heap_allocs_per_frame"] =
      benchmark::Counter(double(bench_support::allocations() - before) / double(state.iterations()));
  // The project is global state shared with the other benchmarks, so the pointer is cleared once
  // its target is gone.
  delete_project(current_project);
  current_project = nullptr;
}
BENCHMARK(BM_TimelineFrame)->Unit(benchmark::kMicrosecond);

void BM_KeySort(benchmark::State& state) {
  graph::Graph_Context* g = graph::new_context(node_registry());
  graph::Node* camera = graph::new_node(node_registry(), graph::type_of<nodes::Node_Camera>());
  if (!graph::add_node_without_selecting(g, camera)) return;
  int64_t index = 0;
  while (parameter_component_count(camera, index) != 1) ++index;
  graph::add_parameter_automation(camera, index);
  // A reference to the lane's own array, so the keys added below show up in it and the reversal
  // acts on what the sort will read.
  curve::Key_Array& keys = camera->parameter_automation.at(index).lanes[0].keys;
  // Times rise in steps of 0.01, so 10,000 keys run from 0 to 99.99.
  for (int64_t i = 0; i < state.range(0); ++i) graph::add_automation_key(camera, index, 0, double(i) * 0.01);
  // Without the reversal every pass after the first would sort an already ordered array. It is
  // inside the timed loop, so its linear cost is part of the result.
  for (auto _ : state) {
    std::reverse(keys.begin(), keys.end());  // the worst order a frame leaves behind is no order
    sort_automation_keys(g);
    benchmark::DoNotOptimize(keys.front());
  }
  graph::delete_context(g, true);
}
BENCHMARK(BM_KeySort)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
