// The particle pool: its reset, the growth rule and a real growth, and the
// incremental compaction checked against a CPU model of the live groups, and
// the sort, whole and in the preview's pieces.
#include <gtest/gtest.h>

#include <Imath/half.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "flamelux2/simulator/gpu_particles.h"
#include "render_fixture.h"
#include "solver_fixture.h"
#include "support/gl_compute/gl_spy.h"
#include "support/test_support.h"
#include "support/pahole.h"

namespace solver_test {
namespace {

using test_support::Gl_Spy;

// 131,072 records, two blocks of 65,536, so a full compaction cycle takes two calls.
constexpr int64_t POOL = GPU_PARTICLES_RESET_POOL;
// Compared as bits where a test has to tell a record marked dead from one whose lifetime is merely
// 0 or some other negative.
constexpr uint32_t DEAD_BITS = 0xbf800000u;  // -1.0f
constexpr int64_t RECORD = int64_t(sizeof(GPU_particle));

uint32_t half2(float a, float b) {
  return uint32_t(Imath::half(a).bits()) | uint32_t(Imath::half(b).bits()) << 16;
}

int64_t size_of_buffer(uint32_t b) {
  GLint64 size = 0;
  gl::api.GetNamedBufferParameteri64v(b, GL_BUFFER_SIZE, &size);
  return size;
}

// A record that names itself: position.x holds its index, so that a moved
// record can be recognised, and its id is made of it in both halves.
GPU_particle tagged(int64_t index, float lifetime) {
  // Floats hold whole numbers exactly up to 2^24, so the index in position.x survives for every
  // pool used here. The packed byte repeats after 256 records and serves only as a second witness.
  GPU_particle p;
  p.id_low = uint32_t(index) * 3u + 1u;
  p.id_high = uint32_t(index) ^ 0x5au;
  p.position = {float(index), 2.0f, 3.0f};
  p.lifetime = lifetime;
  p.current_lifetime = 0.25f;
  p.color_xy = half2(0.5f, 0.25f);
  p.packed_bounciness_sliding = uint32_t(index) & 0xffu;
  p.previous_position = {float(index), -1.0f, 0.0f};
  return p;
}

// Builds the pool's buffers by hand at their reset sizes, so each test starts with 131,072 zeroed
// records, zeroed counters and no compaction under way.
class Particle_Pool : public Solver {
 protected:
  void SetUp() override {
    Solver::SetUp();
    build({P::Particles_Init, P::Particles_Compact, P::Particles_Deatomize_Counter, P::Particles_Write_Compacted,
           P::Particles_Compacted_Copy, P::Copy_Part, P::Particles_Presort_Radix, P::Particles_Sort_Radix});
    // The buffers as start-up makes them.
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    gp.pool_size = POOL;
    gp.ssbo = zeroed(2 * RECORD * POOL);
    gp.ssbo_tmp = zeroed(4);
    gp.ssbo_limited = zeroed(8 * POOL);
    gp.ssbo_display = zeroed(48 * POOL);
    // The list of indices begins 1024 bytes in, which is where sorted() reads it.
    gp.ssbo_indices = zeroed(4 * POOL + 1024);
    gp.ssbo_indices2 = zeroed(1024);
    gp.ssbo_compact = zeroed(4 * POOL);
    constexpr GLbitfield MAP = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    gl::api.CreateBuffers(1, &gp.ssbo_counter);
    // A persistent mapping needs immutable storage, hence NamedBufferStorage here and
    // NamedBufferData for the others. The pointer stays valid until TearDown.
    gl::api.NamedBufferStorage(gp.ssbo_counter, 12, nullptr, MAP);
    gp.ssbo_counter_ptr = gl::api.MapNamedBufferRange(gp.ssbo_counter, 0, 12, MAP);
    std::memset(gp.ssbo_counter_ptr, 0, 12);
    gl::api.CreateBuffers(1, &gp.atomic_counter_compact);
    gl::api.NamedBufferData(gp.atomic_counter_compact, 4, nullptr, GL_DYNAMIC_DRAW);
    gp.compact_actual_block_size = GPU_PARTICLES_MIN_BLOCK;
    gp.sort_slices = 256;
    ctx->sim_ctx.particles_data.has_particles = true;
    ctx->sim_ctx.particles_data.part_trail_group = 1;
    // Sorting depends on the rendering mode: drawn as a volume only, the sort does nothing. This
    // mode lets the sort tests run.
    ctx->sim_ctx.particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
  }
  void TearDown() override {
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    // Unmapping buffer 0 would raise a GL error, which matters if SetUp stopped before the counter
    // buffer was made.
    if (gp.ssbo_counter != 0) gl::api.UnmapNamedBuffer(gp.ssbo_counter);
    for (uint32_t* b : {&gp.ssbo, &gp.ssbo_tmp, &gp.ssbo_limited, &gp.ssbo_display, &gp.ssbo_indices,
                        &gp.ssbo_indices2, &gp.ssbo_compact, &gp.ssbo_counter, &gp.atomic_counter_compact})
      if (*b != 0) gl::api.DeleteBuffers(1, b);
    Solver::TearDown();
  }
  static uint32_t zeroed(int64_t bytes) {
    uint32_t b = 0;
    gl::api.CreateBuffers(1, &b);
    gl::api.NamedBufferData(b, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
    static constexpr uint32_t ZERO = 0;
    // NamedBufferData with a null pointer leaves the contents undefined. Zeroing them gives
    // lifetimes of 0, which are not alive, and keys of 0.
    gl::api.ClearNamedBufferData(b, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
    return b;
  }
  std::vector<GPU_particle> read_pool(int64_t records) {
    std::vector<GPU_particle> out(static_cast<size_t>(records));
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    gl::api.GetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, GLsizeiptr(records * RECORD), out.data());
    return out;
  }
  void write_pool(const std::vector<GPU_particle>& records) {
    gl::api.NamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, GLsizeiptr(int64_t(records.size()) * RECORD),
                               records.data());
  }
  std::array<uint32_t, 2> counters() {
    // The counters are read straight from mapped memory, so the GPU has to be done with its work
    // first. The volatile pointer makes each call read them afresh.
    gl::api.Finish();
    const auto* c = static_cast<const volatile uint32_t*>(ctx->gpu_particles_ctx.ssbo_counter_ptr);
    // The first is the number of live groups found in the block just compacted, the second the
    // running total of the cycle. Both count groups, not records.
    return {c[0], c[1]};
  }
};

TEST_F(Particle_Pool, RecordLayoutMatchesTheShaderStruct) {
  EXPECT_EQ(offsetof(GPU_particle, size_timeoffset), 12u);
  EXPECT_EQ(offsetof(GPU_particle, lifetime), 28u);
  EXPECT_EQ(offsetof(GPU_particle, packed_bounciness_sliding), 48u);
  EXPECT_EQ(offsetof(GPU_particle, previous_position), 64u);
  EXPECT_EQ(offsetof(GPU_particle, mass_physics), 76u);
  EXPECT_EQ(offsetof(GPU_particle, id_low), 80u);
  EXPECT_EQ(sizeof(GPU_particle), 96u);  // the std430 stride of a struct with vec3 members
  // The offsets above are checked even where the tool is missing. Only the full layout below is
  // skipped then.
  if (const std::string why = test_support::pahole_missing(); !why.empty()) GTEST_SKIP() << why;
  const auto layouts = test_support::pahole_layouts({"GPU_particle"}, "");
  ASSERT_EQ(layouts.count("GPU_particle"), 1u);
  // The two 12-byte positions are each followed by a 4-byte field, which fills the gap that a
  // vec3's alignment would otherwise leave. The 8 spare bytes bring 88 up to 96.
  EXPECT_EQ(layouts.at("GPU_particle"),
            "position 0 12\nsize_timeoffset 12 4\nvelocity_xy 16 4\nvelocityz_fuel 20 4\ncurrent_lifetime 24 4\n"
            "lifetime 28 4\ncolor_xy 32 4\ncolor_zw 36 4\ndisplay_color_xy 40 4\ndisplay_color_zw 44 4\n"
            "packed_bounciness_sliding 48 4\nsmoke_flames 52 4\ntemperature_velocityscale 56 4\n"
            "occlusion_displaysize 60 4\nprevious_position 64 12\nmass_physics 76 4\nid_low 80 4\nid_high 84 4\n"
            "spare 88 8\n");
}

TEST_F(Particle_Pool, ResetKeepsStartUpBuffersAndKillsEveryRecord) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  // Every record starts alive, so one that the reset missed still has a lifetime of 2.
  write_pool(std::vector<GPU_particle>(size_t(POOL), tagged(5, 2.0f)));
  gp.compact_new_particles = 777;
  gp.compact_particle_count = 12;
  gp.first_free_particle = 9;
  ctx->sim_ctx.particles_emitters_remaining = {0.5, 0.25};
  const uint32_t before = gp.ssbo;
  {
    // Both ways of allocating are watched, because buffers that already have the right size must
    // be reused. The braces end the spying before the checks go on.
    Gl_Spy<&gl::Api::NamedBufferData> allocations;
    Gl_Spy<&gl::Api::BufferData> bound_allocations;
    init_GPU_particles_pool(*ctx);
    EXPECT_EQ(allocations.calls + bound_allocations.calls, 0);
  }
  EXPECT_EQ(gp.ssbo, before);
  EXPECT_EQ(gp.pool_size, POOL);
  EXPECT_EQ(gp.compact_new_particles, 0);
  EXPECT_EQ(gp.compact_particle_count, 0);
  EXPECT_EQ(gp.first_free_particle, 0);
  EXPECT_TRUE(gp.compact_resize_happened);
  EXPECT_TRUE(ctx->sim_ctx.particles_emitters_remaining.empty());
  const std::vector<GPU_particle> pool = read_pool(POOL);
  // Counted rather than asserted one by one, since a broken reset would otherwise print a failure
  // for each of 131,072 records.
  int64_t wrong = 0;
  for (const GPU_particle& p : pool)
    wrong += p.lifetime != -1.0f || p.current_lifetime != 1.0f || p.size_timeoffset != half2(1, 0) ||
             p.color_xy != half2(1, 1) || p.color_zw != half2(1, 1) || p.position != std::array<float, 3>{} ||
             p.velocity_xy != 0 || p.velocityz_fuel != 0;
  EXPECT_EQ(wrong, 0);
}

TEST_F(Particle_Pool, ResetAfterGrowthMakesTheResetSizes) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  // 2 x 0 + 200,000 rounds up to 262,144, so the pool really grows before the reset.
  gp.compact_new_particles = 200000;
  ASSERT_TRUE(grow_GPU_particles_pool(*ctx, 0));
  ASSERT_EQ(gp.pool_size, 262144);
  init_GPU_particles_pool(*ctx);
  EXPECT_EQ(gp.pool_size, POOL);
  EXPECT_EQ(gp.compact_actual_block_size, GPU_PARTICLES_MIN_BLOCK);
  // For 131,072 records these are 8, 48 and 4 bytes each, the indices with 1024 more. The
  // compaction buffer covers one block, 65,536 x 4, and is thus smaller than the one SetUp makes.
  const std::pair<uint32_t, int64_t> sizes[] = {{gp.ssbo, 2 * RECORD * POOL}, {gp.ssbo_limited, 1048576},
                                                {gp.ssbo_display, 6291456},   {gp.ssbo_indices, 525312},
                                                {gp.ssbo_indices2, 1024},     {gp.ssbo_compact, 262144}};
  for (const auto& [buffer, bytes] : sizes) EXPECT_EQ(size_of_buffer(buffer), bytes) << bytes;
  const std::vector<GPU_particle> pool = read_pool(POOL);
  EXPECT_TRUE(std::all_of(pool.begin(), pool.end(), [](const GPU_particle& p) { return p.lifetime == -1.0f; }));
}

