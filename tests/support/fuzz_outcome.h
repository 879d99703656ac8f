#pragma once
// What a fuzz target says of the input it just ran: whether its reader read
// it or refused it, and for a read input what it reads as (its sizes, its
// layers or meshes, a digest of its values: words without spaces around
// '#'). The replay (fuzz_main.cpp) holds each corpus file's outcome and
// reading against the list kept beside the corpus, so that a file turning
// from read to refused, or back, or reading otherwise, fails the replay
// until its line changes with the code, the reason written beside it. The
// fuzzing build ignores it.
#include <string>

namespace fuzz_outcome {

enum class Outcome : int { UNSAID, READ, REFUSED };

inline Outcome last = Outcome::UNSAID;
inline std::string reading;

inline void report(bool read, std::string what = {}) {
  last = read ? Outcome::READ : Outcome::REFUSED;
  reading = read ? std::move(what) : std::string();
}

}  // namespace fuzz_outcome
