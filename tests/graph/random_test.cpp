#include "graph/random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

// The step of the generator, written out once more from its definition, on
// a state chosen so that the rotation is not zero.
TEST(Random, StepMatchesTheDefinition) {
  graph::Random_Generator g{0xF123456789ABCDEFull, 0x1234};
  const uint64_t s = g.state;
  const uint64_t x = (s ^ ((s >> 59) + 5)) * 12605985483714917081ull;
  const unsigned rot = unsigned(s >> 59);
  ASSERT_NE(rot, 0u);
  const uint64_t expected = (x >> rot) | (x << (64 - rot));
  EXPECT_EQ(graph::random_step(g), expected);
  EXPECT_EQ(g.state, s * 6364136223846793005ull + (0x1234 | 1));
}

TEST(Random, SeedingFollowsTheStartUpSequence) {
  graph::Random_Generator g;
  graph::random_seed(g, 99);
  const uint64_t inc = 2 * 99 + 1;
  uint64_t state = 0 * 6364136223846793005ull + inc;
  state += 99;
  state = state * 6364136223846793005ull + inc;
  EXPECT_EQ(g.increment, inc);
  EXPECT_EQ(g.state, state);
}

TEST(Random, SeedsGiveDifferentSequences) {
  graph::seed_default_random(1);
  const uint64_t a = graph::random_u64();
  graph::seed_default_random(2);
  const uint64_t b = graph::random_u64();
  graph::seed_default_random(1);
  EXPECT_EQ(graph::random_u64(), a);
  EXPECT_NE(a, b);
  graph::seed_default_random_from_clock();
  const uint64_t c = graph::random_u64();
  graph::seed_default_random_from_clock();
  EXPECT_NE(c, graph::random_u64());
}

// Draws from many threads are serialised: no draw is lost or repeated, so
// all values differ (a lost update would hand out the same state twice).
TEST(Random, ThreadsShareTheGeneratorSafely) {
  graph::seed_default_random(5);
  constexpr int THREADS = 4, DRAWS = 5000;
  std::vector<std::vector<uint64_t>> got(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < DRAWS; ++i) got[size_t(t)].push_back(graph::random_u64());
    });
  for (auto& th : threads) th.join();
  std::set<uint64_t> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), size_t(THREADS * DRAWS));

  graph::seed_default_random(5);
  std::set<uint64_t> serial;
  for (int i = 0; i < THREADS * DRAWS; ++i) serial.insert(graph::random_u64());
  EXPECT_EQ(all, serial);
}

TEST(Random, UniformRealsHave53Bits) {
  graph::seed_default_random(3);
  bool odd_seen = false;
  for (int i = 0; i < 1000; ++i) {
    const double u = graph::random_f64();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    odd_seen |= (uint64_t(u * 0x1p53) & 1) != 0;
  }
  EXPECT_TRUE(odd_seen);
}

}  // namespace
