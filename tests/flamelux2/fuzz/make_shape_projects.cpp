// Writes hostile shape graphs as project files with the project writer: the
// default project with its emitter's sphere fed through a graph of many
// shape nodes into one owner. The small ones are kept in the project-load
// corpus; the large ones are for measuring the command-line export.
//
//   flamelux_make_shape_projects <graph> <count> <owner> <output file> [<particles>]
//
// graph: diamond (blends taking both operands from the blend before),
// transform_pairs (pairs of Shape: Transforms, each fed by both of the pair
// before), modifiers or transforms (a chain); owner: emitter, collider,
// volume (its Mask Shapes), force_point (its Mask Shapes) or particle_collider
// (a collider of the particles alone, which an added particle emitter's burst
// of the given particles, 100000 unless told, collides with; the Render node
// exports 4 frames).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "graph/node.h"

namespace {

graph::Graph_Context* g = nullptr;

template <typename T>
T* first_of() {
  for (graph::Node* n : g->nodes)
    if (n->info != nullptr && n->info->type == graph::type_of<T>()) return static_cast<T*>(n);
  return nullptr;
}

template <typename T>
T* add() {
  T* n = graph::new_node<T>(g->registry);
  n->on = true;
  if (!graph::add_node_without_selecting(g, n)) {
    std::fprintf(stderr, "cannot add a node\n");
    std::exit(1);
  }
  return n;
}

void link(graph::Node* a, std::string_view output, graph::Node* b, std::string_view input) {
  for (graph::Output_Pin* out : a->outputs) {
    if (out->info->label != output) continue;
    for (graph::Input_Pin* in : b->inputs) {
      if (in->info->label != input || !graph::can_link_pins(g->registry, out, in, false).ok) continue;
      graph::link_pin(g->registry, out, in);
      return;
    }
  }
  std::fprintf(stderr, "cannot link %.*s to %.*s\n", int(output.size()), output.data(), int(input.size()),
               input.data());
  std::exit(1);
}

void unlink_all(graph::Input_Pin* in) {
  while (!in->inputs.empty()) graph::unlink_pin(in->inputs.front(), in);
}

graph::Input_Pin* input(graph::Node* n, std::string_view label) {
  for (graph::Input_Pin* in : n->inputs)
    if (in->info->label == label) return in;
  std::exit(1);
}

graph::Node* build(std::string_view kind, int count, graph::Node* from) {
  graph::Node* last = from;
  if (kind == "diamond") {
    for (int i = 0; i < count; ++i) {
      auto* b = add<nodes::Node_Shape_Blend>();
      link(last, "Shape", b, "Shape A");
      link(last, "Shape", b, "Shape B");
      last = b;
    }
  } else if (kind == "transform_pairs") {
    std::vector<graph::Node*> before{from};
    for (int i = 0; i < count; ++i) {
      std::vector<graph::Node*> pair;
      for (int k = 0; k < 2; ++k) {
        auto* t = add<nodes::Node_Shape_Transform>();
        for (graph::Node* b : before) link(b, "Shape", t, "Shapes");
        pair.push_back(t);
      }
      before = pair;
    }
    auto* t = add<nodes::Node_Shape_Transform>();
    for (graph::Node* b : before) link(b, "Shape", t, "Shapes");
    last = t;
  } else if (kind == "modifiers" || kind == "transforms") {
    for (int i = 0; i < count; ++i) {
      graph::Node* n = kind == "modifiers" ? static_cast<graph::Node*>(add<nodes::Node_Shape_Modifier>())
                                           : static_cast<graph::Node*>(add<nodes::Node_Shape_Transform>());
      link(last, "Shape", n, kind == "modifiers" ? "Shape" : "Shapes");
      last = n;
    }
  } else {
    std::fprintf(stderr, "unknown graph %.*s\n", int(kind.size()), kind.data());
    std::exit(2);
  }
  return last;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s <graph> <count> <owner> <output file> [<particles>]\n", argv[0]);
    return 2;
  }
  flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
  flamelux2::Project* project = flamelux2::new_default_project();
  if (project == nullptr) return 1;
  g = project->graph;
  auto* emitter = first_of<nodes::Node_Emitter>();
  auto* simulation = first_of<nodes::Node_Simulation>();
  auto* shape = first_of<nodes::Node_Shape_Primitive>();
  auto* scene = first_of<nodes::Node_Scene>();
  if (!emitter || !simulation || !shape || !scene) return 1;
  const std::string_view owner = argv[3];
  graph::Node* last = build(argv[1], std::atoi(argv[2]), shape);
  if (owner == "emitter") {
    unlink_all(input(emitter, "Shapes"));
    link(last, "Shape", emitter, "Shapes");
  } else if (owner == "collider") {
    auto* c = add<nodes::Node_Collider>();
    link(last, "Shape", c, "Shapes");
    link(c, "Collider", simulation, "Colliders");
  } else if (owner == "particle_collider") {
    auto* c = add<nodes::Node_Collider>();
    c->do_collisions = true;
    c->collider_active = true;
    c->mode = nodes::Volume_Particle_Mode::Particles;
    link(last, "Shape", c, "Shapes");
    link(c, "Collider", simulation, "Colliders");
    auto* pe = add<nodes::Node_Particles_Emitter>();
    pe->part_emitter_active = true;
    pe->part_emitter_burst = true;
    pe->part_emission_burst_size = argc == 6 ? std::atof(argv[5]) : 100000.0;
    link(pe, "Particle Emitter", simulation, "Emitters");
    if (auto* render = first_of<nodes::Node_Render>()) render->unbounded_num_frames.value = 4;
  } else if (owner == "volume") {
    auto* v = add<nodes::Node_Volume>();
    unlink_all(input(scene, "Volume"));
    link(simulation, "Volume", v, "Volume");
    link(v, "Volume", scene, "Volume");
    link(last, "Shape", v, "Mask Shapes");
  } else if (owner == "force_point") {
    auto* f = add<nodes::Node_Force_Point>();
    link(last, "Shape", f, "Mask Shapes");
    link(f, "Force", simulation, "Forces");
  } else {
    return 2;
  }
  const std::vector<uint8_t> bytes = flamelux2::dump_project_to_memory(project);
  flamelux2::delete_project(project);
  std::FILE* f = std::fopen(argv[4], "wb");
  bool ok = f && !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f) ok = std::fclose(f) == 0 && ok;
  return ok ? 0 : 1;
}
