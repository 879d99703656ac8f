// The VDB export: the tree build of a 256³ half-float texture whose blocks
// all hold some of every channel (30 % of the voxels above the threshold,
// one job per leaf and channel: 131,072 jobs) on 1, 2 and 8 workers; and a
// whole `dump_vdb` frame at 128³ (X2 upscaling, 64³ velocity) on llvmpipe,
// with its phases as counters (relative figures; a display is needed, Xvfb
// will do).
#include <Imath/half.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <tuple>
#include <vector>

#include "flamelux2/export_simulation.h"
#include "flamelux2/export_vdb.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/simulation_context.h"
#include "flamelux2/simulator/texture.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "qam/qam.h"
#include "qam/volume.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux2;
namespace sim = flamelux_simulator;
using Texel = std::array<uint16_t, 4>;

// Brings up the task system, then file I/O on top of it, then the asset library that takes both.
// The static result makes this happen once per process, however many benchmarks call it, and a
// failure ends the run.
void start() {
  static const bool ready = [] {
    qts::init();
    // Static because the global export pointer set below keeps its address after the lambda
    // returns.
    static qam::Context assets;
    const bool ok = qio::init(&qio::g_ctx, &qts::g_ctx) && qam::init(&assets, &qts::g_ctx, &qio::g_ctx);
    export_assets = &assets;
    return ok;
  }();
  if (!ready) std::abort();
}

uint16_t h(float v) { return Imath::half(v).bits(); }

// Every channel of 30 % of the voxels (a fixed scatter) above 0.05.
std::vector<Texel> scattered(int n) {
  std::vector<Texel> texels(size_t(n) * size_t(n) * size_t(n));
  for (size_t i = 0; i < texels.size(); i++) {
    // A multiplicative hash cut to 32 bits, so the pattern is the same on every run. Remainders
    // below 300 give v from 0.1 to 0.399, the rest give zero: i = 0 yields 0 and so v = 0.1, while
    // i = 1 yields 761 and an empty voxel.
    const uint32_t r = uint32_t(i * 2654435761u) % 1000;
    const float v = r < 300 ? 0.1f + float(r) / 1000.0f : 0.0f;
    // The channels get different multiples of v. For v = 0.35 they hold 0.35, 0.7, 0.35 and 0.175,
    // stored as half-float bits.
    texels[i] = {h(v), h(2 * v), h(v), h(v / 2)};
  }
  return texels;
}

