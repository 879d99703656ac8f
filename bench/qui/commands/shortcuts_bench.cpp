// The start-of-frame key-binding step over the 107 default bindings.
#include <benchmark/benchmark.h>

#include <memory>

#include "qui/shortcuts.h"

namespace {

using namespace qui;

// One start-of-frame step after another over the default bindings.
void run_init_shortcuts(benchmark::State& state, Modifier_Keys held, Key pressed) {
  auto ctx = std::make_unique<Context>();
  add_default_shortcuts(&ctx->io.shortcuts);
  ctx->io.modifiers = held;
  if (pressed != Key::Invalid) ctx->io.key_pressed.add(pressed);
  for (auto _ : state) {
    ctx->current_frame += 1;
    init_shortcuts(ctx.get());
    benchmark::DoNotOptimize(ctx->io.shortcuts.performed.size());
  }
}

// No key pressed (the usual frame): the expiry walk and the binding walk.
void BM_InitShortcutsIdle(benchmark::State& state) { run_init_shortcuts(state, {}, Key::Invalid); }
BENCHMARK(BM_InitShortcutsIdle);

// Ctrl+Shift+Z pressed every frame: one binding fires and its pending entry
// is overwritten each frame.
void BM_InitShortcutsKeyPressed(benchmark::State& state) {
  run_init_shortcuts(state, {Modifier_Key::Ctrl, Modifier_Key::Shift}, Key::Z);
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
