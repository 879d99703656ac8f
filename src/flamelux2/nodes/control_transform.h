#pragma once
// Whether the placement of a placeable node is governed by a control link (a
// link into an input pin labelled "Control" from an Import node's pin), and
// with which world transform. The viewport manipulators ask before they
// write a dragged position or rotation back into a node.
#include "flamelux2/nodes/transform_maths.h"

namespace nodes {

struct Control_Transform {
  Mat3 linear{};  // rotation times scale
  Vec3f translation{};
  bool controlled = false;
};

// Provided for the placeable kinds: Node_Force_Vector_Field,
// Node_Force_Toroidal, Node_Force_Line, Node_Force_Noise, Node_Force_Point,
// Node_Force_Vorticles, Node_Shape_Primitive, Node_Shape_Transform,
// Node_Collider, Node_Shape_Burst, Node_Shape_Particles, Node_Emitter,
// Node_Particles_Emitter. None of them declares a "Control" input, so the
// answer is the absent result (all zero, not controlled) unless such a pin
// was added to the node.
template <typename T>
Control_Transform get_control_transform(T* node);

}  // namespace nodes
