#include "param_nodes.h"

using namespace graph;

GRAPH_DESCRIBE_ENUM(Tri, "tests", {"First", Tri::First}, {"Second", Tri::Second}, {"Random_Saw", Tri::Random_Saw})
GRAPH_DESCRIBE_ENUM(Huge, "tests", {"Small", Huge::Small}, {"Big", Huge::Big}, {"Giant", Huge::Giant})
GRAPH_DESCRIBE_RECORD(Node_Kinds, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(real), GRAPH_FIELD(integer),
                      GRAPH_FIELD(pair), GRAPH_FIELD(ipair), GRAPH_FIELD(mmf), GRAPH_FIELD(mmi), GRAPH_FIELD(dims),
                      GRAPH_FIELD(triple), GRAPH_FIELD(itriple), GRAPH_FIELD(rgb), GRAPH_FIELD(rgb_grad),
                      GRAPH_FIELD(quad), GRAPH_FIELD(rgba), GRAPH_FIELD(rgba_grad), GRAPH_FIELD(flag),
                      GRAPH_FIELD(tri), GRAPH_FIELD(huge), GRAPH_FIELD(text), GRAPH_FIELD(bools),
                      GRAPH_FIELD(iquad))
GRAPH_DESCRIBE_RECORD(Node_Mod, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(base))
GRAPH_DESCRIBE_RECORD(Node_Single, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(value))

namespace {

Parameter_Info param(std::string name, Parameter_Variant def, double min = 0, double max = 1) {
  Parameter_Info p;
  p.name = std::move(name);
  p.default_value = std::move(def);
  p.min = min;
  p.max = max;
  return p;
}

// Lists every parameter, with "#attention" in front of `real`, leaving out
// those the node hides.
void kinds_parameters(Node* node, std::string_view, std::vector<std::string>* result) {
  auto* k = static_cast<Node_Kinds*>(node);
  for (i64 i = 0; i < node->info->parameter_count; ++i) {
    const std::string& name = get_parameter_info(node->info, i)->name;
    if ((i == P_REAL && k->hide_real) || (i == P_RGB && k->hide_rgb)) continue;
    result->push_back(i == P_REAL ? "#attention real check this" : name);
  }
}

std::array<f64, 3> mod_output(Node* node, f64) {
  auto* m = static_cast<Node_Mod*>(node);
  ++m->calls;
  return {m->output[0] + m->base, m->output[1] + m->base, m->output[2] + m->base};
}

Node_Info make_kinds_info() {
  Node_Info info;
  info.label = "Kinds";
  info.vtable.get_parameters = kinds_parameters;
  info.parameters = {
      param("real", 0.0, 0, 10),
      param("integer", Integer{2}, 0, 10),
      param("pair", std::array<f64, 2>{1, 2}, 0, 10),
      param("ipair", std::array<Integer, 2>{Integer{1}, Integer{2}}, 0, 10),
      param("mmf", Min_Max_Float{1, 2}, 0, 10),
      param("mmi", Min_Max_Int{1, 2}, 0, 10),
      param("dims", Image_Dimensions{Integer{64}, Integer{32}}, 0, 4096),
      param("triple", std::array<f64, 3>{1, 2, 3}, 0, 10),
      param("itriple", std::array<Integer, 3>{Integer{1}, Integer{2}, Integer{3}}, 0, 10),
      param("rgb", Color_Rgb{0.1, 0.2, 0.3}),
      param("rgb_grad", Color_Rgb_Gradient{0.1, 0.2, 0.3}),
      param("quad", std::array<f64, 4>{1, 2, 3, 4}, 0, 10),
      param("rgba", Color_Rgba{0.1, 0.2, 0.3, 0.4}),
      param("rgba_grad", Color_Rgba_Gradient{0.1, 0.2, 0.3, 0.4}),
      param("flag", false),
      param("tri", Tri::First),
      param("huge", Huge::Small),
      param("text", "hello"),
      param("bools", std::array<bool, 3>{true, false, true}),
      param("iquad", std::array<Integer, 4>{Integer{1}, Integer{2}, Integer{3}, Integer{4}}),
  };
  info.parameters[P_REAL].unit = "%";
  info.inputs = {Pin_Info_Base{"In A", "", false, false, {}, 0}, Pin_Info_Base{"In B", "", false, false, {}, 0}};
  info.outputs = {Pin_Info_Base{"Out", "", false, false, {}, 0}};
  return info;
}

}  // namespace

Kinds_Registry::Kinds_Registry() {
  kinds_info = make_kinds_info();
  single_info.label = "Single";
  single_info.max_instances = 1;
  single_info.parameters = {param("value", 1.0, 0, 10)};
  mod_info.label = "Mod";
  mod_info.vtable.modulator_output = mod_output;
  mod_info.parameters = {param("base", 0.0, -1, 1)};
  mod_info.outputs = {Pin_Info_Base{"Out", "", false, false, {}, 0}};
  registry_init(&registry, nullptr);
  registry_add_node(&registry, type_of<Node_Kinds>(), &kinds_info);
  registry_add_node(&registry, type_of<Node_Mod>(), &mod_info);
  registry_add_node(&registry, type_of<Node_Single>(), &single_info);
  registry.compatible_types_modulator = {type_of<Node_Mod>()};
  registry.compatible_types_color = {type_of<Node_Mod>()};
  registry.compatible_types_color_gradient = {type_of<Node_Kinds>(), type_of<Node_Mod>()};
}
