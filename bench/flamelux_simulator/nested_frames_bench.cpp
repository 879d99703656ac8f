// The program's frames with its window, as the run loop makes them (the UI
// step, then the render callback) on the built-in default project: with
// `enable_smooth_ui` on, the simulator's passes yield real nested frames,
// the whole window drawn and presented; with it off, none. The window is
// the program's default size, shown, and draws the default layout.
//
// Each iteration runs the same work with smooth UI off and on, in turns
// (which goes first alternates), so that the scene's course and the
// machine's load weigh on both alike; `off_ms` and `on_ms` are their times,
// `ratio` on over off, `off_cpu_ms`, `on_cpu_ms` and `cpu_ratio` the same
// in processor time of the whole process (its drawing threads too, and
// less swayed by the machine's load than the wall clock), `nested` and
// `nested_ms` the nested frames of the smooth runs and their time,
// `frame_ms` what the last nested frame took.
//
// BM_PlayingFrame: one frame of the project playing, after a warm-up.
// BM_CommandLineExport: one whole command-line export (`--export-image`,
// the machine of a process started with it) of the project's first
// EXPORT_FRAMES frames, from its parse to its end, after one untimed.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "flamelux2/builtin_icons/builtin_icons.h"
#include "flamelux2/commandline_export.h"
#include "flamelux2/config.h"
#include "flamelux2/default_project.h"
#include "flamelux2/default_project_file/default_project_file.h"
#include "flamelux2/export_simulation.h"
#include "flamelux2/export_state.h"
#include "flamelux2/layouts.h"
#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulate_and_render.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_main.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/update_frame.h"
#include "flamelux2/viewport_render.h"
#include "gl/gl.h"
#include "graph/node.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"
#include "qts/runtime.h"
#include "qui/sdl/app.h"
#include "qui/shortcuts.h"

namespace {

namespace fl = flamelux2;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int EXPORT_FRAMES = 4;
// Frames before any timing: the first one resets and sizes the grid.
constexpr int WARM_UP_FRAMES = 4;

// Nested frames counted and timed while a benchmark runs.
int g_nested = 0;
double g_nested_seconds = 0;
double g_last_nested_seconds = 0;

void counted_step(qui_sdl::App* app) {
  const Clock::time_point t0 = Clock::now();
  qui_sdl::step(app);
  g_last_nested_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  g_nested_seconds += g_last_nested_seconds;
  ++g_nested;
}

int g_exit_status = -1;

struct Program {
  qam::Context qam;
  qui_sdl::App* app = nullptr;
  fs::path out;

