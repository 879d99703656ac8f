#include "flamelux2/simulator/renderer_threads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace flamelux_simulator {

std::optional<long> software_renderer_threads_asked(const char* value) {
  if (value == nullptr) return std::nullopt;
  // A leading number in any C base, clamped to the 64-bit range without a
  // word, then taken as a 32-bit unsigned count; anything without a number
  // is its default.
  char* end = nullptr;
  const long long read = std::strtoll(value, &end, 0);
  if (end == value) return std::nullopt;
  return std::min(long(uint32_t(uint64_t(read))), SOFTWARE_RENDERER_MOST_THREADS);
}

long software_renderer_default_threads(long processors) {
  return processors > 1 ? std::min(processors, SOFTWARE_RENDERER_MOST_THREADS) : 0;
}

long processors_of_this_thread() {
  // A mask of 1024 processors, widened while the kernel's own is wider
  // (EINVAL).
  for (size_t cpus = 1024; cpus <= (size_t(1) << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int got = ::sched_getaffinity(0, size, set);
    const int error = errno;
    const long count = got == 0 ? long(CPU_COUNT_S(size, set)) : 0;
    CPU_FREE(set);
    if (got == 0 && count > 0) return count;
    if (got != 0 && error == EINVAL) continue;
    break;
  }
  return std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
}

Software_Renderer_Threads software_renderer_threads_of(const char* value, long processors) {
  Software_Renderer_Threads reading;
  if (value != nullptr) reading.value = value;
  reading.asked = software_renderer_threads_asked(value);
  reading.processors = processors;
  reading.threads = reading.asked ? *reading.asked : software_renderer_default_threads(processors);
  return reading;
}

Software_Renderer_Threads read_software_renderer_threads() {
  return software_renderer_threads_of(std::getenv("LP_NUM_THREADS"), processors_of_this_thread());
}

}  // namespace flamelux_simulator