TEST(Particle_Pool_Growth, RuleAsAFunction) {
  // High enough that the driver's cap plays no part in the row.
  constexpr int64_t HUGE_LIMIT = int64_t(1) << 40;
  struct Row {
    int64_t total, append, block, cap, pool;
  };
  // The target is twice the total plus the append position, rounded up to a power of two, then
  // held between one block and the smaller of the cap and 2^24.
  const Row rows[] = {
      {1000, 1000, 1, HUGE_LIMIT, 4096},             // 2 x 1000 + 1000 rounded up
      {1000, 1000, 65536, HUGE_LIMIT, 65536},        // raised to one block
      {0, 0, 65536, HUGE_LIMIT, 65536},              // nothing emitted
      {40000, 100000, 65536, HUGE_LIMIT, 262144},    // 180,000 rounded up
      {0, int64_t(1) << 30, 262144, HUGE_LIMIT, int64_t(1) << 24},  // the largest pool
      {0, 3000000, 65536, 1048576, 1048576},         // the driver's cap
  };
  for (const Row& r : rows)
    EXPECT_EQ(gpu_particles_pool_target(r.total, r.append, r.block, r.cap), r.pool) << r.total << " " << r.append;

  // A block stays at 65,536 records until the pool would need more than 64 of them: 2^22 is
  // exactly 64 blocks, and from there on the block doubles with the pool.
  const std::pair<int64_t, int64_t> blocks[] = {
      {65536, 65536}, {131072, 65536}, {int64_t(1) << 22, 65536}, {int64_t(1) << 23, 131072}, {int64_t(1) << 24, 262144}};
  for (const auto& [pool, block] : blocks) EXPECT_EQ(gpu_particles_block_size(pool), block) << pool;
  EXPECT_EQ((int64_t(1) << 24) / gpu_particles_block_size(int64_t(1) << 24), GPU_PARTICLES_MAX_BLOCKS);

  // The limit must hold the pool and one more block. At 96 bytes a record, 2^20 + 2^16 records
  // take 106,954,752 bytes, and one byte less halves the pool.
  const std::pair<int64_t, int64_t> caps[] = {
      {HUGE_LIMIT, int64_t(1) << 24},
      {int64_t(1) << 27, int64_t(1) << 20},   // (2^20 + 2^16) records fit 128 MiB, 2^21 do not
      {(1048576 + 65536) * RECORD, 1048576},  // exactly fits
      {(1048576 + 65536) * RECORD - 1, 524288},
      {1000, 65536},  // never below one block
  };
  for (const auto& [limit, pool] : caps) EXPECT_EQ(gpu_particles_pool_cap(limit), pool) << limit;
}

