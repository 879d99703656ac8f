#pragma once
// A graph of the scene node kinds for the node benchmarks: registration,
// nodes added switched on, and links by pin label.
#include <string_view>

#include "flamelux2/nodes/node_types.h"
#include "graph/node.h"

namespace nodes_bench {

struct Scene {
  graph::Registry registry;
  graph::Graph_Context* ctx;

  Scene() {
    nodes::register_node_types(&registry);
    ctx = graph::new_context(&registry);
  }
  ~Scene() {
    graph::delete_context(ctx, true);
    graph::registry_fini(&registry);
  }
  template <typename T>
  T* add() {
    T* n = graph::new_node<T>(&registry);
    n->on = true;
    (void)graph::add_node_without_selecting(ctx, n);
    return n;
  }
  static graph::Output_Pin* out(graph::Node* n, std::string_view label) {
    for (graph::Output_Pin* p : n->outputs)
      if (p->info->label == label) return p;
    return nullptr;
  }
  static graph::Input_Pin* in(graph::Node* n, std::string_view label) {
    for (graph::Input_Pin* p : n->inputs)
      if (p->info->label == label) return p;
    return nullptr;
  }
  void link(graph::Node* a, std::string_view from, graph::Node* b, std::string_view to) {
    graph::link_pin(&registry, out(a, from), in(b, to));
  }
};

}  // namespace nodes_bench
