// Undo commits and steps, saving and loading on a 500-node project.
// Counters: the snapshot bytes of a commit, and `total_bytes` after 1,024
// commits of a full history. Then the load and first update of a project of
// 20,000 nodes, half of them Math nodes of texts of their own, four rounds
// of loading, saving and reloading it, and the replay of a file of bare
// node records (load, update, save, load again).
#include <benchmark/benchmark.h>

#include <filesystem>

#include <fmt/format.h>

#include "expr_lang/expr_lang.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/update.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"
#include "serialize/reader.h"
#include "serialize/snapshot_builder.h"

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

// 10,000 Math nodes, each with texts of its own, each driving the value of
// a Constant, written to the bench file; its path.
std::string write_math_project() {
  Project* p = new_project_with_graph(graph::new_context(node_registry()));
  graph::Registry* reg = p->graph->registry;
  for (int i = 0; i < 10000; ++i) {
    graph::Node* c = graph::new_node(reg, graph::type_of<graph::Node_Constant>());
    auto* m = graph::new_node<graph::Node_Math>(reg);
    m->expressions = {fmt::format("a.x*{}+sin(t*{})", i, i % 97), fmt::format("b.y-{}/(1+c.z)", i),
                      fmt::format("max(a.z,{})", i % 13)};
    c->pos = {double(i % 100) * 2, double(i / 100)};
    m->pos = {double(i % 100) * 2 + 1, double(i / 100)};
    if (!graph::add_node_without_selecting(p->graph, c) || !graph::add_node_without_selecting(p->graph, m)) std::abort();
    graph::Input_Pin* value = graph::add_parameter_pin(c, 0);
    graph::link_pin(reg, m->outputs[0], value);
  }
  const std::string path = bench_path();
  if (!dump_project(p, path)) std::abort();
  delete_project(p);
  return path;
}

// A load of that project and the first update, which evaluates every Math
// node. `parses` counts the texts parsed (20,013 distinct ones).
void BM_Load_Math_Project(benchmark::State& state) {
  const std::string path = write_math_project();
  const uint64_t parsed = expr_lang::texts_parsed();
  for (auto _ : state) {
    const Load_Result r = load_project_from_file(path);
    if (!r.project) std::abort();
    graph::update_graph_at_time(r.project->graph, 0.5);
    state.PauseTiming();
    delete_project(r.project);
    temp_reset();
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = double(std::filesystem::file_size(path));
  state.counters["parses"] = double(expr_lang::texts_parsed() - parsed) / double(state.iterations());
}
BENCHMARK(BM_Load_Math_Project)->Unit(benchmark::kMillisecond);

// Four rounds in one process of loading that project, saving it, loading
// the save and deleting both: the allocator's work over many projects' lives,
// where what one read builds meets what the last one freed.
void BM_Load_Save_Reload_Math_Project(benchmark::State& state) {
  const std::string path = write_math_project();
  const std::string saved = path + ".saved.flare";
  for (auto _ : state) {
    for (int round = 0; round < 4; ++round) {
      const Load_Result r = load_project_from_file(path);
      if (!r.project || !dump_project(r.project, saved)) std::abort();
      const Load_Result again = load_project_from_file(saved);
      if (!again.project) std::abort();
      delete_project(r.project);
      delete_project(again.project);
      temp_reset();
    }
  }
  std::filesystem::remove(saved);
}
BENCHMARK(BM_Load_Save_Reload_Math_Project)->Unit(benchmark::kMillisecond);

// A file of n bare Particles Emitter records (56 bytes each, the type's
// name stored once): a load, an update, a save and a load of the save, as
// far as the loader takes it. `nodes` is what the first load made.
void BM_Replay_Bare_Emitters(benchmark::State& state) {
  snap::Snapshot_Records s;
  s.nodes.assign(size_t(state.range(0)), snap::Node_Rec{.type = "Node_Particles_Emitter"});
  const std::vector<uint8_t> bytes = snap::build(s);
  const std::string path = bench_path();
  size_t nodes = 0;
  for (auto _ : state) {
    serialize::Reader reader;
    if (serialize::reader_init_from_bytes(&reader, bytes) != serialize::Reader_Error::None) std::abort();
    const Load_Result r = load_project_internal(&reader, nullptr);
    nodes = r.project ? r.project->graph->nodes.size() : 0;
    if (r.project) {
      graph::update_graph_at_time(r.project->graph, 0.5);
      if (!dump_project(r.project, path)) std::abort();
      delete_project(r.project);
      const Load_Result again = load_project_from_file(path);
      if (again.project) delete_project(again.project);
    }
    temp_reset();
  }
  state.counters["file_bytes"] = double(bytes.size());
  state.counters["nodes"] = double(nodes);
}
BENCHMARK(BM_Replay_Bare_Emitters)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
