// Walks over deep graphs, node creation and registry lookups, a graph filled
// node by node and searched by id, and the links of one pin of many broken by
// removing the nodes at their far ends or the pin itself.
#include <benchmark/benchmark.h>

#include <vector>

#include "graph/node.h"

using namespace graph;

struct Bench_Node : Node {
  std::array<double, 100> values;
};
const Type_Info* describe_type(Type_Tag<Bench_Node>);
GRAPH_DESCRIBE_RECORD(Bench_Node, "bench", GRAPH_BASE(node, Node), GRAPH_FIELD(values))

namespace {

struct Setup {
  Registry registry;
  Node_Info info;
  Graph_Context* ctx;

  Setup() {
    registry_init(&registry, nullptr);
    info.label = "Bench";
    for (int i = 0; i < 100; ++i) {
      Parameter_Info p;
      p.name = "values." + std::to_string(i);
      p.default_value = double(i);
      p.max = 100;
      info.parameters.push_back(p);
    }
    info.inputs = {Pin_Info_Base{"In", "", false, false, {}, 0}};
    info.outputs = {Pin_Info_Base{"Out", "", false, false, {}, 0}};
    registry_add_node(&registry, type_of<Bench_Node>(), &info);
    ctx = new_context(&registry);
  }
  ~Setup() {
    delete_context(ctx, true);
    registry_fini(&registry);
  }
  Node* add() {
    Node* n = new_node(&registry, type_of<Bench_Node>());
    (void)add_node_without_selecting(ctx, n);
    return n;
  }
  void link(Node* a, Node* b) { link_pin(&registry, a->outputs[0], b->inputs[0]); }
};

// layers of complete 2-wide diamonds: every node of a layer feeds both nodes
// of the next. A walk without memory would take 2^layers steps.
void BM_DownstreamDiamonds(benchmark::State& state) {
  Setup s;
  Node* top = s.add();
  std::vector<Node*> prev{top};
  for (int64_t l = 0; l < state.range(0); ++l) {
    std::vector<Node*> layer{s.add(), s.add()};
    for (Node* p : prev)
      for (Node* n : layer) s.link(p, n);
    prev = layer;
  }
  Node* bottom = s.add();
  for (Node* p : prev) s.link(p, bottom);
  Node* stranger = s.add();
  for (auto _ : state) {
    benchmark::DoNotOptimize(is_node_downstream(top, stranger));  // explores everything
    benchmark::DoNotOptimize(can_link_pins(&s.registry, bottom->outputs[0], top->inputs[0], false));
  }
  temp_reset();
}
BENCHMARK(BM_DownstreamDiamonds)->Arg(20);

// A chain: the cost must grow linearly with its length.
void BM_DownstreamChain(benchmark::State& state) {
  Setup s;
  std::vector<Node*> chain{s.add()};
  for (int64_t i = 1; i < state.range(0); ++i) {
    chain.push_back(s.add());
    s.link(chain[chain.size() - 2], chain.back());
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(is_node_downstream(chain.front(), chain.back()));
    benchmark::DoNotOptimize(can_link_pins(&s.registry, chain.back()->outputs[0], chain.front()->inputs[0], false));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DownstreamChain)->Arg(125)->Arg(250)->Arg(500)->Complexity(benchmark::oN);

void BM_NewDeleteNode(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    Node* n = new_node(&s.registry, type_of<Bench_Node>());
    benchmark::DoNotOptimize(n);
    delete_node(n);
    temp_reset();
  }
}
BENCHMARK(BM_NewDeleteNode);

void BM_RegistryLookups(benchmark::State& state) {
  Setup s;
  Type_Id t = type_of<Bench_Node>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry_find(&s.registry, t));
    benchmark::DoNotOptimize(registry_find_type(&s.registry, "Bench_Node"));
    benchmark::DoNotOptimize(get_parameter_index(&s.info, "values.57"));
  }
}
BENCHMARK(BM_RegistryLookups);

// Adding n made nodes one by one, then finding each by its id, as a load
// and the reading of its links do; `per_node` is the time a node.
void BM_AddAndFindNodes(benchmark::State& state) {
  Setup s;
  const size_t n = size_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Graph_Context* ctx = new_context(&s.registry);
    std::vector<Node*> made(n);
    for (Node*& m : made) m = new_node(&s.registry, type_of<Bench_Node>());
    state.ResumeTiming();
    for (Node* m : made) (void)add_node_without_selecting(ctx, m);
    for (Node* m : made) benchmark::DoNotOptimize(find_node_by_id(ctx, m->id));
    state.PauseTiming();
    for (Node* m : made) delete_node(m);
    delete_context(ctx, false);
    state.ResumeTiming();
  }
  state.counters["per_node"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddAndFindNodes)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One kept node whose output feeds n nodes, all of them removed together in
// the order of its list: the kept pin's list loses every link. `per_link` is
// the time a link; it must not grow with n.
void BM_RemoveNodesAroundOneKeptPin(benchmark::State& state) {
  Setup s;
  const size_t n = size_t(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Node* kept = s.add();
    std::vector<Node*> fed(n);
    for (Node*& f : fed) {
      f = s.add();
      s.link(kept, f);
    }
    state.ResumeTiming();
    remove_nodes(s.ctx, fed);
    state.PauseTiming();
    remove_node(s.ctx, kept);
    temp_reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
  state.counters["per_link"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RemoveNodesAroundOneKeptPin)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// An input pin fed by n nodes removed from its node (as a parameter's pin
// is when its parameter is hidden): every link goes through `delete_pin`.
void BM_RemovePinOfManyLinks(benchmark::State& state) {
  Setup s;
  const size_t n = size_t(state.range(0));
  Pin_Info_Base info{"Pinned", "", false, false, {}, 0};
  Node* target = s.add();
  std::vector<Node*> feeding(n);
  for (Node*& f : feeding) f = s.add();
  for (auto _ : state) {
    state.PauseTiming();
    Input_Pin* pin = add_input_pin(target, &info);
    for (Node* f : feeding) link_pin(&s.registry, f->outputs[0], pin);
    state.ResumeTiming();
    remove_pin(target, pin);
  }
  state.SetComplexityN(state.range(0));
  state.counters["per_link"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RemovePinOfManyLinks)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
