// "Color: Constant": pushes one RGBA colour into the linked colour
// parameters once per graph update.
#include "graph/modulator_nodes.h"

#include "graph/parameter.h"

namespace graph {

using namespace modulator_detail;

namespace {

// How many of red, green, blue and alpha a parameter of value type `t` takes.
size_t color_components(Type_Id t) {
  // A gradient type counts like the plain colour with the same channels.
  if (t == type_of<Color_Rgba>() || t == type_of<Color_Rgba_Gradient>() || t == type_of<std::array<f64, 4>>()) return 4;
  if (t == type_of<Color_Rgb>() || t == type_of<Color_Rgb_Gradient>() || t == type_of<std::array<Integer, 3>>() ||
      t == type_of<std::array<f64, 3>>())
    return 3;
  if (t == type_of<std::array<Integer, 2>>() || t == type_of<Min_Max_Float>() || t == type_of<Min_Max_Int>() ||
      t == type_of<Image_Dimensions>() || t == type_of<std::array<f64, 2>>())
    return 2;
  // Every type not listed takes red alone, so callers must first rule out types that cannot take a
  // component.
  return 1;
}

}  // namespace

// Follows the output's links to the target nodes, then searches each target's parameter pins for
// the ones fed by this output, since the setter needs the parameter's key and not its pin. A node
// linked through two pins is visited twice and simply receives the same colour again.
void node_color_update(Node* node) {
  const Node_Color* n = node_as<Node_Color>(node);
  const f64 c[4] = {n->RGBA.r, n->RGBA.g, n->RGBA.b, n->RGBA.a};
  if (n->outputs.empty()) return;
  const Output_Pin* out = n->outputs[0];
  for (const Input_Pin* target : out->outputs) {
    Node* d = target->parent;
    for (const auto& [k, pin] : d->parameter_pins) {
      // Only a pin's first link counts: a pin that lists another output first is left alone.
      if (pin->inputs.empty() || pin->inputs.front() != out) continue;
      const Type_Id kind = get_parameter_type(d, k);
      // Has to come before the count, which answers 1 even for types without a normalized view.
      if (!has_normalized_view(kind)) continue;
      const size_t count = color_components(kind);
      // Channels go out in the order red, green, blue, alpha, so a two-component parameter takes
      // red and green.
      for (size_t i = 0; i < count; ++i) set_component_from_normalized_f64(d, k, i64(i), c[i]);
    }
  }
}

void node_color_get_parameters(Node*, std::string_view, std::vector<std::string>* result) { result->push_back("RGBA"); }

Node_Info* node_color_info() {
  // Built on the first call and shared by every later one; it is never deleted.
  static Node_Info* info = [] {
    auto* i = new Node_Info();
    i->label = "Color: Constant";
    i->description = "This node represents a constant color.";
    i->vtable.update = node_color_update;
    i->vtable.get_parameters = node_color_get_parameters;
    i->parameters = {
        make_parameter_info("RGBA", "Color", "", 0, 1, 0, 1, Color_Rgba{1, 1, 1, 1},
                            "This is the color that this node will output. Click the colored rectangle to select a new "
                            "color.")};
    Pin_Info_Base color;
    color.label = "Color";
    color.description =
        "Represents a color that can be plugged into any exposed color pin. Useful for generating random colors via "
        "oscillators.";
    i->outputs = {color};
    return i;
  }();
  return info;
}

}  // namespace graph
