// The "gl" back end on the display's driver (Mesa llvmpipe under Xvfb will
// do): a whole frame of 100,000 primitives, and replacing the contents of a
// 4096 x 4096 atlas.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "gl/gl.h"
#include "qui/renderer/backend_gl.h"
#include "qui/renderer/renderer.h"

using namespace qui_renderer;

namespace {

// One hidden 1280 x 720 window and a renderer on the "gl" back end for the
// whole run; null when there is no display.
Renderer* gl_renderer() {
  static Renderer renderer;
  static bool ok = [] {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 1280, 720, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window == nullptr) return false;
    Backend_Options options;
    options.window = window;
    return init_renderer(&renderer, &gl_backend, options, heap_allocator());
  }();
  return ok ? &renderer : nullptr;
}

// Begin, 100,000 primitives (plain, rounded and outlined rectangles and
// anti-aliased lines, a quarter each), end: upload, draw and present.
void BM_frame_100k_primitives(benchmark::State& state) {
  Renderer* r = gl_renderer();
  if (r == nullptr) return state.SkipWithError("no OpenGL 4.5 display");
  for (auto _ : state) {
    reset_draw_list(r->draw_list);
    gl_backend.begin(r->ctx, {0, 0, 0, 1}, {1280, 720});
    for (int i = 0; i < 100000; ++i) {
      const Vec2 pos{float(i * 13 % 1270), float(i * 7 % 710)};
      const Color color{uint8_t(i), uint8_t(i >> 3), 200, 255};
      switch (i & 3) {
        case 0: add_rect(r, color, pos, {8, 8}); break;
        case 1: add_rect_rounded(r, color, ALL_CORNERS, pos, {10, 8}, 3); break;
        case 2: add_rect_rounded_outline(r, color, ALL_CORNERS, pos, {10, 8}, 3, 1); break;
        default: add_line_aa(r, color, pos, {pos.x + 9, pos.y + 4}, 1.5f); break;
      }
    }
    sort_draw_commands(r->draw_list);
    benchmark::DoNotOptimize(gl_backend.end(r->ctx, *r->draw_list));
    gl::api.Finish();
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_frame_100k_primitives)->Unit(benchmark::kMillisecond)->UseRealTime();

// `texture_update` of a whole 4096 x 4096 atlas: 8-bit (the glyph atlases)
// and RGBA.
void BM_atlas_texture_update_4096(benchmark::State& state) {
  Renderer* r = gl_renderer();
  if (r == nullptr) return state.SkipWithError("no OpenGL 4.5 display");
  const bool rgba = state.range(0) != 0;
  state.SetLabel(rgba ? "RGBA" : "R");
  const int side = 4096;
  Image image{side, side, rgba ? Channel_Kind::RGBA : Channel_Kind::R,
              std::vector<uint8_t>(size_t(side) * side * (rgba ? 4 : 1), 0x5a)};
  Texture_Result t = gl_backend.texture_create(r->ctx, image, Texture_Filter::LINEAR, Texture_Wrap::CLAMP, "atlas");
  if (!t.ok) return state.SkipWithError("the atlas could not be made");
  uint8_t value = 0;
  for (auto _ : state) {
    image.data[0] = value++;  // a different upload each time
    gl_backend.texture_update(r->ctx, t.texture, image);
    gl::api.Finish();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.data.size()));
  gl_backend.texture_destroy(r->ctx, t.texture);
}
BENCHMARK(BM_atlas_texture_update_4096)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
