// Start-up costs: the whole program from its process start to its first
// frame (the figure it logs itself), empty and with the default project, on
// a first start (no shader cache, no home folder) and on a later one (the
// driver's shader cache warm); the window up to its first frame (with
// "--nosplash", on whatever GL the display offers; llvmpipe under Xvfb), the
// same with the compilation of every GPU program, Mesa's shader cache cold
// (a new, empty cache folder each time) and warm (one folder, filled before
// timing), the registration of the 43 node types with the UI registry, and
// adding a recent project to a full list of 100.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "flamelux2/nodes/node_types.h"
#include "flamelux2/startup.h"
#include "flamelux2/ui_nodes.h"
#include "flamelux2/update_frame.h"
#include "graph/registry.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/init.h"
#include "qts/context.h"
#include "support/test_support.h"

namespace {

namespace config = flamelux2::config;

// The foundation services, started once for every benchmark here.
struct Services {
  qam::Context qam;
  bool ok = false;
  Services() {
    qts::init();
    ok = qio::init(&qio::g_ctx, &qts::g_ctx) && qam::init(&qam, &qts::g_ctx, &qio::g_ctx);
  }
};
Services& services() {
  static Services s;
  return s;
}

// ------------------------------------------------------------ the whole program

// The program's own log line "Start-up: <step> at <n> ms" gives <n>.
std::optional<double> milestone_ms(const std::string& line, std::string_view step) {
  const std::string key = "Start-up: " + std::string(step) + " at ";
  const size_t at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(line.c_str() + at + key.size(), nullptr);
}

struct Start_Times {
  double first_frame_ms = 0;
  double splash_ms = 0;    // the splash window, when it showed
  double programs_ms = 0;  // every simulator program built
  std::string video_driver;
};

// The program's line "Video driver: <name>".
std::optional<std::string> video_driver(const std::string& line) {
  constexpr std::string_view key = "Video driver: ";
  const size_t at = line.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::string name = line.substr(at + key.size());
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) name.pop_back();
  return name;
}

// Starts the copy of the program in `root` with its home folder and Mesa's
// shader cache in `state`, reads its output until it logs its first frame,
// then ends it with SIGTERM (its own shutdown) and waits. The display's
// variables are handed on, XAUTHORITY among them: without the display's
// cookie SDL cannot open the X display and falls back to drawing off screen,
// which is not what a user's start costs.
std::optional<Start_Times> start_program(const std::filesystem::path& root, const std::filesystem::path& state,
                                         bool empty) {
  std::vector<std::string> args{(root / "exe" / "flamelux").string()};
  if (empty) args.push_back("--empty");
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + (state / "home").string(),
                               "MESA_SHADER_CACHE_DIR=" + (state / "mesa").string(),
                               "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  for (const char* name : {"DISPLAY", "XAUTHORITY", "LIBGL_ALWAYS_SOFTWARE", "GALLIUM_DRIVER", "LP_NUM_THREADS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return std::nullopt;
  }
  FILE* reader = fdopen(out[0], "r");
  Start_Times times;
  bool reached = false;
  char* line = nullptr;
  size_t capacity = 0;
  while (!reached && getline(&line, &capacity, reader) != -1) {
    if (std::optional<std::string> name = video_driver(line)) times.video_driver = *name;
    if (std::optional<double> ms = milestone_ms(line, "splash")) times.splash_ms = *ms;
    if (std::optional<double> ms = milestone_ms(line, "simulator programs")) times.programs_ms = *ms;
    if (std::optional<double> ms = milestone_ms(line, "first frame")) {
      times.first_frame_ms = *ms;
      reached = true;
    }
  }
  kill(pid, SIGTERM);
  // The rest of the output is read so that the shutdown never blocks on a
  // full pipe.
  while (getline(&line, &capacity, reader) != -1) {
  }
  free(line);
  fclose(reader);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!reached) return std::nullopt;
  return times;
}

