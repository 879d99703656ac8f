// Object pools and the range arena.
#include <gtest/gtest.h>

#include <random>

#include "core_support.h"
#include "qri/arena.h"
#include "qri/pool.h"

namespace {

using namespace qri;
using qri_test::Counting_Allocator;

TEST(Pool, LowestFreeSlotFirstAndTheCapacityBound) {
  Counting_Allocator a;
  Pool heap_pool;
  // Sixteen slots need only 16 bits of a 64-bit word, so the capacity itself has to stop the next
  // allocation, not a full word.
  ASSERT_TRUE(pool_init(heap_pool, 48, 16, "Heap", a.allocator()));
  std::vector<void*> slots;
  for (int i = 0; i < 16; ++i) slots.push_back(pool_alloc(heap_pool));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pool_index(heap_pool, slots[size_t(i)]), size_t(i));
  // Bits 16 to 63 of the one word are clear, yet the seventeenth fails.
  EXPECT_EQ(pool_alloc(heap_pool), nullptr);
  // The slot is dirtied to its last byte, so the zero read at byte 47 can only come from the pool
  // clearing it.
  std::memset(slots[3], 0xAB, 48);
  pool_free(heap_pool, slots[3]);
  void* again = pool_alloc(heap_pool);
  EXPECT_EQ(again, slots[3]);
  EXPECT_EQ(static_cast<uint8_t*>(again)[47], 0);  // handed out zero-filled
  // The slot in "again" is slots[3], so this loop gives back each of the sixteen slots exactly
  // once.
  for (void* s : slots) pool_free(heap_pool, s);
  pool_fini(heap_pool, a.allocator());
  EXPECT_EQ(a.live, 0);

  // One word covers 64 slots, rounded up: 64 fits in one word, 65 needs a second, and 1 still
  // takes a whole word.
  for (auto [capacity, words] : {std::pair<size_t, size_t>{64, 1}, {65, 2}, {1, 1}}) {
    Pool p;
    ASSERT_TRUE(pool_init(p, 8, capacity, "x", a.allocator()));
    EXPECT_EQ(p.word_count, words) << capacity;
    pool_fini(p, a.allocator());
  }
}

TEST(Pool, AFailedSecondAllocationLeavesNothingHeld) {
  // fail_at counts allocations from zero. With 0 nothing was obtained yet; with 1 pool_init
  // already holds its first block and must give it back before it returns false.
  for (int64_t fail_at : {0, 1}) {
    Counting_Allocator a;
    a.fail_at = fail_at;
    Pool p;
    EXPECT_FALSE(pool_init(p, 16, 100, "Transfer", a.allocator()));
    EXPECT_EQ(a.live, 0) << fail_at;
  }
}

// pool_fini ends the process when a slot is still taken, naming the count and the pool. The
// statement runs in a child process, so the test itself goes on.
TEST(PoolDeathTest, ASlotLeftTakenIsALeak) {
  EXPECT_DEATH(
      {
        Pool p;
        pool_init(p, 8, 524288, "Label", heap_allocator());
        pool_alloc(p);
        pool_fini(p, heap_allocator());
      },
      "leaked 1 objects in Label pool");
}

// Flattens the list to offset, size and free flag, so that a whole arena state can be compared in
// one expectation.
std::vector<std::tuple<uint64_t, uint64_t, bool>> ranges(const qri::Arena& a) {
  std::vector<std::tuple<uint64_t, uint64_t, bool>> out;
  for (size_t i = 0; i < a.length; ++i) out.emplace_back(a.ranges[i].offset, a.ranges[i].size, a.ranges[i].free != 0);
  return out;
}

