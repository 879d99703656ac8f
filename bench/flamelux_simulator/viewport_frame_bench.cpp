// The viewport frame as the program runs it (the render callback with its
// real neighbours: set-up and hash, the simulator frame, the overlay, the
// vector grid and the viewport composition) on the built-in default project
// at its own grid size, rendered at 1280 x 720, after 24 simulated frames.
// Each iteration is one frame ended by glFinish. The benchmarks share one
// scene, which plays on in the playing cases.
//
// BM_ViewportFrame/0: playing (the clock moves 1/60 s a frame).
// BM_ViewportFrame/1: paused, nothing changed (the UI's cost is not in it).
// BM_ViewportFrame/2: paused, the camera orbits a little every frame.
// BM_ViewportFrame/3: paused, the exposure changes every frame (only the
// post-processing reads it).
// BM_ViewportFramePasses/N: the same frames with a glFinish around every
// simulator pass and every compute dispatch; counters give milliseconds per
// frame of each pass ("pass:") and of each program ("program:"), and the
// render part alone ("render_ms"). The waits make these runs a little
// slower than the plain ones.
#include <benchmark/benchmark.h>

#include <bitset>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "flamelux2/config.h"
#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/export_state.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/simulator/compile_programs.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/simulator_frame.h"
#include "flamelux2/simulator_hash.h"
#include "flamelux2/simulator_setup.h"
#include "flamelux2/splashscreen/splashscreen.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/viewport_render.h"
#include "graph/node.h"
#include "qts/runtime.h"
#include "support/bench_gl.h"
#include "used_programs.h"

namespace {

using namespace flamelux_simulator;
using P = Program_Type;
namespace fl = flamelux2;
using Clock = std::chrono::steady_clock;

constexpr int64_t WIDTH = 1280, HEIGHT = 720;

splashscreen::Context g_splash;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// ------------------------------------------------------------ timings

// Milliseconds summed per name while a recording runs.
std::map<std::string, double>* g_times = nullptr;

void add_time(const std::string& name, double seconds) {
  if (g_times != nullptr) (*g_times)[name] += seconds * 1000.0;
}

// A pass of the frame's table, timed between two glFinish.
template <auto Member, typename Proc>
struct Timed_Pass;
template <auto Member, typename R, typename... A>
struct Timed_Pass<Member, R (*)(A...)> {
  static inline R (*real)(A...) = nullptr;
  static inline const char* name = "";
  static R call(A... a) {
    gl::api.Finish();
    const Clock::time_point t0 = Clock::now();
    real(a...);
    gl::api.Finish();
    add_time(std::string("pass:") + name, seconds_since(t0));
  }
  static void install(const char* pass_name) {
    real = frame_passes.*Member;
    name = pass_name;
    frame_passes.*Member = &call;
  }
};

template <auto Member>
void time_pass(const char* name) {
  Timed_Pass<Member, std::remove_reference_t<decltype(frame_passes.*Member)>>::install(name);
}

void time_all_passes() {
  time_pass<&Frame_Passes::gpu_particles_lighting>("gpu_particles_lighting");
  time_pass<&Frame_Passes::lighting_and_scattering>("lighting_and_scattering");
  time_pass<&Frame_Passes::preraymarch_volume>("preraymarch_volume");
  time_pass<&Frame_Passes::preraymarch_sdf>("preraymarch_sdf");
  time_pass<&Frame_Passes::raymarch_skybox>("raymarch_skybox");
  time_pass<&Frame_Passes::raymarch_ground>("raymarch_ground");
  time_pass<&Frame_Passes::render_geometry>("render_geometry");
  time_pass<&Frame_Passes::raymarch_sdf>("raymarch_sdf");
  time_pass<&Frame_Passes::raymarch_volume>("raymarch_volume");
  time_pass<&Frame_Passes::render_translucent_particles>("render_translucent_particles");
  time_pass<&Frame_Passes::bloom>("bloom");
  time_pass<&Frame_Passes::raymarch_postprocess>("raymarch_postprocess");
  time_pass<&Frame_Passes::raymarch_sdf_postprocess>("raymarch_sdf_postprocess");
  time_pass<&Frame_Passes::raymarch_postprocess_extra>("raymarch_postprocess_extra");
  time_pass<&Frame_Passes::raymarch_postprocess_secondary>("raymarch_postprocess_secondary");
}

// Every compute dispatch timed between two glFinish, under the name of the
// program in use.
struct Dispatch_Timer {
  static inline const Context* ctx = nullptr;
  static inline GLuint current = 0;
  static inline decltype(gl::api.UseProgram) real_use = nullptr;
  static inline decltype(gl::api.DispatchCompute) real_dispatch = nullptr;

  static void use(GLuint program) {
    current = program;
    real_use(program);
  }
  static void dispatch(GLuint x, GLuint y, GLuint z) {
    gl::api.Finish();
    const Clock::time_point t0 = Clock::now();
    real_dispatch(x, y, z);
    gl::api.Finish();
    add_time("program:" + program_name(), seconds_since(t0));
  }
  static std::string program_name() {
    for (size_t i = 0; i < PROGRAM_TYPE_COUNT; ++i)
      if (const auto* c = std::get_if<Program_Compute>(&ctx->programs[i]); c != nullptr && c->handle == current)
        return std::string(program_type_name(Program_Type(i)));
    for (const Context::Program_Variant& v : ctx->program_variants)
      if (const auto* c = std::get_if<Program_Compute>(&v.program); c != nullptr && c->handle == current)
        return std::string(program_type_name(v.type)) + " (variant)";
    return "other";
  }

