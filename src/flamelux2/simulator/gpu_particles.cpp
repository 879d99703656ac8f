/*
 * Runs the particle pool that lives in GPU buffers: it sizes the pool, spawns, compacts, moves,
 * lights, sorts and draws the records, and feeds them back into the voxel grid.
 * GPU_Particles_Context carries the shared state, above all the buffer names, the pool size and
 * compact_new_particles, the index where the next emission is appended. Spawning first pulls that
 * index back from the last finished compaction sweep, then reserves ranges, which may replace the
 * pool buffers, and only then binds and dispatches. Compaction works through one block a call and
 * restarts its sweep after a resize. Sorting leaves current_count behind, which the translucent
 * draw uses as its instance count.
 */
#include "flamelux2/simulator/gpu_particles.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "flamelux2/nodes/asset_records.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator/shader.h"
#include "flamelux2/simulator/simulator_run.h"
#include "flamelux2/simulator/simulator_run_parts.h"
#include "flamelux2/simulator/storage.h"
#include "flamelux2/simulator/types_enums.h"
#include "gl/gl.h"
#include "qts/runtime.h"
#include "qui/qprofiler/profiler.h"

namespace flamelux_simulator {

namespace {

// GL_QUERY_BUFFER, GL_SHADER_STORAGE, GL_BUFFER_UPDATE and GL_TEXTURE_FETCH barriers.
constexpr GLbitfield SHADOW_BARRIERS = 0xa208;
// What a compaction dispatch hands the next one: storage writes, the atomic
// counter, and the counters the CPU reads through its mapping.
constexpr GLbitfield COMPACT_BARRIERS = GL_SHADER_STORAGE_BARRIER_BIT | GL_ATOMIC_COUNTER_BARRIER_BIT |
                                        GL_BUFFER_UPDATE_BARRIER_BIT | GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT;
// What the preview's other passes over the pool cost, in steps of the
// volume's ray: a key read and counted, a particle lit from the volumes, a quad
// drawn (its four vertices, each reading its particle and emitter and
// placing itself in the volume's depth, on one thread of a CPU rasteriser,
// and the fragments of a small quad), and a pixel of the particle layer
// that the quads may cover a few times.
constexpr uint64_t SORT_KEY_COST = 1;
// The cost constants are relative to one another and only steer how work is cut into pieces. A
// drawn instance at 2048 weighs as much as 64 lit particles at 32 each, so a change to one shifts
// that balance.
constexpr uint64_t LIGHTING_PARTICLE_COST = 32;
constexpr uint64_t PARTICLE_INSTANCE_COST = 2048;
constexpr uint64_t PARTICLE_PIXEL_COST = 128;
constexpr int64_t PARTICLE_BYTES = int64_t(sizeof(GPU_particle));
// A record is handled as 32-bit words by the passes that write and copy compacted records, so
// GPU_particle has to stay a multiple of 4 bytes or its tail would be left out of this count.
constexpr int64_t PARTICLE_WORDS = PARTICLE_BYTES / 4;
// 16,777,216 records. It is a power of two on purpose: gpu_particles_pool_cap halves down from it
// and gpu_particles_pool_target rounds up to powers of two, so both land on the same series of
// sizes.
constexpr int64_t MAX_POOL = int64_t(1) << 24;
// Binding 31 is free in every program but the record copy.
constexpr GLuint COPY_DESTINATION_BINDING = 31;

// Turns a percentage from the emitter settings into a fraction: 50 becomes 0.5. Values that are
// not percentages, such as lifetimes or limits, are passed without it.
float pc(float v) { return v * 0.01f; }

// (Re)specifies `buffer` with `bytes` of zeroes, making it when it is 0.
void remake_zeroed(uint32_t& buffer, GLsizeiptr bytes) {
  // Static so that the clear call has a stable address to read one 32-bit zero from; GL repeats
  // that word over the whole buffer.
  static constexpr uint32_t ZERO = 0;
  if (buffer == 0) gl::api.GenBuffers(1, &buffer);
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  // Specifying data again under the same name throws the former contents away, so a caller that
  // grows a buffer must upload everything again. The buffer also stays bound to the general
  // storage target afterwards.
  gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, bytes, nullptr, GL_STATIC_DRAW);
  gl::api.ClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
}

// Keeps room for `count` emitters by doubling from at least 8: 20 emitters take the capacity 8 to
// 16 to 32. Up to the present capacity it returns without touching the buffers. When it does grow,
// both the emitter records and the emission counters are zeroed, so it has to run before the
// upload, as it does in update_per_emitter_parameters.
void ensure_emitter_capacity(GPU_Particles_Context& gp, size_t count) {
  if (gp.emitter_cnt < 1) gp.emitter_cnt = 8;
  if (count <= size_t(gp.emitter_cnt)) return;
  while (size_t(gp.emitter_cnt) < count) gp.emitter_cnt *= 2;
  remake_zeroed(gp.ssbo_emitter, GLsizeiptr(gp.emitter_cnt) * GLsizeiptr(sizeof(GPU_Particle_Emitter)));
  // One 32-bit counter an emitter, kept at the same capacity as the emitter records so that an
  // emitter index fits both.
  remake_zeroed(gp.ssbo_counters_emission, 4 * GLsizeiptr(gp.emitter_cnt));
  qlog::info("Particle emitter buffer grown to {} emitters", gp.emitter_cnt);
}

// The particle buffer and its companions for one pool size.
struct Pool_Buffers {
  // Name 0 means "not made". The order of the members matters twice: all() pairs them with the
  // byte sizes in make_pool_buffers, and swap_pool_buffers fills them by position.
  uint32_t ssbo = 0, limited = 0, display = 0, indices = 0, indices2 = 0, compact = 0;

  // The pointers lead into this very object, so the array must not outlive it or be used on a
  // copy.
  std::array<uint32_t*, 6> all() { return {&ssbo, &limited, &display, &indices, &indices2, &compact}; }
  // Skips names that are 0 and sets the others to 0 after deleting them, so it works on a
  // half-made set and may be called twice.
  void release() {
    for (uint32_t* b : all())
      if (*b != 0) gl::api.DeleteBuffers(1, b), *b = 0;
  }
};

// Makes every buffer of a pool of `pool` records whose particle buffer holds
// `records` records and whose live list holds `block` entries, zeroed. On an
// allocation failure nothing is left made and the result is false.
bool make_pool_buffers(Pool_Buffers& out, int64_t pool, int64_t records, int64_t block) {
  static constexpr uint32_t ZERO = 0;
  // The sizes follow the order of Pool_Buffers::all(). Per record of the pool there are 8 bytes in
  // the limited buffer, 48 in the display buffer and 4 in the index buffer. The extra 1024 bytes
  // ahead of the indices are the 256 cursors of the radix sort, and indices2 is just the 256
  // bucket counts. A wrong order here would give a buffer another one's size.
  const int64_t bytes[6] = {records * PARTICLE_BYTES, pool * 8, pool * 48, pool * 4 + 1024, 1024, block * 4};
  const auto buffers = out.all();
  for (size_t i = 0; i < buffers.size(); ++i) {
    gl::api.CreateBuffers(1, buffers[i]);
    gl::api.NamedBufferData(*buffers[i], GLsizeiptr(bytes[i]), nullptr, GL_STATIC_DRAW);
    // Each allocation is checked on its own because the buffers made before the failing one have
    // to be released with it. The caller still owns its old pool at this point, so a failure costs
    // nothing but the growth.
    if (gl::api.GetError() == GL_OUT_OF_MEMORY) {
      qlog::error("The particle pool of {} records could not be allocated ({} bytes); the pool stays as it was", pool,
                  bytes[i]);
      out.release();
      return false;
    }
    // NamedBufferData with a null pointer leaves the contents undefined; without the clear, stray
    // bits could be taken for particles or keys.
    gl::api.ClearNamedBufferData(*buffers[i], GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
  }
  return true;
}

// Puts `fresh` in place of the context's pool buffers and frees the old ones.
void swap_pool_buffers(GPU_Particles_Context& gp, Pool_Buffers& fresh) {
  // Aggregate initialisation goes by position, so this list must follow the member order of
  // Pool_Buffers. The old names are saved before they are overwritten, since they are needed for
  // the release at the end.
  Pool_Buffers old{gp.ssbo, gp.ssbo_limited, gp.ssbo_display, gp.ssbo_indices, gp.ssbo_indices2, gp.ssbo_compact};
  gp.ssbo = fresh.ssbo;
  gp.ssbo_limited = fresh.limited;
  gp.ssbo_display = fresh.display;
  gp.ssbo_indices = fresh.indices;
  gp.ssbo_indices2 = fresh.indices2;
  gp.ssbo_compact = fresh.compact;
  // Ownership has moved to the context. Emptying `fresh` keeps a later release of it from deleting
  // the buffers now in use.
  fresh = {};
  old.release();
}

// Copies the first `records` particle records of `from` into `to` (as many
// as `to` holds). Binding 0 is given back what it held.
void copy_particles(Context& ctx, uint32_t from, uint32_t to, int64_t records) {
  // The copy borrows binding 0, which another pass may have set up. The former buffer name is read
  // back here and bound again at the end.
  GLint held = 0;
  gl::api.GetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 0, &held);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, from);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, COPY_DESTINATION_BINDING, to);
  // The dispatch covers exactly `records` records, so the caller has to keep the count within both
  // buffers. The barrier after it makes the copied records visible to the passes that next read
  // the new pool.
  dispatch(ctx, Program_Type::Copy_Part, {uint32_t(records), 1, 1}, true);
  gl::api.MemoryBarrier(COMPACT_BARRIERS);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, GLuint(held));
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, COPY_DESTINATION_BINDING, 0);
}

}  // namespace

// Puts the pool back to its starting state: the compaction counters, the carried emission
// fractions and the serial ids restart, and the init program then runs over the whole pool. The
// buffers are remade only when the pool has particles and a size other than the reset size;
// otherwise the existing ones are reused. If the allocation fails, the former pool and its size
// stay and are initialised instead.
void init_GPU_particles_pool(Context& ctx) {
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  Simulation_Context& sim = ctx.sim_ctx;
  // Makes the next compaction start a new sweep from block 0 and work out its block count again,
  // whatever the old sweep had reached.
  gp.compact_resize_happened = true;
  gp.compact_new_particles = 0;
  gp.compact_blocks_current = 0;
  gp.compact_particle_count = 0;
  gp.compact_infinite_new_particle_counter = 0;
  // Emptied rather than zeroed: gpu_particles_emission_counts grows it again with 0.0 for each
  // emitter.
  sim.particles_emitters_remaining.clear();
  if (sim.particles_data.has_particles && gp.pool_size != GPU_PARTICLES_RESET_POOL) {
    Pool_Buffers fresh;
    // Two pools of records: the second is the compaction's scratch area.
    if (make_pool_buffers(fresh, GPU_PARTICLES_RESET_POOL, 2 * GPU_PARTICLES_RESET_POOL, GPU_PARTICLES_MIN_BLOCK)) {
      swap_pool_buffers(gp, fresh);
      gp.pool_size = GPU_PARTICLES_RESET_POOL;
      // The live list holds one start-up block: a larger block left by a
      // grown pool would overrun it.
      gp.compact_actual_block_size = GPU_PARTICLES_MIN_BLOCK;
    }
  }
  quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Init");
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  dispatch(ctx, Program_Type::Particles_Init, {uint32_t(gp.pool_size), 1, 1}, true);
  gl::api.MemoryBarrier(COMPACT_BARRIERS);
  gp.first_free_particle = 0;
}