TEST_F(Particle_Pool, GrowthCarriesTheLiveRecords) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  std::vector<GPU_particle> records(static_cast<size_t>(POOL));
  // One record in three is alive. The dead ones are compared too, since the copy takes over the
  // old pool byte for byte.
  for (int64_t i = 0; i < POOL; ++i) records[size_t(i)] = tagged(i, i % 3 == 0 ? 1.5f : -1.0f);
  write_pool(records);
  gp.compact_new_particles = 200000;
  // On a driver with smaller storage blocks the target would be capped and the numbers below would
  // not hold, so the test stops here with a reason.
  const int64_t limit = gpu_particles_max_storage_block();
  ASSERT_GE(gpu_particles_pool_cap(limit), 262144) << "the driver's storage blocks are too small";
  ASSERT_TRUE(grow_GPU_particles_pool(*ctx, 0));
  EXPECT_EQ(gp.pool_size, 262144);
  EXPECT_EQ(gp.compact_actual_block_size, 65536);
  EXPECT_TRUE(gp.compact_resize_happened);
  // Besides the pool itself the buffer has room for one extra block, 327,680 records in all. The
  // display and key buffers cover the pool alone.
  EXPECT_EQ(size_of_buffer(gp.ssbo), (262144 + 65536) * RECORD);
  EXPECT_EQ(size_of_buffer(gp.ssbo_limited), 262144 * 8);
  EXPECT_EQ(size_of_buffer(gp.ssbo_display), 262144 * 48);
  EXPECT_EQ(size_of_buffer(gp.ssbo_indices), 262144 * 4 + 1024);
  EXPECT_EQ(size_of_buffer(gp.ssbo_compact), 65536 * 4);
  const std::vector<GPU_particle> back = read_pool(262144);
  EXPECT_EQ(std::memcmp(back.data(), records.data(), size_t(POOL * RECORD)), 0);
  // Fresh records are zeroed: not alive, yet not marked dead with -1 either.
  EXPECT_TRUE(std::all_of(back.begin() + POOL, back.end(), [](const GPU_particle& p) { return p.lifetime == 0.0f; }));
  GLint binding0 = -1;
  gl::api.GetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 0, &binding0);
  EXPECT_EQ(binding0, 0);  // what it held before the copy

  // The same target again changes nothing.
  const uint32_t grown = gp.ssbo;
  // With unchanged counters the target equals the present size, so the buffer must keep its name
  // and contents.
  ASSERT_TRUE(grow_GPU_particles_pool(*ctx, 0));
  EXPECT_EQ(gp.ssbo, grown);
}

