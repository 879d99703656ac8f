#include "flamelux2/nodes/traversal.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace nodes {

using graph::Node;
using graph::Type_Id;
using graph::type_of;

bool is_passable(const Node* node) { return node && !node->disabled && node->on; }

namespace {

bool is(const Node* node, Type_Id type) { return node->info && node->info->type == type; }

// Every node is expanded once: a node already explored without a match
// cannot yield one through another path, so diamonds stay linear. Depth
// first on a stack of its own, children pushed last-first so that earlier
// pins and links are searched first, as a recursive search would.
Node* search(Node* root, Type_Id type, int direction) {
  std::unordered_set<Node*> explored;
  std::vector<Node*> stack{root};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    if (!is_passable(node)) continue;
    if (is(node, type)) return node;
    if (!explored.insert(node).second) continue;
    if (direction == 1) {
      for (auto in = node->inputs.rbegin(); in != node->inputs.rend(); ++in)
        for (auto out = (*in)->inputs.rbegin(); out != (*in)->inputs.rend(); ++out) stack.push_back((*out)->parent);
    } else if (direction == 2) {
      for (auto out = node->outputs.rbegin(); out != node->outputs.rend(); ++out)
        for (auto in = (*out)->outputs.rbegin(); in != (*out)->outputs.rend(); ++in) stack.push_back((*in)->parent);
    }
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

// The nodes whose depths the depth of `node` is made of, in the order the
// formula below reads them.
void depth_inputs(Node* node, std::vector<Node*>& out) {
  out.clear();
  if (!is_passable(node) || !active_flag(node)) return;
  Type_Id t = node->info->type;
  if (t == type_of<Node_Shape_Modifier>()) {
    graph::Input_Pin* in = first_input(node, "Shape");
    if (in && !in->inputs.empty()) out.push_back(in->inputs.front()->parent);
  } else if (t == type_of<Node_Shape_Blend>()) {
    graph::Input_Pin* a = first_input(node, "Shape A");
    graph::Input_Pin* b = first_input(node, "Shape B");
    if (!a || !b || a->inputs.empty() || b->inputs.empty()) return;
    out.push_back(a->inputs.front()->parent);
    out.push_back(b->inputs.front()->parent);
  } else if (is_shape_consumer(t)) {
    graph::Input_Pin* in = first_input(node, "Shapes");
    if (!in) in = first_input(node, "Mask Shapes");
    if (!in) return;
    for (graph::Output_Pin* out_pin : in->inputs) out.push_back(out_pin->parent);
  }
}

}  // namespace

graph::i64 Shape_Depths::known(Node* node) const {
  auto it = memo_.find(node);
  return it != memo_.end() ? it->second : 0;
}

// The depth of `node` once the depths of its inputs are known.
graph::i64 Shape_Depths::compute(Node* node) const {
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
  std::vector<Node*> inputs;
  depth_inputs(node, inputs);
  if (t == type_of<Node_Shape_Modifier>()) return inputs.empty() ? 0 : known(inputs[0]);
  if (t == type_of<Node_Shape_Blend>()) return inputs.size() < 2 ? 0 : std::max(known(inputs[0]), known(inputs[1]) + 1);
  if (is_shape_consumer(t)) {
    graph::i64 d0 = 0, d1 = 0;  // the two largest depths above 0
    for (Node* n : inputs) {
      graph::i64 d = known(n);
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

graph::i64 Shape_Depths::of(Node* root) {
  if (auto it = memo_.find(root); it != memo_.end()) return it->second;
  // Depth first with a stack of its own: a chain of any length costs no
  // call depth. A node met again while it is still open closes a cycle and
  // counts 0 there.
  struct Visit {
    Node* node;
    bool inputs_done;
  };
  std::vector<Visit> stack{{root, false}};
  std::unordered_set<Node*> open;
  std::vector<Node*> inputs;
  while (!stack.empty()) {
    const Visit v = stack.back();
    stack.pop_back();
    if (memo_.count(v.node) != 0) continue;
    if (v.inputs_done) {
      memo_[v.node] = compute(v.node);
      continue;
    }
    if (!open.insert(v.node).second) continue;
    stack.push_back({v.node, true});
    depth_inputs(v.node, inputs);
    for (Node* n : inputs)
      if (memo_.count(n) == 0 && open.count(n) == 0) stack.push_back({n, false});
  }
  return memo_[root];
}

Node* find_connected_node(Node* node, Type_Id type, int direction) { return search(node, type, direction); }

graph::i64 get_shape_node_stack_depth(Node* node) { return Shape_Depths{}.of(node); }

}  // namespace nodes