  Program() {
    qts::init();
    if (!qio::init(&qio::g_ctx, &qts::g_ctx) || !qam::init(&qam, &qts::g_ctx, &qio::g_ctx)) return;
    fl::install_default_project_file(fl::builtin_default_project_file());
    fl::export_assets = &qam;  // the exports' writers
    qui_sdl::App_Desc desc;
    desc.qts_ctx = &qts::g_ctx;
    desc.qio_ctx = &qio::g_ctx;
    desc.qam_ctx = &qam;
    desc.size = {fl::config::WINDOW_DEFAULT_WIDTH, fl::config::WINDOW_DEFAULT_HEIGHT};
    desc.update = fl::app_update_frame;
    desc.render = fl::app_simulate_and_render_frame;
    desc.run_while_minimized = fl::is_export_running;
    desc.style = qui::default_style();
    desc.vsync = false;
    qui_sdl::Init_Result ui = qui_sdl::init(desc);
    if (!ui.ok) return;
    app = ui.app;
    fl::g_app = app;
    fl::register_builtin_icons(app->ctx);
    // The preferences as a start without a preferences file makes them
    // (nothing is read or written), the frame rate unlimited.
    fl::config::preferences.graph_tree_split = 0.2;
    fl::config::preferences.frame_limit = 0;
    fl::config::ui_context = app->ctx;
    fl::ui_set_default_layout();
    qui::add_default_shortcuts(&app->ctx->io.shortcuts);
    fl::hold_commands_during_step(&app->ctx->io.shortcuts);
    fl::init_ui_node_registry();
    static const std::vector<std::string> args{"flamelux", "--nosplash"};
    fl::create_simulator(app, args);
    const std::array<int32_t, 2> display{fl::config::WINDOW_DEFAULT_WIDTH, fl::config::WINDOW_DEFAULT_HEIGHT};
    fl::create_viewport_resources(std::span(&display, 1));
    fl::settle_start_project(args, app->ctx);
    if (fl::current_project == nullptr) return;
    out = fs::temp_directory_path() / ("flamelux-nested-frames-bench-" + std::to_string(getpid()));
    fl::cmdline_export_hooks.exit_process = [](int status) { g_exit_status = status; };
    fl::frame_procedures.step = counted_step;
    frame();  // the command line holds no export: the machine goes idle
    SDL_ShowWindow(app->window);
    for (int i = 0; i < WARM_UP_FRAMES; ++i) frame();
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool ready() const { return fl::current_project != nullptr && fl::simulator_context != nullptr; }

  // One pass of the run loop.
  void frame() {
    qui_sdl::step(app);
    app->in_render = true;
    app->render(app);
    app->in_render = false;
    gl::api.Finish();
  }

  // A command-line export of the project's render node, its first frames,
  // run to its end; false when it did not complete.
  bool export_images() {
    for (graph::Node* n : fl::current_project->graph->nodes)
      if (auto* render = graph::node_if<nodes::Node_Render>(n)) render->unbounded_num_frames.value = EXPORT_FRAMES;
    fs::remove_all(out);
    static std::string argv_text[] = {"flamelux", "--nosplash", "--export-image", ""};
    argv_text[3] = out.string();
    std::array<char*, 4> argv{argv_text[0].data(), argv_text[1].data(), argv_text[2].data(), argv_text[3].data()};
    set_program_args(int(argv.size()), argv.data());
    fl::cmdline_export_state = fl::Cmdline_Export_State::Parse;
    g_exit_status = -1;
    while (fl::cmdline_export_state != fl::Cmdline_Export_State::Idle && !app->quit) frame();
    return g_exit_status == 0;
  }
};

// Processor time of the whole process so far, seconds.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Made by the first benchmark that runs; the window and its context live
// until the process ends.
Program& program() {
  static Program* p = new Program;
  return *p;
}

// Runs `work` with smooth UI off and on in turns; false when it failed.
template <typename Work>
void side_by_side(benchmark::State& state, Program& p, Work work) {
  double off = 0, on = 0, off_cpu = 0, on_cpu = 0;
  int nested = 0;
  double nested_seconds = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool smooth = (k == 0) == (state.iterations() % 2 == 0);
      fl::config::preferences.enable_smooth_ui = smooth;
      g_nested = 0;
      g_nested_seconds = 0;
      const Clock::time_point t0 = Clock::now();
      const double cpu0 = process_cpu_seconds();
      if (!work(p)) return state.SkipWithError("the export did not complete");
      (smooth ? on : off) += std::chrono::duration<double>(Clock::now() - t0).count();
      (smooth ? on_cpu : off_cpu) += process_cpu_seconds() - cpu0;
      if (smooth) {
        nested += g_nested;
        nested_seconds += g_nested_seconds;
      }
    }
  }
  fl::config::preferences.enable_smooth_ui = true;
  const double n = double(state.iterations());
  state.counters["off_ms"] = benchmark::Counter(off * 1000.0 / n);
  state.counters["on_ms"] = benchmark::Counter(on * 1000.0 / n);
  state.counters["ratio"] = benchmark::Counter(off > 0 ? on / off : 0);
  state.counters["off_cpu_ms"] = benchmark::Counter(off_cpu * 1000.0 / n);
  state.counters["on_cpu_ms"] = benchmark::Counter(on_cpu * 1000.0 / n);
  state.counters["cpu_ratio"] = benchmark::Counter(off_cpu > 0 ? on_cpu / off_cpu : 0);
  state.counters["nested"] = benchmark::Counter(double(nested) / n);
  state.counters["nested_ms"] = benchmark::Counter(nested_seconds * 1000.0 / n);
  state.counters["frame_ms"] = benchmark::Counter(g_last_nested_seconds * 1000.0);
}

bool start(benchmark::State& state, Program& p) {
  if (p.app == nullptr) {
    state.SkipWithError("no window (no display?)");
    return false;
  }
  if (!p.ready()) {
    state.SkipWithError("no default project or simulator");
    return false;
  }
  return true;
}

void BM_PlayingFrame(benchmark::State& state) {
  Program& p = program();
  if (!start(state, p)) return;
  fl::current_project->playing = true;
  p.frame();
  side_by_side(state, p, [](Program& q) {
    q.frame();
    return true;
  });
}
BENCHMARK(BM_PlayingFrame)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommandLineExport(benchmark::State& state) {
  Program& p = program();
  if (!start(state, p)) return;
  // The first export builds what every later one reuses.
  if (!p.export_images()) return state.SkipWithError("the export did not complete");
  side_by_side(state, p, [](Program& q) { return q.export_images(); });
  fs::remove_all(p.out);
}
BENCHMARK(BM_CommandLineExport)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
