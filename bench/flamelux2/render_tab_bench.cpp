// A paused frame of the Render tab with a backplate behind the preview, as
// the render callback runs it (set-up and hash, the simulator frame, the
// viewport composition), on the built-in default project at a 24-voxel grid
// with a 1920 x 1080 plate, the preview at 640 x 360. Each iteration ends
// with glFinish. The GL cases need a display (Mesa llvmpipe under Xvfb will
// do).
//
// BM_RenderTabPausedFrame/0: paused, nothing changed since the plate was
// read.
// BM_RenderTabPausedFrame/1: the plate imported again (its path submitted
// in the Camera's backplate box), then the three frames after it: the one
// that reads the plate and the one after it render, as after any change;
// the third should not. "renders" counts the preview renders of an
// iteration.
//
// BM_RenderTabLongestSpanWithoutYield/0: the plate imported again and the
// frame that renders the preview, with a yield that finishes the GPU's work
// and notes the time: "longest_ms" is the longest span between two yields
// (or a frame's ends), what a nested frame waits for at most.
// BM_RenderTabLongestSpanWithoutYield/1: the same with pieces unbounded, so
// the preview yields between its passes only; /2: with pieces of a 64th of
// the default work, which leaves the passes that run whole the longest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "../flamelux_simulator/used_programs.h"
#include "flamelux2/config.h"
#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_camera.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/viewport_render.h"
#include "graph/node.h"
#include "qam/image.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "support/bench_gl.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
namespace fl = flamelux2;
namespace fs = std::filesystem;

constexpr int32_t WIDTH = 640, HEIGHT = 360;

splashscreen::Context g_splash;

struct Scene {
  qio::Context files;
  qam::Context assets;
  bool assets_ready = false;
  fs::path dir = fs::temp_directory_path() / "flamelux_bench_render_tab";
  std::string plate = (dir / "plate.png").string();
  std::unique_ptr<Context> ctx;
  fl::Project* project = nullptr;
  nodes::Node_Camera* camera = nullptr;
  fl::Viewport viewport{{0, 0, WIDTH, HEIGHT}};
  fl::Frame_Procedures saved_procs = fl::frame_procedures;
  double saved_limit = fl::config::preferences.frame_limit;

