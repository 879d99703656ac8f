// Parsing throughput of a preferences-like text of about 1 MB: short scalar
// lines, long base64 values, key strokes holding "=", quoted paths.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "ini/ini.h"

namespace {

std::string make_text() {
  std::string b;
  // Size is tested only between sections, so the text runs past 1,048,576 bytes by less than one
  // section and never stops inside one.
  for (int s = 0; b.size() < (1u << 20); ++s) {
    ini::write_section_header(&b, fmt::format("Section {}", s));
    ini::config_write_bool(&b, "show_viewport_stats", s % 2 == 0);
    ini::config_write_float(&b, "frame_limit", 60.0 + s);
    ini::config_write_int(&b, "max_undo_history", 1024);
    ini::config_write_value(&b, "ctrl+=", "zoom-in");
    ini::config_write_value(&b, "Ctrl+Shift+Z", "redo");
    ini::config_write_value(&b, "layout0", "AQAAAAAAAwIAOAEHBgA4AgUEADgCbJ1QjAPHafr8A03mDkYDfy09/AM=");
    for (int i = 0; i < 20; ++i)
      ini::config_write_value(&b, fmt::format("project{}", i), fmt::format("/home/artist/shots/sh{:03}/fire v{}.flare", s, i));
    // Unlike the values above, this one begins and ends with a space and holds quotes.
    ini::config_write_value(&b, "post_export_command", " notify-send \"done\" ");
  }
  return b;
}

void BM_LoadText(benchmark::State& state) {
  // Built once outside the timed loop, so writing the text is not measured.
  const std::string text = make_text();
  for (auto _ : state) {
    ini::Document doc = ini::load_text(text);
    benchmark::DoNotOptimize(doc);
    // Each pass frees its document, so the reported time covers parsing plus release.
    ini::delete_loaded(&doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LoadText)->Unit(benchmark::kMillisecond);

}  // namespace
