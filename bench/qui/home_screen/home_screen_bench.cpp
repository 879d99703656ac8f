// The home screen's per-frame costs: a frame of 95 animated project cards on
// the null back end (the cache's limit of thumbnails, each packed into the
// atlas once or twice a frame), the atlas's 204 allocations, and the name
// order over 10,000 names.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "qui/bench_ui.h"
#include "qui/home_screen/home_screen.h"
#include "qui/layout.h"
#include "qui/thumbnail/fl2_atlas.h"
#include "qui/thumbnail/thumbnail.h"

namespace {

namespace hs = qui_home_screen;
namespace qt = qui_thumbnail;

constexpr int CARDS = 95;

void BM_HomeFrameOf95AnimatedCards(benchmark::State& state) {
  bench_ui::Ui ui;
  ui.ctx->io.window_size = {4000, 3200};
  hs::Context* home = hs::init_context(ui.ctx);
  // Loaded thumbnails of 40 frames in the cache, and every file's tags read,
  // so the frame does no file work and no background work.
  qt::Context thumbnails;
  std::vector<qt::Thumbnail> pictures(CARDS);
  std::vector<std::string> paths;
  for (int i = 0; i < CARDS; i++) paths.push_back("/projects/fire_" + std::to_string(i) + ".flare");
  home->section = hs::Home_Section::My_Projects;
  for (int i = 0; i < CARDS; i++) {
    qt::Thumbnail& t = pictures[size_t(i)];
    t.kind = qt::Thumbnail_Kind::Project;
    t.path = paths[size_t(i)];
    t.width = 2720;
    t.height = 1170;
    t.columns = 8;
    t.rows = 5;
    t.frame_count = 40;
    t.fps = 30;
    t.flags.add(qt::Thumbnail_Flag::Loaded);
    thumbnails.cache[t.path] = &t;
    home->meta_cache.items[paths[size_t(i)]] = {"fire", "smoke"};
    hs::add_project_item(home, hs::Item_Type::Project, paths[size_t(i)]);
  }
  home->thumbnails = &thumbnails;
  double t = 10;
  int64_t draws = 0;
  home->atlas.observer = [](void* data, const qt::Atlas*, qui::Rect, const qt::Thumbnail*, int64_t, double) {
    ++*static_cast<int64_t*>(data);
  };
  home->atlas.observer_data = &draws;
  for (auto _ : state) {
    ui.frame(t, [&] {
      qui::push_layout(ui.ctx, {0, 0, 4000, 3200}, {0, 0});
      benchmark::DoNotOptimize(hs::home_screen(ui.ctx, home));
      qui::drop_layout(ui.ctx);
    });
    t += 1.0 / 60;
  }
  // Frames copied into the atlas per UI frame (a fading card copies two).
  state.counters["atlas_draws"] = benchmark::Counter(double(draws), benchmark::Counter::kAvgIterations);
  home->thumbnails = nullptr;
  thumbnails.cache.clear();
}
BENCHMARK(BM_HomeFrameOf95AnimatedCards)->Unit(benchmark::kMicrosecond);

void BM_AtlasAllocate204Cards(benchmark::State& state) {
  qt::Atlas_Node root{nullptr, nullptr, 0, 0, qt::ATLAS_SIZE, qt::ATLAS_SIZE};
  for (auto _ : state) {
    qt::node_destroy(&root);
    root = {nullptr, nullptr, 0, 0, qt::ATLAS_SIZE, qt::ATLAS_SIZE};
    for (int i = 0; i < 204; i++) benchmark::DoNotOptimize(qt::atlas_node_allocate(&root, 340, 234));
  }
  qt::node_destroy(&root);
}
BENCHMARK(BM_AtlasAllocate204Cards)->Unit(benchmark::kMicrosecond);

void BM_SortTenThousandNames(benchmark::State& state) {
  std::mt19937 rng(3);
  const char* words[] = {"fire", "Smoke", "10 lives", "9 lives", "Inferno", "ice", "nano", "2.5 burst", "Magic"};
  std::vector<std::string> names;
  for (int i = 0; i < 10000; i++)
    names.push_back(std::string(words[rng() % std::size(words)]) + " " + std::to_string(rng() % 1000));
  std::vector<hs::Item> items(names.size());
  for (size_t i = 0; i < names.size(); i++) items[i].name = names[i];
  for (auto _ : state) benchmark::DoNotOptimize(hs::sorted_items(items, hs::Item_Sort_Field::Name, false));
}
BENCHMARK(BM_SortTenThousandNames)->Unit(benchmark::kMillisecond);

}  // namespace
