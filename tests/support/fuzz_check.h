#pragma once
// A check inside a fuzz target: a failure names its file and line, then
// aborts, so that the fuzzer keeps the input (and the corpus replay fails).
#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

inline void check_at(bool ok, const char* file, int line) {
  if (ok) return;
  std::fprintf(stderr, "%s:%d: check failed\n", file, line);
  std::abort();
}

}  // namespace fuzz_support

#define FUZZ_CHECK(ok) ::fuzz_support::check_at((ok), __FILE__, __LINE__)
