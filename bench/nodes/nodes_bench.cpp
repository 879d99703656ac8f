// Registration of the scene kinds, the graph-error check, searches and
// shape-stack depths over deep diamonds, and node creation.
#include <benchmark/benchmark.h>

#include "flamelux2/nodes/graph_errors.h"
#include "flamelux2/nodes/node_types.h"
#include "flamelux2/nodes/traversal.h"
#include "graph/node.h"
#include "scene.h"

using namespace nodes;

namespace {

using Scene = nodes_bench::Scene;

// All 32 scene kinds into a fresh registry, with the start-up checks.
void BM_RegisterNodeTypes(benchmark::State& state) {
  for (auto _ : state) {
    graph::Registry registry;
    register_node_types(&registry);
    benchmark::DoNotOptimize(registry.registration_order.data());
    graph::registry_fini(&registry);
  }
}
BENCHMARK(BM_RegisterNodeTypes);

// A complete graph of 200 nodes: the check runs every frame before the
// simulation set-up.
void BM_GraphErrors200(benchmark::State& state) {
  Scene s;
  auto* sim = s.add<Node_Simulation>();
  auto* volume = s.add<Node_Volume>();
  auto* scene = s.add<Node_Scene>();
  auto* shading = s.add<Node_Shading>();
  s.link(sim, "Volume", volume, "Volume");
  s.link(volume, "Volume", scene, "Volume");
  s.link(shading, "Shading", scene, "Shading");
  for (int i = 0; i < 97; ++i) {
    auto* prim = s.add<Node_Shape_Primitive>();
    auto* force = s.add<Node_Force_Point>();
    s.link(prim, "Shape", force, "Mask Shapes");
    s.link(force, "Force", sim, "Forces");
  }
  s.link(s.add<Node_Light_Point>(), "Light", shading, "Lights");
  s.link(s.add<Node_Light_Ambient>(), "Light", shading, "Lights");
  state.counters["nodes"] = double(s.ctx->nodes.size());
  for (auto _ : state) {
    Graph_Errors e = get_all_graph_errors(s.ctx, true, heap_allocator());
    benchmark::DoNotOptimize(e.data());
  }
}
BENCHMARK(BM_GraphErrors200);

// `layers` layers of blend diamonds: both blends of a layer take the two
// blends of the layer before as "Shape A" and "Shape B"; a collider takes
// the last layer. A walk that forgets what it explored takes 2^layers steps;
// both measures must grow linearly with the layers.
struct Diamonds : Scene {
  Node_Collider* collider;
  explicit Diamonds(int64_t layers) {
    graph::Node* a = add<Node_Shape_Primitive>();
    graph::Node* b = add<Node_Shape_Primitive>();
    for (int64_t l = 0; l < layers; ++l) {
      auto* na = add<Node_Shape_Blend>();
      auto* nb = add<Node_Shape_Blend>();
      for (graph::Node* n : {static_cast<graph::Node*>(na), static_cast<graph::Node*>(nb)}) {
        link(a, "Shape", n, "Shape A");
        link(b, "Shape", n, "Shape B");
      }
      a = na;
      b = nb;
    }
    collider = add<Node_Collider>();
    link(a, "Shape", collider, "Shapes");
    link(b, "Shape", collider, "Shapes");
  }
};

void BM_SearchThroughDiamonds(benchmark::State& state) {
  Diamonds d(state.range(0));
  for (auto _ : state) {
    // No Simulation lies upstream: the search explores every node.
    benchmark::DoNotOptimize(find_input_node<Node_Simulation>(d.collider));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SearchThroughDiamonds)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Complexity(benchmark::oN);

void BM_StackDepthOfDiamonds(benchmark::State& state) {
  Diamonds d(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(get_shape_node_stack_depth(d.collider));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StackDepthOfDiamonds)->Arg(5)->Arg(10)->Arg(20)->Arg(40)->Complexity(benchmark::oN);

// The largest record: defaults of 115 parameters written into a new node.
void BM_NewSimulationNode(benchmark::State& state) {
  graph::Registry registry;
  register_node_types(&registry);
  for (auto _ : state) {
    // Const: the read-write form of DoNotOptimize lets g++ treat the pointer
    // as rewritten by its asm, and under the sanitizers it came back as 1.
    graph::Node* const n = graph::new_node(&registry, graph::type_of<Node_Simulation>());
    benchmark::DoNotOptimize(n);
    graph::delete_node(n);
  }
  graph::registry_fini(&registry);
}
BENCHMARK(BM_NewSimulationNode);

}  // namespace
