// The frame profiler's recording cost (a zone's begin and end) on one and on
// four threads, and building a frame from 10,000 events.
#include <benchmark/benchmark.h>

#include "qui/qprofiler/profiler.h"

namespace qp = quorvane_profiler;

namespace {

// One zone opened and closed; thread 0 also ends the frame every 2,000
// pairs, as the main loop would, so the event buffer never fills and the
// figure includes that share of `end_frame`.
void BM_zone_begin_end(benchmark::State& state) {
  if (state.thread_index() == 0) qp::init_global_state({qp::Profiler_Flag::Event_Recording});
  int pairs = 0;
  for (auto _ : state) {
    qp::begin_block("Bench Zone");
    qp::end_block("Bench Zone");
    if (state.thread_index() == 0 && ++pairs == 2000) {
      pairs = 0;
      qp::end_frame();
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) qp::fini_global_state();
}
BENCHMARK(BM_zone_begin_end)->Threads(1)->Threads(4)->UseRealTime();

// `end_frame` turning 10,000 recorded events (5,000 nested pairs under one
// root zone) into the frame's tree.
void BM_end_frame_10000_events(benchmark::State& state) {
  qp::init_global_state({qp::Profiler_Flag::Event_Recording});
  for (auto _ : state) {
    state.PauseTiming();
    qp::begin_block("Main Loop");
    for (int i = 0; i < 4999; ++i) {
      qp::begin_block("Child");
      qp::end_block("Child");
    }
    qp::end_block("Main Loop");
    state.ResumeTiming();
    qp::end_frame();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  qp::fini_global_state();
}
BENCHMARK(BM_end_frame_10000_events)->Unit(benchmark::kMicrosecond);

}  // namespace
