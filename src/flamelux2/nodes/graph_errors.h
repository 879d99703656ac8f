#pragma once
// What a scene graph lacks before it can be simulated and rendered.
#include <string_view>
#include <vector>

#include "graph/node.h"
#include "qts/std_allocator.h"

namespace nodes {

using Graph_Errors = std::vector<std::string_view, Std_Allocator<std::string_view>>;

// The messages in check order: instructions when `hints` is true, short
// statements otherwise. Empty: the graph can be simulated. The texts are
// static; the list grows through `allocator`. With `concerned`, it receives
// for each message the node it is about (none for a node that is missing).
Graph_Errors get_all_graph_errors(const graph::Graph_Context* graph, bool hints, Allocator allocator,
                                  std::vector<const graph::Node*>* concerned = nullptr);

}  // namespace nodes
