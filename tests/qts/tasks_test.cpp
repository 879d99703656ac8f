#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "qts/context.h"
#include "support/wait.h"

namespace {

int g_online = 0;
int fake_online() { return g_online; }

// Every test leaves the process context stopped and zeroed.
class Tasks : public ::testing::Test {
 protected:
  void TearDown() override {
    qts::fini();
    qts::platform_hooks = {};
  }
};

void wait_until(const std::function<bool()>& f) { ASSERT_TRUE(test_support::wait_until(f)); }

size_t worker_count() {
  qts::g_ctx.mutex.lock();
  size_t n = qts::g_ctx.threads.size();
  qts::g_ctx.mutex.unlock();
  return n;
}

// Waits for a batch without running its jobs here, so a worker must.
void wait_without_helping(qts::Event_Counter* counter) {
  counter->event.mutex.lock();
  while (counter->count != 0) counter->event.cond.wait_for(counter->event.mutex, 1000000);
  counter->event.mutex.unlock();
}

struct Order {
  qts::Mutex m;
  std::vector<std::string> events;
  void add(std::string e) {
    m.lock();
    events.push_back(std::move(e));
    m.unlock();
  }
};

struct Job {
  Order* order;
  const char* name;
  int index = -1;
  std::thread::id thread;
};

void record_job(void* data, int index) {
  Job* j = static_cast<Job*>(data);
  j->index = index;
  j->thread = std::this_thread::get_id();
  j->order->add(std::string("start ") + j->name);
  j->order->add(std::string("end ") + j->name);
}

}  // namespace

TEST_F(Tasks, WorkerCountFromOnlineProcessors) {
  struct Row {
    int online;
    size_t workers;
  } rows[] = {{1, 4}, {2, 4}, {3, 4}, {4, 4}, {8, 8}, {-1, 4}, {0, 4}};
  qts::platform_hooks.online_processors = fake_online;
  for (const Row& r : rows) {
    g_online = r.online;
    qts::init();
    EXPECT_EQ(worker_count(), r.workers) << "online " << r.online;
    qts::fini();
  }
}

TEST_F(Tasks, ResizeBelowOneLeavesOneWorker) {
  for (int count : {0, -3}) {
    ASSERT_TRUE(qts::resize(3));
    ASSERT_TRUE(qts::resize(count));
    wait_until([] { return worker_count() == 1; });
  }
}

TEST_F(Tasks, ShrinkingKeepsTidsEqualToIndices) {
  ASSERT_TRUE(qts::resize(8));
  ASSERT_EQ(worker_count(), 8u);
  ASSERT_TRUE(qts::resize(4));
  wait_until([] { return worker_count() == 4; });
  qts::g_ctx.mutex.lock();
  for (size_t i = 0; i < qts::g_ctx.threads.size(); ++i) EXPECT_EQ(qts::g_ctx.threads[i]->tid, int(i));
  qts::g_ctx.mutex.unlock();
}

TEST_F(Tasks, OneWorkerRunsJobsInQueueOrder) {
  ASSERT_TRUE(qts::resize(1));
  Order order;
  Job a{&order, "A"}, b{&order, "B"}, c{&order, "C"};
  for (Job* j : {&a, &b, &c}) qts::queue(&qts::g_ctx, record_job, j);
  wait_until([&] {
    order.m.lock();
    size_t n = order.events.size();
    order.m.unlock();
    return n == 6;
  });
  std::vector<std::string> want = {"start A", "end A", "start B", "end B", "start C", "end C"};
  EXPECT_EQ(order.events, want);
  EXPECT_EQ(a.index, 0);  // the only worker's tid
}

