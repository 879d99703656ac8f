/*
 * These tests drive node registration from descriptor to lookup: a Node_Info goes in with its
 * type, registration checks it against the type's described fields and fills in the derived parts,
 * and the traits are then found by type or by name. Most tests inspect the result on Test_Registry
 * or a local registry. Helpers that take only a descriptor, such as the pin lists and import
 * extension matching, run without any registry. Rejected descriptors end the process, so those
 * cases are death tests that match the message.
 */
#include <gtest/gtest.h>

#include "test_nodes.h"

using namespace graph;

// Described types are found by argument-dependent lookup, so they live in a
// named (here: the global) namespace next to their description hook.
struct Node_Osc : Node {
  double frequency;
};
// Carries two fields whose names start with "previous_", so the whitelist test can allow one and
// still be refused for the other.
struct Node_Sim_Like : Node {
  Mask_Mode previous_mode;
  double previous_value;
};
// Shares the field name previous_mode with Node_Sim_Like under a different type, which shows that
// a whitelist entry counts for one type only.
struct Node_Other : Node {
  Mask_Mode previous_mode;
};

const Type_Info* describe_type(Type_Tag<Node_Osc>);
const Type_Info* describe_type(Type_Tag<Node_Sim_Like>);
const Type_Info* describe_type(Type_Tag<Node_Other>);
// A parametrised record's printed name carries its parameters.
GRAPH_DESCRIBE_RECORD_AS(Node_Osc, "Node_Osc($NODE=Node)", "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(frequency))
GRAPH_DESCRIBE_RECORD(Node_Sim_Like, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(previous_mode),
                      GRAPH_FIELD(previous_value))
GRAPH_DESCRIBE_RECORD(Node_Other, "tests", GRAPH_BASE(node, Node), GRAPH_FIELD(previous_mode))

namespace {

// The range defaults to [0, 1], so a numeric default outside it needs its own bounds, as in
// param("strength", 10.0, 0, 10).
Parameter_Info param(std::string name, Parameter_Variant def, double min = 0, double max = 1) {
  Parameter_Info p;
  p.name = std::move(name);
  p.default_value = std::move(def);
  p.min = min;
  p.max = max;
  return p;
}

// Registers a one-parameter variant of the test type and nothing else.
void register_test_with(Parameter_Info p) {
  // Each call needs its own registry: a registry keeps the first registration of a type and would
  // not look at a second parameter for Node_Test.
  Registry reg;
  registry_init(&reg, nullptr);
  static Node_Info info;
  // The static is initialised only once, so this assignment clears what an earlier call's
  // registration wrote into the descriptor.
  info = make_test_info();
  info.parameters = {std::move(p)};
  registry_add_node(&reg, type_of<Node_Test>(), &info);
}

}  // namespace

TEST(Registry, RegistrationCompletesTheDescriptor) {
  Test_Registry t;
  const Node_Traits* traits = registry_find(&t.registry, type_of<Node_Test>());
  ASSERT_NE(traits, nullptr);
  EXPECT_EQ(traits->name, "Node_Test");
  EXPECT_EQ(traits->info, &t.test_info);
  EXPECT_EQ(traits->pointer_type, type_of<Node_Test*>());
  EXPECT_EQ(registry_find_type(&t.registry, "Node_Test"), type_of<Node_Test>());
  EXPECT_EQ(registry_find_type(&t.registry, "Node_Missing"), nullptr);

  // Registration writes into the caller's own descriptor, so the completed values are read from
  // the fixture's test_info.
  Node_Info& info = t.test_info;
  EXPECT_EQ(info.type, type_of<Node_Test>());
  EXPECT_EQ(info.registry, &t.registry);
  EXPECT_EQ(info.parameter_count, 8);
  // Only element names that were listed resolve: the array has four elements, but just
  // "mask_modes.2" is a parameter, so ".3" has no index.
  EXPECT_EQ(get_parameter_index(&info, "mask_modes.2"), 7);
  EXPECT_EQ(get_parameter_index(&info, "mask_modes.3"), std::nullopt);

  struct Row {
    // Position in make_test_info's parameter list; reordering that list breaks these rows.
    i64 index;
    const char* label;
    // For a dotted name this is the offset of the inner element from the start of the node.
    // Mask_Mode is one byte wide, so "mask_modes.2" lies 2 bytes past the array's start.
    size_t offset;
    double exponent, min, max;
    bool no_overrides;
  } rows[] = {
      {0, "Strength", MEASURED_OFFSET(Node_Test, strength), 1, 0, 10, false},
      {1, "Count", MEASURED_OFFSET(Node_Test, count), 2, 0, 10, false},             // exponent kept
      {3, "Color", MEASURED_OFFSET(Node_Test, color), 1, 0, 1, false},              // colour range forced to [0, 1]
      {4, "File", MEASURED_OFFSET(Node_Test, path), 1, 0, 1, true},                 // label kept, string: no overrides
      {6, "Adv Parameters.fuel OIF", MEASURED_OFFSET(Node_Test, adv_parameters), 1, 0, 1, false},
      {7, "Mask Modes.2", MEASURED_OFFSET(Node_Test, mask_modes) + 2, 1, 0, 1, false},
  };
  for (const Row& r : rows) {
    const Parameter_Info* p = get_parameter_info(&info, r.index);
    EXPECT_EQ(p->label, r.label) << r.index;
    EXPECT_EQ(p->offset, i64(r.offset)) << r.index;
    EXPECT_EQ(p->exponent, r.exponent) << r.index;
    EXPECT_EQ(p->min, r.min) << r.index;
    EXPECT_EQ(p->max, r.max) << r.index;
    EXPECT_EQ(p->no_overrides, r.no_overrides) << r.index;
  }
  // The default is a typed reference to the variant's payload.
  const Parameter_Info* count = get_parameter_info(&info, 1);
  EXPECT_EQ(count->type(), type_of<Integer>());
  EXPECT_EQ(static_cast<const Integer*>(count->default_.data)->value, 3);
  // The dotted name takes the type of the element it reaches, not that of the whole array.
  EXPECT_EQ(get_parameter_info(&info, 7)->type(), type_of<Mask_Mode>());

  // Default slots: filled where a default exists, empty for the optional ones.
  EXPECT_EQ(info.vtable.init, node_no_op);
  EXPECT_EQ(info.vtable.get_parameters, default_get_parameters);
  EXPECT_EQ(info.vtable.get_tabs, default_get_tabs);
  EXPECT_NE(info.vtable.update_from_time, nullptr);
  EXPECT_NE(info.vtable.read_data, nullptr);
  EXPECT_EQ(info.vtable.modulator_output, nullptr);
  EXPECT_EQ(info.vtable.read_metadata, nullptr);
  EXPECT_EQ(info.vtable.write_metadata, nullptr);
}

TEST(Registry, SecondRegistrationKeepsTheFirstTraits) {
  Test_Registry t;
  const Node_Traits* first = registry_find(&t.registry, type_of<Node_Test>());
  Node_Info other = make_test_info();
  // Zero serves as a marker that must survive the second call, showing that the refused descriptor
  // was left untouched.
  other.parameters[0].exponent = 0;
  const Node_Traits& again = registry_add_node(&t.registry, type_of<Node_Test>(), &other);
  EXPECT_EQ(&again, first);
  EXPECT_EQ(again.info, &t.test_info);
  EXPECT_EQ(other.parameters[0].exponent, 0);  // not completed
  EXPECT_EQ(other.registry, nullptr);
  // Four is the number of types Test_Registry registers; the repeated one adds no entry.
  EXPECT_EQ(t.registry.registration_order.size(), 4u);
}

TEST(Registry, ParametrisedRecordRegistersUnderItsBareName) {
  Registry reg;
  registry_init(&reg, nullptr);
  Node_Info info = make_plain_info("Osc");
  info.parameters = {param("frequency", 1.0, 0, 10)};
  EXPECT_EQ(registry_add_node(&reg, type_of<Node_Osc>(), &info).name, "Node_Osc");
  EXPECT_EQ(registry_find_type(&reg, "Node_Osc"), type_of<Node_Osc>());
  // Teardown also empties the name map inside the caller's descriptor, so the descriptor must
  // still be alive here.
  registry_fini(&reg);
  EXPECT_TRUE(reg.node_traits.empty());
  EXPECT_TRUE(info.parameter_name_map.empty());
}

TEST(Registry, PinInfosComeInOrderFromTheFrameArena) {
  Node_Info info = make_plain_info("X");
  info.inputs.push_back(Pin_Info_Base{"Second", "", true, false, {}, 0});
  std::span<Pin_Info_Base*> pins = registry_get_input_pin_info_bases(&info);
  ASSERT_EQ(pins.size(), 2u);
  // The entries point into the descriptor's own vector, so growing info.inputs after the call
  // could leave them dangling.
  EXPECT_EQ(pins[0], &info.inputs[0]);
  EXPECT_EQ(pins[1]->label, "Second");
  EXPECT_TRUE(registry_get_output_pin_info_bases(&info).size() == 1);
  // The spans live in the frame arena, so the reset comes after their last use.
  temp_reset();
}

TEST(Registry, ImportExtensionsMatchCaseInsensitively) {
  Node_Info info = make_test_info();  // "fbx", "abc"
  struct Row {
    const char* path;
    i64 index;
    bool found;
  } rows[] = {
      {"x.FBX", 0, true}, {"dir.v2/scene.abc", 1, true}, {"noext", 0, false},
      {"x.fbx.bak", -1, false}, {"x.", -1, false},
  };
  for (const Row& r : rows) {
    // Callers must test found, not index: "noext" gives index 0 with found false, while an unknown
    // or empty extension gives -1. Only the part after the last dot counts, so "x.fbx.bak" fails
    // and the dot in "dir.v2" does no harm.
    Ext_Match m = match_import_file_ext(&info, r.path);
    EXPECT_EQ(m.index, r.index) << r.path;
    EXPECT_EQ(m.found, r.found) << r.path;
  }
}

TEST(Registry, IconNames) {
  EXPECT_EQ(format_node_icon_name("camera_node", true), "camera_node_large");
  EXPECT_EQ(format_node_icon_name("camera_node", false), "camera_node_small");
  EXPECT_EQ(format_node_icon_name("", false), "_small");
}

TEST(Registry, DefaultsAtTheBoundsPass) {
  // "offset" defaults to {1, 2, 3} within [1, 3]: both ends inclusive.
  register_test_with(param("offset", std::array<double, 3>{1, 2, 3}, 1, 3));
  register_test_with(param("strength", 10.0, 0, 10));
  // Reaching this point is the whole check, since a refused default would have ended the process.
  SUCCEED();
}

// EXPECT_DEATH runs its statement in a child process and matches the pattern against stderr, so
// one fatal case does not stop the next.
TEST(RegistryDeathTest, RegistrationFailuresAreFatal) {
  // The default's type must equal the field's type exactly: a double 3.0 is not converted to
  // Integer.
  EXPECT_DEATH(register_test_with(param("count", 3.0, 0, 10)),
               "Runtime assertion: Type for field 'count' of 'Node_Test' is incorrect, got ' \\.', expected "
               "'[^']*src/graph/values\\.cpp:[0-9]+ graph\\.Integer'");
  EXPECT_DEATH(register_test_with(param("color", std::array<double, 3>{0, 0, 0})),
               "got ' \\.', expected '[^']*src/graph/values\\.cpp:[0-9]+ graph\\.Color_Rgb'");
  // Bounds apply to each component, so the middle 3.5 alone is enough to fail against [1, 3].
  EXPECT_DEATH(register_test_with(param("offset", std::array<double, 3>{1, 3.5, 3}, 1, 3)),
               "Value 3\\.5 is outside of bounds \\[1, 3\\] for parameter \"offset\" on node \"Test\"");
  EXPECT_DEATH(register_test_with(param("strength", -0.25, 0, 10)),
               "Value -0\\.25 is outside of bounds \\[0, 10\\] for parameter \"strength\" on node \"Test\"");
  // NaN compares false with both bounds, so a plain "below min or above max" test would let it
  // through.
  EXPECT_DEATH(register_test_with(param("strength", std::nan(""), 0, 10)), "Value nan is outside of bounds");
  EXPECT_DEATH(register_test_with(param("nothing", 1.0)), "Couldn't find field 'nothing' on 'Node_Test'");
  // The message names the node by its label, "Emitter", although the registered type is
  // Node_Plain.
  EXPECT_DEATH(
      {
        Registry reg;
        registry_init(&reg, nullptr);
        Node_Info info = make_plain_info("Emitter");
        info.outputs[0].unique = true;
        registry_add_node(&reg, type_of<Node_Plain>(), &info);
      },
      "`unique` field set on pin info for Emitter node; use `singleton` instead");
}

TEST(RegistryDeathTest, PreviousInParameterNamesNeedsTheWhitelist) {
  // Fills both descriptors but registers only the simulation one; the case that needs the other
  // node adds it itself.
  auto setup = [](Registry* reg, Node_Info* sim, Node_Info* other, const char* sim_param,
                  Parameter_Variant def = Mask_Mode::Off) {
    registry_init(reg, nullptr);
    *sim = make_plain_info("Simulation");
    sim->parameters = {param(sim_param, def)};
    *other = make_plain_info("Other");
    other->parameters = {param("previous_mode", Mask_Mode::Off)};
    registry_add_node(reg, type_of<Node_Sim_Like>(), sim);
  };
  const Parameter_Name_Exception whitelist[] = {{type_of<Node_Sim_Like>(), "previous_mode"}};
  {
    Registry reg;
    Node_Info sim, other;
    setup(&reg, &sim, &other, "previous_mode");
    check_registry_for_bad_parameter_names(&reg, whitelist);  // whitelisted pair passes
    registry_fini(&reg);
  }
  // The simulation node is covered by the whitelist, so the failure comes from Node_Other using
  // the same parameter name.
  EXPECT_DEATH(
      {
        Registry reg;
        Node_Info sim;
        Node_Info other;
        setup(&reg, &sim, &other, "previous_mode");
        registry_add_node(&reg, type_of<Node_Other>(), &other);
        check_registry_for_bad_parameter_names(&reg, whitelist);
      },
      "serializing parameter previous_mode on node Other -- this has been a cause of bugs\\. If you actually want to "
      "do this, either rename the parameter or add it to the whitelist");
  // Here the type is whitelisted but the parameter is not. The field is a double, hence the 0.0 in
  // place of the Mask_Mode default, which registration would reject first.
  EXPECT_DEATH(
      {
        Registry reg;
        Node_Info sim;
        Node_Info other;
        setup(&reg, &sim, &other, "previous_value", 0.0);
        check_registry_for_bad_parameter_names(&reg, whitelist);
      },
      "serializing parameter previous_value on node Simulation");
}
