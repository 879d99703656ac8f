/*
 * Describes the shared test node types and builds the descriptors that go with them. The
 * Test_Registry constructor registers four of these types with descriptors held in the fixture
 * itself. A parameter name in a descriptor must resolve to a field described here, directly or
 * through a dotted path, or registration fails.
 */
#include "test_nodes.h"

using namespace graph;

GRAPH_DESCRIBE_ENUM(Mask_Mode, "tests", {"Off", Mask_Mode::Off}, {"Add", Mask_Mode::Add},
                    {"Multiply", Mask_Mode::Multiply}, {"Subtract", Mask_Mode::Subtract})
GRAPH_DESCRIBE_ENUM(Wide_Mode, "tests", {"Low", Wide_Mode::Low}, {"High", Wide_Mode::High})
GRAPH_DESCRIBE_RECORD(Adv_Parameters, "tests", GRAPH_FIELD(fuel_OIF), GRAPH_FIELD_TAGGED(tint, "no_hash"))
GRAPH_DESCRIBE_RECORD(Node_Test, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(strength), GRAPH_FIELD(count),
                      GRAPH_FIELD(offset), GRAPH_FIELD(color), GRAPH_FIELD(path), GRAPH_FIELD(enabled),
                      GRAPH_FIELD(adv_parameters), GRAPH_FIELD(mask_modes))
GRAPH_DESCRIBE_RECORD(Node_Plain, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(value))
GRAPH_DESCRIBE_RECORD(Node_Solo, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(value))
GRAPH_DESCRIBE_RECORD(Node_Eight, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(value))

namespace {
Parameter_Info param(std::string name, Parameter_Variant def, double min = 0, double max = 1) {
  Parameter_Info p;
  p.name = std::move(name);
  p.default_value = std::move(def);
  p.min = min;
  p.max = max;
  return p;
}
}  // namespace

// Tests address these parameters by position, so a new one belongs at the end; "mask_modes.2", for
// instance, is expected at index 7.
Node_Info make_test_info() {
  Node_Info info;
  info.label = "Test";
  info.tabs = {"Main", "Extra"};
  info.import_file_ext = {"fbx", "abc"};
  info.parameters = {
      param("strength", 0.5, 0, 10),
      param("count", Integer{3}, 0, 10),
      param("offset", std::array<double, 3>{1, 2, 3}, 1, 3),  // components exactly at min and max
      param("color", Color_Rgb{0.25, 0.5, 0.75}, 0, 0),       // colour: range becomes [0, 1]
      param("path", "default/path"),
      param("enabled", true),
      param("adv_parameters.fuel_OIF", 0.25),
      param("mask_modes.2", Mask_Mode::Multiply),
  };
  // Indexes 1 and 4 are "count" and "path". Setting these before registration lets tests see that
  // explicit values are kept rather than replaced by derived ones.
  info.parameters[1].exponent = 2;
  info.parameters[4].label = "File";
  info.inputs = {Pin_Info_Base{"In", "", false, false, {}, 0}};
  info.outputs = {Pin_Info_Base{"Out", "", false, false, {}, 0}};
  return info;
}

Node_Info make_plain_info(std::string label, i64 max_instances) {
  Node_Info info;
  info.label = std::move(label);
  info.max_instances = max_instances;
  // Fits only node types with a double field called value. For other types the caller replaces the
  // list before registering, as is done for Node_Osc with "frequency".
  info.parameters = {param("value", 0.0)};
  info.inputs = {Pin_Info_Base{"In", "", false, false, {}, 0}};
  info.outputs = {Pin_Info_Base{"Out", "", false, false, {}, 0}};
  return info;
}

// The descriptors are member initialisers, so they are complete before this body runs. The
// registry keeps their addresses, so a fixture must stay where it was built.
Test_Registry::Test_Registry() {
  registry_init(&registry, nullptr);
  registry_add_node(&registry, type_of<Node_Test>(), &test_info);
  registry_add_node(&registry, type_of<Node_Plain>(), &plain_info);
  registry_add_node(&registry, type_of<Node_Solo>(), &solo_info);
  registry_add_node(&registry, type_of<Node_Eight>(), &eight_info);
}