// Returns a buffer with at least 16 bytes for each record of spawn_pool_size, or 0 when it could
// not be allocated, which callers must check for. The buffer is kept between calls and grows on
// demand but does not shrink. New storage is zeroed; a buffer that is already large enough comes
// back with its contents untouched.
uint32_t gpu_particles_emission_pool(GPU_Particles_Context& gp) {
  static constexpr uint32_t ZERO = 0;
  if (gp.ssbo_emission_pool == 0) gl::api.CreateBuffers(1, &gp.ssbo_emission_pool);
  const int64_t bytes = 16 * gp.spawn_pool_size;
  GLint64 held = 0;
  // The driver is asked for the size instead of keeping a second record of it. A buffer just
  // created reports 0 bytes, so the first call with a non-empty pool falls through to the
  // allocation.
  gl::api.GetNamedBufferParameteri64v(gp.ssbo_emission_pool, GL_BUFFER_SIZE, &held);
  if (held >= bytes) return gp.ssbo_emission_pool;
  // Only this allocation's outcome is asked for.
  for (int i = 0; i < 16 && gl::api.GetError() != GL_NO_ERROR; ++i) {
  }
  gl::api.NamedBufferData(gp.ssbo_emission_pool, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
  if (gl::api.GetError() == GL_OUT_OF_MEMORY) {
    qlog::error("The particle emission pool could not be allocated ({} bytes)", bytes);
    // Gives the buffer a defined size of 0 after the failure. The next call then reads 0 bytes
    // held and tries the allocation again.
    gl::api.NamedBufferData(gp.ssbo_emission_pool, 0, nullptr, GL_STATIC_DRAW);
    return 0;
  }
  gl::api.ClearNamedBufferData(gp.ssbo_emission_pool, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
  return gp.ssbo_emission_pool;
}

// The number of records one compaction call handles. It is a fixed share of the pool, so a sweep
// takes about GPU_PARTICLES_MAX_BLOCKS calls however large the pool gets, but it never goes below
// GPU_PARTICLES_MIN_BLOCK. A pool of twice MIN_BLOCK times MAX_BLOCKS gives blocks of twice
// MIN_BLOCK.
int64_t gpu_particles_block_size(int64_t pool) {
  return pool / GPU_PARTICLES_MAX_BLOCKS > GPU_PARTICLES_MIN_BLOCK ? pool / GPU_PARTICLES_MAX_BLOCKS
                                                                  : GPU_PARTICLES_MIN_BLOCK;
}

// Finds the largest power-of-two pool whose particle buffer fits one storage block. The test
// counts the scratch block behind the pool as well, because grow_GPU_particles_pool allocates pool
// plus block records in a single buffer. If nothing larger fits, the smallest block size is the
// answer, without a further check against the limit.
int64_t gpu_particles_pool_cap(int64_t max_block_bytes) {
  for (int64_t p = MAX_POOL; p > GPU_PARTICLES_MIN_BLOCK; p /= 2)
    if ((p + gpu_particles_block_size(p)) * PARTICLE_BYTES <= max_block_bytes) return p;
  return GPU_PARTICLES_MIN_BLOCK;
}

// Picks the pool size from this step's emission `total` and the append index `append`, leaving
// room for two more emissions of the same size. With total 100 and append 1000 the need is 1200,
// which rounds up to 2048. The result is then held to the cap, and finally raised to at least one
// block, so the block wins if the two conflict. The answer may also be smaller than the present
// pool.
int64_t gpu_particles_pool_target(int64_t total, int64_t append, int64_t block, int64_t cap) {
  const int64_t need = std::max<int64_t>(2 * total + append, 1);
  // The comparison comes before the rounding, so bit_ceil never sees more than MAX_POOL. The need
  // is at least 1, which keeps the argument positive.
  int64_t p = need > MAX_POOL ? MAX_POOL : int64_t(std::bit_ceil(uint64_t(need)));
  p = std::min(p, cap);
  return std::max(p, block);
}

// Asked of the driver on each call. It bounds how much of a buffer a shader can address through
// one storage block, which is why the pool is capped by it and not just by free memory.
int64_t gpu_particles_max_storage_block() {
  GLint64 limit = 0;
  gl::api.GetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &limit);
  return limit;
}

// Brings the pool to the size gpu_particles_pool_target asks for, larger or smaller. True means
// the pool now has the wanted size, including when nothing had to change; false means the
// allocation failed and pool, block and sweep are as before. It reads compact_new_particles, so
// reserve_GPU_particles stores the new append index before calling it.
bool grow_GPU_particles_pool(Context& ctx, int64_t total) {
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  if (!ctx.sim_ctx.particles_data.has_particles) return true;
  const int64_t cap = gpu_particles_pool_cap(gpu_particles_max_storage_block());
  const int64_t pool = gpu_particles_pool_target(total, gp.compact_new_particles, gp.compact_actual_block_size, cap);
  if (pool == gp.pool_size) return true;
  const int64_t block = gpu_particles_block_size(pool);
  Pool_Buffers fresh;
  // One block more than the pool: the compaction uses the records behind the pool as its scratch
  // area.
  if (!make_pool_buffers(fresh, pool, pool + block, block)) return false;
  // Straight from the old buffer into the new one: the old pool stays whole
  // until the new one exists. A smaller pool keeps what fits.
  copy_particles(ctx, gp.ssbo, fresh.ssbo, std::min(gp.pool_size, pool + block));
  swap_pool_buffers(gp, fresh);
  // Block size, pool size and the resize flag change together with the buffers. The live list was
  // made for `block` entries, so keeping an older, larger block size would let a compaction write
  // past it.
  gp.compact_actual_block_size = block;
  gp.pool_size = pool;
  gp.compact_resize_happened = true;
  return true;
}

// Moves the append index back once a sweep is complete, which is how space freed by dead particles
// is used again. It does nothing while blocks are still to be done, or for a pool of a single
// block. The live count comes from the counter the GPU leaves in mapped memory.
void rebase_GPU_particles(Context& ctx) {
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  if (gp.pool_size <= gp.compact_actual_block_size || gp.compact_blocks_current < gp.compact_blocks_cnt) return;
  if (gp.ssbo_counter_ptr == nullptr) return;
  // Word 1 of the counter buffer holds a total in trail groups, not in records. Volatile keeps the
  // compiler from reusing a value read earlier, as the GPU changes this memory behind its back.
  const uint32_t running_total = static_cast<const volatile uint32_t*>(gp.ssbo_counter_ptr)[1];
  const int64_t live = gp.compact_group_size * int64_t(running_total);
  // The next emission starts one block beyond the live records. With groups of 4, a running total
  // of 250 and a block of 1000, there are 1000 live records and the append index becomes 2000.
  gp.compact_new_particles = gp.compact_actual_block_size + live;
  gp.compact_particle_count = live;
}

// Compacts `count` records from `start`, as block `id` of the sweep. Four dispatches follow one
// another: find the live groups, move their number out of the atomic counter, write the compacted
// records, and copy them back. Each one depends on what the former wrote, so the barrier after
// each must stay, and the order cannot change.
void compact_part(Context& ctx, int64_t id, int64_t start, int64_t count) {
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  const int64_t g = std::max<int64_t>(gp.compact_group_size, 1);
  // The first and third pass work in whole trail groups, which keeps the members of a trail
  // together. The copy back covers all `count` records.
  const uint32_t groups = uint32_t(count / g);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DISPLAY_DATA, gp.ssbo_display);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_INDICES_AND_DISTANCE_DATA,
                         gp.ssbo_indices);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA, gp.ssbo_limited);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_PARTICLES_COMPACT_INDEX_DATA, gp.ssbo_compact);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_PARTICLES_COUNTER_DATA, gp.ssbo_counter);
  gl::api.BindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, gp.atomic_counter_compact);
  {
    quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Compact");
    static constexpr uint32_t ZERO = 0;
    // The old counter value is of no use, so the driver is told to drop it. The clear that follows
    // is still needed, because invalidated contents are undefined and the count has to begin at 0
    // for each block.
    gl::api.InvalidateBufferData(gp.atomic_counter_compact);
    gl::api.ClearNamedBufferData(gp.atomic_counter_compact, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
    constexpr Program_Type P = Program_Type::Particles_Compact;
    set_uniform_u32(ctx, P, "start", uint32_t(start));
    // Equals the number of records in this block, which is at most the block size the live list
    // was allocated for.
    set_uniform_u32(ctx, P, "list_capacity", uint32_t(count));
    set_uniform_u32(ctx, P, "group_size", uint32_t(g));
    dispatch(ctx, P, {groups, 1, 1}, true);
    gl::api.MemoryBarrier(COMPACT_BARRIERS);
  }
  {
    quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Deatomize compact counter");
    constexpr Program_Type P = Program_Type::Particles_Deatomize_Counter;
    // The block index goes along so that the program can tell the blocks of one sweep apart; the
    // running total that rebase_GPU_particles reads spans them.
    set_uniform_i32(ctx, P, "id", int32_t(id));
    dispatch(ctx, P, {1, 1, 1}, true);
    gl::api.MemoryBarrier(COMPACT_BARRIERS);
  }
  {
    quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Write compacted");
    constexpr Program_Type P = Program_Type::Particles_Write_Compacted;
    set_uniform_u32(ctx, P, "pool_size", uint32_t(gp.pool_size));
    set_uniform_i32(ctx, P, "id", int32_t(id));
    set_uniform_u32(ctx, P, "group_size", uint32_t(g));
    // Sized by words: for 250 groups of a record with W words this asks for 250 * W. The program
    // gets group_size as a uniform to reach the members of each group.
    dispatch(ctx, P, {groups * uint32_t(PARTICLE_WORDS), 1, 1}, true);
    gl::api.MemoryBarrier(COMPACT_BARRIERS);
  }
  {
    quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Compacted copy");
    constexpr Program_Type P = Program_Type::Particles_Compacted_Copy;
    // The pool size tells the program where the pool ends and the scratch records begin, while
    // `start` gives the place of this block within the pool.
    set_uniform_u32(ctx, P, "pool_size", uint32_t(gp.pool_size));
    set_uniform_u32(ctx, P, "start", uint32_t(start));
    set_uniform_i32(ctx, P, "id", int32_t(id));
    set_uniform_u32(ctx, P, "group_size", uint32_t(g));
    set_uniform_u32(ctx, P, "count", uint32_t(count));
    dispatch(ctx, P, {uint32_t(count) * uint32_t(PARTICLE_WORDS), 1, 1}, true);
    gl::api.MemoryBarrier(COMPACT_BARRIERS);
  }
}

// Does one step of the compaction. A pool no larger than a block is compacted whole in a single
// call; a larger one has one block done a call, so the cost is spread over several steps. The
// resize flag or a finished sweep starts again at block 0.
void do_GPU_particles_compaction(Context& ctx) {
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  const Simulation_Context& sim = ctx.sim_ctx;
  if (!sim.particles_data.has_particles) return;
  // Nothing to compact before start-up has made the pool.
  if (gp.ssbo == 0 || gp.atomic_counter_compact == 0 || gp.ssbo_counter == 0 || gp.pool_size <= 0) return;
  const int64_t group = std::max<int64_t>(sim.particles_data.part_trail_group, 1);
  if (gp.pool_size <= gp.compact_actual_block_size) {
    // Marks the sweep as finished, so that no half-done sweep is left over if the pool later grows
    // past one block.
    gp.compact_blocks_current = gp.compact_blocks_cnt;
    gp.compact_group_size = group;
    compact_part(ctx, 0, 0, gp.pool_size);
    return;
  }
  // A changed trail length alters what a group is, so counts gathered with the old length cannot
  // be continued and the sweep starts over.
  if (group != gp.compact_group_size) gp.compact_resize_happened = true;
  if (gp.compact_resize_happened || gp.compact_blocks_current >= gp.compact_blocks_cnt) {
    gp.compact_resize_happened = false;
    gp.compact_blocks_current = 0;
    const int64_t block = gp.compact_actual_block_size;
    // Rounds up so that a partial last block gets its turn. A pool of 4096 with blocks of 1000
    // gives 5 blocks.
    gp.compact_blocks_cnt = std::min((gp.pool_size + block - 1) / block, GPU_PARTICLES_MAX_BLOCKS);
    gp.compact_group_size = group;
  }
  const int64_t b = gp.compact_blocks_current;
  const int64_t block = gp.compact_actual_block_size;
  // The last block is cut to what is left of the pool: with a pool of 4096 and blocks of 1000,
  // block 4 starts at 4000 and covers 96 records.
  compact_part(ctx, b, b * block, std::min(gp.pool_size - b * block, block));
  // New particles must not land in a block the sweep has already been through. After block 2 with
  // blocks of 1000, the append index is at least 3000.
  gp.compact_new_particles = std::max(gp.compact_new_particles, (b + 1) * block);
  gp.compact_blocks_current += 1;
}

