/*
 * Describes the named value kinds to the type system, decides which types a parameter may have,
 * and manages the value held in a `Parameter_Variant`. Assignment goes through `set`, which
 * empties the variant with `reset`, checks kind and size, then constructs and copies the new
 * value.
 */
#include "graph/values.h"

#include "qts/runtime.h"

namespace graph {

GRAPH_DESCRIBE_NAMED(Integer, "graph", f64)
GRAPH_DESCRIBE_NAMED(Min_Max_Int, "graph", std::array<f64, 2>)
GRAPH_DESCRIBE_NAMED(Min_Max_Float, "graph", std::array<f64, 2>)
GRAPH_DESCRIBE_NAMED(Image_Dimensions, "graph", std::array<Integer, 2>)
GRAPH_DESCRIBE_NAMED(Color_Rgb, "graph", std::array<f64, 3>)
GRAPH_DESCRIBE_NAMED(Color_Rgba, "graph", std::array<f64, 4>)
GRAPH_DESCRIBE_NAMED(Color_Rgb_Gradient, "graph", std::array<f64, 3>)
GRAPH_DESCRIBE_NAMED(Color_Rgba_Gradient, "graph", std::array<f64, 4>)

bool is_color_kind(Type_Id t) {
  return t == type_of<Color_Rgb>() || t == type_of<Color_Rgba>() || t == type_of<Color_Rgb_Gradient>() ||
         t == type_of<Color_Rgba_Gradient>();
}

bool is_parameter_kind(Type_Id t) {
  if (!t) return false;
  // Accepted by kind, since every enumeration has a type id of its own and the table below could
  // not list them.
  if (t->kind == Type_Kind::ENUM) return true;
  static const Type_Id kinds[] = {
      type_of<bool>(),
      type_of<std::array<bool, 2>>(),
      type_of<std::array<bool, 3>>(),
      type_of<std::array<bool, 4>>(),
      type_of<f64>(),
      type_of<std::array<f64, 2>>(),
      type_of<std::array<f64, 3>>(),
      type_of<std::array<f64, 4>>(),
      type_of<std::string>(),
      type_of<Integer>(),
      type_of<std::array<Integer, 2>>(),
      type_of<std::array<Integer, 3>>(),
      type_of<std::array<Integer, 4>>(),
      type_of<Min_Max_Int>(),
      type_of<Min_Max_Float>(),
      type_of<Image_Dimensions>(),
      type_of<Color_Rgb>(),
      type_of<Color_Rgba>(),
      type_of<Color_Rgb_Gradient>(),
      type_of<Color_Rgba_Gradient>(),
  };
  for (Type_Id k : kinds)
    if (k == t) return true;
  return false;
}

Parameter_Variant& Parameter_Variant::operator=(const Parameter_Variant& o) {
  // Without this test `set` would destroy the very payload it is about to copy from.
  if (this != &o) set(o.type, o.payload);
  return *this;
}

void Parameter_Variant::reset() {
  if (type) destroy_value(type, payload);
  type = nullptr;
  std::memset(payload, 0, sizeof(payload));
}

void Parameter_Variant::set(Type_Id t, const void* value) {
  // The old value is gone before the copy, so `value` must not point into this payload.
  reset();
  if (!t) return;
  qts::ensure(is_parameter_kind(t), "a parameter default must be a parameter kind");
  // Four reals take 4 * 8 = 32 bytes and just fit.
  qts::ensure(t->size <= sizeof(payload), "parameter default too large");
  construct_value(t, payload);
  // Recorded only once the payload holds a constructed value, because `reset` destroys whatever
  // `type` names.
  type = t;
  copy_value(t, payload, value);
}

}  // namespace graph
