// Writes the stored projects of the project table with the program's own
// writer into the folder it is given (tests/flamelux2/fixtures/projects):
//   cmake --build build/test --target make_stored_projects
//   build/test/tests/flamelux2/make_stored_projects tests/flamelux2/fixtures/projects
// The files are committed; a remade file that reads differently changes its
// row in stored_projects_test.cpp, which then needs a reason.
#include <cstdio>
#include <string>

#include "curve/curve.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "graph/automation.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "graph/parameter.h"
#include "qio/init.h"
#include "qts/context.h"
#include "stored_projects.h"

namespace {

graph::Node* node_of_type(flamelux2::Project* project, const char* type) {
  const graph::Type_Id id = graph::registry_find_type(project->graph->registry, type);
  if (id == nullptr) return nullptr;
  for (graph::Node* n : project->graph->nodes)
    if (n->info->type == id) return n;
  graph::Node* n = graph::new_node(project->graph->registry, id);
  return graph::add_node_without_selecting(project->graph, n) ? n : nullptr;
}

bool write(const stored_projects::Project_File& f, const std::string& dir) {
  flamelux2::Project* project = flamelux2::new_project_with_graph(graph::new_context(flamelux2::node_registry()));
  bool ok = true;
  for (const auto& k : f.keyed) {
    graph::Node* node = node_of_type(project, k.node_type);
    const std::optional<int64_t> index = node ? graph::get_parameter_index(node->info, k.parameter) : std::nullopt;
    if (!index) {
      ok = false;
      continue;
    }
    // Stored as the file holds it, not through the bounds window, which
    // would bring it into the kind's range.
    if (k.override_bounds) node->bounds_overrides[*index] = k.bounds;
    graph::add_parameter_automation(node, *index);
    for (const auto& [t, v] : k.keys) curve::add_key_to_array(node->parameter_automation[*index].lanes[0].keys, false, t, v);
  }
  for (const auto& v : f.typed) {
    graph::Node* node = node_of_type(project, v.node_type);
    const std::optional<int64_t> index = node ? graph::get_parameter_index(node->info, v.parameter) : std::nullopt;
    if (!index) {
      ok = false;
      continue;
    }
    *static_cast<double*>(graph::get_parameter_ptr(node, *index)) = v.value;  // a real or an Integer's value
  }
  for (const auto& m : f.modulated) {
    graph::Node* node = node_of_type(project, m.node_type);
    const std::optional<int64_t> index = node ? graph::get_parameter_index(node->info, m.parameter) : std::nullopt;
    auto* constant = static_cast<graph::Node_Constant*>(node_of_type(project, "Node_Constant"));
    if (!index || constant == nullptr) {
      ok = false;
      continue;
    }
    node->bounds_overrides[*index] = m.bounds;
    constant->on = true;
    constant->value = {m.percent, m.percent, m.percent};
    graph::link_pin(project->graph->registry, constant->outputs[0], graph::add_parameter_pin(node, *index));
  }
  if (f.timestep > 0) {
    auto* sim = static_cast<nodes::Node_Simulation*>(node_of_type(project, "Node_Simulation"));
    ok = ok && sim != nullptr;
    if (sim != nullptr) sim->timestep = f.timestep;
  }
  project->settings.loop = f.loop;
  project->settings.loop_region = f.loop_region;
  std::string reason;
  ok = ok && flamelux2::dump_project(project, dir + "/" + f.file, &reason);
  if (!ok) std::fprintf(stderr, "%s: not written %s\n", f.file, reason.c_str());
  flamelux2::delete_project(project);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  if (!qio::init(&qio::g_ctx, &qts::g_ctx)) return 1;
  bool ok = true;
  for (const auto& f : stored_projects::project_files()) ok = write(f, argv[1]) && ok;
  return ok ? 0 : 1;
}