// Translates one emitter's settings into the record the shaders read. Percentages become
// fractions, enums become 32-bit integers and curve and shape references are passed on as they
// are. The result depends on nothing but the argument, so it can be rebuilt for each upload.
GPU_Particle_Emitter gpu_particle_emitter(const Particles_Emitter_Data& e) {
  const auto render = e.particles_render_type;
  const bool velocity_aligned =
      render == Particle_Render_Type::Velocity_Aligned || render == Particle_Render_Type::Velocity_Aligned_Fixed_Size;
  const bool fixed_size = render == Particle_Render_Type::Camera_Aligned_Fixed_Size ||
                          render == Particle_Render_Type::Velocity_Aligned_Fixed_Size;
  GPU_Particle_Emitter g;
  g.fading_rate = pc(e.particles_fading_rate);
  g.velocity_scale = pc(e.particles_velocity_scale);
  g.alpha_att = pc(e.particles_alpha_att);
  g.particles_occlusion = pc(e.particles_occlusion);
  // Shifted by one so that 0 percent gives the neutral 1.0 and 100 percent gives 2.0.
  g.roundness = pc(e.particles_roundness) + 1.0f;
  // Zero is reserved for emitters that are not velocity aligned. The enum is moved up by one for
  // the others, so that its first value is still distinct from "no blur".
  g.blur_type = velocity_aligned ? int32_t(e.particles_blur_type) + 1 : 0;
  g.velocity_limit = e.particles_velocity_limit;
  g.sharpness = pc(e.particles_sharpness);
  g.tightness_att = 0.0f;
  g.fixed_size = fixed_size ? 1.0f : 0.0f;
  g.particles_color_filter_type = int32_t(e.particles_color_filter_type);
  g.part_smoke_fading_rate = pc(e.part_smoke_fading_rate);
  g.particles_filter_min = e.particles_filter_min;
  g.particles_filter_max = e.particles_filter_max;
  g.part_flames_fading_rate = pc(e.part_flames_fading_rate);
  g.part_temperature_fading_rate = pc(e.part_temperature_fading_rate);
  g.part_fuel_fading_rate = pc(e.part_fuel_fading_rate);
  g.part_velocity_fading_rate = pc(e.part_velocity_fading_rate);
  g.part_bounce_randomization = pc(e.part_bounce_randomization);
  g.part_tightness = pc(e.part_tightness);
  g.particles_modulation_color = e.particles_modulation_color;
  g.part_display_scale = e.part_display_scale;
  g.part_gravity_intensity = e.part_gravity_intensity;
  g.part_velocity_damping = pc(e.part_velocity_damping);
  g.color_att = pc(e.particles_color_att);
  g.part_colliders_repulsion_distance = e.part_colliders_repulsion_distance;
  g.part_colliders_repulsion_intensity = e.part_colliders_repulsion_intensity;
  g.part_blend_type = int32_t(e.part_blend_type);
  g.flags = e.flags;
  g.part_bound_type = int32_t(e.part_bound_type);
  g.part_ground_type = int32_t(e.part_ground_type);
  g.particles_color_boost = pc(e.particles_color_boost);
  g.curve_fade_id = e.part_curve_fade;
  g.size_curve = e.particles_size_curve;
  g.start_shape = e.start_shape;
  g.num_shapes = e.num_shapes;
  g.seed = e.seed;
  g.part_unfreeze_min_simulation_force = e.part_unfreeze_min_simulation_force;
  g.part_unfreeze_min_particles_force = e.part_unfreeze_min_particles_force;
  // Padding fields. They are set because the whole record is uploaded byte for byte.
  g.dummy2 = g.dummy3 = 0.0f;
  return g;
}

// Rebuilds the emitter records and uploads them, leaving the buffer bound at the emitters'
// binding. Spawn, physics, lighting and drawing each call it, so each pass sees the settings of
// the moment. The order of the list is the order of the emitters, and emitter_index in the spawn
// uniforms relies on that.
void update_per_emitter_parameters(Context& ctx) {
  Simulation_Context& sim = ctx.sim_ctx;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  if (!sim.particles_data.has_particles) return;
  std::vector<GPU_Particle_Emitter>& list = sim.gpu_particles_emitters_data;
  list.clear();
  for (const Particles_Emitter_Data& e : sim.particles_emitters_data) list.push_back(gpu_particle_emitter(e));
  // The upload never writes past the buffer, and the passes find every
  // emitter they are given.
  ensure_emitter_capacity(gp, list.size());
  // Besides the indexed binding, this binds the buffer to the general storage target, and that is
  // where the BufferSubData call below writes.
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_EMITTERS, gp.ssbo_emitter);
  if (!list.empty())
    gl::api.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, GLsizeiptr(list.size() * sizeof(GPU_Particle_Emitter)),
                          list.data());
}

// Makes the accumulation buffer match the voxel grid, with three 32-bit words a voxel. It returns
// false when the buffer cannot be had. An empty grid counts as a match without any buffer, so true
// does not promise a buffer: callers also test ssbo_accumulation against 0.
bool adjust_accumulation_buffer(GPU_Particles_Context& gp, Context& ctx) {
  // A grid the memory plan refused has no buffer of its size either: the
  // passes that need one skip.
  if (grid_refused(ctx)) return false;
  const Simulation_Context& sim = ctx.sim_ctx;
  const std::array<int32_t, 3> size = {int32_t(sim.num_voxels[0]), int32_t(sim.num_voxels[1]),
                                       int32_t(sim.num_voxels[2])};
  if (size == gp.ssbo_accumulation_size) return gp.ssbo_accumulation != 0 || size == std::array<int32_t, 3>{};
  if (gp.ssbo_accumulation != 0) {
    // The old buffer goes before the new one is made, so the two are not held at once. Its
    // recorded size is cleared too; otherwise, after a failed allocation, a return to the old grid
    // size would look like a match.
    gl::api.DeleteBuffers(1, &gp.ssbo_accumulation);
    gp.ssbo_accumulation = 0;
    gp.ssbo_accumulation_size = {};
  }
  // Widened before multiplying, so the product of the three sides is worked out in 64 bits.
  const int64_t n = int64_t(size[0]) * size[1] * size[2];
  uint32_t buffer = 0;
  gl::api.GenBuffers(1, &buffer);
  gl::api.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
  gl::api.BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(n * 12), nullptr, GL_STATIC_DRAW);
  if (gl::api.GetError() == GL_OUT_OF_MEMORY) {
    // Without the buffer the passes that need it skip; a later frame tries again.
    qlog::error("ssbo accumulation of {} cells could not be allocated", 3 * n);
    gl::api.DeleteBuffers(1, &buffer);
    return false;
  }
  static constexpr uint32_t ZERO = 0;
  gl::api.ClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
  // Name and size are stored only after the allocation has succeeded. Until then the size differs
  // from the grid's, which is what makes a later frame try again.
  gp.ssbo_accumulation = buffer;
  gp.ssbo_accumulation_size = size;
  qlog::info("ssbo accumulation recreated : {}", 3 * n);
  return true;
}

// Works out how many particles each emitter gives in one step of a sixtieth of a second.
// `remaining` carries the fraction over: at 90 a second an emitter adds 1.5, emits 1 and keeps
// 0.5, then reaches 2.0 and emits 2. Both state vectors go by the emitter's position in the list
// and are grown as needed, not shrunk.
std::vector<int64_t> gpu_particles_emission_counts(const std::vector<Particles_Emitter_Data>& emitters,
                                                   std::vector<double>& remaining, std::vector<uint8_t>& burst_status) {
  if (remaining.size() < emitters.size()) remaining.resize(emitters.size(), 0.0);
  if (burst_status.size() < emitters.size()) burst_status.resize(emitters.size(), 0);
  std::vector<int64_t> counts(emitters.size(), 0);
  for (size_t i = 0; i < emitters.size(); ++i) {
    const Particles_Emitter_Data& e = emitters[i];
    // An inactive emitter gains nothing, but it keeps its carried fraction for when it is switched
    // on again.
    if (e.part_emitter_active) remaining[i] += double(e.part_emission_rate) / 60.0;
    const double whole = std::trunc(remaining[i]);
    counts[i] = int64_t(whole);
    remaining[i] -= whole;
    // A burst fires on the step where the switch goes from off to on. burst_status remembers the
    // last state, so a switch left on adds its burst once, and turning it off arms it again. This
    // does not depend on the emitter being active.
    if (e.part_emitter_burst && burst_status[i] == 0) counts[i] += int64_t(std::trunc(e.part_emission_burst_size));
    burst_status[i] = e.part_emitter_burst ? 1 : 0;
    // Negative rates or burst sizes would otherwise give negative counts, which would upset the
    // running starts in reserve_GPU_particles.
    counts[i] = std::max<int64_t>(counts[i], 0);
  }
  return counts;
}

namespace {

// Takes emission off the last emitters first until at most `room` remain.
int64_t drop_beyond(std::vector<int64_t>& counts, int64_t total, int64_t room) {
  // With counts of 10, 20 and 30 and room for 35, the last emitter loses 25 and the result is 10,
  // 20 and 5. With room for 5, the last two drop to 0 and the first keeps 5. When the total
  // already fits, nothing changes.
  for (size_t i = counts.size(); i-- > 0 && total > room;) {
    const int64_t cut = std::min(counts[i], total - room);
    counts[i] -= cut;
    total -= cut;
  }
  return total;
}

}  // namespace

// Turns the wanted counts into record ranges in the pool and grows the pool for them. The emission
// may be cut twice: first to the size the pool is expected to reach, then to the size it really
// has if the growth failed. Append index, particle count and serial counter advance by what is
// left, so the caller must spawn from the returned counts and not from its own.
Gpu_Particles_Spawn_Ranges reserve_GPU_particles(Context& ctx, std::vector<int64_t> counts) {
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  const int64_t before = gp.compact_new_particles;
  int64_t total = 0;
  for (int64_t c : counts) total += c;
  // The pool this step ends with: what growth will make of it, at most the
  // largest the driver allows.
  int64_t pool = gp.pool_size;
  if (ctx.sim_ctx.particles_data.has_particles) {
    const int64_t cap = gpu_particles_pool_cap(gpu_particles_max_storage_block());
    // Passes the append index as it will be after the emission, which is what
    // grow_GPU_particles_pool will see. With 900 records in use, 300 wanted and a cap of 1024, the
    // need of 1800 is held to 1024 and the emission cut to 124. The growth then computes 1272 and
    // arrives at 1024 as well.
    pool = gpu_particles_pool_target(total, before + total, gp.compact_actual_block_size, cap);
  }
  // The room is clamped to 0, because the append index can lie beyond the pool that is aimed at;
  // the whole emission is then dropped.
  total = drop_beyond(counts, total, std::max<int64_t>(pool - before, 0));
  gp.compact_new_particles = before + total;
  if (!grow_GPU_particles_pool(ctx, total)) {
    // The pool kept its size: only what fits it is emitted.
    total = drop_beyond(counts, total, std::max<int64_t>(gp.pool_size - before, 0));
    // The index was already stored for the larger pool, so it is set back to match the second cut.
    gp.compact_new_particles = before + total;
  }
  gp.compact_particle_count += total;
  // Every record ever spawned since the reset has counted here: the next
  // serial ids follow on.
  const uint64_t first_id = uint64_t(gp.compact_infinite_new_particle_counter);
  gp.compact_infinite_new_particle_counter += total;
  Gpu_Particles_Spawn_Ranges out;
  // Ranges follow each other without gaps. From 100, counts of 10, 0 and 5 start at 100, 110 and
  // 110, and the serial ids are offset by the same 0, 10 and 10. An emitter with nothing to emit
  // still has an entry, so the three lists can be read by emitter index.
  int64_t start = before;
  for (int64_t c : counts) {
    out.starts.push_back(start);
    out.first_ids.push_back(first_id + uint64_t(start - before));
    start += c;
  }
  out.counts = std::move(counts);
  out.total = total;
  return out;
}