TEST_F(Particle_Pool, GrowthThatCannotAllocateKeepsTheOldPool) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  write_pool(std::vector<GPU_particle>(16, tagged(3, 2.0f)));
  gp.compact_new_particles = 200000;
  const uint32_t before = gp.ssbo;
  sim_test::Log_Capture log;
  bool grew = true;
  {
    Gl_Spy<&gl::Api::GetError> error;
    // The spy answers in place of the driver, so the allocation looks failed although it may have
    // worked. It is confined to the inner braces because a lasting error would disturb the GL
    // checks that follow.
    error.replace = [](auto) -> GLenum { return GL_OUT_OF_MEMORY; };
    grew = grow_GPU_particles_pool(*ctx, 0);
  }
  EXPECT_FALSE(grew);
  EXPECT_EQ(gp.ssbo, before);
  EXPECT_EQ(gp.pool_size, POOL);
  EXPECT_EQ(size_of_buffer(gp.ssbo), 2 * RECORD * POOL);
  EXPECT_EQ(log.find(Log_Level::ERROR, "The particle pool of 262144 records could not be allocated").size(), 1u);
  // The old buffer must be usable as well as present: its first record still carries tag 3.
  EXPECT_EQ(read_pool(1)[0].position[0], 3.0f);
}

// The CPU model: the leaders of the live groups (first record's lifetime > 0).
std::set<float> live_leaders(const std::vector<GPU_particle>& pool, int64_t g) {
  // A group counts by its first record alone, whatever its members say. An incomplete group at the
  // end of the pool is left out.
  std::set<float> out;
  for (size_t i = 0; i + size_t(g) <= pool.size(); i += size_t(g))
    if (pool[i].lifetime > 0) out.insert(pool[i].position[0]);
  return out;
}

