// The end of the main window's frame over large graphs, on the null UI back
// end: the global command block (its bounds pass over every node), a frame
// of the parameter palette listing every node's parameters, and the
// simulation looping check scanning the graph.
#include <benchmark/benchmark.h>

#include <string>

#include "../qui/bench_ui.h"
#include "flamelux2/config.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_commands.h"
#include "flamelux2/ui_nodes.h"
#include "graph/node.h"
#include "qui/app_hooks.h"
#include "qui/palette/palette.h"

namespace {

using namespace flamelux2;

// A project of `count` nodes of type T, the first a looping Simulation.
template <typename T>
Project* project_of(int64_t count) {
  Project* p = new_project_with_graph(graph::new_context(node_registry()));
  auto* sim = graph::new_node(node_registry(), graph::type_of<nodes::Node_Simulation>());
  static_cast<nodes::Node_Simulation*>(sim)->looping_mode = flamelux_simulator::Simulation_Looping_Mode::Loop_Simulation;
  if (!graph::add_node_without_selecting(p->graph, sim)) return p;
  for (int64_t i = 1; i < count; i++) {
    graph::Node* n = graph::new_node(node_registry(), graph::type_of<T>());
    if (!graph::add_node_without_selecting(p->graph, n)) break;
  }
  return p;
}

void BM_GlobalCommands(benchmark::State& state) {
  bench_ui::Ui ui;
  config::preferences = {};
  current_project = project_of<nodes::Node_Shape_Primitive>(state.range(0));
  double t = 1;
  for (auto _ : state) {
    t += 1.0 / 60;
    ui.frame(t, [&] { benchmark::DoNotOptimize(ui_global_commands(ui.ctx)); });
  }
  delete_project(current_project);
  current_project = nullptr;
}
BENCHMARK(BM_GlobalCommands)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_ParameterPaletteFrame(benchmark::State& state) {
  bench_ui::Ui ui;
  init_ui_node_registry();
  // The Simulation node type shows some forty parameters.
  current_project = project_of<nodes::Node_Simulation>(state.range(0));
  const qui::App_Hooks saved = qui::app_hooks;
  qui::app_hooks.graph_context = [] { return current_project->graph; };
  state.counters["items"] = double(qui_palette::parameter_palette_items(current_project->graph).size());
  double t = 1;
  ui.frame(t, [&] { qui_palette::open_palette_window(ui.ctx, qui_palette::PARAMETER_PALETTE); });
  for (auto _ : state) {
    t += 1.0 / 60;
    ui.frame(t, [&] { qui_palette::parameter_palette_window(ui.ctx); });
  }
  qui::app_hooks = saved;
  delete_project(current_project);
  current_project = nullptr;
}
BENCHMARK(BM_ParameterPaletteFrame)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_LoopingCheck(benchmark::State& state) {
  // Nothing blocks looping, so the check scans the whole graph each time.
  Project* p = project_of<nodes::Node_Shape_Primitive>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(simulation_looping_check(p->graph));
  delete_project(p);
}
BENCHMARK(BM_LoopingCheck)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
