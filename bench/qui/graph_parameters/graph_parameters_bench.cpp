// Parameter rows on the null back end: a frame of 200 rows of mixed kinds
// (time and heap allocations per frame after warm-up), and the normalised
// mapping the sliders, ranges and clipboard share.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "bench_ui.h"
#include "graph/node.h"
#include "graph/parameter.h"
#include "graph/values.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/window.h"
#include "support/allocation_counter.h"

enum class Bench_Mode : uint8_t { Low, Mid, High };

// One field for each kind of row. The field names are the same as the names given to the
// parameters in BM_frame_200_rows, so rename both together.
struct Bench_Node : graph::Node {
  double amount;
  graph::Integer count;
  std::array<double, 3> offset;
  graph::Color_Rgb tint;
  bool enabled;
  Bench_Mode mode;
};

GRAPH_DESCRIBE_ENUM(Bench_Mode, "bench", {"Low", Bench_Mode::Low}, {"Mid", Bench_Mode::Mid},
                    {"High", Bench_Mode::High})
GRAPH_DESCRIBE_RECORD(Bench_Node, "bench", GRAPH_BASE(node, graph::Node), GRAPH_FIELD(amount), GRAPH_FIELD(count),
                      GRAPH_FIELD(offset), GRAPH_FIELD(tint), GRAPH_FIELD(enabled), GRAPH_FIELD(mode))

namespace {

using namespace qui;

// The name doubles as the label, and every parameter gets the exponent 2, whatever its type.
graph::Parameter_Info param(const char* name, graph::Parameter_Variant def, double min, double max) {
  graph::Parameter_Info p;
  p.name = p.label = name;
  p.default_value = std::move(def);
  p.min = min;
  p.max = max;
  p.exponent = 2;
  return p;
}

void BM_frame_200_rows(benchmark::State& state) {
  graph::Registry registry;
  graph::Node_Info info;
  info.label = "Bench";
  // The order matters: param_row is given an index from 0 to 5 into these six parameters.
  info.parameters = {param("amount", 0.5, 0, 1),          param("count", graph::Integer{3}, 0, 10),
                     param("offset", std::array<double, 3>{1, 2, 3}, -10, 10),
                     param("tint", graph::Color_Rgb{1, 0.5, 0}, 0, 1), param("enabled", true, 0, 1),
                     param("mode", Bench_Mode::Mid, 0, 1)};
  graph::registry_init(&registry, nullptr);
  graph::registry_add_node(&registry, graph::type_of<Bench_Node>(), &info);
  graph::Graph_Context* g = graph::new_context(&registry);
  std::vector<graph::Node*> nodes;
  // 34 nodes of 6 parameters give 204 rows, the smallest whole number of nodes that covers the 200
  // drawn.
  for (int i = 0; i < 34; ++i) {
    nodes.push_back(graph::new_node(&registry, graph::type_of<Bench_Node>()));
    if (!graph::add_node_without_selecting(g, nodes.back())) std::abort();
  }
  bench_ui::Ui ui;
  Context* ctx = ui.ctx;
  std::unordered_map<std::string, Rect> tour;
  qui_graph_parameters::Parameters_Context pctx;
  pctx.graph = g;
  pctx.onboarding_rects = &tour;
  // Fetched once and used again in every frame, with the same id 1 that begin_panel_raw receives.
  Panel* panel = get_panel_by_id(ctx, 1);
  double t = 0;
  auto frame = [&] {
    // The pointer rests inside the 1200 by 800 panel, at the same place in every frame.
    ctx->io.mouse_pos = {300, 400};
    ui.frame(t += 1.0 / 60, [&] {
      begin_panel_raw(ctx, panel, 1, {0, 0, 1200, 800}, {});
      // Rows walk the parameters of one node before the next: row 13 is parameter 1 of node 2, and
      // the last row, 199, is parameter 1 of node 33.
      for (int row = 0; row < 200; ++row)
        qui_graph_parameters::param_row(ctx, &pctx, nodes[size_t(row / 6)], row % 6);
      end_panel(ctx, {});
    });
  };
  for (int i = 0; i < 3; ++i) frame();  // warm-up: retained state, caches
  const long before = bench_support::allocations();
  for (auto _ : state) frame();
  state.counters["heap_allocs_per_frame"] =
      benchmark::Counter(double(bench_support::allocations() - before) / double(state.iterations()));
  // An item is one row, so the reported rate is rows per second.
  state.SetItemsProcessed(state.iterations() * 200);
  // The graph was created on this registry, so it is deleted before the registry is shut down.
  graph::delete_context(g, true);
  graph::registry_fini(&registry);
}
BENCHMARK(BM_frame_200_rows)->Unit(benchmark::kMillisecond);

// Maps a value to its normalised form and back with the same range and exponent. The value climbs
// from -9.5 in steps of 0.37 and restarts once past 29, so it stays below 29.37 and inside the
// range of -10 to 30.
void BM_normalized_mapping(benchmark::State& state) {
  double v = -9.5, sum = 0;
  for (auto _ : state) {
    const double t = graph::value_to_normalized(v, -10, 30, 2);
    sum += graph::normalized_to_value(t, -10, 30, 2);
    v = v > 29 ? -9.5 : v + 0.37;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_normalized_mapping);

}  // namespace
