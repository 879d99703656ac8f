#pragma once
// Parameters a user changed by hand compared with a reference graph, and
// marking them as favourites.
#include <vector>

#include "graph/type_info.h"

namespace graph {

struct Node;
struct Graph_Context;

struct Changed_Parameter {
  Node* node = nullptr;
  i64 index = 0;
  bool operator==(const Changed_Parameter&) const = default;
};

// Evaluates both graphs at time 0, pairs each node with its counterpart in
// the reference (same id; else, for a single-instance type, the same type;
// else the same type within 5 units in x and y) and lists the parameters
// without override whose value differs bit for bit (from the defaults when
// there is no counterpart).
std::vector<Changed_Parameter> get_all_changed_parameters(Graph_Context* graph, Graph_Context* reference);
void favorite_all_changed_parameters(Graph_Context* graph, Graph_Context* reference);

}  // namespace graph
