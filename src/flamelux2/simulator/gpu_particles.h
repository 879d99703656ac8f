#pragma once
// The GPU particle system's helpers: the pool initialisation, the upload of
// the frame's particle emitters, the accumulation buffer sized to the grid
// and the injection of the particles' shadows into it.
#include <cstddef>

namespace flamelux_simulator {

struct Context;
struct GPU_Particles_Context;
struct GPU_Particle_Emitter;
struct Particles_Emitter_Data;

// Runs `Particles_Init` over the particle pool (bound at binding 5) and
// marks the pool freshly compacted.
void init_GPU_particles_pool(Context& ctx);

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
// the grid: the allocation failed (logged; the next call tries again).
bool adjust_accumulation_buffer(GPU_Particles_Context& gp, Context& ctx);

// The shadow segment of the accumulation buffer (cells 2n to 3n - 1) from
// the occlusion of the live particles, when some emitter is lit and injects
// occlusion; inside the zone "Particles: Inject shadows".
void do_inject_shadow_particles(GPU_Particles_Context& gp, Context& ctx);

}  // namespace flamelux_simulator
