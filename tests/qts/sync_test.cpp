/*
 * Exercises the mutex, condition variable, recursive mutex and atomic flag of qts/sync.h, mostly
 * with real threads. Plain variables shared between threads change only under the lock, so a
 * broken primitive can show as a wrong total, a hang or an early change. Some tests also read the
 * lock word itself, which is 0 when nobody holds the lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "qts/sync.h"

TEST(Mutex, ExactTotalUnderContention) {
  qts::Mutex m;
  int64_t total = 0;
  constexpr int threads = 8;
  constexpr int each = 1000000;
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < each; ++i) {
        m.lock();
        // A plain increment: two threads inside at once could lose a step and miss the 8000000.
        ++total;
        m.unlock();
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(total, int64_t(threads) * each);
  EXPECT_EQ(m.mutex.load(), 0u);
}

TEST(Mutex, SecondLockerBlocksUntilUnlock) {
  qts::Mutex m;  // zeroed: locks without blocking
  m.lock();
  std::atomic<bool> got{false};
  std::thread t([&] {
    m.lock();
    got = true;
    m.unlock();
  });
  // Gives the thread time to reach its lock; if it starts later, got is still false.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());
  m.unlock();
  t.join();
  EXPECT_TRUE(got.load());
}

TEST(MutexDeathTest, UnlockingUnlockedMutexEndsProcess) {
  EXPECT_DEATH(
      {
        qts::Mutex m;
        m.unlock();
      },
      "not locked");
}

TEST(Cond, SignalBetweenUnlockAndSleepIsNotLost) {
  // The waiter publishes "ready" under the lock and then waits; the signaller
  // can only signal once the waiter released the lock, which is exactly the
  // window between unlock and sleep. A lost signal hangs the test.
  qts::Mutex m;
  qts::Cond c;
  for (int round = 0; round < 2000; ++round) {
    // Both flags are guarded by m, and the join below ends the waiter before they go out of scope.
    bool ready = false, woken = false;
    std::thread waiter([&] {
      m.lock();
      ready = true;
      while (!woken) c.wait(m);
      m.unlock();
    });
    for (;;) {
      m.lock();
      if (ready) {
        woken = true;
        c.signal();
        m.unlock();
        break;
      }
      m.unlock();
    }
    waiter.join();
  }
  SUCCEED();
}

TEST(Cond, TimedWaitZeroReturnsAtOnceHoldingMutex) {
  qts::Mutex m;
  qts::Cond c;
  m.lock();
  // A zero or negative wait counts as expired, yet the mutex must be held on return.
  for (int64_t ns : {int64_t(0), int64_t(-5)}) {
    EXPECT_FALSE(c.wait_for(m, ns));
    EXPECT_NE(m.mutex.load(), 0u);
    EXPECT_FALSE(m.try_lock());  // still ours
  }
  m.unlock();
}

TEST(Cond, TimedWaitTimesOutAndBroadcastWakesAll) {
  qts::Mutex m;
  qts::Cond c;
  m.lock();
  EXPECT_FALSE(c.wait_for(m, 1000000));  // 1 ms, nobody signals
  m.unlock();

  int go = 0, awake = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      m.lock();
      while (!go) c.wait(m);
      ++awake;
      m.unlock();
    });
  // Lets the threads fall asleep before the broadcast. One that arrives later finds go set and
  // skips the wait, so awake still reaches 4.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  m.lock();
  go = 1;
  c.broadcast();
  m.unlock();
  for (auto& t : ts) t.join();
  EXPECT_EQ(awake, 4);
}

TEST(RecursiveMutex, OtherThreadWaitsForOutermostUnlock) {
  qts::Recursive_Mutex r;
  r.lock();
  r.lock();
  r.lock();
  std::atomic<int> stage{0};
  std::thread other([&] {
    r.lock();
    stage = 1;
    r.unlock();
  });
  // Three locks need three unlocks; after these two the depth is still one.
  r.unlock();
  r.unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 0);  // one level still held
  r.unlock();
  other.join();
  EXPECT_EQ(stage.load(), 1);
  EXPECT_EQ(r.mutex.load(), 0u);
}

TEST(AtomicFlag, ExchangeSemantics) {
  qts::Atomic_Flag f;
  EXPECT_FALSE(f.test());
  // Both set and clear return the value from before the call, hence false first and then true.
  EXPECT_FALSE(f.set());
  EXPECT_TRUE(f.set());
  EXPECT_TRUE(f.test());
  EXPECT_TRUE(f.clear());
  EXPECT_FALSE(f.test());
}
