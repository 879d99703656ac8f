// One frame of the manipulators for a shape placed by 50 consumers: the
// consumer walk, 50 gizmo records, the hover test over them and the
// write-back walk; and a force whose arrow grid is sized every frame. Heap
// allocations and GL calls per frame are reported; in the steady state the
// arrow grid makes no GL call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_types.h"
#include "flamelux2/overlay/manip_generate.h"
#include "flamelux2/simulator/simulation_context.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "qui/context.h"
#include "support/allocation_counter.h"

namespace {

using namespace overlay;

// No GL context here: every entry the arrow grid may call is counted.
long g_gl_calls = 0;
void count_bind(GLenum, GLuint) { ++g_gl_calls; }
void count_data(GLenum, GLsizeiptr, const void*, GLenum) { ++g_gl_calls; }
void count_clear(GLenum, GLenum, GLenum, GLenum, const void*) { ++g_gl_calls; }
GLenum count_error() {
  ++g_gl_calls;
  return GL_NO_ERROR;
}
void count_limit(GLenum, GLint64* v) {
  ++g_gl_calls;
  *v = GLint64(1) << 30;
}

graph::Output_Pin* out(graph::Node* n, std::string_view label) {
  for (graph::Output_Pin* p : n->outputs)
    if (p->info->label == label) return p;
  return nullptr;
}
graph::Input_Pin* in(graph::Node* n, std::string_view label) {
  for (graph::Input_Pin* p : n->inputs)
    if (p->info->label == label) return p;
  return nullptr;
}

struct Scene {
  graph::Registry registry;
  graph::Graph_Context* graph = nullptr;
  std::unique_ptr<flamelux_simulator::Simulation_Context> sim = std::make_unique<flamelux_simulator::Simulation_Context>();
  nodes::Node_Camera view{};
  qui::Context ui{};
  Manip_State state;
  Manip_Project project;
  graph::Node* shape = nullptr;
  graph::Node* force = nullptr;

  Scene() {
    gl::api.BindBuffer = count_bind;
    gl::api.BufferData = count_data;
    gl::api.ClearBufferData = count_clear;
    gl::api.GetError = count_error;
    gl::api.GetInteger64v = count_limit;
    nodes::register_node_types(&registry);
    graph = graph::new_context(&registry);
    auto add = [&](graph::Type_Id type) {
      graph::Node* n = graph::new_node(&registry, type);
      n->on = true;
      (void)graph::add_node_without_selecting(graph, n);
      return n;
    };
    shape = add(graph::type_of<nodes::Node_Shape_Primitive>());
    auto* noise = static_cast<nodes::Node_Force_Noise*>(add(graph::type_of<nodes::Node_Force_Noise>()));
    noise->visual_enable = true;
    force = noise;
    for (int i = 0; i < 50; ++i) {
      auto* e = static_cast<nodes::Node_Emitter*>(add(graph::type_of<nodes::Node_Emitter>()));
      e->transform.position = {0.1 * i, 0, 0};
      e->transform.rotation = {0, 0, 3.0 * i};
      graph::link_pin(&registry, out(shape, "Shape"), in(e, "Shapes"));
    }
    sim->voxel_size = 0.125f;
    sim->num_voxels = {128, 64, 64};
    sim->vector_grid_density = 2;
    view.position = {0, -20, 5};
    view.forward = {0, 1, 0};
    view.right = {1, 0, 0};
    view.up = {0, 0, 1};
    view.field_of_view = 60;
    project.default_camera = &view;
    project.show_bbox = true;
    ui.hover_id = 1;
    ui.io.mouse_pos = {700, 400};
  }
  ~Scene() { graph::delete_context(graph, true); }

  void frame() { generate_manip(state, *sim, *graph, 1, {0, 0}, {1280, 720}, 100, ui, view, project); }
};

void run(benchmark::State& bs, Scene& s, graph::Node* selected) {
  s.graph->active_node_id = selected->id;
  for (int i = 0; i < 3; ++i) s.frame();  // the lists and the arrow buffer reach their size
  g_gl_calls = 0;
  long before = bench_support::allocations();
  for (auto _ : bs) {
    s.frame();
    benchmark::DoNotOptimize(s.state.manips.data());
  }
  double frames = double(bs.iterations());
  bs.counters["allocations_per_frame"] = double(bench_support::allocations() - before) / frames;
  bs.counters["gl_calls"] = double(g_gl_calls);
  bs.counters["gizmo_records"] = double(s.state.manips.size());
}

void BM_GenerateManipFiftyConsumers(benchmark::State& bs) {
  Scene s;
  run(bs, s, s.shape);
}
BENCHMARK(BM_GenerateManipFiftyConsumers);

void BM_GenerateManipArrowGridSteadyState(benchmark::State& bs) {
  Scene s;
  run(bs, s, s.force);
}
BENCHMARK(BM_GenerateManipArrowGridSteadyState);

}  // namespace
