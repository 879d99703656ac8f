#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "qts/runtime.h"
#include "qui/palette/palette.h"
#include "qui/renderer/builtin_fonts.h"
#include "qui/renderer/renderer.h"

namespace {

using namespace qui_palette;
namespace qr = qui_renderer;

// One frame of an open palette over 10,000 labels of 30 characters, with a
// three-letter search: every label is matched and the matches sorted.
void BM_palette_frame_10000_labels(benchmark::State& state) {
  qui::Context* ctx = qui::create_context(qui::default_style(), nullptr, nullptr, nullptr);
  qr::init_renderer(&ctx->renderer, &qr::null_backend, {}, heap_allocator());
  for (size_t i = 0; i < size_t(qui::Font_Id::COUNT); i++) {
    const std::string_view name = qui::font_file_name(qui::Font_Id(i));
    ctx->style.fonts[i] = qr::internal_load_font(&ctx->renderer, qr::BUILTIN_FONT_DIRECTORY, name,
                                                 ctx->style.font_sizes[i], qr::builtin_font_data(name));
  }
  ctx->io.window_size = {1600, 900};
  std::mt19937 rng(7);
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz    ";
  std::vector<std::string> labels(10000);
  for (std::string& l : labels) {
    l.resize(30);
    for (char& c : l) c = LETTERS[rng() % 30];
  }
  std::vector<Palette_Item> items;
  for (const std::string& l : labels) items.push_back({l, {}, nullptr});
  open_palette_window(ctx, "Bench");
  double t = 0;
  const auto frame = [&] {
    t += 1.0 / 60;
    qui::begin_frame(ctx, t);
    qr::reset_draw_list(ctx->renderer.draw_list);
    benchmark::DoNotOptimize(palette_window(ctx, "Bench", items));
    qui::end_frame(ctx);
    temp_reset();
  };
  for (int i = 0; i < 10; i++) frame();
  for (const char* c : {"e", "a", "t"}) qui::input_text(ctx, c), frame();
  for (auto _ : state) frame();
  qui::fini_context(ctx);
  qr::fini_renderer(&ctx->renderer);
  qui::destroy_context(ctx);
}
BENCHMARK(BM_palette_frame_10000_labels);

}  // namespace