  Scene() {
    if (!qts::resize(2)) return;
    files.sys_mount = qio::mount(&files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    if (files.sys_mount == nullptr || !qam::init(&assets, &qts::g_ctx, &files)) return;
    assets_ready = true;
    fs::create_directories(dir);
    if (!write_plate()) return;
    fl::install_default_project_file(fl::builtin_default_project_file());
    ctx = std::make_unique<Context>();
    ctx->qam_ctx = &assets;
    ctx->qio_ctx = &files;
    Compile_Options options;
    options.only.set(size_t(P::Init));
    compile_programs(*ctx, g_splash, options);
    const std::array<int32_t, 2> display{WIDTH, HEIGHT};
    fl::create_viewport_resources(std::span(&display, 1));
    project = fl::new_default_project();
    if (project == nullptr) return;
    for (graph::Node* n : project->graph->nodes)
      if (n->info->type == graph::type_of<nodes::Node_Simulation>()) {
        auto* s = static_cast<nodes::Node_Simulation*>(n);
        for (auto& v : s->requested_num_voxels) v.value = 24;
        s->requested_voxel_size = 0.6;
        s->should_apply_new_resolution = true;
      }
    project->viewport_panel_size = {WIDTH, HEIGHT};
    project->overlay_framebuffer_size = {WIDTH, HEIGHT};
    project->viewport_tab = fl::VIEWPORT_TAB_RENDER_PREVIEW;
    // The preview looks through the Render node's camera, else the project's.
    camera = fl::get_current_camera_node(*project);
    if (camera == nullptr) camera = project->default_camera;
    camera->backplate_filename = plate;
    camera->use_back_plate = true;
    project->settings.show_backplates = true;
    project->playing = true;
    bench_support::make_scene_current(project, ctx.get(), &viewport);
    bench_support::build_used_programs(*ctx, g_splash, [&] {
      frame();
      frame();
    });
    project->time = 0;
    for (int i = 0; i < 6; ++i) frame();
    project->playing = false;
    // The frame of the pause and the one after it still render.
    for (int i = 0; i < 3; ++i) frame();
  }
  ~Scene() {
    bench_support::release_scene_current(saved_procs, saved_limit);
    if (ctx) {
      fl::delete_project(project);
      fl::release_viewport_resources();
      shutdown_simulator(*ctx);
      fl::install_default_project_file({});
      fl::simulation_setup_done = false;
    }
    if (assets_ready) qam::fini(&assets);
    if (files.sys_mount != nullptr) qio::unmount(&files, files.sys_mount);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  bool ready() const { return project != nullptr && ctx->sim_ctx.backplate.last_filepath == plate; }

  bool write_plate() {
    constexpr int32_t W = 1920, H = 1080;
    std::vector<uint8_t> px(size_t(W) * H * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 7) >> 5);
    qam::Image* image = qam::image_new("", heap_allocator());
    qam::image_add_layer(image, "main", qam::Image_Format::RGBA_UNORM8, {W, H}, px, qam::Image_Layer_Mode::COPY,
                         heap_allocator());
    qam::Resource* w = qam::write_file(&assets, plate, "PNG", image, 0);
    bool ok = false;
    if (w != nullptr) {
      ok = qam::resource_wait(w) == qam::Status::COMPLETED;
      qam::dispose(&assets, w);
    }
    qam::image_free(image, heap_allocator());
    return ok;
  }

  void frame() {
    fl::app_simulate_and_render_frame(nullptr);
    if (project->playing) project->time += 1.0 / 60.0;
    gl::api.Finish();
  }
};

// One scene for the whole run (its warm-up renders a dozen frames).
Scene& shared_scene() {
  static Scene scene;
  return scene;
}

void BM_RenderTabPausedFrame(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  Scene& scene = shared_scene();
  if (!scene.ready()) return state.SkipWithError("no default project with its backplate read");
  const bool reimport = state.range(0) == 1;
  const uint64_t renders_before = scene.ctx->render_count;
  for (auto _ : state) {
    if (reimport) {
      fl::load_camera_node_backplate(scene.camera, scene.plate);
      for (int i = 0; i < 3; ++i) scene.frame();
    } else {
      scene.frame();
    }
  }
  state.counters["renders"] =
      benchmark::Counter(double(scene.ctx->render_count - renders_before) / double(state.iterations()));
}
BENCHMARK(BM_RenderTabPausedFrame)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Seconds an iteration on a CPU rasteriser: a few are enough.
BENCHMARK(BM_RenderTabPausedFrame)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();


void BM_RenderTabLongestSpanWithoutYield(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  Scene& scene = shared_scene();
  if (!scene.ready()) return state.SkipWithError("no default project with its backplate read");
  const Yield_Proc saved_yield = scene.ctx->yield;
  const uint64_t saved_work = scene.ctx->piece_work;
  if (state.range(0) == 1) scene.ctx->piece_work = ~uint64_t(0);
  if (state.range(0) == 2) scene.ctx->piece_work = DEFAULT_PIECE_WORK / 64;
  scene.ctx->yield = bench_gl::note_yield;
  double longest = 0;
  for (auto _ : state) {
    fl::load_camera_node_backplate(scene.camera, scene.plate);
    scene.frame();  // reads the plate
    bench_gl::start_yield_spans();
    scene.frame();  // renders the preview
    bench_gl::note_yield();
    longest = std::max(longest, bench_gl::longest_yield_span());
    scene.frame();
  }
  scene.ctx->yield = saved_yield;
  scene.ctx->piece_work = saved_work;
  state.counters["longest_ms"] = benchmark::Counter(longest * 1000);
}
BENCHMARK(BM_RenderTabLongestSpanWithoutYield)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
