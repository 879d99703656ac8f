#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "qui/qprofiler/profiler.h"

namespace qp = quorvane_profiler;

namespace {

// Four threads record zones while the main thread runs frames. Every event
// handed a slot must be read by exactly one end_frame: the begin counts of
// all frames add up to the begins recorded.
TEST(ProfilerThreads, EveryEventRecordedOnOtherThreadsIsReadOnce) {
  qp::init_global_state({qp::Profiler_Flag::Event_Recording});
  qp::Global_State& s = qp::global_state();
  constexpr int THREADS = 4;
  // Few enough that even all in one frame they fit the buffer: none dropped.
  constexpr int PAIRS = 2000;
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < PAIRS; ++i) {
        qp::begin_block("Worker");
        qp::end_block("Worker");
        if (i % 16 == 0) std::this_thread::yield();
      }
      done.fetch_add(1);
    });

  int64_t begins = 0;
  int frames = 0;
  while (frames < 1000 || done.load() < THREADS) {
    qp::end_frame();
    ++frames;
    // From the second frame on, each end_frame reads one marker and so
    // completes exactly one frame.
    if (frames >= 2) begins += s.frames[s.last_frame].begin_count;
  }
  for (std::thread& t : threads) t.join();
  qp::end_frame();
  begins += s.frames[s.last_frame].begin_count;
  begins += s.frames[s.current_frame].begin_count;

  EXPECT_EQ(begins, int64_t(THREADS) * PAIRS);
  int known = 0;
  for (qp::Profile_Thread* t = s.threads; t != nullptr; t = t->next) ++known;
  EXPECT_EQ(known, THREADS);
  qp::fini_global_state();
}

}  // namespace
