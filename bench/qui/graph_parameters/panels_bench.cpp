// The parameter panels on the null back end: one node's panel of 100
// parameters in 8 tabs, the multi-node panel over 50 nodes of 100
// parameters, the intersection of 50 key lists, and a favourites list of 500
// parameters under a search.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "bench_ui.h"
#include "graph/node.h"
#include "graph/values.h"
#include "qui/app_hooks.h"
#include "qui/graph/parameters/parameters.h"
#include "qui/layout.h"
#include "qui/window.h"

// The 100 parameters are the elements of one array, reached through the field v by names such as
// "v.37". The length here, the loop in Wide_World and the split in wide_parameters all use 100 and
// have to change together.
struct Wide_Node : graph::Node {
  std::array<double, 100> v;
};
GRAPH_DESCRIBE_RECORD(Wide_Node, "bench", GRAPH_BASE(node, graph::Node), GRAPH_FIELD(v))

namespace {

using namespace qui;

// Keep this at ten or below: wide_parameters reads the tab number back from the last character of
// the name, so "Tab 12" would be taken for tab 2.
constexpr int TABS = 8;

void wide_tabs(graph::Node*, std::vector<std::string>* out) {
  for (int i = 0; i < TABS; ++i) out->push_back("Tab " + std::to_string(i));
}
// Neighbouring tabs share a bound, so integer division neither skips nor repeats a parameter. "Tab
// 3" gives 300 / 8 = 37 up to but not including 400 / 8 = 50, which is 13 names, while "Tab 0"
// gives 12. An empty tab name yields the first tab's names, not all 100.
void wide_parameters(graph::Node*, std::string_view tab, std::vector<std::string>* out) {
  const int t = tab.empty() ? 0 : tab.back() - '0';
  for (int i = t * 100 / TABS; i < (t + 1) * 100 / TABS; ++i) out->push_back("v." + std::to_string(i));
}

// Holds everything a panel needs for one benchmark run. pctx keeps the addresses of tour and
// request, so a world has to stay where it was built; a copy would still point into the old one.
struct Wide_World {
  graph::Registry registry;
  graph::Node_Info info;
  graph::Graph_Context* g = nullptr;
  std::vector<graph::Node*> nodes;
  bench_ui::Ui ui;
  std::unordered_map<std::string, Rect> tour;
  qui::Parameter_Reveal_Request request;
  qui_graph_parameters::Parameters_Context pctx;
  double t = 0;

  explicit Wide_World(int count) {
    info.label = "Wide";
    for (int i = 0; i < 100; ++i) {
      graph::Parameter_Info p;
      p.name = "v." + std::to_string(i);
      p.label = "Value " + std::to_string(i);
      p.default_value = 0.5;
      p.max = 1;
      info.parameters.push_back(p);
    }
    info.vtable.get_tabs = wide_tabs;
    info.vtable.get_parameters = wide_parameters;
    graph::registry_init(&registry, nullptr);
    // The type is registered before the nodes are made, because new_node below asks the registry
    // for it.
    graph::registry_add_node(&registry, graph::type_of<Wide_Node>(), &info);
    g = graph::new_context(&registry);
    for (int i = 0; i < count; ++i) {
      nodes.push_back(graph::new_node(&registry, graph::type_of<Wide_Node>()));
      // Stopping here keeps a benchmark from quietly timing fewer nodes than its name says.
      if (!graph::add_node_without_selecting(g, nodes.back())) std::abort();
    }
    pctx.graph = g;
    pctx.onboarding_rects = &tour;
    pctx.focus_request = &request;
  }
  ~Wide_World() {
    // The context was made over the registry, so it is deleted while the registry still exists.
    graph::delete_context(g, true);
    graph::registry_fini(&registry);
  }
  // Runs body inside one UI frame, with a 900 x 800 layout and a row already open. The clock moves
  // on by a sixtieth of a second before each frame, so anything that depends on time advances as
  // it would at 60 frames a second.
  template <typename F>
  void frame(F&& body) {
    ui.frame(t += 1.0 / 60, [&] {
      push_layout(ui.ctx, {0, 0, 900, 800}, {0, 0});
      const Unit widths[] = {Unit(0)};
      const Unit heights[] = {Unit(120)};
      layout_row(ui.ctx, widths, heights, true);
      body();
      drop_layout(ui.ctx);
    });
  }
};

void BM_parameters_node_100_in_8_tabs(benchmark::State& state) {
  Wide_World w(1);
  auto frame = [&] { w.frame([&] { benchmark::DoNotOptimize(qui_graph_parameters::parameters_node(w.ui.ctx, &w.pctx, w.nodes[0])); }); };
  // Three frames run untimed so that the cost of a panel's first appearance stays out of the
  // figure.
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
}
BENCHMARK(BM_parameters_node_100_in_8_tabs)->Unit(benchmark::kMillisecond);

void BM_parameters_multiedit_50_nodes(benchmark::State& state) {
  Wide_World w(50);
  // Every other parameter differs on one node: half the rows are "Multi".
  for (int i = 0; i < 100; i += 2) static_cast<Wide_Node*>(w.nodes[7])->v[size_t(i)] = 0.25;
  auto frame = [&] { w.frame([&] { qui_graph_parameters::parameters_multiedit(w.ui.ctx, &w.pctx, w.nodes); }); };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
}
BENCHMARK(BM_parameters_multiedit_50_nodes)->Unit(benchmark::kMillisecond);

void BM_intersecting_strings_50_by_200(benchmark::State& state) {
  std::vector<std::vector<std::string>> lists(50);
  // List l holds 200 different keys starting at l and wrapping at 220, so it lacks 20 neighbouring
  // ones: list 0 lacks 200 to 219 and list 49 lacks 29 to 48. Over all 50 lists the gaps cover 200
  // to 219 and 0 to 48, which leaves keys 49 to 199, 151 of them, in the intersection.
  for (size_t l = 0; l < lists.size(); ++l)
    for (int k = 0; k < 200; ++k) lists[l].push_back("parameter_key_" + std::to_string((k + int(l)) % 220));
  for (auto _ : state) benchmark::DoNotOptimize(qui_graph_parameters::get_intersecting_strings(lists));
}
BENCHMARK(BM_intersecting_strings_50_by_200)->Unit(benchmark::kMicrosecond);

void BM_favorites_500_under_search(benchmark::State& state) {
  Wide_World w(5);
  std::vector<qui_graph_parameters::Parameter_List_Entry> entries;
  // Five nodes with all 100 parameters marked make the 500 favourites.
  for (graph::Node* n : w.nodes) {
    qui_graph_parameters::Parameter_List_Entry e{n, {}};
    for (int i = 0; i < 100; ++i) e.params[i] = true;
    entries.push_back(std::move(e));
  }
  // The search text is a global of the panel code. It is set before the warm-up frames and cleared
  // at the end so that it does not filter whatever runs next in the process.
  qui_graph_parameters::parameter_search = "value 1";
  auto frame = [&] {
    w.frame([&] {
      const Unit rest[] = {Unit(0)};
      // Replaces the 120-high row that Wide_World::frame has opened, so the list is not confined
      // to it.
      layout_row(w.ui.ctx, rest, rest, true);
      benchmark::DoNotOptimize(qui_graph_parameters::parameters_list(w.ui.ctx, &w.pctx, "Favorites", "star", entries,
                                                                     "empty_favorites", "Nothing yet."));
    });
  };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
  qui_graph_parameters::parameter_search.clear();
}
BENCHMARK(BM_favorites_500_under_search)->Unit(benchmark::kMillisecond);

}  // namespace
