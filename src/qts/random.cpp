/*
 * Steps a permuted congruential generator and keeps one shared instance behind a lock; the
 * functions that take a generator do no locking themselves.
 */
#include "qts/random.h"

#include <x86intrin.h>

#include "qts/sync.h"

namespace qts {

namespace {

qts::Mutex g_default_lock;
Random_Generator g_default;

}  // namespace

uint64_t random_step(Random_Generator& g) {
  const uint64_t s = g.state;
  // Forcing the increment odd gives the state its full 2^64 period, even for an unseeded
  // generator.
  g.state = s * RANDOM_MULTIPLIER + (g.increment | 1);
  const unsigned rot = unsigned(s >> 59);
  const uint64_t x = (s ^ ((s >> 59) + 5)) * 12605985483714917081ull;
  // With rot 0 the mask turns a shift by 64, which is undefined, into 0, leaving x unchanged.
  return (x >> rot) | (x << ((64 - rot) & 63));
}

void random_seed(Random_Generator& g, uint64_t seed) {
  g.state = 0;
  g.increment = 2 * seed + 1;
  random_step(g);
  g.state += seed;
  random_step(g);
}

void seed_default_random(uint64_t seed) {
  g_default_lock.lock();
  random_seed(g_default, seed);
  g_default_lock.unlock();
}

void seed_default_random_from_clock() { seed_default_random(__rdtsc()); }

uint64_t random_u64() {
  g_default_lock.lock();
  const uint64_t v = random_step(g_default);
  g_default_lock.unlock();
  return v;
}

double random_f64() {
  constexpr uint64_t MASK = (uint64_t(1) << 53) - 1;
  // A double holds 53 bits exactly, so nothing rounds up to 1; the largest result is 1 - 2^-53.
  return double(random_u64() & MASK) * 0x1p-53;
}

}  // namespace qts