TEST_F(Particle_Pool, CompactionCycleGathersTheLiveGroups) {
  struct Row {
    int64_t group;
    bool shared_scan;
  };
  // The shared-memory rows come last because rebuild_with replaces the program for the rest of the
  // test.
  const Row rows[] = {{1, false}, {4, false}, {1, true}, {4, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE("group " + std::to_string(r.group) + (r.shared_scan ? " shared-memory scan" : " driver scan"));
    if (r.shared_scan) rebuild_with(P::Particles_Compact, "#define COMPACT_SCAN_SHARED\n");
    GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
    // Each row needs a fresh start, or the counters and the cycle of the row before would carry
    // over.
    init_GPU_particles_pool(*ctx);
    ctx->sim_ctx.particles_data.part_trail_group = r.group;
    // A fixed seed for each group size, so a failure can be repeated. Lifetimes from -1 to 2 leave
    // about two groups in three alive.
    std::mt19937 random(unsigned(17 + r.group));
    std::uniform_real_distribution<float> life(-1.0f, 2.0f);
    std::vector<GPU_particle> records(static_cast<size_t>(POOL));
    for (int64_t i = 0; i < POOL; i += r.group) {
      const float l = life(random);
      // Members get a lifetime of 5 even in dead groups. A compaction that looked at members
      // instead of leaders would keep those groups and fail.
      for (int64_t m = 0; m < r.group; ++m) records[size_t(i + m)] = tagged(i + m, m == 0 ? l : 5.0f);
    }
    write_pool(records);
    const std::set<float> expected = live_leaders(records, r.group);

    do_GPU_particles_compaction(*ctx);  // block 0
    EXPECT_EQ(gp.compact_blocks_cnt, 2);
    EXPECT_EQ(gp.compact_blocks_current, 1);
    EXPECT_EQ(gp.compact_new_particles, 65536);
    const auto first = counters();
    // After the first block of a cycle the running total is that block's own count.
    EXPECT_EQ(first[0], first[1]);
    do_GPU_particles_compaction(*ctx);  // block 1 ends the cycle
    const auto c = counters();
    EXPECT_EQ(int64_t(c[1]), int64_t(expected.size()));
    // The second block adds its count to the first one's, which shows that the total was carried
    // from one call to the next.
    EXPECT_EQ(c[1], first[1] + c[0]);

    const std::vector<GPU_particle> pool = read_pool(POOL);
    const int64_t live = int64_t(expected.size()) * r.group;
    std::set<float> leaders;
    int64_t broken_groups = 0;
    for (int64_t i = 0; i < live; i += r.group) {
      leaders.insert(pool[size_t(i)].position[0]);
      for (int64_t m = 0; m < r.group; ++m) {
        // The members are expected from their leader's tag: a leader tagged 400 in a group of 4
        // must be followed by 401, 402 and 403. The lifetime passed here is not compared.
        const GPU_particle want = tagged(int64_t(pool[size_t(i)].position[0]) + m, 0);
        broken_groups += pool[size_t(i + m)].position != want.position ||
                         pool[size_t(i + m)].previous_position != want.previous_position ||
                         pool[size_t(i + m)].packed_bounciness_sliding != want.packed_bounciness_sliding ||
                         gpu_particle_id(pool[size_t(i + m)]) != gpu_particle_id(want);
      }
    }
    // As many groups are visited as are expected alive, so equal sets also rule out a group that
    // appears twice. The order of the groups is left open.
    EXPECT_EQ(leaders, expected);
    EXPECT_EQ(broken_groups, 0);
    // Everything behind the gathered groups must read as dead, or a moved record would live on in
    // its old place too.
    EXPECT_TRUE(std::all_of(pool.begin() + live, pool.end(), [](const GPU_particle& p) { return p.lifetime == -1.0f; }));

    // The next step re-bases the append position after the live records.
    rebase_GPU_particles(*ctx);
    // The append position ends one block past the live records: with 80,000 alive it would be
    // 145,536.
    EXPECT_EQ(gp.compact_new_particles, 65536 + live);
    EXPECT_EQ(gp.compact_particle_count, live);
  }
}

TEST_F(Particle_Pool, DeadBlockKillsItsRangePastTheRunningTotal) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  init_GPU_particles_pool(*ctx);
  // Block 0 holds 100 live particles; block 1 only records that are not
  // alive but not marked dead either.
  std::vector<GPU_particle> records(static_cast<size_t>(POOL));
  for (int64_t i = 0; i < POOL; ++i) records[size_t(i)] = tagged(i, i < 65536 && i % 600 == 0 ? 1.0f : 0.0f);
  write_pool(records);
  do_GPU_particles_compaction(*ctx);
  do_GPU_particles_compaction(*ctx);
  const auto c = counters();
  // Nothing in block 1 is alive, yet its range still has to be marked. A pass that skipped a block
  // with a count of 0 would leave the zeros there.
  EXPECT_EQ(c[0], 0u);
  EXPECT_EQ(c[1], 110u);  // 0, 600, ..., 65400
  const std::vector<GPU_particle> pool = read_pool(POOL);
  int64_t alive = 0, marked = 0;
  for (int64_t i = 0; i < POOL; ++i) {
    alive += pool[size_t(i)].lifetime > 0;
    // Lifetimes of exactly -1 are counted, so a record left at 0 is missed by both counts and the
    // sum falls short of the pool.
    marked += i >= 110 && std::bit_cast<uint32_t>(pool[size_t(i)].lifetime) == DEAD_BITS;
  }
  EXPECT_EQ(alive, 110);
  EXPECT_EQ(marked, POOL - 110);
  EXPECT_EQ(gp.compact_blocks_current, gp.compact_blocks_cnt);
}