// Gives the box of the grid in units, relative to its zero position. With an extent of 4 and a
// zero position of 1, the centre is at 1 and the box runs from -1 to 3. Spawn, physics, lighting
// and both injections take their bounds from here, so they agree about where the grid is.
std::pair<std::array<float, 3>, std::array<float, 3>> gpu_particles_bounds(const Simulation_Context& sim) {
  std::array<float, 3> min_bounds{}, max_bounds{};
  for (size_t a = 0; a < 3; ++a) {
    const float extent = float(sim.num_voxels[a]) * sim.voxel_size;
    const float centre = extent / 2 - sim.zero_position_in_units[a];
    min_bounds[a] = centre - extent / 2;
    max_bounds[a] = centre + extent / 2;
  }
  return {min_bounds, max_bounds};
}

// Carries particle contents into the grid in three passes: prepare the accumulation buffer, gather
// from the pool, then write to the grid textures. The gathering in a buffer between the two is
// what lets many particles add to one voxel. Nothing runs unless at least one emitter injects.
void do_inject_particles(Context& ctx) {
  Simulation_Context& sim = ctx.sim_ctx;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  const bool injects = std::any_of(sim.particles_emitters_data.begin(), sim.particles_emitters_data.end(),
                                   [](const Particles_Emitter_Data& e) { return e.part_injection; });
  if (!injects || !sim.particles_data.has_particles) return;
  quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Inject values");
  // The second test covers the empty grid, for which the adjustment succeeds without making a
  // buffer.
  if (!adjust_accumulation_buffer(gp, ctx) || gp.ssbo_accumulation == 0) return;
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION, gp.ssbo_accumulation);
  const std::array<int32_t, 3> grid = gp.ssbo_accumulation_size;
  const int32_t voxels = grid[0] * grid[1] * grid[2];

  set_uniform_i32(ctx, Program_Type::Particles_Injection_Init, "voxel_count", voxels);
  dispatch(ctx, Program_Type::Particles_Injection_Init, {uint32_t(voxels), 1, 1}, true);
  // The gathering pass reads and writes the words the first pass has just set, so those writes
  // have to be visible first.
  gl::api.MemoryBarrier(SHADOW_BARRIERS);

  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_EMITTERS, gp.ssbo_emitter);
  const auto [min_bounds, max_bounds] = gpu_particles_bounds(sim);
  constexpr Program_Type update = Program_Type::Particles_Injection_Update_Substeps;
  set_uniform_ivec3(ctx, update, "voxel_size", grid);
  set_uniform_vec3(ctx, update, "min_bounds", min_bounds);
  set_uniform_vec3(ctx, update, "max_bounds", max_bounds);
  set_uniform_i32(ctx, update, "simulation_mode", int32_t(sim.simulation_mode));
  const Texture_Binding curves[] = {{Texture_Name::Curve_Array_Texture, 0}};
  bind_textures(ctx, curves, {});
  // Runs over the whole pool, as the records of injecting emitters may be anywhere in it.
  dispatch(ctx, update, {uint32_t(gp.pool_size), 1, 1}, true);
  gl::api.MemoryBarrier(SHADOW_BARRIERS);

  constexpr Program_Type inject = Program_Type::Particles_Injection_Inject;
  set_uniform_i32(ctx, inject, "upscale", upscale_factor(sim.upscaling));
  set_uniform_i32(ctx, inject, "simulation_mode", int32_t(sim.simulation_mode));
  set_uniform_ivec3(ctx, inject, "voxel_size", grid);
  // The same textures are bound as samplers and as images, because the pass reads the current
  // values and writes the changed ones.
  const Texture_Binding grid_textures[] = {
      {Texture_Name::Velocity, 0}, {Texture_Name::Advection, 0}, {Texture_Name::Advection_Upscaled, 0}};
  bind_textures(ctx, grid_textures, grid_textures);
  const std::array<uint32_t, 3> size = ctx.texture(Texture_Name::Velocity).size;
  dispatch(ctx, inject, size, true);
}

// Gathers the occlusion of lit particles into the accumulation buffer. It shares that buffer with
// do_inject_particles, and each of the two starts by initialising it, so neither may count on
// finding the other's values afterwards.
void do_inject_shadow_particles(GPU_Particles_Context& gp, Context& ctx) {
  Simulation_Context& sim = ctx.sim_ctx;
  const bool occluding =
      std::any_of(sim.particles_emitters_data.begin(), sim.particles_emitters_data.end(),
                  [](const auto& e) { return e.part_type == Particle_Type::Lit && e.part_inject_occlusion; });
  if (!occluding) return;
  quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Inject shadows");
  if (!sim.particles_data.has_particles) return;
  if (!adjust_accumulation_buffer(gp, ctx) || gp.ssbo_accumulation == 0) return;
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION, gp.ssbo_accumulation);
  const std::array<int32_t, 3> s = gp.ssbo_accumulation_size;
  const int32_t n = s[0] * s[1] * s[2];

  // Handed to the piecewise dispatches so that the bindings can be set again between pieces. A
  // buffer that either program comes to need has to be added here as well.
  const auto bind_accumulation = [&] {
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION, gp.ssbo_accumulation);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  };
  set_uniform_i32(ctx, Program_Type::Particles_Shadow_Injection_Init, "voxel_count", n);
  dispatch_items_in_pieces(ctx, Program_Type::Particles_Shadow_Injection_Init, uint32_t(n), ACCUMULATION_VOXEL_COST,
                           bind_accumulation);
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  gl::api.MemoryBarrier(SHADOW_BARRIERS);

  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  const auto [min_bounds, max_bounds] = gpu_particles_bounds(sim);
  constexpr Program_Type update = Program_Type::Particles_Shadow_Injection_Update;
  set_uniform_ivec3(ctx, update, "voxel_size", s);
  set_uniform_vec3(ctx, update, "min_bounds", min_bounds);
  set_uniform_vec3(ctx, update, "max_bounds", max_bounds);
  set_uniform_i32(ctx, update, "simulation_mode", int32_t(sim.simulation_mode));
  set_uniform_f32(ctx, update, "time_in_seconds", float(sim.simulation_time));
  set_uniform_i32(ctx, update, "particles_count", int32_t(gp.pool_size));
  set_uniform_i32(ctx, update, "voxel_count", n);
  dispatch_items_in_pieces(ctx, update, uint32_t(gp.pool_size), INJECTED_PARTICLE_COST, bind_accumulation);
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  gl::api.MemoryBarrier(SHADOW_BARRIERS);
}

// Turns bucket sizes into running ends. Counts of 3, 0 and 5 in buckets 1 to 3 give cursors 3, 3
// and 8, so key 3 takes slots 3 to 7, starting at cursor 2. Bucket 0 is left out of both the
// cursors and `live`, so records with key 0 get no slot and are not drawn. Cursor 0 stays 0, which
// is where key 1 begins.
std::array<uint32_t, 256> gpu_particles_sort_cursors(const std::array<uint32_t, 256>& counts, int64_t& live) {
  std::array<uint32_t, 256> cursors{};
  uint32_t running = 0;
  for (size_t k = 1; k < 256; ++k) {
    running += counts[k];
    cursors[k] = running;
  }
  live = running;
  return cursors;
}

// Sorts the pool by an 8-bit key in two GPU passes with a step on the CPU between them. The first
// pass counts the keys into 256 buckets, the CPU turns the counts into cursors, and the second
// pass writes each record's index to its slot. The result is ssbo_indices and current_count, which
// the draw needs from the same call.
void do_GPU_particles_sort(Context& ctx) {
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  const Particles_Data& particles = ctx.sim_ctx.particles_data;
  if (!particles.has_particles || particles.main_rendering_mode == Main_Rendering_Mode::Volumetric) return;
  quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Sort");
  // Reset before the passes run, so that a count from an earlier frame is not left standing while
  // the new one is being worked out.
  gp.current_count = 0;
  constexpr uint32_t BLOC_SIZE = 2048;
  {
    quorvane_profiler::Scoped_OpenGL_Block presort("Particles: Pre sort Radix");
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA, gp.ssbo_limited);
    gl::api.MemoryBarrier(COMPACT_BARRIERS);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_INDICES_AND_DISTANCE_DATA,
                           gp.ssbo_indices2);
    static constexpr uint32_t ZERO = 0;
    // The counting pass adds to what is there, so the 256 counters of 4 bytes have to be 0 at the
    // start of each sort.
    gl::api.ClearNamedBufferSubData(gp.ssbo_indices2, GL_R32UI, 0, 1024, GL_RED_INTEGER, GL_UNSIGNED_INT, &ZERO);
    constexpr Program_Type P = Program_Type::Particles_Presort_Radix;
    set_uniform_u32(ctx, P, "bloc_size", BLOC_SIZE);
    set_uniform_u32(ctx, P, "pool_size", uint32_t(gp.pool_size));
    const auto bind_presort = [&] {
      gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA, gp.ssbo_limited);
      gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_INDICES_AND_DISTANCE_DATA,
                             gp.ssbo_indices2);
    };
    // A run reads its keys one after the other.
    dispatch_items_in_pieces(ctx, P, uint32_t((gp.pool_size + BLOC_SIZE - 1) / BLOC_SIZE), BLOC_SIZE * SORT_KEY_COST,
                             bind_presort);
    gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  }
  quorvane_profiler::Scoped_OpenGL_Block sort("Particles: Sort Radix");
  gl::api.MemoryBarrier(COMPACT_BARRIERS);
  // The counts come back to the CPU: this waits for the GPU.
  std::array<uint32_t, 256> counts{};
  // Reads back no more counters than there are slices in use. Those beyond stay at the 0 they were
  // initialised with, and the clamp keeps the read inside both the array and the 1024-byte buffer.
  const int64_t slices = std::clamp<int64_t>(gp.sort_slices, 0, 256);
  gl::api.GetNamedBufferSubData(gp.ssbo_indices2, 0, GLsizeiptr(slices * 4), counts.data());
  int64_t live = 0;
  const std::array<uint32_t, 256> cursors = gpu_particles_sort_cursors(counts, live);
  gp.current_count = live;
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_INDICES_AND_DISTANCE_DATA,
                         gp.ssbo_indices);
  // Key k (k >= 1) takes its slots from cursor k - 1, where buckets 1 .. k - 1 end.
  gl::api.NamedBufferSubData(gp.ssbo_indices, 0, sizeof(cursors), cursors.data());
  gl::api.MemoryBarrier(COMPACT_BARRIERS);
  constexpr Program_Type P = Program_Type::Particles_Sort_Radix;
  set_uniform_u32(ctx, P, "pool_size", uint32_t(gp.pool_size));
  const auto bind_sort = [&] {
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA, gp.ssbo_limited);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_INDICES_AND_DISTANCE_DATA,
                           gp.ssbo_indices);
  };
  // A bucket's slots go to its particles in the order of the atomic adds:
  // pieces take them in the order of the pool, a whole pass in any.
  dispatch_items_in_pieces(ctx, P, uint32_t(gp.pool_size), SORT_KEY_COST, bind_sort);
  gl::api.MemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  gl::api.MemoryBarrier(COMPACT_BARRIERS);
}

}  // namespace flamelux_simulator

