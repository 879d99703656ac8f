// One headless frame of the node-graph widget over 100 and 1,000 nodes with
// 2,000 links, with the mouse over the view (links hover-tested every frame)
// or outside it. Heap allocations per frame are reported once the state has
// warmed up; the rect cache keeps its storage, so it adds none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <vector>

#include "qui/graph/graph/graph.h"
#include "qui/layout.h"
#include "qui/ui_node_registry.h"
#include "support/graph_kit/graph_kit.h"
#include "qui/bench_ui.h"
#include "support/allocation_counter.h"

namespace {

using namespace qui_graph_graph;

void graph_frame(benchmark::State& bs) {
  const int node_count = int(bs.range(0));
  const bool hover = bs.range(1) != 0;
  bench_ui::Ui ui;
  graph_kit::Kit kit;
  graph::Graph_Context* g = graph::new_context(&kit.registry);
  std::vector<graph_kit::Kit_Plain*> nodes;
  const int columns = 25;
  for (int i = 0; i < node_count; i++)
    nodes.push_back(graph_kit::add<graph_kit::Kit_Plain>(g, {double(i % columns) * 180, double(i / columns) * 90}));
  // 2,000 links, each from a node to a later one, so none closes a loop.
  int links = 0;
  for (int step = 1; links < 2000 && step < node_count; step++)
    for (int i = 0; i + step < node_count && links < 2000; i++, links++)
      graph::link_pin(&kit.registry, nodes[size_t(i)]->outputs[0], nodes[size_t(i + step)]->inputs[0]);

  qui::Ui_Node_Registry node_registry;
  std::unordered_map<graph::Type_Id, graph::Node*> current;
  std::vector<uint64_t> selected;
  Grid_Type grid = Grid_Type::Dot;
  Graph_Options options;
  ui.ctx->io.mouse_pos = hover ? qui::Vec2i{700, 400} : qui::Vec2i{-100, -100};
  double t = 0;
  auto frame = [&] {
    ui.frame(t += 1.0 / 60, [&] {
      options = {};
      options.current_nodes = &current;
      options.selected_node_ids = &selected;
      options.grid_type = &grid;
      options.node_registry = &node_registry;
      qui::push_layout(ui.ctx, {0, 0, 1600, 900}, {0, 0});
      qui_graph_graph::graph(ui.ctx, g, &options, "", false);
      qui::drop_layout(ui.ctx);
    });
  };
  for (int i = 0; i < 5; i++) frame();  // warm-up: state, maps, fonts
  const long before = bench_support::allocations();
  long frames = 0;
  for (auto _ : bs) {
    frame();
    frames++;
  }
  bs.counters["allocations_per_frame"] = double(bench_support::allocations() - before) / double(frames);
  bs.counters["links"] = links;
  graph::delete_context(g, true);
}

// The rect cache alone, rebuilt over 1,000 nodes with their pins: once its
// map has grown it allocates nothing.
void rects_cache(benchmark::State& bs) {
  bench_ui::Ui ui;
  graph_kit::Kit kit;
  graph::Graph_Context* g = graph::new_context(&kit.registry);
  for (int i = 0; i < 1000; i++) graph_kit::add<graph_kit::Kit_Wide>(g, {double(i % 25) * 180, double(i / 25) * 160});
  Graph_State state;
  state.zoom_px = 1;
  qui::push_layout(ui.ctx, {0, 0, 1600, 900}, {0, 0});
  update_rects_cache(ui.ctx, &state, g);
  const long before = bench_support::allocations();
  long rebuilds = 0;
  for (auto _ : bs) {
    update_rects_cache(ui.ctx, &state, g);
    rebuilds++;
  }
  bs.counters["allocations_per_rebuild"] = double(bench_support::allocations() - before) / double(rebuilds);
  bs.counters["entries"] = double(state.rects.size());
  qui::drop_layout(ui.ctx);
  graph::delete_context(g, true);
}

}  // namespace

BENCHMARK(rects_cache)->Unit(benchmark::kMillisecond);
BENCHMARK(graph_frame)->ArgsProduct({{100, 1000}, {0, 1}})->Unit(benchmark::kMillisecond);