TEST_F(Tasks, FiniRunsLeftoverJobsOnCallerInOrderThenZeroes) {
  // A worker busy in a long job cannot take A, B, C: fini must run them.
  ASSERT_TRUE(qts::resize(1));
  std::atomic<bool> release{false}, blocked{false};
  struct Blocker {
    std::atomic<bool>* release;
    std::atomic<bool>* blocked;
  } blocker{&release, &blocked};
  qts::queue(
      &qts::g_ctx,
      [](void* d, int) {
        auto* b = static_cast<Blocker*>(d);
        b->blocked->store(true);
        while (!b->release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      &blocker);
  wait_until([&] { return blocked.load(); });
  Order order;
  Job a{&order, "A"}, b{&order, "B"}, c{&order, "C"};
  for (Job* j : {&a, &b, &c}) qts::queue(&qts::g_ctx, record_job, j);
  // The blocker ends only once fini has told the worker to quit, so the
  // worker can never take A, B or C however slowly fini gets going.
  std::thread releaser([&] {
    for (bool told = false; !told; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
      qts::g_ctx.mutex.lock();
      told = !qts::g_ctx.threads.empty() && qts::g_ctx.threads[0]->quit.load();
      qts::g_ctx.mutex.unlock();
    }
    release = true;
  });
  qts::fini();
  releaser.join();
  std::vector<std::string> want = {"start A", "end A", "start B", "end B", "start C", "end C"};
  EXPECT_EQ(order.events, want);
  for (Job* j : {&a, &b, &c}) {
    EXPECT_EQ(j->index, 0);
    EXPECT_EQ(j->thread, std::this_thread::get_id());
  }
  EXPECT_TRUE(qts::g_ctx.threads.empty());
  EXPECT_EQ(qts::g_ctx.threads.capacity(), 0u);
  EXPECT_EQ(qts::g_ctx.queue.capacity(), 0u);
  EXPECT_TRUE(qts::g_ctx.disposed.empty());
  EXPECT_EQ(qts::g_ctx.mutex.mutex.load(), 0u);
  EXPECT_EQ(qts::g_ctx.logger.procedure, nullptr);
  // And it starts again.
  qts::init();
  EXPECT_GE(worker_count(), 4u);
}

TEST_F(Tasks, QueueGrowsByTwiceCapacityPlusEight) {
  qts::Context c;  // no workers: jobs stay queued
  auto nop = [](void*, int) {};
  qts::queue(&c, nop, nullptr);
  EXPECT_EQ(c.queue.capacity(), 8u);
  for (int i = 0; i < 8; ++i) qts::queue(&c, nop, nullptr);
  EXPECT_EQ(c.queue.capacity(), 24u);
  EXPECT_EQ(c.queue.size(), 9u);
}

TEST_F(Tasks, EventWaitHelpsWithOneJobThenWaitsBoundedTime) {
  using clock = std::chrono::steady_clock;
  struct Row {
    int queued;
    int64_t bound_ms;
  } rows[] = {{4, 4}, {0, 16}};
  for (const Row& r : rows) {
    qts::Context c;  // no workers, so the queue length is exactly what we put there
    std::vector<int> ran(size_t(r.queued), -1);
    std::vector<std::pair<std::vector<int>*, int>> data;
    data.reserve(size_t(r.queued));
    for (int i = 0; i < r.queued; ++i) {
      data.push_back({&ran, i});
      qts::queue(
          &c,
          [](void* d, int index) {
            auto* p = static_cast<std::pair<std::vector<int>*, int>*>(d);
            (*p->first)[size_t(p->second)] = index;
          },
          &data.back());
    }
    qts::Event e;
    e.ctx = &c;
    e.mutex.lock();
    auto t0 = clock::now();
    qts::event_wait(&e);
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
    EXPECT_NE(e.mutex.mutex.load(), 0u) << "returns holding the event mutex";
    e.mutex.unlock();
    if (r.queued > 0) {
      EXPECT_EQ(ran[0], 0) << "first job ran on the waiter with index 0";
      for (int i = 1; i < r.queued; ++i) EXPECT_EQ(ran[size_t(i)], -1);
      EXPECT_EQ(c.queue.size(), size_t(r.queued - 1));
    }
    EXPECT_GE(ms, r.bound_ms - 1);
    EXPECT_LT(ms, r.bound_ms + 250);  // generous: sanitizers and loaded machines
  }
}

TEST_F(Tasks, EventWaitCounterOnZeroReturnsAndClears) {
  qts::Event_Counter counter;
  counter.event.ctx = &qts::g_ctx;
  counter.count = 0;
  qts::event_wait_counter(&counter);
  EXPECT_EQ(counter.event.ctx, nullptr);
  EXPECT_EQ(counter.event.mutex.mutex.load(), 0u);
  EXPECT_EQ(counter.event.cond.cond.load(), 0u);
}

TEST_F(Tasks, BatchOfThousandJobsRunsEachExactlyOnce) {
  qts::init();
  constexpr int N = 1000;
  static std::atomic<int> runs[N];
  for (auto& r : runs) r = 0;
  qts::Event_Counter counter;
  counter.event.ctx = &qts::g_ctx;
  counter.count = N;
  struct Item {
    qts::Event_Counter* counter;
    int i;
  };
  std::vector<Item> items(N);
  for (int i = 0; i < N; ++i) {
    items[size_t(i)] = {&counter, i};
    qts::queue(
        &qts::g_ctx,
        [](void* d, int) {
          auto* it = static_cast<Item*>(d);
          runs[it->i].fetch_add(1);
          qts::event_counter_done(it->counter);
        },
        &items[size_t(i)]);
  }
  qts::event_wait_counter(&counter);
  EXPECT_EQ(counter.count, 0);
  for (int i = 0; i < N; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

TEST_F(Tasks, FreeProcedureRunsAfterBody) {
  qts::Context c;
  static std::vector<std::string> seen;
  seen.clear();
  c.queue.push_back(qts::Work{[](void*, int) { seen.push_back("body"); }, [](void*) { seen.push_back("free"); }, nullptr});
  qts::Event e;
  e.ctx = &c;
  e.mutex.lock();
  qts::event_wait(&e);
  e.mutex.unlock();
  EXPECT_EQ(seen, (std::vector<std::string>{"body", "free"}));
}

TEST_F(Tasks, WorkersInstallTheContextLogger) {
  static std::atomic<int> logged{0};
  Logger saved = context().logger;
  context().logger = Logger{[](void*, Log_Level, std::string_view t, Logger_Options, const std::source_location&) {
                              if (t == "from job") logged++;
                            },
                            nullptr, Log_Level::DEBUG, 0};
  qts::init();
  context().logger = saved;
  qts::Event_Counter counter;
  counter.event.ctx = &qts::g_ctx;
  counter.count = 1;
  qts::queue(
      &qts::g_ctx,
      [](void* d, int) {
        qlog::info("from job");
        qts::event_counter_done(static_cast<qts::Event_Counter*>(d));
      },
      &counter);
  wait_without_helping(&counter);
  EXPECT_EQ(logged.load(), 1);
}

TEST_F(Tasks, WorkerTimingPairsAreFilled) {
  ASSERT_TRUE(qts::resize(1));
  qts::Event_Counter counter;
  counter.event.ctx = &qts::g_ctx;
  counter.count = 1;
  qts::queue(
      &qts::g_ctx,
      [](void* d, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        qts::event_counter_done(static_cast<qts::Event_Counter*>(d));
      },
      &counter);
  wait_without_helping(&counter);
  qts::Worker_Thread* w = qts::g_ctx.threads[0];
  wait_until([&] {
    w->lock.lock();
    int64_t work = w->work_duration[0];
    w->lock.unlock();
    return work >= 2000000;
  });
  w->lock.lock();
  EXPECT_EQ(w->total_duration[0], w->work_duration[0] + w->idle_duration[0]);
  w->lock.unlock();
}

// Statistics read while the workers run jobs: the figures come out whole
// (no torn pairs under ThreadSanitizer), and each read starts a new period.
TEST_F(Tasks, StatisticsWhileWorkersRunJobs) {
  ASSERT_TRUE(qts::resize(3));
  constexpr int N = 300;
  qts::Event_Counter counter;
  counter.event.ctx = &qts::g_ctx;
  counter.count = N;
  for (int i = 0; i < N; ++i)
    qts::queue(
        &qts::g_ctx,
        [](void* d, int) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          qts::event_counter_done(static_cast<qts::Event_Counter*>(d));
        },
        &counter);
  bool saw_busy = false;
  for (int i = 0; i < 200; ++i) {
    const qts::Statistics s = qts::statistics(&qts::g_ctx);
    ASSERT_EQ(s.workers.size(), 3u);
    EXPECT_GE(s.queued_jobs, 0);
    EXPECT_LE(s.queued_jobs, N);
    for (const qts::Worker_Statistics& w : s.workers) {
      EXPECT_GE(w.busy_percent, 0.0);
      EXPECT_LE(w.busy_percent, 100.0);
      saw_busy = saw_busy || w.busy_percent > 0;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  wait_without_helping(&counter);
  EXPECT_TRUE(saw_busy);
  // Read twice: the second read's period holds only what ran in between,
  // and every pair the reader took is whole.
  qts::statistics(&qts::g_ctx);
  qts::g_ctx.mutex.lock();
  for (qts::Worker_Thread* w : qts::g_ctx.threads) {
    w->lock.lock();
    EXPECT_EQ(w->total_duration[1], w->work_duration[1] + w->idle_duration[1]);
    w->lock.unlock();
  }
  qts::g_ctx.mutex.unlock();
}
