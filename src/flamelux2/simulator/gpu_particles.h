#pragma once
// The GPU particle pool as start-up and hard resets need it.
// Only the pool initialisation is here so far; spawning, compaction,
// physics and emitters come with the particle system.
namespace flamelux_simulator {

struct Context;

// Runs `Particles_Init` over the particle pool (bound at binding 5) and
// marks the pool freshly compacted.
void init_GPU_particles_pool(Context& ctx);

}  // namespace flamelux_simulator