TEST_F(Particle_Pool, TrailGroupChangeRestartsTheCycle) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  init_GPU_particles_pool(*ctx);
  std::vector<GPU_particle> records(static_cast<size_t>(POOL));
  // Alive by eights, so the first block holds 65,536 / 8 = 8192 live records when groups are
  // single.
  for (int64_t i = 0; i < POOL; ++i) records[size_t(i)] = tagged(i, i % 8 == 0 ? 1.0f : -1.0f);
  write_pool(records);
  do_GPU_particles_compaction(*ctx);
  EXPECT_EQ(gp.compact_blocks_current, 1);
  EXPECT_EQ(counters()[0], 8192u);  // every eighth record of the first block

  // Changed in the middle of a cycle. The finished half was gathered for groups of 1 and is of no
  // use to groups of 4.
  ctx->sim_ctx.particles_data.part_trail_group = 4;
  do_GPU_particles_compaction(*ctx);
  EXPECT_EQ(gp.compact_group_size, 4);
  // Had the cycle gone on, this would be 2.
  EXPECT_EQ(gp.compact_blocks_current, 1);  // block 0 again, of a new cycle
  EXPECT_FALSE(gp.compact_resize_happened);
  const auto c = counters();
  EXPECT_EQ(c[0], c[1]);  // the running total restarted
  // The first 8192 records are the leaders compacted before; in groups of 4
  // only every fourth of them leads, and nothing behind them is alive.
  EXPECT_EQ(c[0], 2048u);
}

TEST_F(Particle_Pool, OnePoolBlockIsCompactedWhole) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  gp.compact_new_particles = 1000;
  // 2 x 1000 + 1000 asks for 4096 records, which is raised to one block, the smallest pool.
  ASSERT_TRUE(grow_GPU_particles_pool(*ctx, 1000));
  ASSERT_EQ(gp.pool_size, 65536);  // the pool shrinks to one block
  std::vector<GPU_particle> records(65536);
  // The odd records live, so every survivor but a few has to move and half the pool is left dead.
  for (int64_t i = 0; i < 65536; ++i) records[size_t(i)] = tagged(i, i % 2 == 1 ? 1.0f : -1.0f);
  write_pool(records);
  do_GPU_particles_compaction(*ctx);
  EXPECT_EQ(counters()[1], 32768u);
  EXPECT_EQ(gp.compact_new_particles, 1000);  // one block: no re-basing
  const std::vector<GPU_particle> pool = read_pool(65536);
  // The same set of tags shows that none was lost, and the check below that they fill the first
  // half without a gap.
  EXPECT_EQ(live_leaders(pool, 1), live_leaders(records, 1));
  EXPECT_TRUE(std::all_of(pool.begin(), pool.begin() + 32768, [](const GPU_particle& p) { return p.lifetime > 0; }));
}

// The scan forms this driver does not take are still checked by the
// reference compiler. Which form the driver takes is logged.
TEST_F(Particle_Pool, SubgroupScanFormsCompile) {
  if (std::system("glslangValidator --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "glslangValidator missing";
  GLint extensions = 0;
  gl::api.GetIntegerv(GL_NUM_EXTENSIONS, &extensions);
  std::string offered;
  for (GLint i = 0; i < extensions; ++i) {
    const std::string name = reinterpret_cast<const char*>(gl::api.GetStringi(GL_EXTENSIONS, GLuint(i)));
    // Both spellings are searched because the extensions do not share one word.
    if (name.find("ballot") != std::string::npos || name.find("subgroup") != std::string::npos) offered += name + " ";
  }
  RecordProperty("driver_scan_extensions", offered);
  const auto& row = std::get<Program_Compute>(program_table()[size_t(P::Particles_Compact)]);
  for (const char* form : {"COMPACT_SCAN_AMD", "COMPACT_SCAN_KHR", "COMPACT_SCAN_ARB", "COMPACT_SCAN_SHARED"}) {
    Included_Set included;
    std::array<uint32_t, 3> local{};
    std::optional<std::string> text = shader_preprocess(row.filename_compute, {}, included, local);
    ASSERT_TRUE(text.has_value());
    // The define goes in behind the first line, since a #version directive has to come before it.
    text->insert(text->find('\n') + 1, std::string("#define ") + form + "\n");
    // The reference compiler declares the ballot and atomic-counter built-ins
    // from version 4.50 on; the driver takes them as extensions of 4.40.
    text->replace(0, text->find('\n'), "#version 450 core");
    // Each form gets its own file and log, so the text that failed can be read afterwards.
    const std::filesystem::path file = test_support::output_dir() / (std::string("compact_") + form + ".comp");
    std::ofstream(file) << *text;
    const std::string command = "glslangValidator -S comp " + file.string() + " > " + file.string() + ".log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << form << ": see " << file << ".log";
  }
}

TEST(Particle_Sort_Cursors, BucketStarts) {
  std::array<uint32_t, 256> counts{};
  counts[0] = 99;  // never a key: ignored
  counts[1] = 3;
  counts[2] = 0;
  counts[3] = 5;
  counts[255] = 2;
  int64_t live = 0;
  // Entry k holds the start of key k + 1, the sum of the counts of all nearer keys from 1 on. The
  // live total is 3 + 5 + 2 = 10, without the 99 under key 0.
  const std::array<uint32_t, 256> c = gpu_particles_sort_cursors(counts, live);
  EXPECT_EQ(live, 10);
  EXPECT_EQ(c[0], 0u);  // key 1 starts at 0
  EXPECT_EQ(c[1], 3u);  // key 2 after the three of key 1
  EXPECT_EQ(c[2], 3u);  // key 3 too: key 2 is empty
  EXPECT_EQ(c[3], 8u);
  EXPECT_EQ(c[254], 8u);  // key 255 after everything nearer
}

// Writes the keys directly instead of running the physics, so the sort is tested on key values
// chosen by hand.
class Particle_Sort : public Particle_Pool {
 protected:
  void write_keys(const std::vector<int32_t>& keys) {
    gl::api.NamedBufferSubData(ctx->gpu_particles_ctx.ssbo_limited, 0, GLsizeiptr(keys.size() * 4), keys.data());
  }
  std::vector<uint32_t> sorted(int64_t count) {
    std::vector<uint32_t> out(static_cast<size_t>(count));
    gl::api.MemoryBarrier(GL_ALL_BARRIER_BITS);
    // A sort that found nothing alive gives a count of 0, and there is nothing to read back then.
    if (count > 0)
      gl::api.GetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo_indices, 1024, GLsizeiptr(count * 4), out.data());
    return out;
  }
};

TEST_F(Particle_Sort, ListsLiveParticlesNearToFar) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  std::mt19937 random(3);
  std::uniform_int_distribution<int32_t> key(-40, 255);  // about one in seven dead
  std::vector<int32_t> keys(static_cast<size_t>(POOL));
  std::vector<uint32_t> live;
  for (size_t i = 0; i < keys.size(); ++i) {
    keys[i] = key(random);
    // Zero and below all become -1, the key that the physics gives to dead particles.
    if (keys[i] < 1) keys[i] = -1;
    // Every thousandth key is set to 1 or 255 in turn, so both ends of the range occur whatever
    // the random numbers give.
    if (i % 1000 == 0) keys[i] = i % 2000 == 0 ? 1 : 255;  // both ends of the range
    if (keys[i] > 0) live.push_back(uint32_t(i));
  }
  write_keys(keys);
  // A stale count, which the sort has to replace with its own.
  gp.current_count = 77;
  do_GPU_particles_sort(*ctx);
  ASSERT_EQ(gp.current_count, int64_t(live.size()));
  std::vector<uint32_t> list = sorted(gp.current_count);
  int64_t out_of_order = 0;
  // Equal neighbours are allowed: the order among particles with the same key is not part of this
  // test.
  for (size_t j = 1; j < list.size(); ++j) out_of_order += keys[list[j - 1]] > keys[list[j]];
  EXPECT_EQ(out_of_order, 0);
  // Sorting by index destroys the order just checked, so it has to come second. Equality with the
  // ascending live list then shows that none is missing or doubled.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, live);  // each live particle exactly once
}

