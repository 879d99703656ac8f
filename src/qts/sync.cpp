/*
 * Builds the locks on two wrappers of the Linux futex call, one that sleeps while a word keeps a
 * given value and one that wakes sleepers. A lock is first tried with an atomic compare-exchange,
 * and a thread goes to sleep only after that fails. Waiting on a Cond needs its Mutex held on
 * entry: the wait releases it for the sleep and takes it again before returning.
 */
#include "qts/sync.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "qts/runtime.h"

namespace qts {

namespace {

// The private flag ties the word to this process, so these locks cannot be shared between
// processes through shared memory.
long futex(std::atomic<uint32_t>* word, int op, uint32_t val, const timespec* timeout) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, val, timeout, nullptr, 0);
}

// Sleeps while *word == expected. Interrupted, spurious, mismatched and
// timed-out waits are normal; anything else is fatal. Returns false on time-out.
bool futex_wait(std::atomic<uint32_t>* word, uint32_t expected, const timespec* timeout = nullptr) {
  if (futex(word, FUTEX_WAIT, expected, timeout) == -1) {
    int e = errno;
    if (e == ETIMEDOUT) return false;
    if (e != EAGAIN && e != EINTR) fatal(fmt::format("futex wait failed: {}", std::strerror(e)));
  }
  return true;
}

void futex_wake(std::atomic<uint32_t>* word, int count) {
  if (futex(word, FUTEX_WAKE, uint32_t(count), nullptr) == -1) {
    int e = errno;
    fatal(fmt::format("futex wake failed: {}", std::strerror(e)));
  }
}

}  // namespace

// ---------------------------------------------------------------- Mutex

bool Mutex::try_lock() {
  uint32_t expected = 0;
  return mutex.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

void Mutex::lock() {
  uint32_t c = 0;
  if (mutex.compare_exchange_strong(c, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
  // A short bounded spin catches locks held for a few instructions.
  for (int i = 0; i < 100; ++i) {
    // A failed exchange leaves the value it saw in c, so c must be 0 again before the next try.
    c = 0;
    if (mutex.load(std::memory_order_relaxed) == 0 &&
        mutex.compare_exchange_weak(c, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Mark contended and sleep until the exchange finds it free.
  if (c != 2) c = mutex.exchange(2, std::memory_order_acquire);
  // The exchange writes 2 even when it takes a free lock, because other threads may still be
  // asleep. The later unlock then sees 2 and wakes one; writing 1 here could leave a sleeper that
  // nobody wakes.
  while (c != 0) {
    futex_wait(&mutex, 2);
    c = mutex.exchange(2, std::memory_order_acquire);
  }
}

void Mutex::unlock() {
  uint32_t prev = mutex.exchange(0, std::memory_order_release);
  if (prev == 0) fatal("unlock of a qts::Mutex that is not locked");
  // Waking one thread is enough: it locks with 2, so its own unlock wakes the next.
  if (prev == 2) futex_wake(&mutex, 1);
}

// ---------------------------------------------------------------- Cond

void Cond::wait(Mutex& m) {
  // Read while the mutex is still held, so a signal after the unlock changes the word and the wait
  // returns at once. Wakes can be spurious: the caller must test its condition in a loop.
  uint32_t seq = cond.load(std::memory_order_relaxed);
  m.unlock();
  futex_wait(&cond, seq);
  m.lock();
}

bool Cond::wait_for(Mutex& m, int64_t ns) {
  if (ns <= 0) return false;
  uint32_t seq = cond.load(std::memory_order_relaxed);
  // A relative time: 1500000000 ns becomes 1 s and 500000000 ns.
  timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
  m.unlock();
  bool woke = futex_wait(&cond, seq, &ts);
  m.lock();
  return woke;
}

void Cond::signal() {
  cond.fetch_add(1, std::memory_order_release);
  futex_wake(&cond, 1);
}

void Cond::broadcast() {
  cond.fetch_add(1, std::memory_order_release);
  futex_wake(&cond, INT32_MAX);
}

// ---------------------------------------------------------------- Recursive_Mutex

uint32_t current_thread_id() {
  thread_local uint32_t tid = uint32_t(syscall(SYS_gettid));
  return tid;
}

void Recursive_Mutex::lock() {
  uint32_t self = current_thread_id();
  // A relaxed load is enough: the word equals this thread's id only if this thread stored it and
  // still holds the lock. Only the owner touches count.
  if (mutex.load(std::memory_order_relaxed) == self) {
    ++count;
    return;
  }
  for (;;) {
    uint32_t expected = 0;
    if (mutex.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed)) {
      count = 1;
      return;
    }
    // The failed exchange put the current owner's id in expected; if the owner changes before the
    // sleep, the wait returns and the loop tries again.
    futex_wait(&mutex, expected);
  }
}

void Recursive_Mutex::unlock() {
  if (mutex.load(std::memory_order_relaxed) != current_thread_id())
    fatal("unlock of a qts::Recursive_Mutex not held by this thread");
  // After three locks count goes 3, 2, 1, 0, and only the last step frees the word.
  if (--count > 0) return;
  mutex.store(0, std::memory_order_release);
  futex_wake(&mutex, 1);
}

}  // namespace qts
