/*
 * Drives the arena through allocations and frees and compares its region list with what it should
 * be: first on a hand-written sequence, then on offsets that name no region, then on 10,000 random
 * steps against a separate map. The last two tests add GL: the arena hands out a range,
 * `arena_grow_model_buffer` is told its offset and size, and the model buffer is read back or
 * measured. The allocation comes before the growth, because the region list decides which bytes
 * are carried over.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "flamelux2/simulator/arena.h"
#include "flamelux2/simulator/context.h"
#include "sim_test_support.h"

namespace {

using namespace flamelux_simulator;
using flamelux_simulator::Arena;  // not the temporary allocator's arena

// A plain copy of a region that can be compared and listed; `free` becomes a bool, so any nonzero
// flag counts as the same.
struct R {
  uintptr_t offset, size;
  bool free;
  bool operator==(const R&) const = default;
};

std::vector<R> regions(const Arena& a) {
  std::vector<R> out;
  for (const Arena_Region& r : a.regions) out.push_back({r.offset, r.size, r.free != 0});
  return out;
}

TEST(Arena, FirstFitSplitsAndMerges) {
  // Each step: allocate n (> 0) or free offset (n == 0 with `free_at`), then
  // the expected offset of the allocation and the expected region list.
  struct Step {
    const char* what;
    uintptr_t alloc;
    // Read only in rows whose `alloc` is 0, where 0 is a real offset to free; `offset` below is
    // checked only in rows that allocate.
    uintptr_t free_at;
    uintptr_t offset;
    std::vector<R> after;
  };
  // Each row starts from the regions the row before it left, so rows cannot be reordered. Example:
  // freeing 0 joins 0..256 with the free 256..768 into one region of 768; the next allocation of
  // 512 takes its front and leaves 256 free at 512.
  const Step steps[] = {
      {"alloc 256", 256, 0, 0, {{0, 256, false}}},
      {"alloc 512", 512, 0, 256, {{0, 256, false}, {256, 512, false}}},
      {"alloc 256", 256, 0, 768, {{0, 256, false}, {256, 512, false}, {768, 256, false}}},
      {"free 256", 0, 256, 0, {{0, 256, false}, {256, 512, true}, {768, 256, false}}},
      {"free 0 merges forward", 0, 0, 0, {{0, 768, true}, {768, 256, false}}},
      {"alloc 512 reuses 0", 512, 0, 0, {{0, 512, false}, {512, 256, true}, {768, 256, false}}},
      {"alloc 1024 appends", 1024, 0, 1024, {{0, 512, false}, {512, 256, true}, {768, 256, false}, {1024, 1024, false}}},
      {"free 768 merges backward", 0, 768, 0, {{0, 512, false}, {512, 512, true}, {1024, 1024, false}}},
      {"free 1024 merges both ways", 0, 1024, 0, {{0, 512, false}, {512, 1536, true}}},
      {"free 0: one free region", 0, 0, 0, {{0, 2048, true}}},
      {"same size reuses without a new region", 2048, 0, 0, {{0, 2048, false}}},
      {"free 0 again", 0, 0, 0, {{0, 2048, true}}},
      {"a too-small free tail stays; the larger goes after it", 4096, 0, 2048, {{0, 2048, true}, {2048, 4096, false}}},
  };
  Arena a;
  arena_init(a);
  EXPECT_GE(a.regions.capacity(), 16u);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.alloc > 0) {
      Arena_Alloc_Result r = arena_alloc(a, s.alloc);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.offset, s.offset);
    } else {
      arena_free(a, s.free_at);
    }
    EXPECT_EQ(regions(a), s.after);
  }
  arena_fini(a);
  EXPECT_TRUE(a.regions.empty());
}

TEST(Arena, FreeOfNothingChangesNothing) {
  Arena a;
  arena_init(a);
  arena_free(a, 0);
  EXPECT_TRUE(a.regions.empty());
  arena_alloc(a, 256);
  arena_alloc(a, 256);
  // The regions start at 0 and 256. Offsets 1 and 128 lie inside the first, 512 is just past the
  // last and 4096 far beyond, so a free must match the exact start of a region.
  for (uintptr_t unknown : {uintptr_t(1), uintptr_t(128), uintptr_t(512), uintptr_t(4096)}) arena_free(a, unknown);
  EXPECT_EQ(regions(a), (std::vector<R>{{0, 256, false}, {256, 256, false}}));
}

TEST(Arena, RandomTrafficKeepsTheInvariants) {
  // The fixed seed, used with `%` and no library distribution, gives the same sequence on each
  // run, so a failing step number can be reproduced.
  std::mt19937_64 rng(25);
  Arena a;
  arena_init(a);
  std::map<uintptr_t, uintptr_t> live;  // offset -> size, the independent model
  for (int step = 0; step < 10000; ++step) {
    // An empty model forces an allocation; the other branch would otherwise compute `rng() % 0`.
    const bool alloc = live.empty() || rng() % 100 < 55;
    if (alloc) {
      // Sizes run from 256 to 4096 in steps of 256. As regions tile from 0, their offsets must
      // then be multiples of 256 too.
      const uintptr_t n = 256 * (1 + rng() % 16);
      Arena_Alloc_Result r = arena_alloc(a, n);
      ASSERT_TRUE(r.ok);
      ASSERT_EQ(r.offset % 256, 0u);
      // The new range overlaps no live one.
      auto next = live.lower_bound(r.offset);
      if (next != live.end()) {
        ASSERT_LE(r.offset + n, next->first) << step;
      }
      if (next != live.begin()) {
        ASSERT_LE(std::prev(next)->first + std::prev(next)->second, r.offset) << step;
      }
      // Entered after the overlap checks, or `lower_bound` would find the new range itself.
      live[r.offset] = n;
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      // The arena is told first, since erasing the entry would invalidate `it`.
      arena_free(a, it->first);
      live.erase(it);
    }
    // Sorted, tiling from 0, no two free neighbours, live regions exactly
    // where the model has them.
    uintptr_t end = 0;
    size_t used = 0;
    for (size_t i = 0; i < a.regions.size(); ++i) {
      const Arena_Region& r = a.regions[i];
      ASSERT_EQ(r.offset, end) << "step " << step << " region " << i;
      ASSERT_GT(r.size, 0u);
      end += r.size;
      if (i > 0) {
        ASSERT_FALSE(r.free && a.regions[i - 1].free) << "step " << step;
      }
      if (!r.free) {
        ++used;
        auto m = live.find(r.offset);
        ASSERT_NE(m, live.end()) << "step " << step;
        ASSERT_EQ(m->second, r.size);
      }
    }
    // The lookups above show that used regions are in the model; the equal count shows that no
    // model entry is absent from the arena.
    ASSERT_EQ(used, live.size()) << "step " << step;
  }
}

using ArenaGrowth = sim_test::Simulator_Test;

// The rule only doubles, so the figures of a 128 MiB model buffer grown to
// 512 MiB for an end at 300 MiB are kept at a 1024th of the size (llvmpipe
// really allocates and clears what it is given).
constexpr uintptr_t Unit = 1024;

TEST_F(ArenaGrowth, UsedRegionsSurviveAndTheRestReadsZero) {
  Simulation_Context& sim = ctx->sim_ctx;
  arena_init(sim.model_arena);
  sim.ssbo_model_size = int64_t(128 * Unit);
  gl::api.CreateBuffers(1, &sim.ssbo_model);
  gl::api.NamedBufferData(sim.ssbo_model, GLsizeiptr(sim.ssbo_model_size), nullptr, GL_STATIC_DRAW);
  const uint32_t filler = 0xabababab;
  // Fills the old buffer with a nonzero pattern, so that zeros read after the growth cannot be
  // leftovers of it.
  gl::api.ClearNamedBufferData(sim.ssbo_model, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &filler);

  // A used at 0, a freed hole, C used behind it.
  const uintptr_t a = arena_alloc(sim.model_arena, 256).offset;
  const uintptr_t hole = arena_alloc(sim.model_arena, 512).offset;
  const uintptr_t c = arena_alloc(sim.model_arena, 1024).offset;
  arena_free(sim.model_arena, hole);
  auto write = [&](uintptr_t at, uintptr_t n, uint8_t v) {
    std::vector<uint8_t> bytes(n, v);
    gl::api.NamedBufferSubData(sim.ssbo_model, GLintptr(at), GLsizeiptr(n), bytes.data());
  };
  write(a, 256, 0x11);
  write(c, 1024, 0x22);

  // The used part ends at 256 + 512 + 1024 = 1792, and the request is far too large for the hole
  // of 512, so it lands at 1792 and ends at 300 units. Doubling 128 gives 256, still too small,
  // then 512.
  const uintptr_t n = 300 * Unit - 1792;
  Arena_Alloc_Result big = arena_alloc(sim.model_arena, n);
  ASSERT_TRUE(big.ok);
  ASSERT_EQ(big.offset + n, 300 * Unit);
  const GLuint old = sim.ssbo_model;
  EXPECT_EQ(arena_grow_model_buffer(sim, big.offset, n), Model_Buffer_Growth::Replaced);
  EXPECT_NE(sim.ssbo_model, old);
  EXPECT_FALSE(gl::api.IsBuffer(old));
  EXPECT_EQ(sim.ssbo_model_size, int64_t(512 * Unit));
  GLint64 size = 0;
  gl::api.GetNamedBufferParameteri64v(sim.ssbo_model, GL_BUFFER_SIZE, &size);
  EXPECT_EQ(size, int64_t(512 * Unit));

  auto read = [&](uintptr_t at, uintptr_t len) {
    std::vector<uint8_t> bytes(len);
    gl::api.GetNamedBufferSubData(sim.ssbo_model, GLintptr(at), GLsizeiptr(len), bytes.data());
    return bytes;
  };
  EXPECT_EQ(read(a, 256), std::vector<uint8_t>(256, 0x11));
  EXPECT_EQ(read(c, 1024), std::vector<uint8_t>(1024, 0x22));
  EXPECT_EQ(read(hole, 512), std::vector<uint8_t>(512, 0)) << "free ranges are not copied";
  // These 4096 bytes lie within the old buffer's 128 units, where the pattern stood; the read at
  // 200 units below lies beyond the old end.
  EXPECT_EQ(read(big.offset, 4096), std::vector<uint8_t>(4096, 0)) << "the new region is not copied";
  EXPECT_EQ(read(200 * Unit, 64), std::vector<uint8_t>(64, 0));
  gl::api.DeleteBuffers(1, &sim.ssbo_model);
}

TEST_F(ArenaGrowth, EndingExactlyAtTheSizeReplacesTheBufferBySameSize) {
  Simulation_Context& sim = ctx->sim_ctx;
  arena_init(sim.model_arena);
  sim.ssbo_model_size = 4096;
  gl::api.CreateBuffers(1, &sim.ssbo_model);
  gl::api.NamedBufferData(sim.ssbo_model, 4096, nullptr, GL_STATIC_DRAW);

  Arena_Alloc_Result inside = arena_alloc(sim.model_arena, 1024);
  EXPECT_EQ(arena_grow_model_buffer(sim, inside.offset, 1024), Model_Buffer_Growth::Unchanged)
      << "ends inside the buffer";
  const GLuint old = sim.ssbo_model;
  // 1024 + 3072 ends exactly at 4096. That already counts as a reason to replace the buffer, yet
  // 4096 needs no doubling, so the size stays.
  Arena_Alloc_Result to_end = arena_alloc(sim.model_arena, 3072);
  EXPECT_EQ(arena_grow_model_buffer(sim, to_end.offset, 3072), Model_Buffer_Growth::Replaced);
  EXPECT_NE(sim.ssbo_model, old);
  EXPECT_EQ(sim.ssbo_model_size, 4096);
  GLint64 size = 0;
  gl::api.GetNamedBufferParameteri64v(sim.ssbo_model, GL_BUFFER_SIZE, &size);
  EXPECT_EQ(size, 4096);
  gl::api.DeleteBuffers(1, &sim.ssbo_model);
}

}  // namespace