// In the Render tab's preview both sort passes run in pieces of whole work
// groups (the lists' one of 64 runs, 512 particles each of the other's),
// yielding before each to a UI frame that binds its own buffer on every
// storage binding. The list is still near to far with every live particle
// once, and a key's particles come piece by piece in the pool's order.
TEST_F(Particle_Sort, APreviewSortsInPiecesOfWorkGroups) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  std::mt19937 random(5);
  // Only 12 live keys for tens of thousands of particles, so there are thousands of ties for each
  // key and the order among them can be checked.
  std::uniform_int_distribution<int32_t> key(-20, 12);
  std::vector<int32_t> keys(static_cast<size_t>(POOL));
  std::vector<uint32_t> live;
  for (size_t i = 0; i < keys.size(); ++i) {
    keys[i] = std::max(key(random), -1);
    if (keys[i] == 0) keys[i] = -1;
    if (keys[i] > 0) live.push_back(uint32_t(i));
  }
  write_keys(keys);
  render_test::Foreign_Frames frames(*ctx, render_test::Foreign_Frames::Draws::Raster);
  ctx->yield_between_pieces = true;
  // The smallest budget, which forces pieces of a single work group.
  ctx->piece_work = 1;
  do_GPU_particles_sort(*ctx);
  // One yield for the pass over the lists and one for every 512 particles of the other: 1 +
  // 131,072 / 512 = 257.
  EXPECT_EQ(frames.take_yields(), 1 + int(POOL / 512));
  ASSERT_EQ(gp.current_count, int64_t(live.size()));
  std::vector<uint32_t> list = sorted(gp.current_count);
  int64_t out_of_order = 0, pieces_out_of_order = 0;
  for (size_t j = 1; j < list.size(); ++j) {
    out_of_order += keys[list[j - 1]] > keys[list[j]];
    // Among equal keys the number of the piece, index / 512, must not fall. Within a piece the
    // order stays free, as its invocations run at the same time.
    pieces_out_of_order += keys[list[j - 1]] == keys[list[j]] && list[j - 1] / 512 > list[j] / 512;
  }
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(pieces_out_of_order, 0);
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, live);
}

