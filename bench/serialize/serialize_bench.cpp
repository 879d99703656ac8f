// Snapshot writing and reading of a 500-node graph in both writer modes, the
// checksum, in bytes per second, the keys of older curve data by count, the
// reading of graphs of many nodes a node, the reading of two long chains
// crossed by links (each link's cycle check), and the deletion of a whole
// graph with its notes and groups.
#include <benchmark/benchmark.h>

#include <vector>

#include "graph/node.h"
#include "graph/overrides.h"
#include "serialize/reader.h"
#include "serialize/test_types.h"
#include "serialize/writer.h"

namespace {

using namespace serialize;

// 500 nodes in chains of five, with labels, curve keys, an automation and a
// pin on every fifth node.
struct Big_Graph {
  graph::Graph_Context* ctx = graph::new_context(&snap::registry().registry);
  Big_Graph() {
    graph::Registry* reg = &snap::registry().registry;
    graph::Node* prev = nullptr;
    for (int i = 0; i < 500; ++i) {
      graph::Node* n = i % 5 == 4 ? static_cast<graph::Node*>(graph::new_node<snap::Node_Combine>(reg))
                                  : graph::new_node<snap::Node_Kinds>(reg);
      n->pos = {double(i % 40) * 120, double(i / 40) * 80};
      n->label = "node " + std::to_string(i % 17);
      (void)graph::add_node_without_selecting(ctx, n);
      if (i % 5 == 0) {
        graph::add_parameter_automation(n, snap::P_REAL);
        curve::add_key_to_array(n->parameter_automation[snap::P_REAL].lanes[0].keys, false, 0, 0.5);
        curve::add_key_to_array(n->parameter_automation[snap::P_REAL].lanes[0].keys, false, 4, 0.9);
        graph::add_parameter_pin(n, snap::P_PAIR);
      }
      if (prev && i % 5 != 0) graph::link_pin(reg, prev->outputs[0], n->inputs[0]);
      prev = n;
    }
  }
  ~Big_Graph() { graph::delete_context(ctx, true); }
  Snapshot_Content content() const { return {ctx->nodes, ctx->groups, ctx->notes}; }
};

Big_Graph& big() {
  static Big_Graph g;
  return g;
}

void BM_Write(benchmark::State& state) {
  const Snapshot_Use use = Snapshot_Use(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    auto s = write_graph_snapshot(&snap::registry().registry, big().content(), use);
    bytes += s->size();
    free_snapshot(*s, heap_allocator());
    temp_reset();
  }
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_Write)->Arg(int(Snapshot_Use::Project))->Arg(int(Snapshot_Use::Undo))->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State& state) {
  auto s = write_graph_snapshot(&snap::registry().registry, big().content(), Snapshot_Use(state.range(0)));
  const std::vector<u8> bytes(s->begin(), s->end());
  free_snapshot(*s, heap_allocator());
  for (auto _ : state) {
    Reader r;
    reader_init_from_bytes(&r, bytes);
    Graph_Result res = reader_to_graph_context(&r, &snap::registry().registry, nullptr, {0, 0});
    graph::delete_context(res.graph, true);
    temp_reset();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Read)->Arg(int(Snapshot_Use::Project))->Arg(int(Snapshot_Use::Undo))->Unit(benchmark::kMillisecond);

// Older curve data: positions and values as two arrays of reals, stored out
// of order; reading them grows with the keys, not their square.
void BM_Read_Older_Curve_Data(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::vector<f64> positions(n), values(n);
  for (size_t i = 0; i < n; ++i) positions[i] = f64((i * 7919) % n), values[i] = f64(i % 13);
  auto bytes = [](const std::vector<f64>& v) { return std::span<const u8>(reinterpret_cast<const u8*>(v.data()), v.size() * 8); };
  graph::Node* node = graph::new_node<snap::Node_Kinds>(&snap::registry().registry);
  for (auto _ : state) {
    graph::Metadata_Handler handler{nullptr,
                                    {{"curvedata_key_positions_0", bytes(positions)}, {"curvedata_key_values_0", bytes(values)}},
                                    nullptr};
    read_curvedata_metadata(node, &handler);
    benchmark::DoNotOptimize(node->curve_datas[0].keys.data());
    temp_reset();
  }
  graph::delete_node(node);
  state.SetComplexityN(int64_t(n));
}
BENCHMARK(BM_Read_Older_Curve_Data)->RangeMultiplier(4)->Range(1 << 10, 1 << 15)->Unit(benchmark::kMillisecond)->Complexity();

// Reading the project snapshot of `ctx` (which it frees) as often as the
// benchmark asks; `per_node` is the time a node of the graph's n.
void measure_reading(benchmark::State& state, graph::Graph_Context* ctx) {
  graph::Registry* reg = &snap::registry().registry;
  const size_t n = ctx->nodes.size();
  auto s = write_graph_snapshot(reg, {ctx->nodes, ctx->groups, ctx->notes}, Snapshot_Use::Project);
  const std::vector<u8> bytes(s->begin(), s->end());
  free_snapshot(*s, heap_allocator());
  graph::delete_context(ctx, true);
  for (auto _ : state) {
    Reader r;
    reader_init_from_bytes(&r, bytes);
    Graph_Result res = reader_to_graph_context(&r, reg, nullptr, {0, 0});
    state.PauseTiming();
    if (!res.graph || res.graph->nodes.size() != n) state.SkipWithError("the snapshot did not read back");
    if (res.graph) graph::delete_context(res.graph, true);
    temp_reset();
    state.ResumeTiming();
  }
  state.counters["per_node"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Reading a project snapshot of n unlinked nodes; `per_node` stays the same
// whatever n.
void BM_Read_Many_Nodes(benchmark::State& state) {
  graph::Registry* reg = &snap::registry().registry;
  const size_t n = size_t(state.range(0));
  graph::Graph_Context* ctx = graph::new_context(reg);
  for (size_t i = 0; i < n; ++i) {
    graph::Node* node = graph::new_node<snap::Node_Kinds>(reg);
    node->pos = {double(i % 100) * 120, double(i / 100) * 80};
    (void)graph::add_node_without_selecting(ctx, node);
  }
  measure_reading(state, ctx);
}
BENCHMARK(BM_Read_Many_Nodes)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Two chains of n / 2 nodes, A and B, and n / 4 links across. `far`: the
// k-th node of A's second half feeds the k-th node of B, so a cycle check
// that walks the graph for each link walks a quarter of the nodes or more a
// link (down B from its node, up A from its); else the k-th node of A feeds
// the k-th of B.
graph::Graph_Context* crossed_chains(size_t n, bool far) {
  graph::Registry* reg = &snap::registry().registry;
  graph::Graph_Context* ctx = graph::new_context(reg);
  std::vector<graph::Node*> chain[2];
  // B's nodes first: a project lists links by the node they leave, so B's
  // chain is read whole before A's links come.
  for (int c : {1, 0}) {
    for (size_t i = 0; i < n / 2; ++i) {
      graph::Node* node = graph::new_node<snap::Node_Kinds>(reg);
      node->pos = {double(c) * 200, double(i) * 80};
      (void)graph::add_node_without_selecting(ctx, node);
      if (i > 0) graph::link_pin(reg, chain[c].back()->outputs[0], node->inputs[0]);
      chain[c].push_back(node);
    }
  }
  const size_t half = n / 2, across = n / 4;
  // Linked without the check: the chains cannot close a cycle, and checking
  // would cost the set-up what is measured.
  for (size_t k = 0; k < across; ++k) {
    graph::Output_Pin* from = chain[0][far ? half - across + k : k]->outputs[0];
    graph::Input_Pin* to = chain[1][k]->inputs[1];
    from->outputs.push_back(to);
    to->inputs.push_back(from);
  }
  return ctx;
}

void BM_Read_Crossed_Chains(benchmark::State& state) {
  measure_reading(state, crossed_chains(size_t(state.range(0)), true));
}
BENCHMARK(BM_Read_Crossed_Chains)->Arg(1000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

// Deleting a whole graph of n linked nodes, n notes and n / 10 groups, as an
// undo, a redo or closing a project does.
void BM_Delete_Graph(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    graph::Graph_Context* ctx = crossed_chains(n, false);
    for (size_t i = 0; i < n; ++i) graph::add_note(ctx, "");
    for (size_t i = 0; i < n / 10; ++i) graph::add_group(ctx);
    state.ResumeTiming();
    graph::delete_context(ctx, true);
  }
  state.counters["per_node"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Delete_Graph)->Arg(1000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_Hash(benchmark::State& state) {
  std::vector<u8> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = u8(i * 131);
  for (auto _ : state) benchmark::DoNotOptimize(snapshot_hash(bytes));
  state.SetBytesProcessed(int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Hash);

}  // namespace
