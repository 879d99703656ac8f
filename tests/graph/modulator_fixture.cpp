/*
 * Builds the registry and graph shared by the modulator tests. The constructor registers eleven
 * modulator and colour kinds and a target kind, fills the lists of compatible kinds, and only then
 * creates the context on that registry. The destructor takes the context down before the registry
 * it was built on.
 */
#include "modulator_fixture.h"

#include "qts/runtime.h"

GRAPH_DESCRIBE_RECORD(Node_Target, "tests", GRAPH_BASE(node, graph::Node), GRAPH_FIELD(level), GRAPH_FIELD(rgba),
                      GRAPH_FIELD(rgb))

namespace {
graph::Parameter_Info target_param(const char* name, graph::Parameter_Variant value, double min, double max) {
  graph::Parameter_Info p;
  p.name = name;
  p.label = name;
  p.min = min;
  p.max = max;
  p.default_value = std::move(value);
  return p;
}
}  // namespace

Modulators::Modulators() {
  graph::registry_init(&registry, nullptr);
  const graph::Type_Id kinds[] = {
      graph::type_of<graph::Node_Constant>(),       graph::type_of<graph::Node_Combine>(),
      graph::type_of<graph::Node_Time_Shift>(),     graph::type_of<graph::Node_Cycle>(),
      graph::type_of<graph::Node_Adsr>(),           graph::type_of<graph::Node_Oscillator>(),
      graph::type_of<graph::Node_Math>(),           graph::type_of<graph::Node_Midi>(),
      graph::type_of<graph::Node_Color>(),          graph::type_of<graph::Node_Color_Selector>(),
      graph::type_of<graph::Node_Color_Gradient>(),
  };
  for (graph::Type_Id t : kinds) graph::registry_add_node(&registry, t, graph::modulator_node_info(t));
  target_info.label = "Target";
  // The order must match Target_Parameter, since the tests address a parameter by its index: LEVEL
  // is 0, RGBA is 1 and RGB is 2.
  target_info.parameters = {target_param("level", 5.0, 0, 10),
                            target_param("rgba", graph::Color_Rgba{0, 0, 0, 0}, 0, 1),
                            target_param("rgb", graph::Color_Rgb{0, 0, 0}, 0, 1)};
  target_info.inputs = {graph::Pin_Info_Base{"Any", "", false, false, {}, 0}};
  // The registry is given a pointer. target_info is a member, so it is still alive when the
  // destructor body calls registry_fini.
  graph::registry_add_node(&registry, graph::type_of<Node_Target>(), &target_info);
  auto assign = [](std::vector<graph::Type_Id>& to, std::span<const graph::Type_Id> from) {
    to.assign(from.begin(), from.end());
  };
  assign(registry.compatible_types_modulator, graph::modulator_node_types());
  assign(registry.compatible_types_color, graph::color_node_types());
  assign(registry.compatible_types_color_gradient, graph::color_gradient_node_types());
  ctx = graph::new_context(&registry);
}

Modulators::~Modulators() {
  graph::delete_context(ctx, true);
  graph::registry_fini(&registry);
  temp_reset();
}
