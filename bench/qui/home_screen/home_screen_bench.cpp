// The home screen's per-frame costs: a frame of 95 animated project cards
// (the cache's limit of thumbnails, each packed into the atlas once or twice
// a frame) on the null back end and on the "gl" back end of the display's
// driver (Mesa llvmpipe under Xvfb will do), the atlas's 204 allocations, and
// the name order over 10,000 names.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "gl/gl.h"
#include "qui/bench_ui.h"
#include "qui/renderer/backend_gl.h"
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
  // The layout pushed in the timed loop repeats this size; change both together.
  ui.ctx->io.window_size = {4000, 3200};
  hs::Context* home = hs::init_context(ui.ctx);
  // Loaded thumbnails of 40 frames in the cache, and every file's tags read,
  // so the frame does no file work and no background work.
  qt::Context thumbnails;
  // Sized once and never grown, because the cache stores raw pointers to these elements and a
  // reallocation would leave them dangling.
  std::vector<qt::Thumbnail> pictures(CARDS);
  std::vector<std::string> paths;
  for (int i = 0; i < CARDS; i++) paths.push_back("/projects/fire_" + std::to_string(i) + ".flare");
  home->section = hs::Home_Section::My_Projects;
  for (int i = 0; i < CARDS; i++) {
    qt::Thumbnail& t = pictures[size_t(i)];
    t.kind = qt::Thumbnail_Kind::Project;
    t.path = paths[size_t(i)];
    // The sheet divides evenly into its grid: 2720 / 8 = 340 and 1170 / 5 = 234, so one frame is
    // 340 x 234, the size BM_AtlasAllocate204Cards asks for. The 40 frames fill all 8 x 5 cells.
    t.width = 2720;
    t.height = 1170;
    t.columns = 8;
    t.rows = 5;
    t.frame_count = 40;
    t.fps = 30;
    t.flags.add(qt::Thumbnail_Flag::Loaded);
    // The same path string keys the cache, the tags and the project item, which is how a card
    // finds its loaded picture and its tags.
    thumbnails.cache[t.path] = &t;
    home->meta_cache.items[paths[size_t(i)]] = {"fire", "smoke"};
    hs::add_project_item(home, hs::Item_Type::Project, paths[size_t(i)]);
  }
  home->thumbnails = &thumbnails;
  double t = 10;
  int64_t draws = 0;
  // The lambda captures nothing, and the counter reaches it through observer_data. The total is
  // later averaged over the iterations.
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
  // The home screen must not keep a pointer to a local. The cache is emptied too, since pictures
  // was declared after thumbnails and is therefore destroyed first, while the cache would still
  // point into it.
  home->thumbnails = nullptr;
  thumbnails.cache.clear();
}
BENCHMARK(BM_HomeFrameOf95AnimatedCards)->Unit(benchmark::kMicrosecond);

