// The preferences file's text: building it at exit and reading it at
// start-up, with 100 recent projects, the 107 default key bindings and 64
// saved gradients.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include <fmt/format.h>

#include "flamelux2/config.h"
#include "qio/context.h"
#include "qio/kinds.h"
#include "qui/shortcuts.h"

namespace {

namespace config = flamelux2::config;

// Recent projects must exist to be kept, so they are made in a scratch
// folder on the host file system.
struct Fixture {
  std::filesystem::path dir;
  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("flamelux-config-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    qio::g_ctx.sys_mount =
        qio::mount_unlocked(&qio::g_ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, &qio::sys_kind, {});
    config::preferences = {};
    for (int i = 0; i < 100; ++i) {
      std::filesystem::path p = dir / fmt::format("shot {:03}.flare", i);
      std::ofstream(p).put('x');
      config::preferences.recent_projects.push_back(p.string());
    }
    color_gradient::Color_Gradient g;
    for (int k = 0; k < 8; ++k) {
      g.key_positions.push_back(k / 7.0);
      g.key_colors.push_back({k / 7.0, 0.5, 1 - k / 7.0, 1});
    }
    config::color_picker_presets.saved_gradients.assign(64, g);
    config::ui_preferences = {};
    qui::add_default_shortcuts(&config::ui_preferences.shortcuts);
    config::layout_slots.fill("AQAAAAAAAwIAOAEHBgA4AgUEADgCbJ1QjAPHafr8A03mDkYDfy09/AM=");
  }
  ~Fixture() {
    qio::unmount_unlocked(&qio::g_ctx, qio::g_ctx.sys_mount);
    qio::g_ctx.sys_mount = nullptr;
    std::filesystem::remove_all(dir);
  }
};

void BM_SaveConfigText(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    std::string text = config::config_text();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SaveConfigText)->Unit(benchmark::kMicrosecond);

void BM_LoadConfigText(benchmark::State& state) {
  Fixture f;
  const ini::Document doc = ini::load_text(config::config_text());
  for (auto _ : state) {
    config::preferences = {};
    config::color_picker_presets = {};
    config::ui_preferences.shortcuts = {};
    config::load_config_document(doc);
    benchmark::DoNotOptimize(config::preferences);
  }
}
BENCHMARK(BM_LoadConfigText)->Unit(benchmark::kMicrosecond);

}  // namespace
