// Key editing on the timeline at scale: a curve-editor frame of 50 lanes of
// 200 keys at 1920 px (a curve sample every 3 px), pasting 10,000 keys into
// one lane (compare the sizes for the growth: each lane is sorted once after
// the paste), and removing 10,000 selected keys.
#include <benchmark/benchmark.h>

#include <vector>

#include "../qui/bench_ui.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/ui_timeline_keys.h"
#include "graph/automation.h"
#include "graph/node.h"
#include "graph/overrides.h"
#include "qui/layout.h"

namespace {

using namespace flamelux2;

constexpr int32_t WIDTH = 1920, HEIGHT = 1080;

// Owns a project and installs it as the global current one for its lifetime. Because the
// destructor clears that global, two scenes must not overlap. The lane references point into the
// project's nodes and are valid only while the scene lives.
struct Scene {
  Project* project = nullptr;
  std::vector<Curve_Lane_Ref> lanes;
  Scene(int lane_count, int keys_per_lane) {
    project = new_project_with_graph(graph::new_context(node_registry()));
    current_project = project;
    // Cameras are added until enough lanes exist. Each gives one lane per single-component
    // parameter, and the inner loop stops partway through a node when the count is reached.
    while (int(lanes.size()) < lane_count) {
      graph::Node* camera = graph::new_node(node_registry(), graph::type_of<nodes::Node_Camera>());
      if (!graph::add_node_without_selecting(project->graph, camera)) return;
      for (int64_t i = 0; i < camera->info->parameter_count && int(lanes.size()) < lane_count; ++i) {
        if (parameter_component_count(camera, i) != 1) continue;
        graph::add_parameter_automation(camera, i);
        // The address of this lane is kept in the list below, so automation added later to the
        // same camera must not move it.
        graph::Lane& lane = camera->parameter_automation.at(i).lanes[0];
        lane.visible = true;
        // Keys sit 0.05 apart, so 200 of them span 0 to 9.95. Values zigzag between 0.1 and 0.9:
        // for i = 0 and k = 1 the remainder is 7, which gives 0.5 + 0.4 * 2 / 5 = 0.66. A count of
        // zero leaves the lanes empty.
        for (int k = 0; k < keys_per_lane; ++k)
          curve::add_key_to_array(lane.keys, false, k * 0.05, 0.5 + 0.4 * ((k * 7 + int(i)) % 11 - 5) / 5.0);
        lanes.push_back({camera, i, 0, &lane});
      }
    }
  }
  ~Scene() {
    delete_project(project);
    current_project = nullptr;
  }
  graph::Lane& first_lane() { return *lanes.front().lane; }
};

void BM_CurveEditorFrame(benchmark::State& state) {
  bench_ui::Ui ui;
  ui.ctx->io.window_size = {WIDTH, HEIGHT};
  init_ui_node_registry();
  Scene scene(50, 200);
  Timeline_State* timeline = timeline_state(ui.ctx);
  timeline->curve_editor = true;
  double t = 1;
  const qui::Rect area{316, 69, WIDTH - 316, HEIGHT - 69};
  for (auto _ : state) {
    ui.frame(t += 1.0 / 60, [&] {
      qui::push_layout(ui.ctx, {0, 0, WIDTH, HEIGHT}, {0, 0});
      qui::push_layout(ui.ctx, {0, 0, WIDTH, HEIGHT}, {0, 0});
      // The lanes and the visible keys are set afresh for each frame, since the editor is called
      // here directly. The counter after the loop therefore describes the last frame alone.
      timeline->curve_lanes = scene.lanes;
      timeline->visible_keys.clear();
      ui_timeline_curve_editor(ui.ctx, timeline, area);
      qui::pop_layout(ui.ctx);
      qui::drop_layout(ui.ctx);
    });
  }
  state.counters["keys_drawn"] = double(timeline->visible_keys.size());
}
BENCHMARK(BM_CurveEditorFrame)->Unit(benchmark::kMillisecond);

void BM_PasteKeysIntoOneLane(benchmark::State& state) {
  Scene scene(1, 0);
  const Curve_Lane_Ref& ref = scene.lanes.front();
  std::vector<Copied_Key> copied(size_t(state.range(0)));
  for (size_t i = 0; i < copied.size(); ++i) {
    copied[i].node_id = ref.node->id;
    copied[i].param_idx = ref.parameter;
    // 7919 shares no factor with the sizes used, so every time slot occurs exactly once. With 1000
    // keys, i = 1 lands on 9.19 and i = 2 on 8.38.
    copied[i].key.position = double((i * 7919) % copied.size()) * 0.01;  // shuffled times
    copied[i].key.value = 0.5;
  }
  Timeline_State timeline;
  for (auto _ : state) {
    paste_copied_keys(&timeline, scene.project->graph, copied, 2.0);
    state.PauseTiming();
    // Emptying the lane and the selection off the clock makes every paste start from the same
    // state. Otherwise the lane would grow with each iteration and the size given for the
    // complexity fit would be wrong.
    curve::clear_keys_array(scene.first_lane().keys);
    timeline.selection.selected.clear();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PasteKeysIntoOneLane)->Arg(1000)->Arg(2500)->Arg(5000)->Arg(10000)->Complexity()->Unit(benchmark::kMillisecond);

void BM_RemoveSelectedKeys(benchmark::State& state) {
  bench_ui::Ui ui;
  Scene scene(10, 0);
  Timeline_State timeline;
  for (auto _ : state) {
    state.PauseTiming();
    // The keys are split evenly over ten lanes, 100 each for 1000 and 1000 each for 10,000, with
    // times starting at 0 in every lane. What the add returns goes straight into the selection.
    for (Curve_Lane_Ref& ref : scene.lanes)
      for (int64_t k = 0; k < state.range(0) / 10; ++k)
        timeline.selection.selected.insert(curve::add_key_to_array(ref.lane->keys, false, double(k) * 0.01, 0.5));
    state.ResumeTiming();
    remove_selected_keys(ui.ctx, &timeline);
    // No UI frame runs in this benchmark, so the deferred actions are run by hand. They stay on
    // the clock, which charges the freeing to the removal.
    qui::run_frame_end_actions(ui.ctx);  // what the frame's end frees
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RemoveSelectedKeys)->Arg(1000)->Arg(10000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