namespace flamelux_simulator {

// Describes a range by its middle and a relative half width. From 2 to 6 the middle is 4 and the
// spread 0.5, so 4 * (1 - 0.5) and 4 * (1 + 0.5) give the ends back. A middle of 0 or less is
// replaced by `fallback`, which keeps the division defined: 0 to 0 yields the fallback with a
// spread of 0.
std::array<float, 2> gpu_particles_mid_and_spread(float lo, float hi, float fallback) {
  float mid = (lo + hi) / 2;
  if (mid <= 0) mid = fallback;
  return {mid, (hi - lo) / 2 / mid};
}

namespace {

// An emitter's 256-texel gradient into `layer` of the gradient array, with
// the flag bit of the same number telling the programs it is there.
void upload_gradient_layer(Context& ctx, bool present, const Color_Gradient_Data& data, int32_t layer) {
  uint32_t& bits = ctx.sim_ctx.uniforms_gradients.gradient_flags.bits;
  const Texture_Swap_Chain& chain = ctx.texture(Texture_Name::Gradient_Array_Texture);
  // The height of the array texture is its number of layers. Whatever the reason for not
  // uploading, the flag bit is cleared, so the programs do not read a gradient left in that layer
  // by an earlier step.
  if (!present || chain.current_handle == 0 || uint32_t(layer) >= chain.h()) {
    bits &= ~(1u << layer);
    return;
  }
  texture_chain_upload(ctx, chain, layer, 256, 1, 0, data.colors.data());
  bits |= 1u << layer;
}

// Sets everything the spawn program needs for one emitter, so it runs again before each emitter's
// dispatch. `count` has to be at least 1, as the end of the range is passed as its last index. The
// gradient flags are read here, so the gradients must have been uploaded before.
void set_spawn_uniforms(Context& ctx, Program_Type P, const Particles_Emitter_Data& e, int64_t i, int64_t start,
                        int64_t count, uint64_t first_id) {
  const Simulation_Context& sim = ctx.sim_ctx;
  const GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  const auto [min_bounds, max_bounds] = gpu_particles_bounds(sim);
  set_uniform_u32(ctx, P, "gradient_flags", sim.uniforms_gradients.gradient_flags.bits);
  set_uniform_i32(ctx, P, "new_particles_emission_start", int32_t(start));
  // Inclusive: a start of 100 and a count of 10 give the end 109.
  set_uniform_i32(ctx, P, "new_particles_emission_end", int32_t(start + count - 1));
  set_uniform_u32(ctx, P, "new_particles_infinite", uint32_t(gp.compact_infinite_new_particle_counter));
  // The 64-bit serial id is sent as two 32-bit halves, so ids can go on past 4,294,967,295 without
  // being cut.
  set_uniform_u32(ctx, P, "first_id_low", uint32_t(first_id));
  set_uniform_u32(ctx, P, "first_id_high", uint32_t(first_id >> 32));
  set_uniform_i32(ctx, P, "emission_count", int32_t(count));
  set_uniform_vec3(ctx, P, "spawn_position", e.position);
  set_uniform_vec3(ctx, P, "spawn_previous_position", e.previous_position);
  set_uniform_vec3(ctx, P, "spawn_penultimate_position", e.penultimate_position);
  set_uniform_vec4(ctx, P, "spawn_rotation", e.rotation_q);
  set_uniform_vec4(ctx, P, "spawn_previous_rotation", e.previous_rotation_q);
  set_uniform_vec4(ctx, P, "spawn_penultimate_rotation", e.penultimate_rotation_q);
  set_uniform_f32(ctx, P, "units_scale", sim.voxel_size * 100.0f);
  set_uniform_vec4(ctx, P, "particles_initial_color", e.particles_initial_color);
  set_uniform_f32(ctx, P, "particles_alpha", pc(e.particles_alpha));
  set_uniform_f32(ctx, P, "clumped_size", pc(e.part_style_clumped_size));
  set_uniform_f32(ctx, P, "particles_fading_probability", pc(e.particles_fading_probability));
  set_uniform_f32(ctx, P, "particles_time_rnd", pc(e.particles_time_rnd));
  // Sent as reciprocals so that the shader multiplies instead of dividing: a cycle of 4 arrives as
  // 0.25. The duration and the noise frequency are taken to be other than 0.
  set_uniform_f32(ctx, P, "particles_inv_cycle_duration", 1.0f / e.particles_cycle_duration);
  set_uniform_f32(ctx, P, "particles_inv_noise_frequency", 1.0f / e.particles_noise_frequency);
  const auto size = gpu_particles_mid_and_spread(e.particles_min_size, e.particles_max_size, 0.0001f);
  const auto mass = gpu_particles_mid_and_spread(e.particles_min_mass, e.particles_max_mass, 0.0001f);
  const auto physics = gpu_particles_mid_and_spread(e.particles_min_physics, e.particles_max_physics, 0.0001f);
  // Lifetimes fall back to one sixtieth of a second, the same step that the emission counts use,
  // while the other ranges use a small positive number.
  const auto life = gpu_particles_mid_and_spread(e.particles_min_lifetime, e.particles_max_lifetime, 1.0f / 60.0f);
  set_uniform_f32(ctx, P, "particles_size", size[0]);
  set_uniform_f32(ctx, P, "particles_size_rnd", size[1]);
  set_uniform_f32(ctx, P, "particles_mass", mass[0]);
  set_uniform_f32(ctx, P, "particles_mass_rnd", mass[1]);
  set_uniform_f32(ctx, P, "particles_physics", physics[0]);
  set_uniform_f32(ctx, P, "particles_physics_rnd", physics[1]);
  set_uniform_f32(ctx, P, "particles_lifetime", life[0]);
  set_uniform_f32(ctx, P, "particles_lifetime_rnd", life[1]);
  set_uniform_i32(ctx, P, "emission_type", int32_t(e.part_emission_type));
  set_uniform_i32(ctx, P, "emission_style", int32_t(e.part_emission_style));
  set_uniform_i32(ctx, P, "emission_cond", int32_t(e.part_emission_cond));
  set_uniform_i32(ctx, P, "part_initial_velocity_type", int32_t(e.part_initial_velocity_type));
  set_uniform_i32(ctx, P, "particles_initial_color_type", int32_t(e.particles_initial_color_type));
  set_uniform_i32(ctx, P, "particles_initial_temperature_type", int32_t(e.particles_initial_temperature_type));
  set_uniform_i32(ctx, P, "part_inject_temperature_ramp", e.part_inject_temperature_ramp);
  set_uniform_i32(ctx, P, "polygons_emission_mask", e.part_polygons_emission_mask);
  set_uniform_i32(ctx, P, "entangled_count", e.part_style_entangled_count);
  set_uniform_i32(ctx, P, "clumped_count", e.part_style_clumped_count);
  set_uniform_i32(ctx, P, "start_shapes", e.start_shape);
  set_uniform_i32(ctx, P, "num_shapes", e.num_shapes);
  set_uniform_i32(ctx, P, "emitter_index", int32_t(i));
  set_uniform_i32(ctx, P, "emitter_seed", e.seed);
  set_uniform_bool(ctx, P, "inject_components", e.part_injection);
  set_uniform_bool(ctx, P, "emit_frozen", e.part_emission_frozen);
  set_uniform_f32(ctx, P, "reference_velocity", float(e.part_emission_velocity_ref));
  set_uniform_vec3(ctx, P, "emission_box_size", e.part_emission_box_size);
  set_uniform_f32(ctx, P, "emission_box_bevel", e.part_emission_box_bevel);
  set_uniform_f32(ctx, P, "emission_sphere_radius", e.part_emission_sphere_radius);
  set_uniform_vec3(ctx, P, "emission_ellipsoid_size", e.part_emission_ellipsoid_size);
  set_uniform_f32(ctx, P, "emission_cylinder_radius", e.part_emission_cylinder_radius);
  set_uniform_f32(ctx, P, "emission_cylinder_height", e.part_emission_cylinder_height);
  set_uniform_f32(ctx, P, "emission_tube_thickness", e.part_emission_tube_thickness);
  set_uniform_f32(ctx, P, "emission_spiral_radius", e.part_emission_spiral_radius);
  set_uniform_f32(ctx, P, "emission_spiral_revolutions", e.part_emission_spiral_revolutions);
  set_uniform_f32(ctx, P, "emission_spiral_height", e.part_emission_spiral_height);
  set_uniform_f32(ctx, P, "emission_spiral_pinching", e.part_emission_spiral_pinching);
  set_uniform_f32(ctx, P, "emission_torus_minor_radius", e.part_emission_torus_minor_radius);
  set_uniform_f32(ctx, P, "emission_torus_major_radius", e.part_emission_torus_major_radius);
  set_uniform_bool(ctx, P, "emission_surface", e.part_emission_surface);
  set_uniform_f32(ctx, P, "emission_jitter", e.part_emission_jitter);
  set_uniform_vec3(ctx, P, "part_cone_direction", e.part_cone_direction);
  set_uniform_bool(ctx, P, "part_cone_inherited", e.part_cone_inherited);
  set_uniform_vec3(ctx, P, "pos_force_offset", e.pos_force_offset);
  set_uniform_vec3(ctx, P, "part_min_speed", e.part_min_speed);
  set_uniform_vec3(ctx, P, "part_max_speed", e.part_max_speed);
  set_uniform_bool(ctx, P, "part_extreme_speed", e.part_extreme_speed);
  set_uniform_f32(ctx, P, "part_cone_spread", e.part_cone_spread);
  set_uniform_f32(ctx, P, "part_cone_filled", e.part_cone_filled);
  set_uniform_f32(ctx, P, "part_cone_rounding", e.part_cone_rounding);
  set_uniform_f32(ctx, P, "part_emit_min", e.part_emit_min);
  set_uniform_f32(ctx, P, "part_emit_max", e.part_emit_max);
  set_uniform_f32(ctx, P, "part_speed_scale", e.part_speed_scale);
  set_uniform_f32(ctx, P, "particles_velocity_transfer", e.particles_velocity_transfer);
  set_uniform_f32(ctx, P, "particles_force_rnd_coherent", e.particles_force_rnd_coherent);
  set_uniform_f32(ctx, P, "part_inject_smoke", e.part_inject_smoke);
  set_uniform_f32(ctx, P, "part_inject_flames", e.part_inject_flames);
  set_uniform_f32(ctx, P, "part_inject_temperature_min", e.part_inject_temperature_min);
  set_uniform_f32(ctx, P, "part_inject_temperature_max", e.part_inject_temperature_max);
  set_uniform_f32(ctx, P, "part_inject_fuel", e.part_inject_fuel);
  set_uniform_f32(ctx, P, "part_inject_velocity", e.part_inject_velocity);
  set_uniform_f32(ctx, P, "particles_bounciness_min", e.particles_bounciness_min);
  set_uniform_f32(ctx, P, "particles_bounciness_max", e.particles_bounciness_max);
  set_uniform_f32(ctx, P, "particles_friction_min", e.particles_friction_min);
  set_uniform_f32(ctx, P, "particles_friction_max", e.particles_friction_max);
  set_uniform_f32(ctx, P, "particles_occlusion", e.particles_occlusion);
  set_uniform_f32(ctx, P, "particles_max_speed", e.particles_max_speed);
  set_uniform_f32(ctx, P, "particles_noise_speed", e.particles_noise_speed);
  set_uniform_i32(ctx, P, "part_trail_group", int32_t(std::max<int64_t>(sim.particles_data.part_trail_group, 1)));
  set_uniform_vec3(ctx, P, "min_bounds", min_bounds);
  set_uniform_vec3(ctx, P, "max_bounds", max_bounds);
  set_uniform_f32(ctx, P, "time_in_seconds", float(sim.simulation_time));
  // Polygon emitters draw from their model's triangles; without a model
  // every particle is written dead.
  std::array<int32_t, 2> triangles{0, 0};
  if (e.part_emission_type == Particle_Emission_Type::From_Polygons) {
    triangles = gpu_particles_polygon_range(sim, e.part_polygons_model_index);
    // Binds the vertices only when there are triangles to draw from. The two uniforms below are
    // set in either case, since values from the previous emitter would otherwise still be in the
    // program.
    if (triangles[1] > 0)
      gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_MODEL_VERTEX_TRANSFORMED_DATA,
                             sim.ssbo_transformed_vertices);
  }
  set_uniform_i32(ctx, P, "triangle_offset", triangles[0]);
  set_uniform_i32(ctx, P, "triangle_count", triangles[1]);
  set_uniform_f32(ctx, P, "to_voxel_scale", 1.0f / sim.voxel_size);
}

}  // namespace

