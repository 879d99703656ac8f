#include "flamelux2/nodes/traversal.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace nodes {

using graph::Node;
using graph::Type_Id;
using graph::type_of;

bool is_passable(const Node* node) { return node && !node->disabled && node->on; }

namespace {

bool is(const Node* node, Type_Id type) { return node->info && node->info->type == type; }

// Every node is expanded once: a node already explored without a match
// cannot yield one through another path, so diamonds stay linear.
Node* search(Node* node, Type_Id type, int direction, std::unordered_set<Node*>& explored) {
  if (!is_passable(node)) return nullptr;
  if (is(node, type)) return node;
  if (!explored.insert(node).second) return nullptr;
  if (direction == 1) {
    for (graph::Input_Pin* in : node->inputs)
      for (graph::Output_Pin* out : in->inputs)
        if (Node* found = search(out->parent, type, direction, explored)) return found;
  } else if (direction == 2) {
    for (graph::Output_Pin* out : node->outputs)
      for (graph::Input_Pin* in : out->outputs)
        if (Node* found = search(in->parent, type, direction, explored)) return found;
  }
  return nullptr;
}

graph::Input_Pin* first_input(Node* node, std::string_view label) {
  for (graph::Input_Pin* in : node->inputs)
    if (in->info->label == label) return in;
  return nullptr;
}

// The activity flag of the kinds that have one; true for the others.
bool active_flag(Node* node) {
  Type_Id t = node->info->type;
  if (t == type_of<Node_Shape_Primitive>()) return static_cast<Node_Shape_Primitive*>(node)->shape_active;
  if (t == type_of<Node_Shape_Noise>()) return static_cast<Node_Shape_Noise*>(node)->shape_active;
  if (t == type_of<Node_Shape_Blend>()) return static_cast<Node_Shape_Blend*>(node)->shape_active;
  if (t == type_of<Node_Shape_Modifier>()) return static_cast<Node_Shape_Modifier*>(node)->shape_active;
  if (t == type_of<Node_Shape_Transform>()) return static_cast<Node_Shape_Transform*>(node)->shape_active;
  if (t == type_of<Node_Shape_Burst>()) return static_cast<Node_Shape_Burst*>(node)->shape_active;
  if (t == type_of<Node_Shape_Particles>()) return static_cast<Node_Shape_Particles*>(node)->shape_active;
  if (t == type_of<Node_Force_Line>()) return static_cast<Node_Force_Line*>(node)->force_active;
  if (t == type_of<Node_Force_Point>()) return static_cast<Node_Force_Point*>(node)->force_active;
  if (t == type_of<Node_Force_Toroidal>()) return static_cast<Node_Force_Toroidal*>(node)->force_active;
  if (t == type_of<Node_Force_Noise>()) return static_cast<Node_Force_Noise*>(node)->force_active;
  if (t == type_of<Node_Force_Vector_Field>()) return static_cast<Node_Force_Vector_Field*>(node)->force_active;
  if (t == type_of<Node_Collider>()) return static_cast<Node_Collider*>(node)->collider_active;
  if (t == type_of<Node_Emitter>()) return static_cast<Node_Emitter*>(node)->active;
  if (t == type_of<Node_Particles_Emitter>()) return static_cast<Node_Particles_Emitter*>(node)->part_emitter_active;
  return true;
}

bool is_shape_consumer(Type_Id t) {
  for (Type_Id c : {type_of<Node_Collider>(), type_of<Node_Emitter>(), type_of<Node_Particles_Emitter>(),
                    type_of<Node_Shape_Transform>(), type_of<Node_Volume>(), type_of<Node_Force_Line>(),
                    type_of<Node_Force_Point>(), type_of<Node_Force_Toroidal>(), type_of<Node_Force_Noise>(),
                    type_of<Node_Force_Vector_Field>()})
    if (t == c) return true;
  return false;
}

using Depths = std::unordered_map<Node*, graph::i64>;

graph::i64 depth(Node* node, Depths& memo);

graph::i64 depth_behind_first_link(graph::Input_Pin* pin, Depths& memo) {
  return depth(pin->inputs.front()->parent, memo);
}

graph::i64 compute_depth(Node* node, Depths& memo) {
  if (!is_passable(node) || !active_flag(node)) return 0;
  Type_Id t = node->info->type;
  if (t == type_of<Node_Shape_Primitive>() || t == type_of<Node_Shape_Noise>() ||
      t == type_of<Node_Shape_Particles>())
    return 1;
  if (t == type_of<Node_Import>()) {
    // Fed through two or more of its model outputs ("Geometry", "Mask 1" to
    // "Mask 4"), one walk pushes a second mesh before the union joins them.
    size_t linked = 0;
    for (size_t i = 0; i < std::min<size_t>(node->outputs.size(), 5); ++i)
      if (!node->outputs[i]->outputs.empty()) ++linked;
    return linked >= 2 ? 2 : 1;
  }
  if (t == type_of<Node_Shape_Burst>()) {
    graph::i64 n = graph::i64(std::round(static_cast<Node_Shape_Burst*>(node)->element_count.value));
    return n >= 2 ? 1 : n;
  }
  if (t == type_of<Node_Shape_Modifier>()) {
    graph::Input_Pin* in = first_input(node, "Shape");
    return in && !in->inputs.empty() ? depth_behind_first_link(in, memo) : 0;
  }
  if (t == type_of<Node_Shape_Blend>()) {
    graph::Input_Pin* a = first_input(node, "Shape A");
    graph::Input_Pin* b = first_input(node, "Shape B");
    if (!a || !b || a->inputs.empty() || b->inputs.empty()) return 0;
    return std::max(depth_behind_first_link(a, memo), depth_behind_first_link(b, memo) + 1);
  }
  if (is_shape_consumer(t)) {
    graph::Input_Pin* in = first_input(node, "Shapes");
    if (!in) in = first_input(node, "Mask Shapes");
    if (!in) return 0;
    graph::i64 d0 = 0, d1 = 0;  // the two largest depths above 0
    for (graph::Output_Pin* out : in->inputs) {
      graph::i64 d = depth(out->parent, memo);
      if (d > d0) {
        d1 = d0;
        d0 = d;
      } else if (d > d1) {
        d1 = d;
      }
    }
    return d1 > 0 ? std::max(d0, d1 + 1) : d0;
  }
  return 0;
}

graph::i64 depth(Node* node, Depths& memo) {
  if (auto it = memo.find(node); it != memo.end()) return it->second;
  graph::i64 d = compute_depth(node, memo);
  memo[node] = d;
  return d;
}

}  // namespace

Node* find_connected_node(Node* node, Type_Id type, int direction) {
  std::unordered_set<Node*> explored;
  return search(node, type, direction, explored);
}

graph::i64 get_shape_node_stack_depth(Node* node) {
  Depths memo;
  return depth(node, memo);
}

}  // namespace nodes
