#pragma once
// The program's locks, built directly on the Linux futex call. Each is one
// plain value: a zeroed one is ready, none needs a destructor, and they are
// embedded in the records that own them.
#include <atomic>
#include <cstdint>

namespace qts {

// 0 unlocked, 1 locked, 2 locked and possibly waited on. Not recursive.
struct Mutex {
  std::atomic<uint32_t> mutex{0};

  void lock();
  bool try_lock();
  // Unlocking a mutex that is not locked ends the process.
  void unlock();
};

// A sequence word advanced by every signal and broadcast; a waiter sleeps
// only while the word still holds the value it read before unlocking, so a
// signal between its unlock and its sleep is not lost.
struct Cond {
  std::atomic<uint32_t> cond{0};

  void wait(Mutex& m);
  // Sleeps at most `ns` nanoseconds. A duration of zero or less returns at
  // once without ever releasing the mutex. Returns false when the time ran out.
  bool wait_for(Mutex& m, int64_t ns);
  void signal();
  void broadcast();
};

// Owner word (operating-system thread id, 0 when free) and recursion count.
struct Recursive_Mutex {
  std::atomic<uint32_t> mutex{0};
  int32_t count = 0;

  void lock();
  void unlock();
};

struct Atomic_Flag {
  std::atomic<bool> value{false};

  bool set() { return value.exchange(true, std::memory_order_acq_rel); }
  bool clear() { return value.exchange(false, std::memory_order_acq_rel); }
  bool test() const { return value.load(std::memory_order_acquire); }
};

// The calling thread's operating-system id (cached per thread).
uint32_t current_thread_id();

}  // namespace qts