TEST_F(Particle_Sort, NothingLiveOrNothingToDraw) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  write_keys(std::vector<int32_t>(static_cast<size_t>(POOL), -1));
  // A leftover count must drop to 0, or particles that no longer live would still be drawn.
  gp.current_count = 5;
  do_GPU_particles_sort(*ctx);
  EXPECT_EQ(gp.current_count, 0);

  // Drawn as a volume only, the particles are not sorted at all.
  write_keys(std::vector<int32_t>(static_cast<size_t>(POOL), 7));
  ctx->sim_ctx.particles_data.main_rendering_mode = Main_Rendering_Mode::Volumetric;
  {
    Gl_Spy<&gl::Api::DispatchCompute> dispatches;
    do_GPU_particles_sort(*ctx);
    // The keys all say alive here, so it is the mode that keeps the sort from dispatching
    // anything.
    EXPECT_EQ(dispatches.calls, 0);
  }
  EXPECT_EQ(gp.current_count, 0);
  ctx->sim_ctx.particles_data.main_rendering_mode = Main_Rendering_Mode::Volumetric_Inject;
  do_GPU_particles_sort(*ctx);
  // The injecting mode does need the list, and every key is 7, so the whole pool is in it.
  EXPECT_EQ(gp.current_count, POOL);
}

TEST(Particle_Emission, RatesCarryTheirFractionAndBurstsAddOnce) {
  std::vector<Particles_Emitter_Data> emitters(3);
  emitters[0].part_emission_rate = 30;  // half a particle a step
  emitters[0].part_emitter_active = true;
  emitters[1].part_emission_rate = 90;  // one and a half
  emitters[1].part_emitter_active = true;
  emitters[2].part_emission_rate = 600;  // inactive: nothing accumulates
  // Rounded down to 7 whole particles, and the fraction is not carried over.
  emitters[2].part_emission_burst_size = 7.9f;
  // Both start empty and are sized by the first call. They hold what passes between steps: the
  // fraction still owed and whether the burst was already on.
  std::vector<double> remaining;
  std::vector<uint8_t> bursts;
  // At 60 steps a second 30 gives 0.5, so a particle comes out on every second step, and 1.5
  // alternates between 1 and 2. Both fractions are exact in binary, so no rounding builds up.
  const std::vector<std::vector<int64_t>> steps = {{0, 1, 0}, {1, 2, 7}, {0, 1, 0}, {1, 2, 0}, {0, 1, 7}};
  for (size_t step = 0; step < steps.size(); ++step) {
    // The burst switch: on at steps 1 and 2, off at 3, on again at 4.
    emitters[2].part_emitter_burst = step == 1 || step == 2 || step == 4;
    EXPECT_EQ(gpu_particles_emission_counts(emitters, remaining, bursts), steps[step]) << "step " << step;
  }
  EXPECT_DOUBLE_EQ(remaining[2], 0.0);
  ASSERT_EQ(remaining.size(), 3u);
}

TEST_F(Particle_Pool, EmittersTakeConsecutiveRanges) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  gp.compact_new_particles = 140000;
  gp.compact_particle_count = 100;
  // The emitter that asks for nothing still gets a start, the same 140,003 as the one after it, so
  // the lists stay aligned with the emitters.
  const Gpu_Particles_Spawn_Ranges r = reserve_GPU_particles(*ctx, {3, 0, 2});
  EXPECT_EQ(r.total, 5);
  EXPECT_EQ(r.starts, (std::vector<int64_t>{140000, 140003, 140003}));
  EXPECT_EQ(r.counts, (std::vector<int64_t>{3, 0, 2}));
  EXPECT_EQ(gp.compact_new_particles, 140005);
  // Both the append position and the particle count advance by the 5 reserved: 100 becomes 105.
  EXPECT_EQ(gp.compact_particle_count, 105);
  EXPECT_EQ(gp.compact_infinite_new_particle_counter, 5);
  EXPECT_EQ(gp.pool_size, 262144);  // 2 x 5 + 140,005 rounded up
}

TEST_F(Particle_Pool, EmissionBeyondTheLargestPoolIsDropped) {
  GPU_Particles_Context& gp = ctx->gpu_particles_ctx;
  gp.compact_new_particles = 120000;
  // A driver whose storage blocks hold at most a pool of 131,072 records.
  Gl_Spy<&gl::Api::GetInteger64v> limit;
  limit.replace = [](auto real, GLenum name, GLint64* value) {
    // Only this one query is changed. The others go on to the driver, so the rest of the code sees
    // its real limits.
    if (name == GL_MAX_SHADER_STORAGE_BLOCK_SIZE) {
      *value = (131072 + 65536) * RECORD;
      return;
    }
    real(name, value);
  };
  const Gpu_Particles_Spawn_Ranges r = reserve_GPU_particles(*ctx, {5000, 9000, 4000});
  // 131,072 - 120,000 leaves 11,072 places: the first emitter takes its 5000, the second the
  // remaining 6072 of its 9000, and the third gets none.
  EXPECT_EQ(r.counts, (std::vector<int64_t>{5000, 6072, 0}));  // the last emitters lose first
  EXPECT_EQ(r.total, 11072);
  EXPECT_EQ(gp.compact_new_particles, POOL);
  EXPECT_EQ(gp.compact_infinite_new_particle_counter, 11072);
  EXPECT_EQ(gp.pool_size, POOL);
  // The last range ends exactly at the end of the pool, so no emitter is told to write past it.
  EXPECT_EQ(r.starts.back() + r.counts.back(), POOL);
}

}  // namespace
}  // namespace solver_test
