#pragma once
// Searches between scene nodes and the depth of shape trees.
#include <unordered_map>

#include "flamelux2/nodes/node_records.h"

namespace nodes {

// Whether a node takes part in searches: present, not disabled, switched on.
bool is_passable(const graph::Node* node);

// The first passable node of record type `type` reached from `node`:
// direction 1 upstream, 2 downstream, anything else tests `node` alone.
// Depth first, earlier pins and links first.
graph::Node* find_connected_node(graph::Node* node, graph::Type_Id type, int direction);
template <typename T>
T* find_connected_node(graph::Node* node, int direction) {
  return static_cast<T*>(find_connected_node(node, graph::type_of<T>(), direction));
}
template <typename T>
T* find_input_node(graph::Node* node) {
  return find_connected_node<T>(node, 1);
}

// The stack depth needed to evaluate the shape tree ending in `node`, as if
// every shared sub-shape were evaluated once per use.
graph::i64 get_shape_node_stack_depth(graph::Node* node);

// Shape-tree depths that remember what they computed, so that one walk of a
// graph asks for each node's depth at no more than its first cost. Computed
// without recursion: a chain of any length is walked in constant call depth.
class Shape_Depths {
 public:
  graph::i64 of(graph::Node* node);

 private:
  graph::i64 known(graph::Node* node) const;
  graph::i64 compute(graph::Node* node) const;
  std::unordered_map<graph::Node*, graph::i64> memo_;
};

}  // namespace nodes