// The same frame drawn by the "gl" back end in a hidden window: the atlas
// copies of every card's frame and the draw, finished on the GPU. Previews
// are 8 x 5 frames of 85 x 58 pixels.
void BM_HomeFrameOf95AnimatedCardsGl(benchmark::State& state) {
  namespace qr = qui_renderer;
  // The benchmark library may call this function several times while it settles on an iteration
  // count. The window is kept between calls, while the context and renderer are built anew in
  // each. If creation fails the pointer stays null and the next call tries again.
  static SDL_Window* window = nullptr;
  if (window == nullptr) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return state.SkipWithError("no display");
    window = SDL_CreateWindow("bench", 0, 0, 1600, 900, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window == nullptr) return state.SkipWithError("no OpenGL window");
  }
  qui::Context* ctx = qui::create_context(qui::default_style(), nullptr, nullptr, nullptr);
  qr::Backend_Options options;
  options.window = window;
  // On failure there is no renderer to shut down, so only the context is destroyed.
  if (!qr::init_renderer(&ctx->renderer, &qr::gl_backend, options, heap_allocator())) {
    qui::destroy_context(ctx);
    return state.SkipWithError("no OpenGL 4.5 renderer");
  }
  // Fills every font slot of the style from the built-in data. This needs the renderer set up
  // above, because the fonts are loaded into it.
  for (size_t i = 0; i < size_t(qui::Font_Id::COUNT); i++) {
    const std::string_view name = qui::font_file_name(qui::Font_Id(i));
    ctx->style.fonts[i] = qr::internal_load_font(&ctx->renderer, qr::BUILTIN_FONT_DIRECTORY, name,
                                                 ctx->style.font_sizes[i], qr::builtin_font_data(name));
  }
  ctx->io.window_size = {1600, 900};
  const qr::Renderer& r = ctx->renderer;
  hs::Context* home = hs::init_context(ctx);
  // There is no return here: after SkipWithError the timed loop runs no iterations, and control
  // still reaches the teardown at the end, which releases the textures and the renderer.
  if (!home->atlas.gpu) state.SkipWithError("the atlas has no GPU copy");
  qt::Context thumbnails;
  std::vector<qt::Thumbnail> pictures(CARDS);
  std::vector<std::string> paths;
  qr::Image image;
  image.width = 680;
  image.height = 290;
  image.channels = qr::Channel_Kind::RGBA;
  image.data.assign(size_t(image.width) * size_t(image.height) * 4, 0);
  // The conversion to uint8_t wraps at 256, so byte 36 becomes 252 and byte 37 becomes 3. This
  // gives the previews varied content instead of a flat colour.
  for (size_t i = 0; i < image.data.size(); i++) image.data[i] = uint8_t(i * 7);
  for (int i = 0; i < CARDS; i++) paths.push_back("/projects/fire_" + std::to_string(i) + ".flare");
  home->section = hs::Home_Section::My_Projects;
  for (int i = 0; i < CARDS; i++) {
    qt::Thumbnail& t = pictures[size_t(i)];
    t.kind = qt::Thumbnail_Kind::Project;
    t.path = paths[size_t(i)];
    t.width = image.width;
    t.height = image.height;
    t.columns = 8;
    t.rows = 5;
    t.frame_count = 40;
    t.fps = 30;
    // Every card gets a texture of its own, although the pixels are the same, so the atlas copies
    // read from 95 sources. They are destroyed by hand after the loop.
    t.texture = r.backend->texture_create(r.ctx, image, qr::Texture_Filter::LINEAR, qr::Texture_Wrap::CLAMP,
                                          "Thumbnail").texture;
    t.flags.add(qt::Thumbnail_Flag::Loaded);
    thumbnails.cache[t.path] = &t;
    home->meta_cache.items[paths[size_t(i)]] = {"fire", "smoke"};
    hs::add_project_item(home, hs::Item_Type::Project, paths[size_t(i)]);
  }
  home->thumbnails = &thumbnails;
  double time = 10;
  for (auto _ : state) {
    qui::begin_frame(ctx, time);
    // The draw list is emptied before the home screen adds to it, and sorted only once the UI
    // frame has ended and nothing more will be added. The back end then receives the finished
    // list.
    qr::reset_draw_list(r.draw_list);
    r.backend->begin(r.ctx, {0, 0, 0, 1}, {1600, 900});
    qui::push_layout(ctx, {0, 0, 1600, 900}, {0, 0});
    benchmark::DoNotOptimize(hs::home_screen(ctx, home));
    qui::drop_layout(ctx);
    qui::end_frame(ctx);
    qr::sort_draw_commands(r.draw_list);
    r.backend->end(r.ctx, *r.draw_list);
    // Waits until the driver has carried out the commands. Without it an iteration would time
    // little more than handing them over.
    gl::api.Finish();
    temp_reset();
    time += 1.0 / 60;
  }
  home->thumbnails = nullptr;
  thumbnails.cache.clear();
  // The textures go while the back end still exists. The renderer is a member of the context, so
  // it is shut down before the context itself is destroyed.
  for (qt::Thumbnail& t : pictures) r.backend->texture_destroy(r.ctx, t.texture);
  qui::fini_context(ctx);
  qr::fini_renderer(&ctx->renderer);
  qui::destroy_context(ctx);
}
BENCHMARK(BM_HomeFrameOf95AnimatedCardsGl)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AtlasAllocate204Cards(benchmark::State& state) {
  qt::Atlas_Node root{nullptr, nullptr, 0, 0, qt::ATLAS_SIZE, qt::ATLAS_SIZE};
  for (auto _ : state) {
    // Overwriting the root would lose its child nodes, so the tree is released first. The figure
    // therefore includes tearing down the previous iteration's tree; on the first pass the root
    // has no children.
    qt::node_destroy(&root);
    root = {nullptr, nullptr, 0, 0, qt::ATLAS_SIZE, qt::ATLAS_SIZE};
    for (int i = 0; i < 204; i++) benchmark::DoNotOptimize(qt::atlas_node_allocate(&root, 340, 234));
  }
  qt::node_destroy(&root);
}
BENCHMARK(BM_AtlasAllocate204Cards)->Unit(benchmark::kMicrosecond);

void BM_SortTenThousandNames(benchmark::State& state) {
  // A fixed seed gives the same names on each run, so results can be compared.
  std::mt19937 rng(3);
  const char* words[] = {"fire", "Smoke", "10 lives", "9 lives", "Inferno", "ice", "nano", "2.5 burst", "Magic"};
  // Nine words with 1,000 numbers allow only 9,000 different names, so at least 1,000 of the
  // 10,000 are repeats and the sort has to deal with ties. The words also mix upper and lower
  // case, leading digits and a decimal.
  std::vector<std::string> names;
  for (int i = 0; i < 10000; i++)
    names.push_back(std::string(words[rng() % std::size(words)]) + " " + std::to_string(rng() % 1000));
  std::vector<hs::Item> items(names.size());
  for (size_t i = 0; i < names.size(); i++) items[i].name = names[i];
  for (auto _ : state) benchmark::DoNotOptimize(hs::sorted_items(items, hs::Item_Sort_Field::Name, false));
}
BENCHMARK(BM_SortTenThousandNames)->Unit(benchmark::kMillisecond);

}  // namespace