  explicit Dispatch_Timer(const Context& c) {
    ctx = &c;
    real_use = gl::api.UseProgram;
    real_dispatch = gl::api.DispatchCompute;
    gl::api.UseProgram = &use;
    gl::api.DispatchCompute = &dispatch;
  }
  ~Dispatch_Timer() {
    gl::api.UseProgram = real_use;
    gl::api.DispatchCompute = real_dispatch;
  }
  Dispatch_Timer(const Dispatch_Timer&) = delete;
  Dispatch_Timer& operator=(const Dispatch_Timer&) = delete;
};

// The render part of a frame: the sum of its timed render passes.
double sum_of_passes(const std::map<std::string, double>& times) {
  double total = 0;
  for (const auto& [name, ms] : times)
    if (name.rfind("pass:", 0) == 0) total += ms;
  return total;
}

// ------------------------------------------------------------ the scene

struct Scene {
  std::unique_ptr<Context> ctx;
  fl::Project* project = nullptr;
  fl::Viewport viewport{{0, 0, int32_t(WIDTH), int32_t(HEIGHT)}};
  fl::Frame_Procedures saved_procs = fl::frame_procedures;
  double saved_limit = fl::config::preferences.frame_limit;

  Scene() {
    fl::install_default_project_file(fl::builtin_default_project_file());
    ctx = std::make_unique<Context>();
    Compile_Options options;
    options.only.set(size_t(P::Init));
    compile_programs(*ctx, g_splash, options);
    const std::array<int32_t, 2> display{int32_t(WIDTH), int32_t(HEIGHT)};
    fl::create_viewport_resources(std::span(&display, 1));
    project = fl::new_default_project();
    if (project == nullptr) return;
    project->viewport_panel_size = {WIDTH, HEIGHT};
    project->overlay_framebuffer_size = {WIDTH, HEIGHT};
    project->playing = true;
    bench_support::make_scene_current(project, ctx.get(), &viewport);
    build_used_programs();
    for (int i = 0; i < 24; ++i) frame();
  }
  ~Scene() {
    bench_support::release_scene_current(saved_procs, saved_limit);
    fl::delete_project(project);
    fl::release_viewport_resources();
    shutdown_simulator(*ctx);
    fl::install_default_project_file({});
    fl::simulation_setup_done = false;
  }
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // One frame of the render callback; the clock moves 1/60 s while playing.
  void frame() {
    fl::app_simulate_and_render_frame(nullptr);
    if (project->playing) project->time += 1.0 / 60.0;
    gl::api.Finish();
  }

  // Builds the programs the scene's frames use.
  void build_used_programs() {
    bench_support::build_used_programs(*ctx, g_splash, [&] {
      frame();
      frame();
    });
    project->time = 0;
  }

  // The camera the viewport looks through (the current camera node, else
  // the project's) turned a little.
  void orbit() {
    nodes::Node_Camera* camera = project->default_camera;
    graph::Node* current = graph::find_node_by_id(project->graph, project->current_camera_id);
    if (current != nullptr && current->info->type == graph::type_of<nodes::Node_Camera>())
      camera = static_cast<nodes::Node_Camera*>(current);
    if (camera != nullptr) camera->exposed.yaw += 0.25;
  }

  // The scene's exposure nudged up and down in turn.
  void nudge_exposure() {
    for (graph::Node* n : project->graph->nodes)
      if (n->info->type == graph::type_of<nodes::Node_Scene>()) {
        auto* scene = static_cast<nodes::Node_Scene*>(n);
        exposure_up = !exposure_up;
        scene->exposure += exposure_up ? 0.125 : -0.125;
      }
  }
  bool exposure_up = false;
};

// One scene for the whole run: the 24 frames of its warm-up take minutes
// on two cores. Made by the first benchmark that runs; released at exit
// (the window's context is never destroyed).
Scene& shared_scene() {
  static Scene scene;
  return scene;
}

// Argument: 0 playing, 1 paused and unchanged, 2 paused with the camera
// moving, 3 paused with the exposure changing.
void prepare(Scene& scene, int64_t variant) {
  scene.project->playing = variant == 0;
  // Three frames for a paused scene to settle: the frame of the change and
  // the one after it still render.
  for (int i = 0; i < 3; ++i) scene.frame();
}

void step(Scene& scene, int64_t variant) {
  if (variant == 2) scene.orbit();
  if (variant == 3) scene.nudge_exposure();
  scene.frame();
}

void BM_ViewportFrame(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  Scene& scene = shared_scene();
  if (scene.project == nullptr) return state.SkipWithError("no default project");
  prepare(scene, state.range(0));
  bench_gl::Dispatch_Counter dispatches;
  for (auto _ : state) step(scene, state.range(0));
  state.counters["dispatches"] = benchmark::Counter(double(dispatches.calls()) / double(state.iterations()));
}
BENCHMARK(BM_ViewportFrame)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

void BM_ViewportFramePasses(benchmark::State& state) {
  if (!bench_gl::gl_ready()) return state.SkipWithError("no OpenGL 4.5 context");
  Scene& scene = shared_scene();
  if (scene.project == nullptr) return state.SkipWithError("no default project");
  const Frame_Passes saved = frame_passes;
  {
    prepare(scene, state.range(0));
    time_all_passes();
    std::map<std::string, double> times;
    g_times = &times;
    {
      Dispatch_Timer timer(*scene.ctx);
      for (auto _ : state) step(scene, state.range(0));
    }
    g_times = nullptr;
    const double n = double(state.iterations());
    for (const auto& [name, ms] : times) state.counters[name] = benchmark::Counter(ms / n);
    state.counters["render_ms"] = benchmark::Counter(sum_of_passes(times) / n);
  }
  frame_passes = saved;
}
BENCHMARK(BM_ViewportFramePasses)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
