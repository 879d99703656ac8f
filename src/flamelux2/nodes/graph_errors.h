#pragma once
// What a scene graph lacks before it can be simulated and rendered.
#include <string_view>
#include <vector>

#include "graph/node.h"
#include "qts/std_allocator.h"

namespace nodes {

using Graph_Errors = std::vector<std::string_view, Std_Allocator<std::string_view>>;

// What a message is about: the node it names (none for a node that is
// missing), and whether that node is the one of several of its kind that
// the export would use.
struct Graph_Error_Subject {
  const graph::Node* node = nullptr;
  bool used_of_several = false;
};

// The messages in check order: instructions when `hints` is true, short
// statements otherwise. Empty: the graph can be simulated. The texts are
// static; the list grows through `allocator`. With `concerned`, it receives
// for each message what it is about.
Graph_Errors get_all_graph_errors(const graph::Graph_Context* graph, bool hints, Allocator allocator,
                                  std::vector<Graph_Error_Subject>* concerned = nullptr);

}  // namespace nodes
