// The editor's operations on the node graph: auto-arrange of a 30-level
// diamond and of a 500-node random DAG, copy then paste of 500 linked nodes
// through the clipboard, and "Unlink" of a fan-in and a fan-out of many
// links.
#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "flamelux2/nodes/node_types.h"
#include "qui/bench_ui.h"
#include "qui/io.h"
#include "qui/window.h"
#include "qui/graph/graph/graph.h"
#include "qui/layout.h"
#include "qui/ui_node_registry.h"
#include "support/graph_kit/graph_kit.h"

namespace {

using namespace qui_graph_graph;

// A widget host around one graph: a frame fills the state's rect cache.
struct Host {
  bench_ui::Ui ui;
  graph_kit::Kit kit;
  graph::Graph_Context* g = graph::new_context(&kit.registry);
  qui::Ui_Node_Registry node_registry;
  std::vector<uint64_t> selected;
  Graph_Options options;
  double t = 0;
  ~Host() { graph::delete_context(g, true); }
  bool show_tree = false;
  double tree_split = 0.3;
  Graph_State* frame() {
    Graph_State* state = nullptr;
    ui.frame(t += 1.0 / 60, [&] {
      options = {};
      options.selected_node_ids = &selected;
      options.node_registry = &node_registry;
      options.show_tree = &show_tree;
      options.tree_split = &tree_split;
      qui::push_layout(ui.ctx, {0, 0, 1600, 900}, {0, 0});
      qui_graph_graph::graph(ui.ctx, g, &options, "", false);
      state = find_graph_state(ui.ctx);
      qui::drop_layout(ui.ctx);
    });
    return state;
  }
  void select_all(Graph_State* state) {
    state->selection.selected.clear();
    for (graph::Node* n : g->nodes) qui_selection::select(&state->selection, graph::Entity_Ptr(n));
  }
};

void link(Host& h, graph::Node* from, graph::Node* to) {
  graph::link_pin(&h.kit.registry, from->outputs[0], to->inputs[0]);
}

void auto_arrange_diamond(benchmark::State& bs) {
  Host h;
  std::vector<std::array<graph::Node*, 2>> levels(30);
  for (size_t i = 0; i < levels.size(); i++)
    for (size_t k = 0; k < 2; k++)
      levels[i][k] = graph_kit::add<graph_kit::Kit_Plain>(h.g, {double(i) * 10, double(k) * 100});
  for (size_t i = 0; i + 1 < levels.size(); i++)
    for (graph::Node* a : levels[i])
      for (graph::Node* b : levels[i + 1]) link(h, a, b);
  Graph_State* state = h.frame();
  h.select_all(state);
  for (auto _ : bs) auto_arrange(h.ui.ctx, state);
}

void auto_arrange_random_dag(benchmark::State& bs) {
  Host h;
  std::mt19937 rng(500);
  std::vector<graph::Node*> nodes;
  for (int i = 0; i < 500; i++)
    nodes.push_back(graph_kit::add<graph_kit::Kit_Plain>(h.g, {double(rng() % 4000), double(rng() % 4000)}));
  // Links only from a lower index to a higher one: no loop can form.
  for (int k = 0; k < 1000; k++) {
    const size_t a = rng() % nodes.size(), b = rng() % nodes.size();
    if (a < b && graph::can_link_pins(&h.kit.registry, nodes[a]->outputs[0], nodes[b]->inputs[0], false).ok)
      link(h, nodes[a], nodes[b]);
  }
  Graph_State* state = h.frame();
  h.select_all(state);
  for (auto _ : bs) auto_arrange(h.ui.ctx, state);
}

void copy_paste_500(benchmark::State& bs) {
  Host h;
  std::vector<graph::Node*> nodes;
  for (int i = 0; i < 500; i++)
    nodes.push_back(graph_kit::add<graph_kit::Kit_Plain>(h.g, {double(i % 25) * 180, double(i / 25) * 90}));
  for (size_t i = 0; i + 1 < nodes.size(); i++) link(h, nodes[i], nodes[i + 1]);
  Graph_State* state = h.frame();
  for (auto _ : bs) {
    h.select_all(state);
    copy_items(h.ui.ctx, state);
    const Paste_Result r = paste_items(h.ui.ctx, state, {0, 5000});
    bs.PauseTiming();
    state->selection.selected.clear();
    for (graph::Node* n : r.nodes) graph::remove_node(h.g, n);
    bs.ResumeTiming();
  }
}

// One frame with the tree beside the view over 1,000 nodes, each fed by the
// node before it (rows closed).
void tree_frame_1000(benchmark::State& bs) {
  Host h;
  h.show_tree = true;
  std::vector<graph::Node*> nodes;
  for (int i = 0; i < 1000; i++)
    nodes.push_back(graph_kit::add<graph_kit::Kit_Plain>(h.g, {double(i % 25) * 180, double(i / 25) * 90}));
  for (size_t i = 0; i + 1 < nodes.size(); i++) link(h, nodes[i], nodes[i + 1]);
  for (int i = 0; i < 3; i++) h.frame();
  for (auto _ : bs) h.frame();
}

// One frame of the add-node menu searching the 43 node types.
void add_node_search_frame(benchmark::State& bs) {
  Host h;
  graph::Registry registry;
  nodes::register_node_types(&registry);
  graph::delete_context(h.g, true);
  h.g = graph::new_context(&registry);
  h.node_registry.menu_groups = nodes::node_menu_groups();
  h.ui.ctx->io.mouse_pos = {400, 300};
  h.frame();
  qui::input_mouse_press(h.ui.ctx, qui::Mouse_Button::Right);
  h.frame();
  qui::input_mouse_release(h.ui.ctx, qui::Mouse_Button::Right);
  Graph_State* state = h.frame();
  state->add_node_search = "mo";
  h.frame();
  for (auto _ : bs) h.frame();
  graph::delete_context(h.g, true);
  h.g = graph::new_context(&h.kit.registry);
  graph::registry_fini(&registry);
}

// "Unlink" with every node selected: n nodes feeding one input pin (fan: 0,
// a fan-in) or one output feeding n nodes (fan: 1, a fan-out). `per_link` is
// the time a link; it must not grow with n.
void unlink_selection(benchmark::State& bs) {
  const bool fan_out = bs.range(0) != 0;
  const int64_t n = bs.range(1);
  Host h;
  Graph_State* state = h.frame();
  for (auto _ : bs) {
    bs.PauseTiming();
    graph::Node* hub = graph_kit::add<graph_kit::Kit_Plain>(h.g, {0, 0});
    for (int64_t k = 0; k < n; ++k) {
      graph::Node* other = graph_kit::add<graph_kit::Kit_Plain>(h.g, {double(k), 100});
      fan_out ? link(h, hub, other) : link(h, other, hub);
    }
    h.select_all(state);
    bs.ResumeTiming();
    unlink_nodes(state);
    bs.PauseTiming();
    if (!hub->inputs[0]->inputs.empty() || !hub->outputs[0]->outputs.empty()) bs.SkipWithError("links were left");
    state->selection.selected.clear();
    graph::remove_nodes(h.g, std::vector<graph::Node*>(h.g->nodes.begin(), h.g->nodes.end()));
    bs.ResumeTiming();
  }
  bs.counters["per_link"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(unlink_selection)
    ->ArgsProduct({{0, 1}, {10000, 30000, 100000, 200000}})
    ->ArgNames({"fan", "links"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(tree_frame_1000)->Unit(benchmark::kMillisecond);
BENCHMARK(add_node_search_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK(auto_arrange_diamond)->Unit(benchmark::kMicrosecond);
BENCHMARK(auto_arrange_random_dag)->Unit(benchmark::kMicrosecond);
BENCHMARK(copy_paste_500)->Unit(benchmark::kMillisecond);
