#pragma once
// The threads the software renderer (Mesa's llvmpipe) starts, counted as it
// counts them. This is the program's one reading of LP_NUM_THREADS: the
// start-up's fit to the user's process limit and the simulation's pieces
// (`device_parallel_groups`) both take their count from it.
//
// How the installed driver reads it was seen from the outside, by making a
// context and naming the threads it started (/proc/self/task/*/comm, one
// "llvmpipe-N" for each drawing thread, each with an unnamed one that
// computes) for each spelling, under `taskset` and without.
#include <optional>
#include <string>

namespace flamelux_simulator {

// The most drawing threads the software renderer starts, whatever it is
// asked for.
inline constexpr long SOFTWARE_RENDERER_MOST_THREADS = 32;

// The threads an LP_NUM_THREADS value asks for, read as the driver reads
// it: the leading number in any C base (" 8", "+8" and "8abc" are 8, "0x10"
// is 16), kept to its low 32 bits as an unsigned count (-1 and an overflow
// are its most, 4294967296 is none), then at most its most. None (its
// default) for no value or one without a number ("", "many").
std::optional<long> software_renderer_threads_asked(const char* value);

// What it starts by default on `processors`: one a processor, at most its
// most, and none (it draws on the calling thread) where there is only one.
long software_renderer_default_threads(long processors);

// The processors the calling thread may run on: its CPU affinity mask (as
// `taskset` sets it), which the driver counts rather than the machine's
// processors; the processors online where the system does not say.
long processors_of_this_thread();

struct Software_Renderer_Threads {
  std::optional<std::string> value;  // LP_NUM_THREADS as set; none: unset
  std::optional<long> asked;         // what the value asks for; none: the default
  long processors = 1;               // those the default counts
  // The drawing threads it starts, each with one that computes; 0: it draws
  // on the calling thread.
  long threads = 0;
};

// The reading of `value` (LP_NUM_THREADS; null: unset) on `processors`.
Software_Renderer_Threads software_renderer_threads_of(const char* value, long processors);
// The reading now: LP_NUM_THREADS as the environment holds it, on the
// calling thread's processors.
Software_Renderer_Threads read_software_renderer_threads();

}  // namespace flamelux_simulator
