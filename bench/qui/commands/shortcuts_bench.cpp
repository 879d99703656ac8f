// The start-of-frame key-binding step over the 107 default bindings.
#include <benchmark/benchmark.h>

#include <memory>

#include "qui/shortcuts.h"

namespace {

using namespace qui;

// A frame with no key pressed (the usual case): the expiry walk over a few
// pending commands and the binding walk.
void BM_InitShortcutsIdle(benchmark::State& state) {
  auto ctx = std::make_unique<Context>();
  add_default_shortcuts(&ctx->io.shortcuts);
  for (auto _ : state) {
    ctx->current_frame += 1;
    init_shortcuts(ctx.get());
    benchmark::DoNotOptimize(ctx->io.shortcuts.performed.size());
  }
}
BENCHMARK(BM_InitShortcutsIdle);

// Ctrl+Shift+Z pressed every frame: one binding fires and its command stays
// pending, so each frame also overwrites its entry.
void BM_InitShortcutsKeyPressed(benchmark::State& state) {
  auto ctx = std::make_unique<Context>();
  add_default_shortcuts(&ctx->io.shortcuts);
  ctx->io.modifiers = {Modifier_Key::Ctrl, Modifier_Key::Shift};
  ctx->io.key_pressed.add(Key::Z);
  for (auto _ : state) {
    ctx->current_frame += 1;
    init_shortcuts(ctx.get());
    benchmark::DoNotOptimize(ctx->io.shortcuts.performed.size());
  }
}
BENCHMARK(BM_InitShortcutsKeyPressed);

// Installing the defaults: 107 parses and as many lookups.
void BM_AddDefaultShortcuts(benchmark::State& state) {
  for (auto _ : state) {
    Shortcuts s;
    add_default_shortcuts(&s);
    benchmark::DoNotOptimize(s.registered.data());
  }
}
BENCHMARK(BM_AddDefaultShortcuts);

}  // namespace