// Process start to the first frame of the real program, as it logs it
// (arg 0: "--empty" 0, the default project 1; arg 1: a first start 0, with
// no home folder and an empty shader cache each time, or a later start 1,
// Mesa's shader cache filled by one start before timing). `splash_ms` is
// when the splash window came up, `programs_ms` when every simulator
// program was built.
void BM_StartToFirstFrame(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display (Xvfb is enough)");
    return;
  }
  const bool empty = state.range(0) == 0;
  const bool warm = state.range(1) != 0;
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / fmt::format("flamelux-start-bench-{}", ::getpid());
  std::filesystem::create_directories(root / "exe");
  std::filesystem::copy_file(test_support::build_path("FLAMELUX_EXE"), root / "exe" / "flamelux",
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(root / "exe" / "config.ini") << "[General]\nshow_startup = false\n";
  int starts = 0;
  // A fresh home folder and shader cache per first start; one for all of
  // the later starts.
  const auto next_state = [&] {
    const std::filesystem::path s = root / fmt::format("state-{}", warm ? 0 : starts);
    ++starts;
    std::filesystem::create_directories(s / "home");
    std::filesystem::create_directories(s / "mesa");
    return s;
  };
  // A start that drew off screen measures something else.
  const auto on_screen = [&](const Start_Times& t) {
    if (t.video_driver == "x11" || t.video_driver == "wayland") return true;
    state.SkipWithError(
        fmt::format("the program used the video driver \"{}\", not the display's", t.video_driver).c_str());
    return false;
  };
  if (warm) {
    std::optional<Start_Times> t = start_program(root, next_state(), empty);
    if (!t) {
      state.SkipWithError("the program did not reach its first frame");
      std::filesystem::remove_all(root);
      return;
    }
    if (!on_screen(*t)) {
      std::filesystem::remove_all(root);
      return;
    }
  }
  double splash_total = 0, programs_total = 0;
  for (auto _ : state) {
    std::optional<Start_Times> t = start_program(root, next_state(), empty);
    if (!t) {
      state.SkipWithError("the program did not reach its first frame");
      break;
    }
    if (!on_screen(*t)) break;
    state.SetIterationTime(t->first_frame_ms / 1000.0);
    splash_total += t->splash_ms;
    programs_total += t->programs_ms;
  }
  state.counters["splash_ms"] = benchmark::Counter(splash_total, benchmark::Counter::kAvgIterations);
  state.counters["programs_ms"] = benchmark::Counter(programs_total, benchmark::Counter::kAvgIterations);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_StartToFirstFrame)
    ->ArgNames({"default_project", "warm"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------ inside one process

void BM_WindowToFirstFrame(benchmark::State& state) {
  Services& s = services();
  if (!s.ok) {
    state.SkipWithError("the file system or asset manager did not start");
    return;
  }
  for (auto _ : state) {
    qui_sdl::App_Desc desc;
    desc.qts_ctx = &qts::g_ctx;
    desc.qio_ctx = &qio::g_ctx;
    desc.qam_ctx = &s.qam;
    desc.update = flamelux2::app_update_frame;
    desc.style = qui::default_style();
    qui_sdl::Init_Result ui = qui_sdl::init(desc);
    if (!ui.ok) {
      state.SkipWithError("no window (no display?)");
      return;
    }
    flamelux2::g_app = ui.app;
    flamelux2::set_window_icon(ui.app);
    flamelux2::load_preferences(ui.app);
    qui_sdl::step(ui.app);
    SDL_ShowWindow(ui.app->window);
    config::ui_context = nullptr;
    config::window_hooks = config::no_window_hooks();
    flamelux2::g_app = nullptr;
    qui_sdl::fini(ui.app);
  }
}
BENCHMARK(BM_WindowToFirstFrame)->Unit(benchmark::kMillisecond);

// The window, every GPU program and the first frame; Mesa reads its cache
// folder when the GL context is made, so each start sees the folder set here.
bool start_compile_and_quit(Services& s, const std::string& cache_dir) {
  std::filesystem::create_directories(cache_dir);  // Mesa makes no parent folders
  setenv("MESA_SHADER_CACHE_DIR", cache_dir.c_str(), 1);
  qui_sdl::App_Desc desc;
  desc.qts_ctx = &qts::g_ctx;
  desc.qio_ctx = &qio::g_ctx;
  desc.qam_ctx = &s.qam;
  desc.update = flamelux2::app_update_frame;
  desc.style = qui::default_style();
  qui_sdl::Init_Result ui = qui_sdl::init(desc);
  if (!ui.ok) return false;
  flamelux2::g_app = ui.app;
  static const std::string no_splash[] = {"flamelux", "--nosplash"};
  flamelux2::create_simulator(ui.app, no_splash);
  qui_sdl::step(ui.app);
  SDL_ShowWindow(ui.app->window);
  flamelux2::free_simulator();
  config::ui_context = nullptr;
  config::window_hooks = config::no_window_hooks();
  flamelux2::g_app = nullptr;
  qui_sdl::fini(ui.app);
  return true;
}

void BM_StartCompilingPrograms(benchmark::State& state) {
  Services& s = services();
  if (!s.ok) {
    state.SkipWithError("the file system or asset manager did not start");
    return;
  }
  const bool warm = state.range(0) != 0;
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / fmt::format("flamelux-shader-cache-bench-{}", ::getpid());
  const std::string warm_dir = (root / "warm").string();
  if (warm && !start_compile_and_quit(s, warm_dir)) {
    state.SkipWithError("no window (no display?)");
    return;
  }
  int cold_runs = 0;
  for (auto _ : state) {
    const std::string dir = warm ? warm_dir : (root / fmt::format("cold-{}", cold_runs++)).string();
    if (!start_compile_and_quit(s, dir)) {
      state.SkipWithError("no window (no display?)");
      break;
    }
  }
  std::filesystem::remove_all(root);
  unsetenv("MESA_SHADER_CACHE_DIR");
}
BENCHMARK(BM_StartCompilingPrograms)->ArgName("warm")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RegisterNodeTypesAndUiRegistry(benchmark::State& state) {
  for (auto _ : state) {
    graph::Registry registry;
    nodes::register_node_types(&registry);
    flamelux2::init_ui_node_registry();
    benchmark::DoNotOptimize(flamelux2::ui_node_registry.node_entries.size());
    graph::registry_fini(&registry);
  }
}
BENCHMARK(BM_RegisterNodeTypesAndUiRegistry)->Unit(benchmark::kMicrosecond);

void BM_UpdateRecentProjectsAtHundred(benchmark::State& state) {
  if (!services().ok) {
    state.SkipWithError("the file system did not start");
    return;
  }
  // Recent projects must exist to be kept: 150 files, so that every add is
  // either a move to the end or a new entry that drops the oldest.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("flamelux-recent-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < 150; ++i) {
    paths.push_back((dir / fmt::format("shot {:03}.flare", i)).string());
    std::ofstream(paths.back()).put('x');
  }
  config::preferences.recent_projects.clear();
  for (int i = 0; i < 100; ++i) config::update_recent_projects(paths[size_t(i)]);
  size_t next = 0;
  for (auto _ : state) {
    config::update_recent_projects(paths[next]);
    next = (next + 7) % paths.size();
  }
  config::preferences.recent_projects.clear();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UpdateRecentProjectsAtHundred);

}  // namespace