void BM_TreeBuild256(benchmark::State& state) {
  start();
  const int workers = int(state.range(0));
  if (!qts::resize(workers)) state.SkipWithError("cannot resize the task system");
  // Blocks are 8 voxels wide, so B is 32 and the volume has 32,768 blocks. Times four channels,
  // that is the job count reported at the end.
  constexpr int N = 256, B = N / 8;
  // Static, so the 128 MiB of texels are generated once and shared by the runs with different
  // worker counts.
  static const std::vector<Texel> voxels = scattered(N);
  // Each block has all four channel bits set, so none can be skipped. The velocity mask below is
  // all zero, which keeps velocity out of this measurement.
  const std::vector<uint8_t> mask(size_t(B) * B * B, 0xF);
  const std::vector<uint8_t> velocity_mask(size_t(B / 2) * (B / 2) * (B / 2), 0);
  const double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const int32_t res[3] = {N, N, N};
  int64_t active = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The build fills the grids, so every iteration needs a fresh volume and context. Creating and
    // freeing them happens with the timer paused.
    qam::Volume* volume = qam::volume_new(heap_allocator());
    qam::volume_init(volume, 0, 0, "bench", heap_allocator());
    Tree_Build_Context c;
    const char* names[4] = {"density", "temperature", "fuel", "flames"};
    for (size_t i = 0; i < 4; i++)
      qam::volume_add_grid(volume, names[i], qam::Grid_Format::R_F16, 0, res, identity, heap_allocator(), &c.grids[i]);
    c.size = {N, N, N};
    c.velocity_size = {N / 2, N / 2, N / 2};
    c.voxels = voxels;
    // Thresholds and scales are given as half-float bits, the same form as the texels.
    c.thresholds.fill(h(0.05f));
    c.scales.fill(h(1.0f));
    const Tree_Build_Input in{mask, velocity_mask, {B, B, B}, {B / 2, B / 2, B / 2}, 2, false, false};
    state.ResumeTiming();
    if (!build_trees(&c, in, &qts::g_ctx, nullptr)) state.SkipWithError("the build failed");
    state.PauseTiming();
    // The grid belongs to the volume, so its voxel count has to be read before the volume is
    // freed.
    active = c.grids[0]->voxel_count;
    qam::volume_free(volume, heap_allocator());
    state.ResumeTiming();
  }
  state.counters["jobs"] = double(int64_t(B) * B * B * 4);
  state.counters["density_voxels"] = double(active);
  state.counters["workers"] = double(workers);
}
// Wall-clock time is used because the work runs on worker threads, which the CPU time of the
// calling thread would not show.
BENCHMARK(BM_TreeBuild256)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DumpVdb128(benchmark::State& state) {
  if (!bench_gl::gl_ready()) {
    state.SkipWithError("no GL 4.5 context");
    return;
  }
  start();
  qts::resize(8);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "flamelux_vdb_bench";
  std::filesystem::create_directories(dir);
  Project* project = new_project_with_graph(graph::new_context(node_registry()));
  auto* node = static_cast<nodes::Node_Export_VDB*>(
      graph::new_node(project->graph->registry, graph::type_of<nodes::Node_Export_VDB>()));
  if (!graph::add_node_without_selecting(project->graph, node)) std::abort();
  node->export_density = node->export_temperature = node->export_fuel = node->export_flames = true;
  node->export_velocity = true;
  node->single_velocity_grid = true;
  node->density_name = "density";
  node->temperature_name = "temperature";
  node->fuel_name = "fuel";
  node->flames_name = "flames";
  node->velocity_name = "velocity";
  node->threshold = 0.05;
  node->absolute_frames = true;  // one file, rewritten every iteration
  node->directory = dir.string();
  node->filename = "bench_####";

  auto ctx = std::make_unique<sim::Context>();
  for (size_t i = 0; i < sim::PROGRAM_TYPE_COUNT; ++i) ctx->programs[i] = sim::program_table()[i];
  sim::Compile_Options options;
  // Only the three mask programs are selected for building, which spares the benchmark the compile
  // time of the rest of the table.
  for (auto p : {sim::Program_Type::VDB_Mask, sim::Program_Type::VDB_Mask_Velocity, sim::Program_Type::VDB_Mask_Dilate})
    options.only.set(size_t(p));
  splashscreen::Context splash;
  sim::build_programs(*ctx, splash, options);

  constexpr int N = 128;
  const std::vector<Texel> voxels = scattered(N), velocities = scattered(N / 2);
  // The upscaled texture is 128 on a side and the velocity texture 64, matching the X2 setting and
  // the 64 simulated voxels per axis below.
  for (auto [name, n, texels] : {std::tuple{sim::Texture_Name::Advection_Upscaled, N, &voxels},
                                 std::tuple{sim::Texture_Name::Velocity, N / 2, &velocities}}) {
    sim::Texture_Swap_Chain& chain = ctx->texture(name);
    chain = sim::make_texture_chain(sim::Swap_Chain_Size::Double, name, sim::Internal_Texture_Format::RGBA16F, n, n, n,
                                    true, sim::Texture_Addressing_Mode::Clamp);
    // Both textures of the double chain get the same data, so it does not matter which one the
    // export reads.
    for (int64_t k = 0; k < 2; k++)
      gl::api.TextureSubImage3D(GLuint(sim::get_texture_chain_handle(chain, k)), 0, 0, 0, 0, n, n, n, GL_RGBA,
                                GL_HALF_FLOAT, texels->data());
  }
  sim::Simulation_Context settings{};
  settings.upscaling = sim::Upscaler_Setting::X2;
  settings.voxel_size = 0.1f;
  settings.num_voxels = {N / 2, N / 2, N / 2};

  // The export state is global, so it is reset before the setup to drop anything an earlier run
  // left in it.
  export_state = Export_State{};
  if (!vdb_export_setup(&export_state, *ctx, settings, true, true)) state.SkipWithError("no read-back memory");
  int64_t frames = 0;
  for (auto _ : state) {
    if (!dump_vdb(*ctx, settings, node)) state.SkipWithError("dump_vdb failed");
    frames++;
  }
  // The write of the last frame may still be running when the loop ends. It has to finish before
  // the timings are read and the directory is removed.
  if (!vdb_wait_pending_write(&export_state)) state.SkipWithError("the last write failed");
  // Laps hold nanoseconds summed over the run, so 300,000,000 over 10 frames is reported as 30 ms.
  // The lower bound of 1 avoids a division by zero when no frame ran.
  for (const auto& [lap, ns] : export_state.timings.laps)
    state.counters[lap + " ms"] = double(ns) / 1e6 / double(std::max<int64_t>(frames, 1));
  export_cancel(&export_state);
  for (auto name : {sim::Texture_Name::Advection_Upscaled, sim::Texture_Name::Velocity})
    sim::delete_texture_chain(ctx->texture(name));
  sim::shutdown_simulator(*ctx);
  delete_project(project);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DumpVdb128)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
