// One frame of the main window on the null UI back end, the parts other
// panels own being their stand-ins: the four sections in the default tree
// over a graph of 3 and of 500 nodes, one of them selected. Reports the
// heap allocations per frame next to the time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "../qui/bench_ui.h"
#include "flamelux2/config.h"
#include "flamelux2/layouts.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_nodes.h"
#include "graph/node.h"
#include "support/allocation_counter.h"

namespace {

using namespace flamelux2;

void BM_UiMainFrame(benchmark::State& state) {
  bench_ui::Ui ui;
  ui.ctx->io.window_size = {1700, 900};
  init_ui_node_registry();
  ui_set_default_layout();
  show_home_screen = false;
  config::preferences = {};
  current_project = new_project_with_graph(graph::new_context(node_registry()));
  graph::Node* first = nullptr;
  for (int64_t i = 0; i < state.range(0); i++) {
    graph::Node* n = graph::new_node(node_registry(), graph::type_of<nodes::Node_Shape_Primitive>());
    if (!graph::add_node_without_selecting(current_project->graph, n)) break;
    if (first == nullptr) first = n;
  }
  current_project->graph->active_node_id = first->id;
  graph_selection = {first->id};
  double t = 1;
  // A first frame: windows, panels and scratch memory reach their size.
  ui.frame(t, [&] { ui_main(ui.ctx); });
  const long before = bench_support::allocations();
  for (auto _ : state) {
    t += 1.0 / 60;
    ui.frame(t, [&] { ui_main(ui.ctx); });
  }
  state.counters["heap_allocs_per_frame"] =
      benchmark::Counter(double(bench_support::allocations() - before) / double(state.iterations()));
  graph_selection.clear();
  delete_project(current_project);
  current_project = nullptr;
}
BENCHMARK(BM_UiMainFrame)->Arg(3)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
