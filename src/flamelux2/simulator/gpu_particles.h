#pragma once
// The GPU particle and vorticle pools as start-up and hard resets need them.
// Only the pool initialisation is here so far; spawning, compaction,
// physics and emitters come with the particle system.
namespace flamelux_simulator {

struct Context;

// Runs `Particles_Init` over the particle pool (bound at binding 5) and
// marks the pool freshly compacted.
void init_GPU_particles_pool(Context& ctx);

// Runs `Vorticles_Init` over the vorticle pool (bound at binding 12).
void init_vorticles(Context& ctx);

}  // namespace flamelux_simulator
