#pragma once
// Waiting for an event of another thread or process in a test.
#include <chrono>
#include <thread>

namespace test_support {

// How long a test waits for an event of another thread or process before it
// gives up: long enough for a machine running the whole suite in parallel
// under load; a test that passes never waits it out.
inline constexpr std::chrono::seconds event_deadline{60};

// Polls `ready` every few milliseconds until it holds or `limit` has passed;
// its last answer. Wait on the event itself with this, never on a fixed
// delay or a count of polls (sleeps stretch under load).
template <class Ready>
bool wait_until(Ready&& ready, std::chrono::milliseconds limit = event_deadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace test_support