// Finds the triangles of the model in `slot` within the shared buffer of transformed vertices, as
// first triangle and count. It answers 0 and 0 for a slot out of range, an absent or not yet
// uploaded model, or no buffer.
std::array<int32_t, 2> gpu_particles_polygon_range(const Simulation_Context& sim, int32_t slot) {
  if (slot < 0 || size_t(slot) >= sim.models.size()) return {0, 0};
  const Model* m = sim.models[size_t(slot)];
  if (m == nullptr || !m->uploaded || sim.ssbo_transformed_vertices == 0) return {0, 0};
  // 64 bytes a transformed vertex; a triangle never reads past the buffer.
  const int64_t held = sim.ssbo_transformed_vertices_size / 64;
  const int64_t first = m->transformed_vertices_offset;
  // Cut to what the buffer holds. With room for 390 vertices, a model starting at 300 with 100
  // vertices gets 90, which makes triangles 100 to 129. A start past the end gives a negative
  // number here and is caught by the next test.
  const int64_t vertices = std::min(m->vertices_transformed, held - first);
  // The start has to be a multiple of 3, because it is passed on as a triangle index; a remainder
  // would shift each triangle onto its neighbour's vertices.
  if (first < 0 || vertices < 3 || first % 3 != 0) return {0, 0};
  return {int32_t(first / 3), int32_t(vertices / 3)};
}

// Finds the trail groups whose first record lies in the emitted range, as first group and count.
// With groups of 4, a start of 10 and a count of 10, the range is 10 to 19 and the leaders are 12
// and 16, so the answer is group 3 and a count of 2. A range holding no leader gives an empty
// result.
Gpu_Particles_Spawn_Groups gpu_particles_spawn_groups(int64_t start, int64_t count, int64_t group, int64_t pool_size) {
  group = std::max<int64_t>(group, 1);
  if (count <= 0 || pool_size <= 0) return {};
  // Rounds up, since a group that begins before the range is led by a record outside it.
  const int64_t lo = std::max<int64_t>((std::max<int64_t>(start, 0) + group - 1) / group, 0);
  // Bounded by the whole groups of the pool, so the dispatch does not reach a partial group at its
  // end.
  const int64_t hi = std::min((start + count - 1) / group + 1, pool_size / group);
  if (hi <= lo) return {};
  return {uint32_t(lo), uint32_t(hi - lo)};
}

// Spawns one step's particles for all emitters. The order matters: the append index is rebased
// before ranges are reserved from it, gradients are uploaded before their flags are read, and the
// pool is bound after reserving, because growth replaces its buffers.
void do_GPU_particles_spawn(Context& ctx) {
  Simulation_Context& sim = ctx.sim_ctx;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  if (!sim.particles_data.has_particles) return;
  quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Spawn");
  // Nothing to spawn into before start-up has made the pool.
  if (gp.ssbo == 0 || gp.ssbo_emitter == 0 || gp.pool_size <= 0) return;
  rebase_GPU_particles(ctx);
  update_per_emitter_parameters(ctx);
  upload_storage(sim.ssbo_distance_fields_collider, BUFFER_BINDING_COLLIDER_DISTANCE_DATA,
                 sim.uniforms_distance_ops_colliders);
  upload_storage(sim.ssbo_distance_fields_particles, BUFFER_BINDING_GPU_PARTICLES_DISTANCE_DATA,
                 sim.uniforms_distance_ops_particles);
  const std::vector<Particles_Emitter_Data>& emitters = sim.particles_emitters_data;
  // Gradients go to two runs of five layers: colour over life in 2 to 6 and initial colour in 7 to
  // 11. A sixth emitter's life gradient would fall on layer 7, which belongs to the first
  // emitter's initial colour, so the loop stops after index 4.
  for (size_t i = 0; i < emitters.size() && i <= 4; ++i) {
    const Particles_Emitter_Data& e = emitters[i];
    upload_gradient_layer(ctx, e.has_initial_color_gradient, e.initial_color_gradient_data, int32_t(i + 7));
    upload_gradient_layer(ctx, e.has_color_over_life_gradient, e.color_over_life_gradient_data, int32_t(i + 2));
  }
  std::vector<int64_t> counts = gpu_particles_emission_counts(emitters, sim.particles_emitters_remaining, gp.burst_status);
  const Gpu_Particles_Spawn_Ranges ranges = reserve_GPU_particles(ctx, std::move(counts));
  const int64_t group = std::max<int64_t>(sim.particles_data.part_trail_group, 1);
  // Bound after reserve_GPU_particles, which may have swapped in a new pool and deleted the buffer
  // that was bound before.
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_EMITTERS, gp.ssbo_emitter);
  const std::vector<Texture_Binding> samplers = with_animation_textures(
      {{Texture_Name::Velocity, 0}, {Texture_Name::Gradient_Array_Texture, 0}, {Texture_Name::Curve_Array_Texture, 0}});
  for (size_t i = 0; i < emitters.size(); ++i) {
    const std::optional<Program_Type> program =
        program_for_stack_depth(Program_Type::Particles_Spawn_2, sim.uniforms_distance_ops_particles_max_depth);
    // Masks too deep for every variant: nothing more spawns this step.
    if (!program) break;
    const int64_t count = ranges.counts[i];
    if (count > 0) {
      set_spawn_uniforms(ctx, *program, emitters[i], int64_t(i), ranges.starts[i], count, ranges.first_ids[i]);
      // Holds all the bindings of the spawn program, so that the dispatcher can set them again if
      // it splits the work.
      const auto bind_spawn = [&] {
        bind_shape_storage(sim);
        gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DISTANCE_DATA,
                               sim.ssbo_distance_fields_particles);
        gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
        gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_EMITTERS, gp.ssbo_emitter);
        if (sim.ssbo_transformed_vertices != 0)
          gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_MODEL_VERTEX_TRANSFORMED_DATA,
                                 sim.ssbo_transformed_vertices);
        bind_textures(ctx, samplers, {});
      };
      bind_spawn();
      // Only the trail groups whose leader lies in the emitter's range
      // write: the dispatch covers those of the pool's groups.
      const auto [first, groups] = gpu_particles_spawn_groups(ranges.starts[i], count, group, gp.pool_size);
      const Particle_Emission_Condition cond = emitters[i].part_emission_cond;
      const bool masked = cond == Particle_Emission_Condition::Inside_Masking_Shape ||
                          cond == Particle_Emission_Condition::Outside_Masking_Shape;
      // Emitters that do not test a masking shape are costed without shape operations; a negative
      // number of shapes counts as none.
      const uint64_t operations = masked ? uint64_t(std::max(emitters[i].num_shapes, 0)) : 0;
      dispatch_shape_items(ctx, *program, first, groups, uint64_t(group) * SHAPE_PASS_PARTICLE_COST, operations,
                           bind_spawn);
    }
    // Moves on like a ring index: in a pool of 1000, 950 plus 100 gives 50. The draw receives it
    // as particles_offset.
    gp.first_free_particle = gp.pool_size > 0 ? (gp.first_free_particle + count) % gp.pool_size : 0;
  }
  gl::api.MemoryBarrier(COMPACT_BARRIERS | GL_TEXTURE_FETCH_BARRIER_BIT);
}

}  // namespace flamelux_simulator

namespace flamelux_simulator {

// Places the camera in the same frame as gpu_particles_bounds and gives the range of distances the
// grid can span from it. The half extent of the longest side stands for the radius of the grid.
// With a radius of 2 and a camera at distance 5, the nearest is 3, the range 4 and its inverse
// 0.25.
Gpu_Particles_Camera_Range gpu_particles_camera_range(const Simulation_Context& sim) {
  Gpu_Particles_Camera_Range out;
  float largest = 0;
  std::array<float, 3> cam{};
  for (size_t a = 0; a < 3; ++a) {
    const float extent = float(sim.num_voxels[a]) * sim.voxel_size;
    largest = std::max(largest, extent);
    cam[a] = sim.cam_pos[a] * sim.voxel_size;
    // Adds the grid's centre, as worked out in gpu_particles_bounds, to a camera position measured
    // from that centre. With an extent of 4, a zero position of 1 and the camera at 5, the result
    // is 6.
    out.camera_position_fixed[a] = cam[a] - (sim.zero_position_in_units[a] - extent / 2);
  }
  const float r = largest / 2;
  const float d = std::sqrt(cam[0] * cam[0] + cam[1] * cam[1] + cam[2] * cam[2]);
  // A camera inside the radius has a nearest distance of 0, not a negative one. At distance 1 with
  // a radius of 2 the range becomes 3.
  out.min_dist = std::max(d - r, 0.0f);
  const float range = d + r - out.min_dist;
  // An empty grid has no range; the inverse is then 0, so distances are scaled to 0 instead of
  // dividing by zero.
  out.inv_range_dist = range > 0 ? 1.0f / range : 0.0f;
  return out;
}

// Moves the particles by one step, working by trail group. The program variant is chosen by how
// deep the collider shapes nest. It returns early, with the pool untouched, when there are no
// particles, no buffers or no fitting variant.
void do_GPU_particles_physics(Context& ctx) {
  Simulation_Context& sim = ctx.sim_ctx;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  if (!sim.particles_data.has_particles) return;
  quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Physics");
  if (gp.ssbo == 0 || gp.ssbo_emitter == 0 || gp.ssbo_limited == 0 || gp.pool_size <= 0) return;
  // Colliders too deep for every variant: the particles keep their state.
  const std::optional<Program_Type> program =
      program_for_stack_depth(Program_Type::Particles_Physics_2, sim.uniforms_distance_ops_colliders_max_depth);
  if (!program) return;
  const Program_Type P = *program;
  const Particles_Data& pd = sim.particles_data;
  const int64_t group = std::max<int64_t>(pd.part_trail_group, 1);
  const auto [min_bounds, max_bounds] = gpu_particles_bounds(sim);
  set_uniform_vec3(ctx, P, "min_bounds", min_bounds);
  set_uniform_vec3(ctx, P, "max_bounds", max_bounds);
  set_uniform_f32(ctx, P, "units_scale", sim.voxel_size * 100.0f);
  set_uniform_i32(ctx, P, "part_trail_group", int32_t(group));
  set_uniform_i32(ctx, P, "part_trail_folding", int32_t(pd.part_trail_folding));
  set_uniform_f32(ctx, P, "part_trail_inertia", pd.part_trail_inertia);
  set_uniform_f32(ctx, P, "part_trail_inverted_ramp", pd.part_trail_inverted_ramp);
  set_uniform_f32(ctx, P, "part_trail_sphere_radius", pd.part_trail_sphere_radius);
  set_uniform_f32(ctx, P, "part_trail_sphere_stretch", pd.part_trail_sphere_stretch);
  set_uniform_i32(ctx, P, "part_trail_type", int32_t(pd.part_trail_type));
  set_uniform_f32(ctx, P, "part_simulation_connected", pd.part_simulation_connected);
  set_uniform_i32(ctx, P, "forces_count", int32_t(sim.uniforms_particles_forces.size()));
  upload_storage(sim.ssbo_forces, BUFFER_BINDING_FORCE_DATA, sim.uniforms_particles_forces);
  upload_storage(sim.ssbo_distance_fields, BUFFER_BINDING_EMITTER_DISTANCE_DATA, sim.uniforms_distance_ops);
  upload_storage(sim.ssbo_distance_fields_collider, BUFFER_BINDING_COLLIDER_DISTANCE_DATA,
                 sim.uniforms_distance_ops_colliders);
  upload_storage(sim.ssbo_distance_fields_particles, BUFFER_BINDING_GPU_PARTICLES_DISTANCE_DATA,
                 sim.uniforms_distance_ops_particles);
  // The setting is a rate, so its reciprocal is the step: 60 gives about 0.0167 seconds. A rate of
  // 0 or less gives a step of 0.
  set_uniform_f32(ctx, P, "delta_time", sim.timestep > 0 ? 1.0f / sim.timestep : 0.0f);
  // Runs after the other uploads and ahead of the bindings, as it may give the emitter buffer new
  // storage.
  update_per_emitter_parameters(ctx);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA, gp.ssbo_limited);
  const Gpu_Particles_Camera_Range camera = gpu_particles_camera_range(sim);
  set_uniform_vec3(ctx, P, "camera_position_fixed", camera.camera_position_fixed);
  set_uniform_f32(ctx, P, "min_dist", camera.min_dist);
  set_uniform_f32(ctx, P, "inv_range_dist", camera.inv_range_dist);
  set_uniform_f32(ctx, P, "time_in_seconds", float(sim.simulation_time));
  upload_collider_uniforms(ctx, P, &sim.collision_uniforms);
  const std::vector<Texture_Binding> samplers =
      with_animation_textures({{Texture_Name::Velocity, 0}, {Texture_Name::Mip0, 0}},
                              {{Texture_Name::Vector_Field, 0}, {Texture_Name::Curve_Array_Texture, 0}});
  const auto bind_physics = [&] {
    bind_shape_storage(sim);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DISTANCE_DATA,
                           sim.ssbo_distance_fields_particles);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_EMITTERS, gp.ssbo_emitter);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA, gp.ssbo_limited);
    bind_textures(ctx, samplers, {});
  };
  bind_physics();
  // Whole groups only: the division drops a remainder at the end of the pool. `group` is at least
  // 1, so it cannot divide by zero.
  dispatch_shape_items(ctx, P, 0, uint32_t(gp.pool_size / group), physics_trail_group_cost(sim, group), 0,
                       bind_physics);
  gl::api.MemoryBarrier(COMPACT_BARRIERS | GL_TEXTURE_FETCH_BARRIER_BIT);
}

