// One per-frame update on the null UI back end: idle (nothing to commit),
// and with an undo step of a 500-node graph to snapshot.
#include <benchmark/benchmark.h>

#include "../qui/bench_ui.h"
#include "flamelux2/config.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/update_frame.h"
#include "graph/node.h"
#include "qui/sdl/app.h"

namespace {

using namespace flamelux2;

// The frame never waits and the main window draws nothing of its own.
Frame_Platform quiet_platform() {
  Frame_Platform p = default_frame_platform();
  p.event_pending = [] { return true; };
  p.ui_main = [](qui::Context*) { return false; };
  return p;
}

struct Frame_Bench {
  bench_ui::Ui ui;
  qui_sdl::App app;
  double t = 1;
  explicit Frame_Bench(int nodes) {
    frame_platform = quiet_platform();
    config::preferences.recovery_autosave_interval = 0;
    current_project = new_project_with_graph(graph::new_context(node_registry()));
    current_project->playing = false;
    for (int i = 0; i < nodes; i++) {
      graph::Node* n = graph::new_node(node_registry(), graph::type_of<nodes::Node_Shape_Primitive>());
      if (!graph::add_node_without_selecting(current_project->graph, n)) break;
    }
    app.ctx = ui.ctx;
  }
  ~Frame_Bench() {
    delete_project(current_project);
    current_project = nullptr;
    frame_platform = default_frame_platform();
  }
  void frame(double dt = 1.0 / 60) {
    t += dt;
    ui.frame(t, [&] { app_update_frame(&app); });
  }
};

void BM_UpdateFrameIdle(benchmark::State& state) {
  Frame_Bench b(0);
  for (auto _ : state) b.frame();
}
BENCHMARK(BM_UpdateFrameIdle)->Unit(benchmark::kMicrosecond);

void BM_UpdateFrameUndoCommit(benchmark::State& state) {
  Frame_Bench b(int(state.range(0)));
  graph::Node* edited = current_project->graph->nodes.front();
  int64_t entries = 0;
  bool on = false;
  for (auto _ : state) {
    // An edit that settled: the frame snapshots the graph.
    on = !on;
    edited->on = on;
    // Input after the last step, settled by the next frame 0.1 s later.
    b.ui.ctx->io.last_input_time = b.t + 0.01;
    b.frame(0.1);
    entries = int64_t(current_project->undo.entries.size());
  }
  state.counters["undo_entries"] = double(entries);
  state.counters["snapshot_bytes"] = double(current_project->undo.total_bytes) / double(std::max<int64_t>(entries, 1));
}
BENCHMARK(BM_UpdateFrameUndoCommit)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
