// Fuzz target of the project loader with the program's own node registry
// (cmake/Flamelux.cmake, flamelux_fuzz): any bytes loaded as a project file
// is; a project that loads is evaluated at two times, its panels' parameter
// lists are made (the Math node checks its expressions there), the
// simulation's set-up walks its graph (shapes, emitters, forces, colliders,
// masks, lights: the steps that need no GPU), and it is saved to memory,
// which loads again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator_setup.h"
#include "graph/node.h"
#include "graph/registry.h"
#include "graph/update.h"
#include "qts/runtime.h"
#include "serialize/reader.h"
#include "support/fuzz_check.h"

namespace {

flamelux2::Project* load(std::span<const uint8_t> bytes, std::string* message) {
  serialize::Reader reader;
  if (serialize::reader_init_from_bytes(&reader, bytes) != serialize::Reader_Error::None) return nullptr;
  const flamelux2::Load_Result r = flamelux2::load_project_internal(&reader, message);
  FUZZ_CHECK((r.project != nullptr) == (r.error == serialize::Reader_Error::None));
  return r.project;
}

void list_parameters(graph::Graph_Context* g) {
  for (graph::Node* node : g->nodes) {
    std::vector<std::string> tabs;
    node->vtable->get_tabs(node, &tabs);
    tabs.emplace_back();
    for (const std::string& tab : tabs) {
      std::vector<std::string> parameters;
      node->vtable->get_parameters(node, tab, &parameters);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string message;
  flamelux2::Project* project = load({data, size}, &message);
  if (project) {
    graph::update_graph_at_time(project->graph, 0.5);
    {
      auto ctx = std::make_unique<flamelux_simulator::Context>();
      flamelux2::do_simulation_setup_walks(*project, *ctx);
      // A second frame walks what the first one left.
      flamelux2::do_simulation_setup_walks(*project, *ctx);
    }
    graph::update_graph_at_time(project->graph, 1e9);
    list_parameters(project->graph);
    const std::vector<uint8_t> saved = flamelux2::dump_project_to_memory(project);
    FUZZ_CHECK(!saved.empty());
    flamelux2::Project* again = load(saved, &message);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(again->graph->nodes.size() == project->graph->nodes.size());
    flamelux2::delete_project(again);
    flamelux2::delete_project(project);
  }
  temp_reset();
  return 0;
}
