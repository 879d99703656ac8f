// Whole simulator frames on llvmpipe, each iteration ended by glFinish:
// an idle frame (nothing to do: no dispatch, no texture made), the built-in
// default project's fire at 64³ rendered at 256 x 144 (the step half, the
// render half and both), and a looping frame that blends and shows the
// static blend. Counters: dispatches and texture allocations per frame.
#include <benchmark/benchmark.h>

#include <bitset>
#include <memory>
#include <string>

#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "flamelux2/simulator_hash.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "graph/node.h"
#include "qts/runtime.h"
#include "support/bench_gl.h"
#include "used_programs.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
using T = Texture_Name;

splashscreen::Context g_splash;

using bench_gl::Allocation_Counter;

std::unique_ptr<Context> bare_context(int n, std::initializer_list<P> programs) {
  auto ctx = std::make_unique<Context>();
  Compile_Options options;
  options.only.set(size_t(P::Init));
  for (P p : programs) options.only.set(size_t(p));
  compile_programs(*ctx, g_splash, options);
  ctx->sim_ctx.num_voxels = {n, n, n};
  ctx->sim_ctx.render_size = {256, 144};
  resize_volume_textures(*ctx, {n, n, n});
  return ctx;
}

void BM_IdleFrame(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = bare_context(64, {});
  bench_gl::Dispatch_Counter dispatches;
  Allocation_Counter allocations;
  for (auto _ : state) {
    do_simulation(*ctx, Draw_Mode::No_Render, 0.0);
    gl::api.Finish();
  }
  const double n = double(state.iterations());
  state.counters["dispatches"] = benchmark::Counter(double(dispatches.calls()) / n);
  state.counters["allocations"] = benchmark::Counter(double(allocations.calls()) / n);
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StaticBlendLoopingFrame(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  auto ctx = bare_context(64, {P::Swap, P::Blend});
  Simulation_Context& s = ctx->sim_ctx;
  s.looping_mode = Simulation_Looping_Mode::Loop_Simulation;
  s.blending_mode = Blending_Mode::Static_Blend;
  s.blending_curve = Blending_Curve::Smoothstep;
  resize_volume_textures(*ctx, {64, 64, 64});
  s.should_blend_loop = s.should_display_static_blend = true;
  s.looped_progress_fraction = 0.5f;
  bench_gl::Dispatch_Counter dispatches;
  for (auto _ : state) {
    do_simulation(*ctx, Draw_Mode::No_Render, 0.0);
    gl::api.Finish();
  }
  state.counters["dispatches"] = benchmark::Counter(double(dispatches.calls()) / double(state.iterations()));
  shutdown_simulator(*ctx);
}
BENCHMARK(BM_StaticBlendLoopingFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The default project on a 64³ grid, 256 x 144, playing; the programs its
// frames dispatch are built, and it has run `warm_up` frames.
struct Fire {
  std::unique_ptr<Context> ctx;
  flamelux2::Project* project = nullptr;

  explicit Fire(int warm_up) {
    flamelux2::install_default_project_file(flamelux2::builtin_default_project_file());
    ctx = bare_context(64, {});
    project = flamelux2::new_default_project();
    if (project == nullptr) return;
    project->viewport_panel_size = {256, 144};
    project->overlay_framebuffer_size = {256, 144};
    project->playing = true;
    for (graph::Node* n : project->graph->nodes)
      if (n->info->type == graph::type_of<nodes::Node_Simulation>()) {
        auto* s = static_cast<nodes::Node_Simulation*>(n);
        for (auto& v : s->requested_num_voxels) v.value = 64;
        s->requested_voxel_size = 0.2;
        s->should_apply_new_resolution = true;
      }
    flamelux2::simulation_setup_done = false;
    build_used_programs();
    for (int i = 0; i < warm_up; ++i) frame(Draw_Mode::Raytracer);
  }
  ~Fire() {
    flamelux2::delete_project(project);
    shutdown_simulator(*ctx);
    flamelux2::install_default_project_file({});
    flamelux2::simulation_setup_done = false;
  }
  Fire(const Fire&) = delete;
  Fire& operator=(const Fire&) = delete;

  // The set-up, then the frame in `mode` whatever the input hash says; the
  // clock moves 1/60 s.
  void frame(Draw_Mode mode) {
    flamelux2::setup_and_hash_frame(*project, *ctx, mode, project->time);
    do_simulation(*ctx, mode, project->time);
    project->time += 1.0 / 60.0;
  }

  // Builds the programs the scene's frames use.
  void build_used_programs() {
    bench_support::build_used_programs(*ctx, g_splash, [&] {
      frame(Draw_Mode::Raytracer);
      frame(Draw_Mode::Raytracer);
    });
    project->time = 0;
  }
};

// Argument: 0 the step half (no render), 1 the render half (the state
// still), 2 both.
void BM_FireFrame(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  Fire fire(24);
  if (fire.project == nullptr) return state.SkipWithError("no default project");
  const int half = int(state.range(0));
  fire.project->playing = half != 1;
  const Draw_Mode mode = half == 0 ? Draw_Mode::No_Render : Draw_Mode::Raytracer;
  bench_gl::Dispatch_Counter dispatches;
  for (auto _ : state) {
    fire.frame(mode);
    gl::api.Finish();
  }
  state.counters["dispatches"] = benchmark::Counter(double(dispatches.calls()) / double(state.iterations()));
}
BENCHMARK(BM_FireFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace
