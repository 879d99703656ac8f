#pragma once
// Node types for tests of the graph editor: a plain node, a source, a node
// with many pins, a toggleable one, an importer limited to one instance, an
// exporter, a pinless one and one with a single-link input. Each carries one
// real parameter.
#include <string>

#include "graph/modulator_nodes.h"
#include "graph/node.h"

namespace graph_kit {

struct Kit_Plain : graph::Node {
  double value;
};
struct Kit_Source : graph::Node {
  double value;
};
struct Kit_Wide : graph::Node {
  double value;
};
struct Kit_Toggle : graph::Node {
  double value;
};
struct Kit_Import : graph::Node {
  double value;
};
struct Kit_Export : graph::Node {
  double value;
};
struct Kit_Pinless : graph::Node {
  double value;
};
struct Kit_Single : graph::Node {
  double value;
};

const graph::Type_Info* describe_type(graph::Type_Tag<Kit_Plain>);
const graph::Type_Info* describe_type(graph::Type_Tag<Kit_Source>);
const graph::Type_Info* describe_type(graph::Type_Tag<Kit_Wide>);
const graph::Type_Info* describe_type(graph::Type_Tag<Kit_Toggle>);
const graph::Type_Info* describe_type(graph::Type_Tag<Kit_Import>);
const graph::Type_Info* describe_type(graph::Type_Tag<Kit_Export>);
const graph::Type_Info* describe_type(graph::Type_Tag<Kit_Pinless>);
const graph::Type_Info* describe_type(graph::Type_Tag<Kit_Single>);

// The registry with every kit type, in the order above (each pin takes every
// kit type), then the model's own
// "Mod: Constant" (the one modulator type, so parameter pins take it). Labels: "Plain",
// "Source", "Wide" (3 inputs, 5 outputs), "Toggle" (toggleable, with a
// description), "Import" (takes ".abc", one instance, with a description),
// "Export" (an exporter), "Pinless", "Single" (its input takes one link).
struct Kit {
  graph::Registry registry;
  graph::Node_Info plain, source, wide, toggle, import, export_, pinless, single;

  Kit();
  ~Kit() { graph::registry_fini(&registry); }
  Kit(const Kit&) = delete;
  Kit& operator=(const Kit&) = delete;
};

// A node of type T added to the graph at pos, switched on.
template <typename T>
T* add(graph::Graph_Context* g, std::array<double, 2> pos) {
  T* n = graph::new_node<T>(g->registry);
  n->pos = pos;
  n->on = true;
  if (!graph::add_node_without_selecting(g, n)) return nullptr;
  return n;
}

}  // namespace graph_kit
