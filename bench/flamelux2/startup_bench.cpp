// Start-up costs: the window up to its first frame (with "--nosplash", on
// whatever GL the display offers; llvmpipe under Xvfb), the same with the
// compilation of every GPU program, Mesa's shader cache cold (a new, empty
// cache folder each time) and warm (one folder, filled before timing), the
// registration of
// the 43 node types with the UI registry, and adding a recent project to a
// full list of 100.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>
#include <stdlib.h>
#include <unistd.h>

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

void BM_StartToFirstFrame(benchmark::State& state) {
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
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond);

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
