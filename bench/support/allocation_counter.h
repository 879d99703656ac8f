#pragma once
// Heap use of the whole benchmark program, so a benchmark can report the
// allocations its loop makes (the difference of two readings per
// iteration). Linking flamelux_bench_allocations replaces the global
// operator new (every form but the aligned ones) with a counting one over
// malloc; the library is pulled in by calling one of these.
#include <cstdint>

namespace bench_support {

// Calls of the global operator new since the program started.
int64_t allocations();
// Bytes those calls asked for.
int64_t allocated_bytes();

}  // namespace bench_support
