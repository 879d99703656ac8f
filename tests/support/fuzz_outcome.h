#pragma once
// What a fuzz target says of the input it just ran: whether its reader read
// it or refused it. The replay (fuzz_main.cpp) holds each corpus file's
// outcome against the list kept beside the corpus, so that a file turning
// from read to refused, or back, fails the replay until the list changes
// with the code. The fuzzing build ignores it.
namespace fuzz_outcome {

enum class Outcome : int { UNSAID, READ, REFUSED };

inline Outcome last = Outcome::UNSAID;

inline void report(bool read) { last = read ? Outcome::READ : Outcome::REFUSED; }

}  // namespace fuzz_outcome
