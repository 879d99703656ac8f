// The viewport's per-frame costs without GL: the entity icons of a graph of
// 200 lights and forces seen through the default camera (heap allocations
// per frame reported next to the time), and one world-to-viewport projection.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "../qui/bench_ui.h"
#include "flamelux2/config.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_camera.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/ui_viewport.h"
#include "graph/node.h"
#include "qui/layout.h"
#include "support/allocation_counter.h"

namespace {

using namespace flamelux2;

// Makes a node of T's own type from the registry, so the cast back to T holds, and turns it on
// before it joins the graph. A node the graph will not take aborts the process, which lets callers
// use the result unchecked.
template <typename T>
T* add(Project* project) {
  graph::Node* n = graph::new_node(node_registry(), graph::type_of<T>());
  n->on = true;
  if (!graph::add_node_without_selecting(project->graph, n)) std::abort();
  return static_cast<T*>(n);
}

// The default camera at the origin looking down -z.
void look_down(nodes::Node_Camera* camera) {
  camera->exposed = {};
  camera->exposed.field_of_view = 60;
  camera->exposed.pitch = -90;
  // Runs after the fields are written, so the update sees the new angles rather than the cleared
  // ones.
  nodes::node_camera_update(camera);
}

void BM_ViewportPrimitiveIcons(benchmark::State& state) {
  bench_ui::Ui ui;
  ui.ctx->io.window_size = {1280, 720};
  init_ui_node_registry();
  // The preferences are global: they are cleared first so that nothing set earlier changes the
  // load, and cleared again at the end.
  config::preferences = {};
  config::preferences.show_viewport_icons = true;
  current_project = new_project_with_graph(graph::new_context(node_registry()));
  look_down(current_project->default_camera);
  add<nodes::Node_Simulation>(current_project);
  // 100 point lights in view and 100 point forces, each used by one emitter.
  for (int i = 0; i < 100; ++i) {
    // The remainder picks the column and the integer quotient the row: i = 37 gives x = 7 - 5 = 2
    // and y = 3 - 5 = -2. At depth 20 a 60 degree view reaches about 11.5 from its axis, so the 10
    // x 10 block fits.
    add<nodes::Node_Light_Point>(current_project)->light_position = {double(i % 10) - 5, double(i / 10) - 5, -20};
    auto* force = add<nodes::Node_Force_Point>(current_project);
    auto* emitter = add<nodes::Node_Emitter>(current_project);
    emitter->position = {double(i % 10) - 5, double(i / 10) - 5, -25};
    if (emitter->vtable != nullptr && emitter->vtable->update != nullptr) emitter->vtable->update(emitter);
    // Takes the first output and input that may be linked; the goto leaves both loops at once, so
    // a force gets at most one link. If no pair fits, the loops run out and the force stays
    // unlinked.
    for (graph::Output_Pin* out : force->outputs)
      for (graph::Input_Pin* in : emitter->inputs)
        if (graph::can_link_pins(node_registry(), out, in, false).ok) {
          graph::link_pin(node_registry(), out, in);
          goto linked;
        }
  linked:;
  }
  const qui::Rect viewport{0, 0, 1280, 720};
  auto frame = [&](double t) {
    ui.frame(t, [&] {
      qui::push_layout(ui.ctx, viewport, {0, 0});
      ui_viewport_primitive_icons(ui.ctx, current_project->default_camera, viewport);
      qui::drop_layout(ui.ctx);
    });
  };
  double t = 1;
  frame(t);  // ids, state and scratch memory reach their size
  // Read after the warm-up frame, so allocations made on first use stay out of the average.
  const long before = bench_support::allocations();
  for (auto _ : state) frame(t += 1.0 / 60);
  state.counters["heap_allocs_per_frame"] =
      benchmark::Counter(double(bench_support::allocations() - before) / double(state.iterations()));
  // Comes after the counter is computed, since allocations during teardown would otherwise be able
  // to count as frame cost.
  delete_project(current_project);
  current_project = nullptr;
  config::preferences = {};
}
BENCHMARK(BM_ViewportPrimitiveIcons)->Unit(benchmark::kMicrosecond);

void BM_ProjectToViewport(benchmark::State& state) {
  current_project = new_project_with_graph(graph::new_context(node_registry()));
  nodes::Node_Camera* camera = current_project->default_camera;
  look_down(camera);
  std::array<double, 3> point{0.5, 0.25, -5};
  for (auto _ : state) {
    // Makes the compiler assume that the point may have changed, so the projection cannot be
    // computed once and reused for every iteration.
    benchmark::DoNotOptimize(point);
    benchmark::DoNotOptimize(project_to_viewport(nullptr, camera, {0, 0, 1280, 720}, point));
  }
  delete_project(current_project);
  current_project = nullptr;
}
BENCHMARK(BM_ProjectToViewport);

}  // namespace
