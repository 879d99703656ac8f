// The per-frame evaluation of a graph: 500 nodes with 2,000 automated
// components and 50 modulators driving parameter pins. Reports the heap
// allocations per call next to the time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "graph/automation.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/update.h"
#include "support/allocation_counter.h"

using namespace graph;

struct Frame_Node : Node {
  std::array<double, 4> quad;
  double value;
};
struct Frame_Mod : Node {
  double rate;
};
const Type_Info* describe_type(Type_Tag<Frame_Node>);
const Type_Info* describe_type(Type_Tag<Frame_Mod>);
GRAPH_DESCRIBE_RECORD(Frame_Node, "bench", GRAPH_BASE(node, Node), GRAPH_FIELD(quad), GRAPH_FIELD(value))
GRAPH_DESCRIBE_RECORD(Frame_Mod, "bench", GRAPH_BASE(node, Node), GRAPH_FIELD(rate))

namespace {

// The cast relies on this function being installed only in the info registered for Frame_Mod. At
// rate 1 and t = pi/2 it returns {1, -1, 0.5}.
std::array<f64, 3> wave(Node* node, f64 t) {
  f64 r = static_cast<Frame_Mod*>(node)->rate;
  f64 v = std::sin(t * r);
  return {v, -v, 0.5 * v};
}

Parameter_Info param(std::string name, Parameter_Variant def) {
  Parameter_Info p;
  p.name = std::move(name);
  p.default_value = std::move(def);
  p.max = 10;
  return p;
}

struct Frame_Setup {
  Registry registry;
  Node_Info node_info, mod_info;
  Graph_Context* ctx;

  Frame_Setup() {
    node_info.label = "Frame";
    // The order here sets the indices the loops below use: 0 is quad, 1 is value.
    node_info.parameters = {param("quad", std::array<f64, 4>{1, 2, 3, 4}), param("value", 1.0)};
    mod_info.label = "Wave";
    mod_info.vtable.modulator_output = wave;
    mod_info.parameters = {param("rate", 1.0)};
    mod_info.outputs = {Pin_Info_Base{"Out", "", false, false, {}, 0}};
    registry_init(&registry, nullptr);
    registry_add_node(&registry, type_of<Frame_Node>(), &node_info);
    registry_add_node(&registry, type_of<Frame_Mod>(), &mod_info);
    ctx = new_context(&registry);
    std::vector<Frame_Mod*> mods;
    for (int i = 0; i < 50; ++i) {
      auto* m = static_cast<Frame_Mod*>(new_node(&registry, type_of<Frame_Mod>()));
      // Rates run from 1 to 5.9, so no two modulators share one.
      m->rate = 1 + i * 0.1;
      (void)add_node_without_selecting(ctx, m);
      mods.push_back(m);
    }
    for (int i = 0; i < 500; ++i) {
      Node* n = new_node(&registry, type_of<Frame_Node>());
      (void)add_node_without_selecting(ctx, n);
      add_parameter_automation(n, 0);
      for (int k = 0; k < 4; ++k) {
        // The four numbers of `quad` take one lane each: 500 nodes times 4 lanes make the 2,000
        // automated components.
        Lane& lane = n->parameter_automation.at(0).lanes[size_t(k)];
        // The remainder is taken before the multiplication, so values cycle through 0, 0.5 and 1,
        // and k shifts the start: lane 0 begins 0, 0.5, 1 and lane 1 begins 0.5, 1, 0.
        for (int key = 0; key < 8; ++key) curve::add_key_to_array(lane.keys, false, key, (key + k) % 3 * 0.5);
        lane.loop_mode = curve::Key_Loop_Mode::Loop;
      }
      // Every node's `value` follows one modulator: ten nodes per modulator.
      link_pin(&registry, mods[size_t(i % 50)]->outputs[0], add_parameter_pin(n, 1));
    }
  }
  ~Frame_Setup() {
    // The context was built on the registry, so it goes first.
    delete_context(ctx, true);
    registry_fini(&registry);
  }
};

void BM_UpdateGraphAtTime(benchmark::State& state) {
  Frame_Setup s;
  f64 t = 0;
  // One frame first: scratch lists and the arena reach their size.
  update_graph_at_time(s.ctx, t);
  temp_reset();
  // Read after set-up and the first frame, so only allocations made from here on are divided by
  // the iteration count.
  long before = bench_support::allocations();
  for (auto _ : state) {
    update_graph_at_time(s.ctx, t);
    // Resetting after each update keeps arena use from growing with the number of iterations.
    temp_reset();
    t += 1.0 / 60;
  }
  state.counters["heap_allocs_per_call"] =
      benchmark::Counter(f64(bench_support::allocations() - before) / f64(state.iterations()));
}
BENCHMARK(BM_UpdateGraphAtTime);

}  // namespace
