#pragma once
// The process-wide random generator: a permuted congruential generator
// (64-bit state and increment) shared by every random draw of the program:
// the expression builtins, parameter randomisation and the like. Draws are
// serialised by a lock, so any thread may draw.
#include <cstdint>

namespace qts {

struct Random_Generator {
  uint64_t state = 0;
  uint64_t increment = 0;
};

inline constexpr uint64_t RANDOM_MULTIPLIER = 6364136223846793005ull;

// One step of a generator: advances the state and returns 64 output bits.
uint64_t random_step(Random_Generator& g);
// Seeds a generator: state 0, increment 2 * seed + 1, one step, the state
// plus the seed, one step.
void random_seed(Random_Generator& g, uint64_t seed);

// The process-wide generator. Seeded from the processor's time-stamp counter
// before main, so every run draws a different sequence; tests re-seed it.
void seed_default_random(uint64_t seed);
void seed_default_random_from_clock();
uint64_t random_u64();
// Uniform in [0, 1): the low 53 bits of one draw divided by 2^53.
double random_f64();

}  // namespace qts
