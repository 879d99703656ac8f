// Baking the icon atlas on the display's driver (Mesa llvmpipe under Xvfb
// will do): 1,120 icons in all, both scales' placeholders included, each
// decoded through the asset manager, packed and uploaded, with the shadow
// texture and the style fonts of the same step.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <memory>
#include <string>
#include <vector>

#include "qam/qam.h"
#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qts/context.h"
#include "qui/context.h"
#include "qui/renderer/backend_gl.h"
#include "qui/sdl/icon_atlas.h"

namespace {

std::vector<uint8_t> png(int side, uint8_t shade) {
  std::vector<uint8_t> rgba(size_t(side) * side * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(shade + i * 3);
  std::vector<uint8_t> out;
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* bytes = static_cast<const uint8_t*>(data);
        static_cast<std::vector<uint8_t>*>(context)->insert(static_cast<std::vector<uint8_t>*>(context)->end(), bytes,
                                                            bytes + size);
      },
      &out, side, side, 4, rgba.data(), side * 4);
  return out;
}

void BM_bake_icons_1120(benchmark::State& state) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return state.SkipWithError("no display");
  SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (window == nullptr) return state.SkipWithError("no OpenGL window");
  qts::resize(2);
  qio::Context fs;
  qio::Mount* mem = qio::mount(&fs, "mem", {qio::Mount_Flag::READ}, &qio::mem_kind, {});
  fs.mem_mount = mem;
  qam::Context assets;
  qam::init(&assets, &qts::g_ctx, &fs);
  auto ui = std::make_unique<qui::Context>();
  ui->style = qui::default_style();
  qui_renderer::Backend_Options options;
  options.window = window;
  options.qts_ctx = &qts::g_ctx;
  options.qio_ctx = &fs;
  options.qam_ctx = &assets;
  if (!qui_renderer::init_renderer(&ui->renderer, &qui_renderer::gl_backend, options, heap_allocator()))
    return state.SkipWithError("no OpenGL 4.5 context");

  // 559 icons a scale (16 or 24 pixels at 100 %, 40 or 60 at 250 %) plus
  // each scale's placeholder.
  std::vector<std::vector<uint8_t>> files;
  files.reserve(1118);
  for (int i = 0; i < 1118; ++i) {
    const bool large = i % 2 == 1;
    files.push_back(png(large ? (i % 4 == 1 ? 40 : 60) : (i % 4 == 0 ? 16 : 24), uint8_t(i)));
    qui::register_icon(ui.get(), "icon" + std::to_string(i), files.back(),
                       large ? qui::Icon_Scale::x250 : qui::Icon_Scale::x100);
  }
  for (auto _ : state) {
    qui_sdl::Baked_Icons baked = qui_sdl::bake_icons(ui.get(), &ui->renderer);
    state.PauseTiming();
    for (qui_renderer::Texture* t : {baked.icons_texture, baked.shadow_texture})
      if (t != nullptr) qui_renderer::gl_backend.texture_destroy(ui->renderer.ctx, t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1120);
  qui_renderer::fini_renderer(&ui->renderer);
  qam::fini(&assets);
  qio::unmount(&fs, mem);
  qts::fini();
  SDL_DestroyWindow(window);
}
BENCHMARK(BM_bake_icons_1120)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
