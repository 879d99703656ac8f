// The Export and Render tabs' frames on the null back end: the Export tab
// over a 10,000-frame sequence (its ruler draws at most one mark a frame and
// never closer than its spacing floor; the player is left out, it needs GL),
// and the Render tab showing the first six-point capture with its twelve
// rows of settings after the ten common ones.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "../qui/bench_ui.h"
#include "flamelux2/config.h"
#include "flamelux2/export_preview.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/node_camera.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_capture_preview.h"
#include "flamelux2/ui_export.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/viewport_render.h"
#include "graph/node.h"
#include "qui/layout.h"

namespace {

using namespace flamelux2;
namespace fs = std::filesystem;

template <typename T>
T* add(Project* project) {
  graph::Node* n = graph::new_node(node_registry(), graph::type_of<T>());
  n->on = true;
  if (!graph::add_node_without_selecting(project->graph, n)) std::abort();
  return static_cast<T*>(n);
}

bool link(graph::Node* from, graph::Node* to) {
  for (graph::Output_Pin* out : from->outputs)
    for (graph::Input_Pin* in : to->inputs)
      if (graph::can_link_pins(node_registry(), out, in, false).ok) {
        graph::link_pin(node_registry(), out, in);
        return true;
      }
  return false;
}

void no_player(qui::Context* ctx, Export_Preview_State*, nodes::Node_Render*) { qui::layout_next(ctx); }

void BM_ExportTabFrameLongRuler(benchmark::State& state) {
  bench_ui::Ui ui;
  init_ui_node_registry();
  current_project = new_project_with_graph(graph::new_context(node_registry()));
  const fs::path dir = fs::temp_directory_path() / ("flamelux_export_tab_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto* node = add<nodes::Node_Render>(current_project);
  node->directory = dir.string();
  node->filename = "frame_#####";
  node->export_mode = nodes::Export_Image_Mode::Sequence;
  node->unbounded_num_frames = {10000};
  const std::string first = get_export_filename(node, 0, 0);
  if (first.empty()) std::abort();
  std::ofstream(first) << "frame";  // the panel only asks whether it exists
  export_panel_player = no_player;
  Export_Preview_State preview;
  preview.current_frame = 5000;
  auto frame = [&](double t) {
    ui.frame(t, [&] {
      qui::push_layout(ui.ctx, {0, 24, 1600, 876}, {0, 0});
      ui_export(ui.ctx, {200, 0, 1400, 24}, &preview);
      qui::drop_layout(ui.ctx);
    });
  };
  double t = 1;
  frame(t);
  if (export_tab_rects.ruler.w <= 0) std::abort();  // the checklist instead of the preview
  for (auto _ : state) frame(t += 1.0 / 60);
  export_panel_player = ui_export_preview;
  delete_project(current_project);
  current_project = nullptr;
  fs::remove_all(dir);
}
BENCHMARK(BM_ExportTabFrameLongRuler)->Unit(benchmark::kMicrosecond);

void BM_RenderTabFrameSixPointRows(benchmark::State& state) {
  bench_ui::Ui ui;
  init_ui_node_registry();
  config::preferences = {};
  current_project = new_project_with_graph(graph::new_context(node_registry()));
  Project* p = current_project;
  auto* sim = add<nodes::Node_Simulation>(p);
  auto* scene = add<nodes::Node_Scene>(p);
  auto* shading = add<nodes::Node_Shading>(p);
  auto* light = add<nodes::Node_Light_Point>(p);
  auto* render = add<nodes::Node_Render>(p);
  auto* camera = add<nodes::Node_Camera>(p);
  if (!(link(sim, scene) || link(scene, sim)) || !(link(scene, shading) || link(shading, scene)) ||
      !link(light, shading) || !link(camera, render) || !link(scene, render))
    std::abort();
  camera->display_resolution = {{1920}, {1080}};
  camera->display_scale_multiplier = 100;
  camera->scale_to_fit = true;
  render->preview_capture_type = flamelux_simulator::Capture_Type::Sixpoint_TLR;
  auto frame = [&](double t) {
    ui.frame(t, [&] {
      qui::push_layout(ui.ctx, {0, 24, 1600, 876}, {0, 0});
      ui_capture_preview(ui.ctx, {200, 0, 1400, 24});
      qui::drop_layout(ui.ctx);
    });
  };
  double t = 1;
  viewport_id = 0;
  frame(t);
  if (viewport_id == 0) std::abort();  // the empty state or the graph's errors instead of the preview
  for (auto _ : state) frame(t += 1.0 / 60);
  delete_project(current_project);
  current_project = nullptr;
  config::preferences = {};
}
BENCHMARK(BM_RenderTabFrameSixPointRows)->Unit(benchmark::kMicrosecond);

}  // namespace
