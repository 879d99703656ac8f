// The image export's CPU side per frame: converting a 1920 x 1080 read-back
// (64 x 64 tiles on every worker, one four-channel target with luminance),
// in half floats and in bytes; and queueing a three-layer 1920 x 1080
// multi-part EXR write (layer copies and the request, not the encoding);
// and the progress total of export nodes of 22 prime strides (2 to 79),
// each of 1e7, 1e8 and 1e9 frames, counted before the export starts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/project.h"
#include "graph/node.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"

namespace {

using namespace flamelux2;

constexpr int32_t W = 1920, H = 1080;

void start() {
  static const bool ready = [] {
    qts::init();
    static qam::Context assets;
    const bool ok = qio::init(&qio::g_ctx, &qts::g_ctx) && qam::init(&assets, &qts::g_ctx, &qio::g_ctx);
    export_assets = &assets;
    return ok;
  }();
  if (!ready) std::abort();
}

void BM_ConvertReadback(benchmark::State& state) {
  start();
  const bool half = state.range(0) != 0;
  const int64_t element = half ? 2 : 1;
  std::vector<uint8_t> read(size_t(W) * H * 4 * size_t(element));
  for (size_t i = 0; i < read.size(); i++) read[i] = uint8_t(i * 31 % 251);
  if (half)  // finite halves only
    for (size_t i = 1; i < read.size(); i += 2) read[i] &= 0x3B;
  nodes::Node_Render_Destination destination{"beauty", {}, 4};
  std::vector<uint8_t> pixels(size_t(W) * H * 4 * size_t(element));
  Export_Group_Image image{{W, H}, 4 * element, {pixels.data(), pixels.size()}, &destination};
  Readback_Buffer buffer{int64_t(read.size()), {W, H}, half, 0, read.data()};
  Async_Read slot;
  slot.entries.push_back({&buffer, {0, 0}, {{{0, 1, 2, 3}, &image}}});
  for (auto _ : state) {
    std::vector<Convert_Image_Job> jobs = build_convert_jobs(slot);
    run_convert_jobs(&qts::g_ctx, jobs);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetLabel(half ? "RGBA16F" : "RGBA8");
  state.counters["workers"] = double(qts::g_ctx.threads.size());
}
BENCHMARK(BM_ConvertReadback)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueueMultipartExr(benchmark::State& state) {
  start();
  Project* project = new_project_with_graph(graph::new_context(node_registry()));
  auto* node =
      static_cast<nodes::Node_Render*>(graph::new_node(project->graph->registry, graph::type_of<nodes::Node_Render>()));
  if (!graph::add_node_without_selecting(project->graph, node)) std::abort();
  while (!node->rows.empty()) nodes::node_render_remove_row(node, node->rows.back());
  node->file_type = nodes::Exported_Image_File_Type::Exr;
  node->exr_type = nodes::EXR_Type::Multi_Part;
  node->directory = "mem://export-bench";
  node->filename = "frame_###";
  Export_Group* group = export_group_get_by_node_id(&export_state, node->id);
  group->node = node;
  for (const char* name : {"beauty", "emissive", "depth"}) {
    nodes::Node_Render_Row* row = nodes::node_render_add_row(node, flamelux_simulator::Capture_Type::Render_All, false);
    row->dst.name = name;
    row->dst.channel_count = 4;
    Export_Group_Image image;
    export_image_init(&row->dst, {W, H}, 2, &image);
    group->images.push_back(image);
  }
  for (auto _ : state) {
    if (!write_multilayer_image(group, 1)) state.SkipWithError("no request");
    state.PauseTiming();  // the encoding on the workers is not what is measured
    for (qam::Resource* r : export_state.async_queue.pending_writes) {
      qam::resource_wait(r);
      qam::dispose(export_assets, r);
    }
    export_state.async_queue.pending_writes.clear();
    state.ResumeTiming();
  }
  export_cancel(&export_state);
  delete_project(project);
}
BENCHMARK(BM_QueueMultipartExr)->Unit(benchmark::kMillisecond);

void BM_StepCountPrimeStrides(benchmark::State& state) {
  std::vector<Export_Frame_Range> ranges;
  for (int64_t p : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79}) {
    Export_Frame_Range r;
    r.first = r.start = 0;
    r.stride = p;
    r.count = state.range(0);
    r.last = p * r.count - 1;
    ranges.push_back(r);
  }
  for (auto _ : state) benchmark::DoNotOptimize(export_step_count(ranges));
}
BENCHMARK(BM_StepCountPrimeStrides)
    ->Arg(10'000'000)
    ->Arg(100'000'000)
    ->Arg(EXPORT_FRAME_COUNT_MAX)
    ->Unit(benchmark::kMillisecond);

}  // namespace
