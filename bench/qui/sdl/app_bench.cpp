// The platform layer's per-frame costs on a real (virtual) display: the pump
// over a full queue, an empty frame on the null back end, and the start-up
// to the first frame on the OpenGL back end (llvmpipe under Xvfb).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "qam/qam.h"
#include "qio/context.h"
#include "qio/mount_mem.h"
#include "qts/context.h"
#include "qui/sdl/app.h"

namespace {

struct Services {
  qio::Context fs;
  qam::Context assets;
  Services() {
    qts::resize(2);
    if (const char* d = std::getenv("DISPLAY")) fs.environment["DISPLAY"] = d;
    fs.mem_mount = qio::mount(&fs, "mem", {qio::Mount_Flag::READ}, &qio::mem_kind, {});
    qam::init(&assets, &qts::g_ctx, &fs);
  }
};
Services& services() {
  static Services s;
  return s;
}

qui_sdl::App_Desc bench_desc(std::string_view backend) {
  qui_sdl::App_Desc d;
  d.qts_ctx = &qts::g_ctx;
  d.qio_ctx = &services().fs;
  d.qam_ctx = &services().assets;
  d.style = qui::default_style();
  d.renderer_backend = backend;
  d.vsync = false;
  return d;
}

// 1,000 queued events: key presses and releases, text, wheel notches.
void BM_process_events_1000(benchmark::State& state) {
  qui_sdl::Init_Result r = qui_sdl::init(bench_desc("null"));
  if (!r.ok) {
    state.SkipWithError("no display");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 1000; ++i) {
      SDL_Event e{};
      switch (i % 4) {
        case 0: e.type = SDL_KEYDOWN, e.key.keysym.sym = SDLK_a + i % 26; break;
        case 1: e.type = SDL_KEYUP, e.key.keysym.sym = SDLK_a + i % 26; break;
        case 2: e.type = SDL_TEXTINPUT, e.text.text[0] = char('a' + i % 26); break;
        default: e.type = SDL_MOUSEWHEEL, e.wheel.y = 1; break;
      }
      SDL_PushEvent(&e);
    }
    state.ResumeTiming();
    qui_sdl::process_events(r.app);
    state.PauseTiming();
    qui::reset_input(r.app->ctx, true);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  qui_sdl::fini(r.app);
}
BENCHMARK(BM_process_events_1000)->Unit(benchmark::kMicrosecond);

void BM_empty_step_null(benchmark::State& state) {
  qui_sdl::Init_Result r = qui_sdl::init(bench_desc("null"));
  if (!r.ok) {
    state.SkipWithError("no display");
    return;
  }
  qui_sdl::step(r.app);  // icons and fonts
  for (auto _ : state) qui_sdl::step(r.app);
  qui_sdl::fini(r.app);
}
BENCHMARK(BM_empty_step_null)->Unit(benchmark::kMicrosecond);

void BM_init_to_first_frame_gl(benchmark::State& state) {
  for (auto _ : state) {
    qui_sdl::Init_Result r = qui_sdl::init(bench_desc("gl"));
    if (!r.ok) {
      state.SkipWithError("no OpenGL window");
      return;
    }
    qui_sdl::step(r.app);
    qui_sdl::fini(r.app);
  }
}
BENCHMARK(BM_init_to_first_frame_gl)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
