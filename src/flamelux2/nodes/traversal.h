#pragma once
// Searches between scene nodes and the depth of shape trees.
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

// The stack depth needed to evaluate the shape tree ending in `node`.
graph::i64 get_shape_node_stack_depth(graph::Node* node);

}  // namespace nodes
