// Undo commits and steps, saving and loading on a 500-node project.
// Counters: the snapshot bytes of a commit, and `total_bytes` after 1,024
// commits of a full history.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "graph/node.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"

namespace {

using namespace flamelux2;

// 500 cameras: a light node type, so that a full history stays in memory
// comfortably on a shared machine.
Project* make_project() {
  Project* p = new_project_with_graph(graph::new_context(node_registry()));
  const graph::Type_Id type = graph::type_of<nodes::Node_Camera>();
  for (int i = 0; i < 500; ++i) {
    graph::Node* n = graph::new_node(p->graph->registry, type);
    n->pos = {double(i), 0};
    if (!graph::add_node_without_selecting(p->graph, n)) std::abort();
  }
  return p;
}

void BM_Commit(benchmark::State& state) {
  Project* p = make_project();
  double x = 0;
  for (auto _ : state) {
    p->graph->nodes[0]->pos[0] = x += 1;
    benchmark::DoNotOptimize(undo::commit(&p->undo, p->graph));
  }
  state.counters["entry_bytes"] = double(p->undo.entries.back().data.size());
  state.counters["total_bytes"] = double(p->undo.total_bytes);
  state.counters["entries"] = double(p->undo.entries.size());
  delete_project(p);
}
BENCHMARK(BM_Commit)->Unit(benchmark::kMillisecond)->Iterations(1024);

void BM_Undo(benchmark::State& state) {
  Project* p = make_project();
  for (int i = 0; i < 2; ++i) {
    p->graph->nodes[0]->pos[0] = i;
    undo::commit(&p->undo, p->graph);
  }
  int step = -1;
  for (auto _ : state) {
    if (!undo::_undo(&p->undo, &p->graph, step)) std::abort();
    step = -step;
  }
  delete_project(p);
}
BENCHMARK(BM_Undo)->Unit(benchmark::kMillisecond);

std::string bench_path() {
  static const bool ready = qio::init(&qio::g_ctx, &qts::g_ctx);
  if (!ready) std::abort();
  return (std::filesystem::temp_directory_path() / "flamelux-bench-project.flare").string();
}

void BM_Dump(benchmark::State& state) {
  Project* p = make_project();
  const std::string path = bench_path();
  for (auto _ : state)
    if (!dump_project(p, path)) std::abort();
  state.counters["file_bytes"] = double(std::filesystem::file_size(path));
  delete_project(p);
}
BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  Project* p = make_project();
  const std::string path = bench_path();
  if (!dump_project(p, path)) std::abort();
  delete_project(p);
  for (auto _ : state) {
    const Load_Result r = load_project_from_file(path);
    if (!r.project) std::abort();
    delete_project(r.project);
  }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

}  // namespace
