// The per-frame simulator set-up and input hash on a 100-node scene with 64
// curves, the hash of the three settings records alone, and the shape walk
// of an emitter fed by a Blend diamond (each blend taking both operands from
// the one before), whose cost must follow the number of blends. The scene keeps
// the backplate on and has no vector field, so no GL call is made.
#include <benchmark/benchmark.h>

#include <memory>

#include "flamelux2/nodes/node_types.h"
#include "flamelux2/simulator_hash.h"
#include "flamelux2/simulator_shapes.h"
#include "graph/automation.h"
#include "graph/node.h"

namespace {

using namespace flamelux_simulator;
using namespace nodes;

struct Scene {
  graph::Registry registry;
  graph::Graph_Context* graph = nullptr;
  flamelux2::Project project;
  std::unique_ptr<Context> ctx = std::make_unique<Context>();
  int64_t curves = 0;

  template <typename T>
  T* add() {
    T* n = graph::new_node<T>(&registry);
    n->on = true;
    if (!graph::add_node_without_selecting(graph, n)) std::abort();
    // Counts only the curves a node is created with; curves attached afterwards have to be added
    // to the tally by the caller.
    curves += int64_t(n->curve_datas.size());
    return n;
  }
  static void link(graph::Registry* r, graph::Node* a, std::string_view from, graph::Node* b, std::string_view to) {
    graph::Output_Pin* out = nullptr;
    graph::Input_Pin* in = nullptr;
    for (graph::Output_Pin* p : a->outputs)
      if (p->info->label == from) out = p;
    for (graph::Input_Pin* p : b->inputs)
      if (p->info->label == to) in = p;
    graph::link_pin(r, out, in);
  }

  Scene() {
    register_node_types(&registry);
    graph = graph::new_context(&registry);
    project.graph = graph;
    project.viewport_panel_size = {1280, 720};
    project.overlay_framebuffer_size = {1280, 720};
    project.settings.show_backplates = true;
    project.playing = true;
    // This camera is made outside the graph, so the destructor deletes it separately from the
    // graph's context.
    project.default_camera = graph::new_node<Node_Camera>(&registry);
    project.default_camera->use_back_plate = true;
    auto* scene = add<Node_Scene>();
    auto* sim = add<Node_Simulation>();
    auto* shading = add<Node_Shading>();
    sim->timestep = 30;
    sim->voxel_size = 1;
    link(&registry, sim, "Volume", scene, "Volume");
    link(&registry, shading, "Shading", scene, "Shading");
    // 32 particle emitters and bursts with two curves each, lights for the rest.
    int count = 3;
    // `count` starts at 3 for the scene, simulation and shading nodes. The 32 nodes here bring it
    // to 35, and the loop below adds 65 lights to reach 100. Only the 16 emitters, on even i, are
    // linked to the simulation; the 16 bursts stay unconnected.
    for (int i = 0; i < 32; ++i, ++count) {
      graph::Node* n = nullptr;
      if (i % 2 == 0) {
        n = add<Node_Particles_Emitter>();
        link(&registry, n, "Particle Emitter", sim, "Emitters");
      } else {
        n = add<Node_Shape_Burst>();
      }
      for (const char* name : {"a", "b"}) graph::add_curve(n, name, name, graph::Curve_Preset::All_on);
      curves += 2;
    }
    for (; count < 100; ++count) {
      auto* light = add<Node_Light_Point>();
      light->active = true;
      link(&registry, light, "Light", shading, "Lights");
    }
  }
  ~Scene() {
    graph::delete_context(graph, true);
    graph::delete_node(project.default_camera);
  }
};

void BM_SetupAndHash(benchmark::State& state) {
  Scene s;
  double t = 0;
  for (auto _ : state) {
    // Time moves on by a sixtieth of a second each pass, so no two passes set up the same moment.
    t += 1.0 / 60;
    benchmark::DoNotOptimize(flamelux2::setup_and_hash_frame(s.project, *s.ctx, Draw_Mode::Raytracer, t));
  }
  state.counters["nodes"] = double(s.graph->nodes.size());
  state.counters["curves"] = double(s.curves);
}
BENCHMARK(BM_SetupAndHash)->Unit(benchmark::kMicrosecond);

void BM_ShapeWalkOfABlendDiamond(benchmark::State& state) {
  Scene s;
  graph::Node* last = s.add<Node_Shape_Primitive>();
  // Both inputs of a blend come from the node before it, so the paths down to the primitive double
  // with every blend: 3 blends give 8 paths, 80 give 2^80. A walk that followed each path
  // separately would never finish at the larger sizes.
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto* b = s.add<Node_Shape_Blend>();
    Scene::link(&s.registry, last, "Shape", b, "Shape A");
    Scene::link(&s.registry, last, "Shape", b, "Shape B");
    last = b;
  }
  auto* emitter = s.add<Node_Emitter>();
  Scene::link(&s.registry, last, "Shape", emitter, "Shapes");
  std::vector<Distance_Op> ops;
  for (auto _ : state) {
    // The walk appends to the list, so it is emptied each pass; otherwise the operations counter
    // would add up all passes. clear() keeps the memory, so later passes need not allocate it
    // again.
    ops.clear();
    benchmark::DoNotOptimize(
        flamelux2::append_shape_program(s.ctx->sim_ctx, emitter, ops, nullptr, flamelux2::Shape_Transform{}));
  }
  state.counters["operations"] = double(ops.size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ShapeWalkOfABlendDiamond)->Arg(8)->Arg(24)->Arg(48)->Arg(80)->Complexity(benchmark::oN);

void BM_HashRecords(benchmark::State& state) {
  Scene s;
  // Fills the records once before the timing. It has to come before `bytes`, which reads the
  // number of lights this set-up produced.
  flamelux2::setup_and_hash_frame(s.project, *s.ctx, Draw_Mode::Raytracer, 0);
  const size_t bytes = sizeof(Simulation_Context) + sizeof(Shading_Context) + sizeof(GPU_Particles_Context) +
                       s.ctx->shading_ctx.lights_data.size() * sizeof(Light_Data);
  for (auto _ : state) {
    // Every pass starts from the same hash value instead of chaining on the result of the last
    // one.
    s.ctx->hashes[0] = 0;
    flamelux2::simulator_hash_update_with_type_info(*s.ctx, graph::type_of<Simulation_Context>(), &s.ctx->sim_ctx);
    flamelux2::simulator_hash_update_with_type_info(*s.ctx, graph::type_of<Shading_Context>(), &s.ctx->shading_ctx);
    flamelux2::simulator_hash_update_with_type_info(*s.ctx, graph::type_of<GPU_Particles_Context>(),
                                                    &s.ctx->gpu_particles_ctx);
    benchmark::DoNotOptimize(s.ctx->hashes[0]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_HashRecords)->Unit(benchmark::kMicrosecond);

}  // namespace