// Estimates what one trail group costs in the physics pass, so that the dispatch can be cut into
// pieces of bearable length. It is an upper estimate for the masks: one dispatch covers groups of
// all emitters, so the emitter with the most shapes counts. Emitters with 3 and 7 shapes give 7.
uint64_t physics_trail_group_cost(const Simulation_Context& sim, int64_t group) {
  // A trail group's leader evaluates the forces' masks, the particle
  // colliders and its emitter's mask; each member is laid out.
  uint64_t mask_shapes = 0;
  for (const Particles_Emitter_Data& e : sim.particles_emitters_data)
    mask_shapes = std::max(mask_shapes, uint64_t(std::max(e.num_shapes, 0)));
  const uint64_t operations =
      force_operations(std::span<const Force>(sim.uniforms_particles_forces), 0,
                       int64_t(sim.uniforms_particles_forces.size())) +
      particle_collider_operations(sim, Particle_Collider_Pass::Physics) + mask_shapes;
  // The group length is clamped before it is widened and multiplied, so neither a negative nor a
  // huge setting can distort the product.
  const uint64_t records = uint64_t(std::clamp<int64_t>(group, 1, int64_t(1) << 20)) * SHAPE_PASS_PARTICLE_COST;
  // The weight is given in halves, and the division comes after the multiplication so that half
  // units are not lost: with a weight of 3, 10 operations cost 15. The cap on the operations keeps
  // the product from overflowing 64 bits.
  return shape_item_cost(records + PHYSICS_LEADER_COST,
                         std::min(operations, uint64_t(1) << 40) * PHYSICS_OPERATION_WEIGHT_HALVES / 2);
}

}  // namespace flamelux_simulator

namespace flamelux_simulator {

// Lights the particles that will be drawn as quads, so it is skipped in the volumetric mode, like
// the sort and the draw. The variant depends on the depth of the particle shapes, not the
// colliders as in the physics pass.
void do_GPU_particles_lighting(Context& ctx, Capture_Type capture_type) {
  Simulation_Context& sim = ctx.sim_ctx;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  const Particles_Data& pd = sim.particles_data;
  if (!pd.has_particles || pd.main_rendering_mode == Main_Rendering_Mode::Volumetric) return;
  quorvane_profiler::Scoped_OpenGL_Block zone("Particles: Lighting");
  if (gp.ssbo == 0 || gp.ssbo_emitter == 0 || gp.ssbo_limited == 0 || gp.pool_size <= 0) return;
  const std::optional<Program_Type> program =
      program_for_stack_depth(Program_Type::Particles_Lighting_2, sim.uniforms_distance_ops_particles_max_depth);
  if (!program) return;
  const Program_Type P = *program;
  const Texture_Binding samplers[] = {
      {Texture_Name::Shadow, 0}, {Texture_Name::Gradient_Array_Texture, 0}, {Texture_Name::Mip0, 0}};
  const auto bind_lighting = [&] {
    bind_textures(ctx, samplers, {});
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_EMITTERS, gp.ssbo_emitter);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
    gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA, gp.ssbo_limited);
  };
  bind_textures(ctx, samplers, {});
  const auto [min_bounds, max_bounds] = gpu_particles_bounds(sim);
  set_uniform_vec3(ctx, P, "min_bounds", min_bounds);
  set_uniform_vec3(ctx, P, "max_bounds", max_bounds);
  const Gpu_Particles_Camera_Range camera = gpu_particles_camera_range(sim);
  set_uniform_vec3(ctx, P, "camera_position_fixed", camera.camera_position_fixed);
  set_uniform_vec3(ctx, P, "camera_forward", sim.cam_f);
  set_uniform_f32(ctx, P, "min_dist", camera.min_dist);
  set_uniform_f32(ctx, P, "inv_range_dist", camera.inv_range_dist);
  set_uniform_i32(ctx, P, "frame_count", int32_t(sim.frameID));
  set_uniform_i32(ctx, P, "frame_oddness", int32_t(sim.frame_oddness));
  // Passed as a reciprocal: a multiplier of 4 arrives as 0.25. A value of 0 or less counts as 1.
  set_uniform_f32(ctx, P, "lighting_quality_multiplier",
                  sim.lighting_quality_multiplier > 0 ? 1.0f / float(sim.lighting_quality_multiplier) : 1.0f);
  // Captures of direct or ambient light alone must not contain light given off by the particles
  // themselves, so the emissive part is set to 0 for them.
  set_uniform_f32(ctx, P, "emissive_injection",
                  capture_type == Capture_Type::Direct_Light || capture_type == Capture_Type::Ambient_Light ? 0.0f
                                                                                                            : 1.0f);
  set_uniform_i32(ctx, P, "part_trail_group", int32_t(std::max<int64_t>(pd.part_trail_group, 1)));
  set_uniform_i32(ctx, P, "part_trail_folding", int32_t(pd.part_trail_folding));
  set_uniform_f32(ctx, P, "part_trail_inverted_ramp", pd.part_trail_inverted_ramp);
  set_uniform_f32(ctx, P, "part_trail_color_attenuation", pd.part_trail_color_attenuation);
  set_uniform_i32(ctx, P, "part_trail_type", int32_t(pd.part_trail_type));
  set_uniform_u32(ctx, P, "gradient_flags", sim.uniforms_gradients.gradient_flags.bits);
  set_uniform_f32(ctx, P, "delta_time", sim.timestep > 0 ? 1.0f / sim.timestep : 0.0f);
  update_per_emitter_parameters(ctx);
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
  // Bound here for the first run, and bound again through bind_lighting whenever the dispatcher
  // asks for it.
  gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA, gp.ssbo_limited);
  const int64_t group = std::max<int64_t>(pd.part_trail_group, 1);
  // An invocation lights a trail group: its leader's fetches, then the
  // colour passed down the trail.
  dispatch_items_in_pieces(ctx, P, uint32_t(std::max<int64_t>(gp.pool_size / group, 1)),
                           uint64_t(group) * LIGHTING_PARTICLE_COST, bind_lighting);
  gl::api.MemoryBarrier(COMPACT_BARRIERS | GL_TEXTURE_FETCH_BARRIER_BIT);
}

// Lays the particle layer together with another layer, once with the ray traced image and once
// with the background. The caller chooses source and target, while the particle layer is bound
// both as a sampler and as an image. The same program does both jobs, told apart by `mode`: 0 for
// the ray traced image, 1 for the background.
void do_GPU_particles_merge(Context& ctx, bool with_raytracer, Texture_Name source, int64_t source_slot,
                            Texture_Name target, int64_t target_slot) {
  Simulation_Context& sim = ctx.sim_ctx;
  quorvane_profiler::Scoped_OpenGL_Block zone(with_raytracer ? "Render: Merging particles with raytracer"
                                                             : "Render: Merging particles+raytracer with background");
  constexpr Program_Type P = Program_Type::Particles_Soit_Merge;
  const Texture_Binding samplers[] = {{source, source_slot}, {Texture_Name::Render_Particles, 0}};
  const Texture_Binding images[] = {{target, target_slot}, {Texture_Name::Render_Particles, 0}};
  const auto bind_merge = [&] { bind_textures(ctx, samplers, images); };
  bind_merge();
  upload_raymarch_uniforms(ctx, P, &sim.uniforms_raymarch);
  upload_postprocess_uniforms(ctx, P, &sim.uniforms_postprocess);
  const Render_Layer layer = sim.uniforms_raymarch.render_layer;
  set_uniform_i32(ctx, P, "mode", with_raytracer ? 0 : 1);
  set_uniform_bool(ctx, P, "alpha_blend", true);
  set_uniform_bool(ctx, P, "rendering_depth", layer == Render_Layer::Depth);
  // White is asked for only on the normal and six-point layers, and only when the capture has not
  // been set to a black background; other layers get false.
  set_uniform_bool(ctx, P, "sixpoint_white_background",
                   (layer == Render_Layer::Normal || layer == Render_Layer::SixPoints1 ||
                    layer == Render_Layer::SixPoints2) &&
                       !sim.capture_data.six_points_black_background);
  // A pixel merges its own texels of the two layers.
  dispatch_image_in_pieces(ctx, P, image_extent(ctx), 2, bind_merge);
}

}  // namespace flamelux_simulator

