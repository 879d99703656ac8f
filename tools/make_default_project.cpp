// Builds the built-in default project and writes it with the project writer:
// a sphere emitter feeding the Simulation, shown with a light on a Ground
// plane, seen through a Camera by a Render node. Run at build time; the file
// it writes is embedded into the program (src/flamelux2/default_project_file).
//
//   flamelux_make_default_project <output file>
//
// The output is the same on every run (fixed node ids), so rebuilding the
// tool re-embeds nothing unless the file itself changed. Fails (exit 1) when
// a link cannot be made, the graph reports an error or the file cannot be
// written; the build stops there.
#include <cstdio>
#include <string_view>
#include <vector>

#include "flamelux2/nodes/graph_errors.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "graph/node.h"
#include "qts/hash.h"

namespace {

struct Placed_Node {
  graph::Type_Id type;
  std::string_view key;    // names the node here and seeds its id
  std::string_view label;  // the label shown in the graph; empty: the type's name
  std::array<double, 2> pos;
};

struct Link {
  std::string_view from, output, to, input;  // node keys and pin labels
};

// Left to right: sources, the simulation and shading, the scene, the render.
const Placed_Node NODES[] = {
    {graph::type_of<nodes::Node_Shape_Primitive>(), "shape", "", {-750, 0}},
    {graph::type_of<nodes::Node_Emitter>(), "emitter", "", {-500, 0}},
    {graph::type_of<nodes::Node_Simulation>(), "simulation", "Simulation", {-250, 0}},
    {graph::type_of<nodes::Node_Light_Directional>(), "light", "", {-500, 250}},
    {graph::type_of<nodes::Node_Shading>(), "shading", "", {-250, 250}},
    {graph::type_of<nodes::Node_Ground>(), "ground", "Ground", {-250, 400}},
    {graph::type_of<nodes::Node_Scene>(), "scene", "", {0, 150}},
    {graph::type_of<nodes::Node_Camera>(), "camera", "", {0, -100}},
    {graph::type_of<nodes::Node_Render>(), "render", "Render", {250, 50}},
};

const Link LINKS[] = {
    {"shape", "Shape", "emitter", "Shapes"},   {"emitter", "Emitter", "simulation", "Emitters"},
    {"light", "Light", "shading", "Lights"},   {"simulation", "Volume", "scene", "Volume"},
    {"shading", "Shading", "scene", "Shading"}, {"ground", "Ground", "scene", "Ground"},
    {"scene", "Scene", "render", "Scene"},     {"camera", "Camera", "render", "Camera"},
};

uint64_t fixed_id(std::string_view key) { return qts::fnv64a(key, qts::fnv64a("flamelux default project")); }

graph::Node* find(const std::vector<graph::Node*>& nodes, std::string_view key) {
  for (size_t i = 0; i < std::size(NODES); ++i)
    if (NODES[i].key == key) return nodes[i];
  return nullptr;
}

bool link(const graph::Registry* registry, const std::vector<graph::Node*>& nodes, const Link& l) {
  graph::Node* from = find(nodes, l.from);
  graph::Node* to = find(nodes, l.to);
  if (!from || !to) return false;
  for (graph::Output_Pin* out : from->outputs) {
    if (out->info->label != l.output) continue;
    for (graph::Input_Pin* in : to->inputs) {
      if (in->info->label != l.input || !graph::can_link_pins(registry, out, in, false).ok) continue;
      graph::link_pin(registry, out, in);
      return true;
    }
  }
  return false;
}

flamelux2::Project* build_project() {
  flamelux2::Project* project = flamelux2::new_project_with_graph(graph::new_context(flamelux2::node_registry()));
  graph::Graph_Context* g = project->graph;
  std::vector<graph::Node*> nodes;
  for (const Placed_Node& p : NODES) {
    graph::Node* n = graph::new_node(g->registry, p.type);
    n->id = fixed_id(p.key);
    n->label = p.label;
    n->pos = p.pos;
    if (!graph::add_node_without_selecting(g, n)) {
      graph::delete_node(n);
      std::fprintf(stderr, "default project: cannot add the %.*s node\n", int(p.key.size()), p.key.data());
      flamelux2::delete_project(project);
      return nullptr;
    }
    nodes.push_back(n);
  }
  for (const Link& l : LINKS)
    if (!link(g->registry, nodes, l)) {
      std::fprintf(stderr, "default project: cannot link %.*s to %.*s\n", int(l.from.size()), l.from.data(),
                   int(l.to.size()), l.to.data());
      flamelux2::delete_project(project);
      return nullptr;
    }
  project->default_camera->id = fixed_id("default camera");
  project->current_render_node_id = find(nodes, "render")->id;
  return project;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
    return 2;
  }
  flamelux2::Project* project = build_project();
  if (!project) return 1;
  const nodes::Graph_Errors errors = nodes::get_all_graph_errors(project->graph, false, heap_allocator());
  for (std::string_view e : errors) std::fprintf(stderr, "default project: %.*s\n", int(e.size()), e.data());
  const std::vector<uint8_t> bytes = errors.empty() ? flamelux2::dump_project_to_memory(project) : std::vector<uint8_t>{};
  flamelux2::delete_project(project);
  if (bytes.empty()) {
    std::fprintf(stderr, "default project: not written\n");
    return 1;
  }

  std::FILE* f = std::fopen(argv[1], "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "default project: cannot write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
