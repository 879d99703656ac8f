// The export's capture step on the GPU: one Render node with three captures
// (three capture types) at 512 x 512 in half floats, each rendered by the
// stand-in passes, read back into its slot's pixel buffer and, for the first,
// composited into the preview. Relative figures on llvmpipe (a display is
// needed; Xvfb will do); the pattern upload is part of the stand-in's cost.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "flamelux2/export/capture_pattern.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/nodes/node_render.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux2;
namespace sim = flamelux_simulator;

void BM_DumpImagesThreeCaptures(benchmark::State& state) {
  if (!bench_gl::gl_ready()) {
    state.SkipWithError("no GL 4.5 context");
    return;
  }
  Project* project = new_project_with_graph(graph::new_context(node_registry()));
  auto* node =
      static_cast<nodes::Node_Render*>(graph::new_node(project->graph->registry, graph::type_of<nodes::Node_Render>()));
  if (!graph::add_node_without_selecting(project->graph, node)) std::abort();
  while (!node->rows.empty()) nodes::node_render_remove_row(node, node->rows.back());
  for (sim::Capture_Type type :
       {sim::Capture_Type::Render_All, sim::Capture_Type::Emissive, sim::Capture_Type::Depth}) {
    nodes::Node_Render_Row* row = nodes::node_render_add_row(node, type, false);
    for (auto& c : row->dst.channels) nodes::node_render_unlink_channels(&c);
    row->dst.name = "c" + std::to_string(int(type));
    row->dst.channel_count = 4;
    for (size_t c = 0; c < 4; c++) nodes::node_render_link_channels(&row->src.channels[c], &row->dst.channels[c]);
  }
  node->export_mode = nodes::Export_Image_Mode::Sequence;
  node->sizes.sprite_size = {{512}, {512}};
  node->cached_sizes = node->sizes;
  node->unbounded_num_frames = {1e9};
  node->file_type = nodes::Exported_Image_File_Type::Exr;
  node->ready_for_export = true;

  auto ctx = std::make_unique<sim::Context>();
  for (size_t i = 0; i < sim::PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = sim::program_table()[i];
  sim::Compile_Options options;
  options.only.set(size_t(sim::Program_Type::Export_Preview));
  splashscreen::Context splash;
  sim::build_programs(*ctx, splash, options);
  sim::init_textures(*ctx);

  export_state = Export_State{};
  if (!export_group_init(&export_state, node, -1) || export_state.groups.at(node->id)->captures.size() != 3)
    state.SkipWithError("the group did not get three captures");
  export_state.image_nodes = {node};
  // The capture step itself (render into the chain, read-back, preview),
  // with the final image replaced by its pattern.
  capture_passes = export_test::pattern_capture_passes;
  for (auto _ : state) {
    dump_images(ctx->sim_ctx, *ctx);
    gl::api.Finish();
  }
  state.counters["slots"] = double(export_state.async_queue.write_index);
  capture_passes = final_image_capture_passes;
  export_cancel(&export_state);
  sim::shutdown_simulator(*ctx);
  delete_project(project);
}
BENCHMARK(BM_DumpImagesThreeCaptures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
