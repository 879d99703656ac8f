#pragma once
// The GPU particle system's helpers: the particle record, the pool with its
// reset, growth and incremental compaction, the upload of the frame's
// particle emitters, the accumulation buffer sized to the grid and the
// injection of the particles' shadows into it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "flamelux2/nodes/simulator_enums.h"
#include "flamelux2/simulator/texture.h"

namespace flamelux_simulator {

struct Context;
struct GPU_Particles_Context;
struct GPU_Particle_Emitter;
struct Simulation_Context;
struct Particles_Emitter_Data;

// One GPU particle as every particle program reads it (std430, 96 bytes:
// the record's vec3 members make its stride a multiple of 16). Fields named
// a_b hold two half floats, a in the low half.
struct GPU_particle {
  std::array<float, 3> position{};
  uint32_t size_timeoffset{};
  uint32_t velocity_xy{};
  uint32_t velocityz_fuel{};
  float current_lifetime{};
  float lifetime{};  // > 0 alive, -1 dead
  uint32_t color_xy{};
  uint32_t color_zw{};
  uint32_t display_color_xy{};
  uint32_t display_color_zw{};
  // Bits 0-7 emitter index, 13 active, 14 injects into the grid, 15 frozen,
  // 16-23 bounciness x 255, 24-31 sliding x 255.
  uint32_t packed_bounciness_sliding{};
  uint32_t smoke_flames{};
  uint32_t temperature_velocityscale{};
  uint32_t occlusion_displaysize{};
  std::array<float, 3> previous_position{};
  uint32_t mass_physics{};
  // The particle's serial number since the last reset of the pool, given
  // when it is spawned (one per record, trail members too) and carried
  // with the record wherever compaction and growth move it: what the
  // caches write as the particle's id.
  uint32_t id_low{};
  uint32_t id_high{};
  std::array<uint32_t, 2> spare{};
};
static_assert(sizeof(GPU_particle) == 96 && alignof(GPU_particle) == 4);

inline uint64_t gpu_particle_id(const GPU_particle& p) { return uint64_t(p.id_high) << 32 | p.id_low; }

inline constexpr uint32_t GPU_PARTICLE_BIT_ACTIVE = 1u << 13;
inline constexpr uint32_t GPU_PARTICLE_BIT_INJECTS = 1u << 14;
inline constexpr uint32_t GPU_PARTICLE_BIT_FROZEN = 1u << 15;

// The pool a reset leaves, and the block size start-up gives it.
inline constexpr int64_t GPU_PARTICLES_RESET_POOL = 131072;
inline constexpr int64_t GPU_PARTICLES_MIN_BLOCK = 65536;
inline constexpr int64_t GPU_PARTICLES_MAX_BLOCKS = 64;

// Resets the pool: the append position, the cycle and the emission
// remainders restart, and `Particles_Init` kills every record (zone
// "Particles: Init"). With particles in the scene a pool of another size
// than 131,072 records is first made again at that size, with its
// companion buffers and a 65,536-record block.
void init_GPU_particles_pool(Context& ctx);

// The emission pool's buffer, given its storage on the first call: 16 bytes
// for each of `spawn_pool_size` entries, zeroed (the start-up makes only its
// name). 0, with an error logged and the name kept without storage, when the
// driver cannot make that much.
uint32_t gpu_particles_emission_pool(GPU_Particles_Context& gp);

// The compaction block of a pool of `pool` records: pool / 64 when that is
// more than 65,536, else 65,536.
int64_t gpu_particles_block_size(int64_t pool);

// The largest pool whose buffer ((pool + block) records) fits a
// shader storage block of `max_block_bytes`: a power of two, at least one
// minimal block, at most 2^24.
int64_t gpu_particles_pool_cap(int64_t max_block_bytes);

// The pool the growth rule asks for after `total` particles were emitted
// this step and added to the append position `append`: the power of two at
// or above 2 x total + append, at least `block` and at most `cap`.
int64_t gpu_particles_pool_target(int64_t total, int64_t append, int64_t block, int64_t cap);

// The driver's shader-storage block limit (GL_MAX_SHADER_STORAGE_BLOCK_SIZE).
int64_t gpu_particles_max_storage_block();

// Applies the growth rule after `total` particles were emitted this step:
// when the scene has particles and the target differs from `pool_size`, the
// pool and its companions are made again at the new size, the live records
// carried over (as many as fit), and a new compaction cycle is forced. When
// the driver cannot allocate the new buffers the old pool stays as it was,
// one error is logged and the result is false.
bool grow_GPU_particles_pool(Context& ctx, int64_t total);

// At the start of a particle step: once the last cycle over a pool of
// several blocks is complete, new particles are appended after one block
// plus the live records the cycle found (read from the mapped counters).
void rebase_GPU_particles(Context& ctx);

// Compacts the records [start, start + count) as block `id` of the running
// cycle: the block's live groups are listed, counted into the counter buffer
// (counter[0] this block, counter[1] the cycle's running total), gathered
// into the scratch records after the pool and written back behind the live
// records of the earlier blocks; every record from there to the block's end
// is killed.
void compact_part(Context& ctx, int64_t id, int64_t start, int64_t count);

// The compaction step of one solver step: the whole pool when it is one
// block, else the next block of the running cycle (a new cycle after growth,
// a change of trail group or the last block).
void do_GPU_particles_compaction(Context& ctx);

// The record every particle program reads of an emitter.
GPU_Particle_Emitter gpu_particle_emitter(const Particles_Emitter_Data& e);

// When the scene has particles: rebuilds `sim.gpu_particles_emitters_data`
// from `sim.particles_emitters_data` and uploads it to the emitter buffer
// (binding 10). The buffer's capacity (`emitter_cnt` records) doubles until
// every record fits, the buffer and the per-emitter counters (4 bytes each)
// then being made again and cleared before the upload.
void update_per_emitter_parameters(Context& ctx);

// Makes the accumulation buffer (three 32-bit cells per voxel, zeroed) fit
// `sim.num_voxels`; nothing when it already does. False when no buffer fits
// the grid: the allocation failed (logged; the next call tries again), or
// the grid's memory plan refused it.
bool adjust_accumulation_buffer(GPU_Particles_Context& gp, Context& ctx);

// The shadow segment of the accumulation buffer (cells 2n to 3n - 1) from
// the occlusion of the live particles, when some emitter is lit and injects
// occlusion; inside the zone "Particles: Inject shadows".
void do_inject_shadow_particles(GPU_Particles_Context& gp, Context& ctx);

// How many particles each emitter emits this step: the emission rate per
// second adds rate / 60 to the emitter's remainder while the emitter is
// active, the whole part is emitted and the fraction carried; a burst adds
// its size once, on the step its switch turns on. `remaining` and
// `burst_status` grow on demand (0, off).
std::vector<int64_t> gpu_particles_emission_counts(const std::vector<Particles_Emitter_Data>& emitters,
                                                   std::vector<double>& remaining, std::vector<uint8_t>& burst_status);

// The records of one step's emission: emitter i fills start[i] ..
// start[i] + count[i] - 1, the emitters' ranges consecutive from the append
// position; record start[i] + k takes the serial id first_ids[i] + k.
struct Gpu_Particles_Spawn_Ranges {
  std::vector<int64_t> counts;
  std::vector<int64_t> starts;
  std::vector<uint64_t> first_ids;
  int64_t total = 0;
};

// Reserves this step's records at the append position and grows the pool to
// hold them. Emission that even the largest pool the driver allows could not
// hold is dropped (the last emitters' first) before the append position and
// the emission counters advance, so that no range points past the pool.
Gpu_Particles_Spawn_Ranges reserve_GPU_particles(Context& ctx, std::vector<int64_t> counts);

// The grid's extent in world units: (min, max) corners, from `num_voxels`,
// `voxel_size` and `zero_position_in_units`.
std::pair<std::array<float, 3>, std::array<float, 3>> gpu_particles_bounds(const Simulation_Context& sim);

// "Particles: Inject values": when the scene has particles and some emitter
// injects, the accumulation buffer is cleared, every live, injecting,
// unfrozen particle writes its motion and matter into the voxels along its
// last move (at most ten points), and the grid (velocity, voxel data and the
// upscaled voxel data) takes what was written.
void do_inject_particles(Context& ctx);

// Orders the live particles near to far by their camera-distance keys
// (`ssbo_limited`: -1 dead, else 1 + a bucket 0..254) with one counting
// pass: the keys are counted per bucket on the GPU, the `sort_slices`
// counters read back, each bucket's start written as the cursors at the
// head of `ssbo_indices`, and every live particle's index scattered into
// its bucket from element 256 on. `current_count` becomes the number listed
// (0 first). Only when the scene has particles drawn as such (not
// `Volumetric`); zone "Particles: Sort".
void do_GPU_particles_sort(Context& ctx);

// The cursors of the counting sort from the 256 bucket counts: cursor k is
// the number of live particles in buckets 1 .. k (bucket 0 is never used);
// `live` gets the number of all of them.
std::array<uint32_t, 256> gpu_particles_sort_cursors(const std::array<uint32_t, 256>& counts, int64_t& live);

// The middle of a [lo, hi] range and its half-width relative to that
// middle, as the spawn program draws sizes, masses, physics weights and
// lifetimes; a middle at or below 0 becomes `fallback`.
std::array<float, 2> gpu_particles_mid_and_spread(float lo, float hi, float fallback);

// The triangles polygon emission draws from for model slot `slot` (0 to 3):
// the first triangle and the count in the transformed-vertex buffer, three
// vertices each. {0, 0} when the slot holds no uploaded model or the buffer
// does not reach its vertices.
std::array<int32_t, 2> gpu_particles_polygon_range(const Simulation_Context& sim, int32_t slot);

// "Particles: Spawn": re-bases the append position after a finished
// compaction cycle, uploads the emitter records, shape programs and the first
// five emitters' gradients, decides each emitter's count, reserves their
// consecutive records (growing the pool) and runs the spawn program once per
// emitter that emits. The variant follows the particle masks' stack depth;
// masks deeper than every variant stop the step's spawning.
void do_GPU_particles_spawn(Context& ctx);

// What the physics needs to key particles by camera distance: the camera
// in the grid's world frame and the distance range the grid can span seen
// from it (keys 1 + round((distance - min_dist) x inv_range_dist x 254)).
struct Gpu_Particles_Camera_Range {
  std::array<float, 3> camera_position_fixed{};
  float min_dist = 0;
  float inv_range_dist = 0;
};
Gpu_Particles_Camera_Range gpu_particles_camera_range(const Simulation_Context& sim);
// The spawn's invocations (one per trail group of `group` records, the
// pool's `pool_size / group` of them) whose leader lies in the records
// [start, start + count): the first and how many.
struct Gpu_Particles_Spawn_Groups {
  uint32_t first = 0;
  uint32_t count = 0;
};
Gpu_Particles_Spawn_Groups gpu_particles_spawn_groups(int64_t start, int64_t count, int64_t group, int64_t pool_size);

// "Particles: Physics": one step of every trail group (damping, gravity,
// particle forces and colliders, the grid's velocity, bounds, ageing,
// freezing, trails) and the camera-distance keys of every record. The
// variant follows the colliders' stack depth; colliders deeper than every
// variant leave the particles as they were.
void do_GPU_particles_physics(Context& ctx);
// What a leader of the physics does besides evaluating shape programs (its
// forces, the grid's velocity and the size curve sampled, the bounds, the
// trail's loops, all of which a CPU rasteriser runs whether taken or not),
// and what an operation it evaluates costs, in the units of
// `Context::piece_work`: measured on llvmpipe against a voxel of the grid's
// shape passes (`BM_ShapePieceLongestSpan`, bench/README.md), about 45 times
// a record's `SHAPE_PASS_PARTICLE_COST` and half as much again as an
// operation there.
inline constexpr uint64_t PHYSICS_LEADER_COST = 720;
inline constexpr uint64_t PHYSICS_OPERATION_WEIGHT_HALVES = 3;
// What a trail group of `group` particles costs the physics: each member's
// record, the leader's own work and the operations it evaluates (the
// particle forces and their masks, the particle colliders, the emitters'
// masks) at their weight.
uint64_t physics_trail_group_cost(const Simulation_Context& s, int64_t group);

// "Particles: Lighting": the display colour and occlusion of every live
// particle (shadow and emission volumes, the emitter's colour filter, boost
// and fades; no emission in the direct and ambient light captures) and the
// sort keys of every record. Only for particles drawn as such.
void do_GPU_particles_lighting(Context& ctx, Capture_Type capture_type);

// What a capture draws of the particles: lit and emissive emitters, alpha
// in every channel, anything at all (the shape captures draw none).
struct Gpu_Particles_Capture_Flags {
  bool lit = true, emissive = true, alpha_only = false, drawn = true;
};
Gpu_Particles_Capture_Flags gpu_particles_capture_flags(Capture_Type capture, bool is_export);

// The render layer the export program draws for a capture.
int32_t gpu_particles_advanced_mode(Capture_Type capture);

// "Render: Translucent Particles": sorts the live particles and draws them
// back to front into `target` (attachment 0) as soft quads; with `soit`
// the four occlusion slots are cleared and take the particles' occlusion
// per depth slice, and the volume's SOIT record occludes the particles when
// `volume_occludes_particles`. Ends with a full finish.
void do_render_translucent_particles(Capture_Type capture_type, Context& ctx, Texture_Name shapes,
                                     int64_t shapes_slot, Texture_Name target, int64_t target_slot, float depth_min,
                                     float depth_max, bool is_export, bool show_shapes, bool soit, bool lowres_soit,
                                     bool high_quality, bool volume_occludes_particles, bool volume_rendered,
                                     bool particles_rendered);

// Composites the particle layer (`Render_Particles`) with the source image
// into the target: over the raymarched image with `with_raytracer`, else
// under the finished image's alpha.
void do_GPU_particles_merge(Context& ctx, bool with_raytracer, Texture_Name source, int64_t source_slot,
                            Texture_Name target, int64_t target_slot);

}  // namespace flamelux_simulator
