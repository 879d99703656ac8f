// The parameter panel's tag rows on the null back end: the Render node's
// mapping list with 20 rows, the colour ramp's rebuild (1,536 `pow`, only on
// a change of its inputs) and the envelope preview (512 envelope steps a
// frame).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "../qui/bench_ui.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/project.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/ui_parameters_param_tag.h"
#include "flamelux2/ui_parameters_render_node.h"
#include "graph/modulator_nodes.h"
#include "graph/node.h"
#include "qui/layout.h"

namespace {

using namespace flamelux2;

// Creates a node of type T and hands it to the project's graph. A refused node aborts the run,
// since the figures would otherwise describe a smaller scene. The cast is valid because the node
// was created from the type id of T.
template <typename T>
T* add(Project* project) {
  graph::Node* n = graph::new_node(node_registry(), graph::type_of<T>());
  if (!graph::add_node_without_selecting(project->graph, n)) std::abort();
  return static_cast<T*>(n);
}

void BM_MappingListTwentyRows(benchmark::State& state) {
  bench_ui::Ui ui;
  init_ui_node_registry();
  current_project = new_project_with_graph(graph::new_context(node_registry()));
  auto* render = add<nodes::Node_Render>(current_project);
  render->expanded = true;
  // Rows that the node already has count towards the 20. The capture type follows the current row
  // count, so a row added when 5 exist gets type 5; below 27 rows the modulo changes nothing.
  while (render->rows.size() < 20)
    nodes::node_render_add_row(render, flamelux_simulator::Capture_Type(render->rows.size() % 27), false);
  double t = 1;
  for (auto _ : state) {
    ui.frame(t += 1.0 / 60, [&] {
      qui::push_layout(ui.ctx, {0, 0, 1600, 900}, {0, 0});
      ui_parameters_export_image_capture_types(ui.ctx, render);
      qui::drop_layout(ui.ctx);
    });
  }
  delete_project(current_project);
  // The global is cleared after the delete, so a benchmark that runs later in the same process
  // does not find a dangling project.
  current_project = nullptr;
}
BENCHMARK(BM_MappingListTwentyRows)->Unit(benchmark::kMicrosecond);

void BM_ColorRampRebuild(benchmark::State& state) {
  qui_renderer::Image image;
  Ramp_Triple end{1, 0.5, 0.25};
  for (auto _ : state) {
    // Flips the red end value on each call, 1 to 0.25, then 0.75, then 0.25 again, so the inputs
    // always differ from the previous call. With a constant end value, only the first iteration
    // would rebuild the ramp.
    end[0] = end[0] > 0.5 ? 0.25 : 0.75;
    color_ramp_image(&image, {0, 0, 0}, end, {1.5, 2.5, 0.7});
    benchmark::DoNotOptimize(image.data.data());
  }
}
BENCHMARK(BM_ColorRampRebuild)->Unit(benchmark::kMicrosecond);

// The counterpart of the rebuild: the inputs are constant, so only the first frame has a ramp to
// build and the others show the cost of a panel left alone.
void BM_ColorRampUnchangedFrame(benchmark::State& state) {
  bench_ui::Ui ui;
  double t = 1;
  for (auto _ : state) {
    ui.frame(t += 1.0 / 60, [&] {
      qui::push_layout(ui.ctx, {0, 0, 1600, 900}, {0, 0});
      color_ramp_preview(ui.ctx, "color_ramp", {0, 0, 0}, {1, 0.5, 0.25}, {1.5, 2.5, 0.7});
      qui::drop_layout(ui.ctx);
    });
  }
}
BENCHMARK(BM_ColorRampUnchangedFrame)->Unit(benchmark::kMicrosecond);

void BM_EnvelopePreviewSamples(benchmark::State& state) {
  // A bare node outside any graph is enough, because the preview functions take the node itself.
  // Its length is recomputed inside the loop and is part of the measured time.
  graph::Node_Adsr n{};
  n.attack = 2;
  n.decay = 1;
  n.sustain = 0.5;
  n.release = 4;
  n.slopes = {0.5, -0.5, 0.25};
  std::array<double, ENVELOPE_SAMPLES> samples;
  for (auto _ : state) {
    envelope_preview_samples(n, envelope_preview_length(n), samples);
    benchmark::DoNotOptimize(samples.data());
  }
}
BENCHMARK(BM_EnvelopePreviewSamples)->Unit(benchmark::kMicrosecond);

}  // namespace
