// Baking the icon atlas on the display's driver (Mesa llvmpipe under Xvfb
// will do): the program's built-in table, 1,110 pictures and both scales'
// placeholders, each decoded through the asset manager, packed and
// uploaded, with the shadow texture and the style fonts of the same step.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "flamelux2/builtin_icons/builtin_icons.h"
#include "qam/qam.h"
#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qts/context.h"
#include "qui/context.h"
#include "qui/renderer/backend_gl.h"
#include "qui/sdl/icon_atlas.h"

namespace {

void BM_bake_builtin_icons(benchmark::State& state) {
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

  flamelux2::register_builtin_icons(ui.get());
  for (auto _ : state) {
    qui_sdl::Baked_Icons baked = qui_sdl::bake_icons(ui.get(), &ui->renderer);
    state.PauseTiming();
    for (qui_renderer::Texture* t : {baked.icons_texture, baked.shadow_texture})
      if (t != nullptr) qui_renderer::gl_backend.texture_destroy(ui->renderer.ctx, t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1112);
  qui_renderer::fini_renderer(&ui->renderer);
  qam::fini(&assets);
  qio::unmount(&fs, mem);
  qts::fini();
  SDL_DestroyWindow(window);
}
BENCHMARK(BM_bake_builtin_icons)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
