/*
 * Times the renderer's work on the processor, with the null back end in place of a graphics
 * driver: filling the draw list, sorting its commands, placing glyphs and loading fonts. The
 * benchmarks that draw share one pattern: a Null_Renderer lives for the whole run, and the draw
 * list is reset at the start of each iteration so that it does not pile up. Font loading instead
 * builds and tears down a renderer in every iteration.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "qui/renderer/builtin_fonts.h"
#include "qui/renderer/renderer.h"

using namespace qui_renderer;

namespace {

struct Null_Renderer {
  Renderer r;
  Null_Renderer() { init_renderer(&r, &null_backend, {}, heap_allocator()); }
  ~Null_Renderer() { fini_renderer(&r); }
};

// A million add_rect calls in one frame: nothing is allocated per primitive
// (the buffers hold the first 174,762; the rest take the dropping path).
void BM_add_rect_1M(benchmark::State& state) {
  Null_Renderer nr;
  for (auto _ : state) {
    reset_draw_list(nr.r.draw_list);
    for (int i = 0; i < 1000000; i++) add_rect(&nr.r, {255, 0, 0, 255}, {float(i & 1023), 10}, {4, 4});
    benchmark::DoNotOptimize(nr.r.draw_list->vertex_len);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_add_rect_1M)->Unit(benchmark::kMillisecond);

// 10,000 commands over interleaved z indices and textures.
void BM_sort_10k_commands(benchmark::State& state) {
  Null_Renderer nr;
  for (auto _ : state) {
    // Sorting leaves the list in order, so an unsorted one is rebuilt for each iteration with the
    // clock stopped.
    state.PauseTiming();
    reset_draw_list(nr.r.draw_list);
    for (int i = 0; i < 10000; i++) {
      // 7919 leaves 62 when divided by 97, so the z indices run 0, 62, 27, 89 and visit all 97
      // values before repeating. Neighbours never share a z index, which keeps rectangles from
      // merging into one command.
      add_draw_command_on_change(nr.r.draw_list, (i * 7919) % 97);
      add_rect_textured(&nr.r, Texture_Id(i % 3), {255, 255, 255, 255}, {0, 0}, {4, 4}, {0, 0}, {1, 1});
    }
    state.ResumeTiming();
    sort_draw_commands(nr.r.draw_list);
    benchmark::DoNotOptimize(nr.r.draw_list->commands.data());
  }
}
BENCHMARK(BM_sort_10k_commands)->Unit(benchmark::kMicrosecond);

// Glyph quads of 10,000 cached glyphs.
void BM_add_text_10k_glyphs(benchmark::State& state) {
  Null_Renderer nr;
  Font* font = internal_load_font(&nr.r, BUILTIN_FONT_DIRECTORY, "Roboto-Medium.ttf", 12,
                                  builtin_font_data("Roboto-Medium.ttf"));
  std::string text;
  while (text.size() < 10000) text += "The quick brown fox jumps over the lazy dog. ";
  // The sentence has 45 characters, so the loop stops at 223 copies, or 10,035. Cutting back to
  // 10,000 makes the text match the item count reported below.
  text.resize(10000);
  for (auto _ : state) {
    reset_draw_list(nr.r.draw_list);
    benchmark::DoNotOptimize(add_text(&nr.r, font, text, {255, 255, 255, 255}, {0, 20}));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_add_text_10k_glyphs)->Unit(benchmark::kMicrosecond);

// Loading one built-in file (face, GSUB, ASCII pre-rendered) into a fresh library.
void BM_internal_load_font(benchmark::State& state) {
  const char* names[] = {"Roboto-Medium.ttf", "Roboto-Bold.ttf", "RobotoMono-Medium.ttf"};
  // The argument indexes names, so the DenseRange below must cover exactly the array's entries.
  const char* name = names[state.range(0)];
  state.SetLabel(name);
  for (auto _ : state) {
    Renderer r;
    // Sets up only the back end pointer and the font library, so the timing is not burdened with
    // the rest of init_renderer.
    r.backend = &null_backend;
    init_font_library(&r, heap_allocator());
    benchmark::DoNotOptimize(internal_load_font(&r, BUILTIN_FONT_DIRECTORY, name, 14, builtin_font_data(name)));
    fini_renderer(&r);
  }
}
BENCHMARK(BM_internal_load_font)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
