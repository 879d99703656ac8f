#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_ui.h"
#include "qui/clipboard.h"
#include "qui/textbox.h"

namespace {

using namespace qui;
namespace qr = qui_renderer;

using bench_ui::Ui;

std::string paragraph_text(size_t bytes) {
  const std::string_view words[] = {"smoke ", "fire ", "voxel ", "density ", "temperature\n", "grid "};
  std::string s;
  for (size_t i = 0; s.size() < bytes; i++) s += words[i % std::size(words)];
  s.resize(bytes);
  return s;
}

// One frame of a 10 KB multi-line box being edited: a character typed, the
// text wrapped, hit-tested and drawn.
void BM_multi_line_10k_edited_frame(benchmark::State& state) {
  Ui ui;
  std::string text = paragraph_text(10 * 1024);
  const Rect rect{10, 10, 600, 800};
  const Widget_Opts opts{Widget_Opt::Multi_Line};
  ui.ctx->active_id = 1;
  double t = 1;
  ui.frame(t, [&] { textbox_raw(ui.ctx, 1, rect, &text, "", opts); });
  ui.ctx->text_edit_state.selection = {5000, 5000};
  for (auto _ : state) {
    input_text(ui.ctx, "x");
    ui.frame(t += 0.05, [&] { textbox_raw(ui.ctx, 1, rect, &text, "", opts); });
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_multi_line_10k_edited_frame)->Unit(benchmark::kMicrosecond);

// 1,000 characters typed into the working text, far enough apart that each
// saves an undo snapshot of the whole text.
void BM_type_1000_with_undo_snapshots(benchmark::State& state) {
  Context ctx;
  Text_Edit_State* st = &ctx.text_edit_state;
  for (auto _ : state) {
    st->text.clear();
    st->undo.clear();
    st->last_edit_time = -1;
    for (int i = 0; i < 1000; i++) {
      ctx.current_time = double(i);
      text_edit_insert(st, int64_t(st->text.size()), "a");
    }
    benchmark::DoNotOptimize(st->undo.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_type_1000_with_undo_snapshots)->Unit(benchmark::kMicrosecond);

// A 1 MiB value put on the clipboard and read back.
void BM_clipboard_1mib(benchmark::State& state) {
  Ui ui;
  std::vector<uint8_t> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 131);
  for (auto _ : state) {
    set_clipboard(ui.ctx, uint64_t(Clipboard_Type::Copied_Nodes_And_Groups), bytes);
    const Clipboard_Value v = get_clipboard(ui.ctx);
    benchmark::DoNotOptimize(v.bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_clipboard_1mib)->Unit(benchmark::kMillisecond);

}  // namespace
