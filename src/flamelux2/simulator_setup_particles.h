#pragma once
// "Shape: Particles" nodes simulated on the CPU once per simulation step,
// uploaded to the GPU, tested against the colliders there and read back;
// and the records of "Emitter: Particles" nodes for the GPU particle system.
#include <cstdint>

#include "flamelux2/nodes/node_records.h"
#include "flamelux2/project.h"
#include "flamelux2/simulator/context.h"
#include "flamelux2/simulator_setup.h"

namespace flamelux2 {

// `do_update_particles` (declared with the set-up) steps every Shape:
// Particles node of the graph (emission, spawning, motion, collisions,
// walls, removal), then runs the GPU stage below. Nothing happens unless the
// graph holds exactly one enabled Simulation node with a positive rate. It
// runs in the profiler zone "Sim: Update Particles".

// The GPU stage: the particles of the Shape: Particles nodes in graph order
// become `sim.uniforms_particles` (at most 1024 over all nodes; each node's
// `particle_offset` is its first one), one pass samples the fluid and the
// colliders at each, and the result is read back into the particles'
// feedback. Particles beyond the first 1024 keep their feedback.
void shape_particles_collision_pass(flamelux_simulator::Context& ctx, Project& project,
                                    const nodes::Node_Simulation& simulation);

// Fills `data` (zeroed by the caller) from a particle emitter emitting from
// link `shape_link` of its "Shape" input (-1: none) whose rate is shared
// among `shape_link_count` links.
void setup_particles_emitter_data(const flamelux_simulator::Simulation_Context& sim,
                                  nodes::Node_Particles_Emitter& emitter,
                                  flamelux_simulator::Particles_Emitter_Data& data, nodes::Node_Simulation& simulation,
                                  int32_t shape_link, int32_t shape_link_count);

// Bits of `Particles_Emitter_Data.flags`, as the particle programs read them.
enum Particles_Emitter_Flag : int32_t {
  PARTICLES_EMITTER_FLAG_RENDER = 1,
  PARTICLES_EMITTER_FLAG_INJECT_LIGHT = 2,
  PARTICLES_EMITTER_FLAG_INJECT_OCCLUSION = 4,
  PARTICLES_EMITTER_FLAG_INJECTION = 8,
  PARTICLES_EMITTER_FLAG_TRICUBIC = 16,
  PARTICLES_EMITTER_FLAG_LIT = 32,
  PARTICLES_EMITTER_FLAG_EMISSIVE = 64,
  PARTICLES_EMITTER_FLAG_PAUSE_UNTIL_UNFREEZE = 256,
  PARTICLES_EMITTER_FLAG_UNFREEZE_WITH_COLLISION = 512,
  PARTICLES_EMITTER_FLAG_UNFREEZE_WITH_MASK = 1024,
};

}  // namespace flamelux2