TEST(Arena, FirstFitSplitsGrowsAndMerges) {
  Counting_Allocator ca;
  qri::Arena a;
  arena_init(a, ca.allocator());
  EXPECT_EQ(arena_alloc(a, 100, ca.allocator()), 0u);
  EXPECT_EQ(arena_alloc(a, 50, ca.allocator()), 100u);
  arena_free(a, 0);
  EXPECT_EQ(ranges(a), (decltype(ranges(a)){{0, 100, true}, {100, 50, false}}));
  // The free range 0 to 100 is the first that fits, so it is split into 30 taken and 70 free
  // instead of the arena growing at 150.
  EXPECT_EQ(arena_alloc(a, 30, ca.allocator()), 0u);
  EXPECT_EQ(ranges(a), (decltype(ranges(a)){{0, 30, false}, {30, 70, true}, {100, 50, false}}));
  // arena_free takes an index into the list, not an offset, hence the lookup. The freed 50 joins
  // the free 70 before it, giving 120.
  arena_free(a, *arena_find(a, 100));
  EXPECT_EQ(ranges(a), (decltype(ranges(a)){{0, 30, false}, {30, 120, true}}));
  EXPECT_EQ(arena_alloc(a, 200, ca.allocator()), 30u);  // the free end grows
  EXPECT_EQ(ranges(a), (decltype(ranges(a)){{0, 30, false}, {30, 200, false}}));
  EXPECT_FALSE(arena_find(a, 31));  // inside a range, not at its start
  // Range 1 has a taken neighbour and stays on its own; freeing range 0 then has to merge
  // forwards, 30 + 200 = 230.
  arena_free(a, 1);
  arena_free(a, 0);
  EXPECT_EQ(ranges(a), (decltype(ranges(a)){{0, 230, true}}));
  arena_fini(a);
  EXPECT_EQ(ca.live, 0);
}

TEST(Arena, AFailedGrowthDuringASplitLeavesTheRangeWholeAndFree) {
  Counting_Allocator ca;
  qri::Arena a;
  arena_init(a, ca.allocator());
  for (int i = 0; i < 16; ++i) arena_alloc(a, 10, ca.allocator());
  arena_free(a, 0);  // a free 0..10 at the front, the list full
  // The next allocation fails. Taking 4 from the free 10 needs a seventeenth entry for the
  // remaining 6, so the list must grow before the range may be cut.
  ca.fail_at = ca.allocations;
  EXPECT_FALSE(arena_alloc(a, 4, ca.allocator()));
  EXPECT_EQ(a.length, 16u);
  EXPECT_EQ(a.ranges[0].size, 10u);
  EXPECT_TRUE(a.ranges[0].free);
  arena_fini(a);
}

// Random operations against a model of taken ranges.
TEST(Arena, RandomOperationsKeepTheInvariants) {
  // The fixed seed makes a failing step repeatable.
  std::mt19937_64 rng(7);
  qri::Arena a;
  arena_init(a, heap_allocator());
  std::map<uint64_t, uint64_t> live;  // offset → size
  for (int step = 0; step < 10000; ++step) {
    // About two steps in three allocate, so the list keeps growing while frees punch holes into
    // it.
    if (live.empty() || rng() % 3 != 0) {
      const uint64_t size = 1 + rng() % 64;
      auto o = arena_alloc(a, size, heap_allocator());
      ASSERT_TRUE(o);
      for (auto [lo, ls] : live) ASSERT_TRUE(*o + size <= lo || lo + ls <= *o) << "overlap at step " << step;
      live[*o] = size;
    } else {
      auto it = std::next(live.begin(), static_cast<long>(rng() % live.size()));
      auto index = arena_find(a, it->first);
      ASSERT_TRUE(index);
      arena_free(a, *index);
      live.erase(it);
    }
    // The ranges must tile the space from 0 without gaps, and two free neighbours would mean a
    // missed merge.
    uint64_t end = 0;
    for (size_t i = 0; i < a.length; ++i) {
      ASSERT_EQ(a.ranges[i].offset, end);
      if (i > 0) {
        ASSERT_FALSE(a.ranges[i].free && a.ranges[i - 1].free);
      }
      end += a.ranges[i].size;
    }
    for (auto [o, s] : live) {
      auto index = arena_find(a, o);
      ASSERT_TRUE(index);
      ASSERT_EQ(a.ranges[*index].size, s);
      ASSERT_FALSE(a.ranges[*index].free);
    }
  }
  arena_fini(a);
}

}  // namespace
