/*
 * Resolves the transform that an Import node imposes on another node through its "Control" pin.
 * The public template only turns a typed record into its graph node; one untyped routine then
 * finds the pin, checks the kind of node behind it and composes the matrix. Whenever one of those
 * steps fails, the caller gets the default result with `controlled` false.
 */
#include "flamelux2/nodes/control_transform.h"

#include "flamelux2/nodes/animation_sampling.h"
#include "flamelux2/nodes/node_records.h"
#include "graph/node.h"

namespace nodes {

namespace {

Control_Transform control_of(graph::Node* node) {
  const graph::Input_Pin* control = nullptr;
  for (const graph::Input_Pin* pin : node->inputs)
    if (pin->info != nullptr && pin->info->label == "Control") {
      control = pin;
      break;
    }
  // Only the first link of the first matching pin counts; further links are ignored.
  if (control == nullptr || control->inputs.empty()) return {};
  graph::Node* source = control->inputs[0]->parent;
  if (source == nullptr || source->info == nullptr || source->info->type != graph::type_of<Node_Import>()) return {};

  // The Import node's placement, after the bone or sub-mesh behind the pin
  // when it answers one.
  const auto* import = graph::node_as<Node_Import>(source);
  const Composed_Transform placed = compose_transform_matrix(import->curr_xform);
  Mat4 world = transform_matrix(placed.translation, placed.rotation, placed.scale);
  // The order of the factors matters, as matrix products do not commute: the placement stays on
  // the left and the part on the right.
  if (const Pin_Transform part = get_pin_animation_transform(control); part.ok) world = mat4_mul(world, part.matrix);
  Control_Transform r;
  // The upper-left 3x3 block holds rotation and scale; column 3 holds the translation.
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) at(r.linear, row, c) = at(world, row, c);
  r.translation = {at(world, 0, 3), at(world, 1, 3), at(world, 2, 3)};
  r.controlled = true;
  return r;
}

}  // namespace

template <typename T>
Control_Transform get_control_transform(T* node) {
  return control_of(graph::node_as<T>(node));
}

// The template's body is visible only in this file, so a kind without a line here fails to link.
template Control_Transform get_control_transform(Node_Force_Vector_Field*);
template Control_Transform get_control_transform(Node_Force_Toroidal*);
template Control_Transform get_control_transform(Node_Force_Line*);
template Control_Transform get_control_transform(Node_Force_Noise*);
template Control_Transform get_control_transform(Node_Force_Point*);
template Control_Transform get_control_transform(Node_Force_Vorticles*);
template Control_Transform get_control_transform(Node_Shape_Primitive*);
template Control_Transform get_control_transform(Node_Shape_Transform*);
template Control_Transform get_control_transform(Node_Collider*);
template Control_Transform get_control_transform(Node_Shape_Burst*);
template Control_Transform get_control_transform(Node_Shape_Particles*);
template Control_Transform get_control_transform(Node_Emitter*);
template Control_Transform get_control_transform(Node_Particles_Emitter*);

}  // namespace nodes