namespace flamelux_simulator {

// Decides which parts of the particles a capture draws. Outside an export the kind of capture does
// not matter and the result is that of the viewport. The values are filled in by position, so a
// change to the order of the struct's fields would silently change their meaning.
Gpu_Particles_Capture_Flags gpu_particles_capture_flags(Capture_Type capture, bool is_export) {
  using C = Capture_Type;
  if (!is_export) return {true, true, false, true};
  switch (capture) {
    case C::Render_Viewport:
    case C::Render_All:
    case C::Emissive_Scattering: return {true, true, false, true};
    case C::Smoke: return {true, false, false, true};
    case C::Emissive: return {false, true, false, true};
    case C::Alpha: return {true, false, true, true};
    default: break;
  }
  // Compares enum values, so the shape captures must stay declared in one unbroken run from
  // Shapes_All to Shapes_Alpha. They are the one case that clears the last flag, which keeps
  // particles out of them.
  if (capture >= C::Shapes_All && capture <= C::Shapes_Alpha) return {true, false, false, false};
  return {true, false, false, true};
}

// Maps a capture to the mode number the render program receives as advanced_mode. The numbers are
// an agreement with that program and have no order, so a new capture needs an entry on both sides.
// Smoke and Smoke_Mask share 18, and a capture without an entry gets 0, like the full render.
int32_t gpu_particles_advanced_mode(Capture_Type capture) {
  using C = Capture_Type;
  switch (capture) {
    case C::Render_Viewport:
    case C::Render_All: return 0;
    case C::Smoke: return 18;
    case C::Emissive_Scattering: return 5;
    case C::Emissive: return 3;
    case C::Scattering: return 4;
    case C::Direct_Light: return 1;
    case C::Ambient_Light: return 2;
    case C::Alpha: return 6;
    case C::Depth: return 17;
    case C::Motion_Vector: return 15;
    case C::Sixpoint_TLR: return 23;
    case C::Sixpoint_BBF: return 24;
    case C::Sixpoint_Normal_Map: return 21;
    case C::Gradient_Normal_Map: return 22;
    case C::Albedo: return 16;
    case C::Smoke_Mask: return 18;
    case C::Flames_Mask: return 20;
    case C::Temperature: return 19;
    default: return 0;
  }
}

// Draws the sorted particles as blended quads into `target`, and with `soit` also into four
// occlusion slices. It prepares the framebuffer, picks the program, refreshes the emitters, sorts,
// and then draws as many instances as the sort has counted. The framebuffer setup runs even
// without particles, so with `soit` the layers are cleared in that case too.
void do_render_translucent_particles(Capture_Type capture_type, Context& ctx, Texture_Name shapes,
                                     int64_t shapes_slot, Texture_Name target, int64_t target_slot, float depth_min,
                                     float depth_max, bool is_export, bool show_shapes, bool soit, bool lowres_soit,
                                     bool high_quality, bool volume_occludes_particles, bool volume_rendered,
                                     bool particles_rendered) {
  Simulation_Context& sim = ctx.sim_ctx;
  GPU_Particles_Context& gp = ctx.gpu_particles_ctx;
  const Particles_Data& pd = sim.particles_data;
  if (pd.main_rendering_mode == Main_Rendering_Mode::Volumetric) return;
  quorvane_profiler::Scoped_OpenGL_Block zone("Render: Translucent Particles");
  const std::array<int32_t, 2> size = {int32_t(sim.render_size[0]), int32_t(sim.render_size[1])};
  const GLuint fb = ctx.framebuffer5;
  // The pass draws at the render size: the 4 x 4 start-up depth buffer
  // would clip it, and the particles test no depth.
  gl::api.NamedFramebufferRenderbuffer(fb, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
  gl::api.NamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT0,
                                  GLuint(get_texture_chain_handle(ctx.texture(target), target_slot)), 0);
  const Texture_Swap_Chain& occlusion = ctx.texture(Texture_Name::Render_Particles_Occl);
  for (int i = 0; i < 4; ++i)
    gl::api.NamedFramebufferTexture(fb, GLenum(GL_COLOR_ATTACHMENT1 + i),
                                    soit ? GLuint(get_texture_chain_handle(occlusion, i)) : 0, 0);
  // Kept apart from the blending setup because it is needed twice: for the clear before anything
  // is drawn, and again after the sort and between pieces.
  const auto restore_target = [&] {
    set_raster_defaults();
    gl::api.BindFramebuffer(GL_FRAMEBUFFER, fb);
    gl::api.Viewport(0, 0, size[0], size[1]);
  };
  restore_target();
  // The slices are summed up from 0, so they have to be cleared first. Without `soit` nothing is
  // cleared and the particles are blended over what the target already holds.
  if (soit) {
    gl::api.ClearColor(0, 0, 0, 0);
    gl::api.ClearDepth(0);
    gl::api.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // The two viewport programs also serve exports of the full render and of smoke. Other exports
  // use the export program, whatever quality was asked for.
  const bool viewport_program = !is_export || capture_type == Capture_Type::Render_Viewport ||
                                capture_type == Capture_Type::Render_All || capture_type == Capture_Type::Smoke;
  const Program_Type P = !viewport_program                           ? Program_Type::Particles_Render_Export_HQ
                         : (pd.part_HQ_rendering || high_quality) ? Program_Type::Particles_Render_HQ
                                                                  : Program_Type::Particles_Render_LQ;
  const Gpu_Particles_Capture_Flags flags = gpu_particles_capture_flags(capture_type, is_export);
  if (pd.has_particles && gp.ssbo != 0 && gp.ssbo_emitter != 0) {
    quorvane_profiler::Scoped_OpenGL_Block render("Particles: Render");
    update_per_emitter_parameters(ctx);
    upload_raymarch_uniforms(ctx, P, &sim.uniforms_raymarch);
    // Has to come before the draw state is set up: it dispatches compute programs, changes storage
    // bindings and sets current_count, on which the draw below depends.
    do_GPU_particles_sort(ctx);
    const Texture_Binding shape_unit[] = {{shapes, shapes_slot}};
    const Texture_Swap_Chain& curves = ctx.texture(Texture_Name::Curve_Array_Texture);
    // The quads come from the instance and vertex ids; core GL still
    // wants a vertex array bound.
    if (ctx.vao == 0) gl::api.CreateVertexArrays(1, &ctx.vao);
    // Sets the complete draw state, as other work run between two pieces may change any of it. New
    // state the draw depends on belongs in here rather than after it.
    const auto restore = [&] {
      restore_target();
      gl::api.Enable(GL_BLEND);
      gl::api.BlendEquation(GL_FUNC_ADD);
      // Colours arrive already multiplied by their alpha. BlendFunc sets all draw buffers at once,
      // so the additive setting for attachments 1 to 4 has to follow it.
      gl::api.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      // Optical depths add up in the occlusion slices.
      for (GLuint i = 1; i <= 4; ++i) gl::api.BlendFunci(i, GL_ONE, GL_ONE);
      gl::api.Disable(GL_DEPTH_TEST);
      use_program(ctx, P);
      gl::api.BindVertexArray(ctx.vao);
      bind_textures(ctx, shape_unit, {});
      gl::api.ActiveTexture(GL_TEXTURE0 + 10);
      gl::api.BindTexture(GL_TEXTURE_1D_ARRAY, GLuint(get_texture_chain_handle(curves, 0)));
      // This unit is bound by hand and not through bind_textures, so the context's note of what
      // the unit holds is updated too. A stale note could make a later bind look unnecessary.
      ctx.current_texture_unit_handle[10] = get_texture_chain_handle(curves, 0);
      gl::api.ActiveTexture(GL_TEXTURE0);
      gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DATA, gp.ssbo);
      gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_EMITTERS, gp.ssbo_emitter);
      gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_DISPLAY_DATA, gp.ssbo_display);
      gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_SOIT_DATA, sim.ssbo_soit_volume);
      gl::api.BindBufferBase(GL_SHADER_STORAGE_BUFFER, BUFFER_BINDING_GPU_PARTICLES_INDICES_AND_DISTANCE_DATA,
                             gp.ssbo_indices);
    };
    restore();
    set_uniform_mat4(ctx, P, "M", sim.model_mat.m);
    set_uniform_mat4(ctx, P, "PVM", sim.pvm_mat.m);
    // Returns a vector of length 0 unchanged, which avoids dividing by zero when the camera axes
    // are not set.
    auto unit = [](std::array<float, 3> v) {
      const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      return l > 0 ? std::array<float, 3>{v[0] / l, v[1] / l, v[2] / l} : v;
    };
    set_uniform_vec3(ctx, P, "cam_f_p", unit(sim.cam_f));
    set_uniform_vec3(ctx, P, "cam_u_p", unit(sim.cam_u));
    set_uniform_vec3(ctx, P, "cam_r_p", unit(sim.cam_r));
    set_uniform_vec3(ctx, P, "cam_pos_p", sim.cam_pos);
    set_uniform_vec3(ctx, P, "camera_world", gpu_particles_camera_range(sim).camera_position_fixed);
    set_uniform_bool(ctx, P, "use_orthographic", sim.use_orthographic);
    set_uniform_f32(ctx, P, "display_scale", pd.part_display_scale * 0.01f);
    set_uniform_f32(ctx, P, "temperature_range_min", sim.uniforms_raymarch.temperature_range_min);
    set_uniform_f32(ctx, P, "temperature_range_max", sim.uniforms_raymarch.temperature_range_max);
    set_uniform_ivec2(ctx, P, "image_size", size);
    set_uniform_i32(ctx, P, "advanced_mode", gpu_particles_advanced_mode(capture_type));
    set_uniform_i32(ctx, P, "particles_count", int32_t(gp.pool_size));
    set_uniform_i32(ctx, P, "particles_offset", int32_t(gp.first_free_particle));
    set_uniform_i32(ctx, P, "render_layer", int32_t(sim.uniforms_raymarch.render_layer));
    set_uniform_bool(ctx, P, "hide_sdf", !show_shapes);
    set_uniform_bool(ctx, P, "do_soit", soit);
    set_uniform_bool(ctx, P, "write_soit", soit);
    set_uniform_bool(ctx, P, "soit_occluded", volume_occludes_particles);
    set_uniform_bool(ctx, P, "render_volume", volume_rendered);
    set_uniform_bool(ctx, P, "render_particles", particles_rendered);
    set_uniform_bool(ctx, P, "do_render", flags.drawn);
    set_uniform_bool(ctx, P, "lowres_soit", lowres_soit);
    set_uniform_i32(ctx, P, "lowres_soit_cooldown", int32_t(gp.soit_cooldown));
    set_uniform_bool(ctx, P, "do_render_lit", flags.lit);
    set_uniform_bool(ctx, P, "do_render_emissive", flags.emissive);
    set_uniform_bool(ctx, P, "do_render_alpha_only", flags.alpha_only);
    set_uniform_f32(ctx, P, "depth_min", depth_min);
    set_uniform_f32(ctx, P, "depth_max", depth_max);
    set_uniform_bool(ctx, P, "rendering_depth", sim.uniforms_raymarch.render_layer == Render_Layer::Depth);
    const bool upscaled = sim.upscaling != Upscaler_Setting::None;
    const Texture_Swap_Chain& volume = ctx.texture(upscaled ? Texture_Name::Advection_Upscaled : Texture_Name::Advection);
    set_uniform_vec3(ctx, P, "volume_size", {float(volume.w()), float(volume.h()), float(volume.d())});
    {
      quorvane_profiler::Scoped_OpenGL_Block draw("Particles: Only Render");
      set_uniform_u32(ctx, P, "current_count", uint32_t(gp.current_count));
      // Farthest first: consecutive instances keep the blending's order.
      const uint64_t instances[] = {uint64_t(std::max<int64_t>(gp.current_count, 0))};
      const Raster_Work work{{uint32_t(std::max(size[0], 0)), uint32_t(std::max(size[1], 0))}, PARTICLE_PIXEL_COST,
                             PARTICLE_INSTANCE_COST, 1};
      draw_in_pieces(ctx, work, instances, restore, [&](size_t, uint64_t first, uint64_t count) {
        if (count == 0) return;
        // The instance id starts at 0 again in each draw call, so the offset carries the position
        // in the sorted list. If 5000 instances are split after 3000, the second draw passes 3000
        // and goes on from there.
        set_uniform_u32(ctx, P, "instance_offset", uint32_t(first));
        gl::api.DrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, GLsizei(count));
      });
    }
    gl::api.Disable(GL_BLEND);
  }
  // Waits until the GPU has finished all commands so far. After that the depth buffer that was
  // taken off above is attached again, so later users of this framebuffer find it as it was.
  gl::api.Finish();
  gl::api.NamedFramebufferRenderbuffer(fb, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ctx.depthbuffer);
  gl::api.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace flamelux_simulator
