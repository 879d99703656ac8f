/*
 * Builds the node registry that graph editor tests work with. The Kit constructor gets a basic
 * description of each node from info(), adjusts the special ones, fills in which types the pins
 * accept, and only then registers them. The record descriptions at the top tie each kit type to
 * its graph::Node base and its `value` field. The registry opened here is closed by Kit's
 * destructor.
 */
#include "support/graph_kit/graph_kit.h"

using namespace graph;

namespace graph_kit {

// The field described here has the same name, "value", that info() gives the node's single
// parameter.
GRAPH_DESCRIBE_RECORD(Kit_Plain, "graph_kit", GRAPH_BASE(node, Node), GRAPH_FIELD(value))
GRAPH_DESCRIBE_RECORD(Kit_Source, "graph_kit", GRAPH_BASE(node, Node), GRAPH_FIELD(value))
GRAPH_DESCRIBE_RECORD(Kit_Wide, "graph_kit", GRAPH_BASE(node, Node), GRAPH_FIELD(value))
GRAPH_DESCRIBE_RECORD(Kit_Toggle, "graph_kit", GRAPH_BASE(node, Node), GRAPH_FIELD(value))
GRAPH_DESCRIBE_RECORD(Kit_Import, "graph_kit", GRAPH_BASE(node, Node), GRAPH_FIELD(value))
GRAPH_DESCRIBE_RECORD(Kit_Export, "graph_kit", GRAPH_BASE(node, Node), GRAPH_FIELD(value))
GRAPH_DESCRIBE_RECORD(Kit_Pinless, "graph_kit", GRAPH_BASE(node, Node), GRAPH_FIELD(value))
GRAPH_DESCRIBE_RECORD(Kit_Single, "graph_kit", GRAPH_BASE(node, Node), GRAPH_FIELD(value))

namespace {

// The first pin on a side has a bare label and later ones count from 1, so three inputs read "In",
// "In 1", "In 2". A count of 0 leaves that side empty.
Node_Info info(std::string label, int inputs, int outputs) {
  Node_Info i;
  i.label = std::move(label);
  Parameter_Info p;
  p.name = "value";
  p.label = "Value";
  p.default_value = 0.0;
  p.min = 0;
  p.max = 100;
  i.parameters = {p};
  for (int k = 0; k < inputs; k++) i.inputs.push_back(Pin_Info_Base{k == 0 ? "In" : "In " + std::to_string(k), "", false, false, {}, 0});
  for (int k = 0; k < outputs; k++)
    i.outputs.push_back(Pin_Info_Base{k == 0 ? "Out" : "Out " + std::to_string(k), "", false, false, {}, 0});
  return i;
}

}  // namespace

Kit::Kit()
    : plain(info("Plain", 1, 1)),
      source(info("Source", 0, 1)),
      wide(info("Wide", 3, 5)),
      toggle(info("Toggle", 1, 1)),
      import(info("Import", 0, 1)),
      export_(info("Export", 1, 0)),
      pinless(info("Pinless", 0, 0)),
      single(info("Single", 1, 1)) {
  // From here the nodes get what sets them apart beyond their pin counts.
  toggle.toggleable = true;
  toggle.description = "Switches on and off.";
  import.import_file_ext = {"abc"};
  import.max_instances = 1;
  import.description = "Reads a cache.";
  export_.exporter = true;
  // Indexing is valid because info("Single", 1, 1) made exactly one input.
  single.inputs[0].singleton = true;
  single.inputs[0].description = "Takes one link.";
  // Kit pins take every kit type, so the dropped-link menus list them all.
  const std::vector<Type_Id> kit_types = {type_of<Kit_Plain>(),  type_of<Kit_Source>(), type_of<Kit_Wide>(),
                                          type_of<Kit_Toggle>(), type_of<Kit_Import>(), type_of<Kit_Export>(),
                                          type_of<Kit_Pinless>(), type_of<Kit_Single>()};
  // The loop goes through pointers so that it changes the members themselves. A new kit node has
  // to be added here, to `kit_types` and to the registrations below.
  for (Node_Info* i : {&plain, &source, &wide, &toggle, &import, &export_, &pinless, &single}) {
    for (Pin_Info_Base& p : i->inputs) p.compatible_types = kit_types;
    for (Pin_Info_Base& p : i->outputs) p.compatible_types = kit_types;
  }
  // The registry is initialised before anything is added, and by now every info is complete, so
  // none is registered half filled.
  registry_init(&registry, nullptr);
  registry_add_node(&registry, type_of<Kit_Plain>(), &plain);
  registry_add_node(&registry, type_of<Kit_Source>(), &source);
  registry_add_node(&registry, type_of<Kit_Wide>(), &wide);
  registry_add_node(&registry, type_of<Kit_Toggle>(), &toggle);
  registry_add_node(&registry, type_of<Kit_Import>(), &import);
  registry_add_node(&registry, type_of<Kit_Export>(), &export_);
  registry_add_node(&registry, type_of<Kit_Pinless>(), &pinless);
  registry_add_node(&registry, type_of<Kit_Single>(), &single);
  // This info comes from the model instead of a Kit member, and the type is absent from
  // `kit_types`, so the kit pins do not list it.
  registry_add_node(&registry, type_of<Node_Constant>(), modulator_node_info(type_of<Node_Constant>()));
  registry.compatible_types_modulator = {type_of<Node_Constant>()};
}

}  // namespace graph_kit
