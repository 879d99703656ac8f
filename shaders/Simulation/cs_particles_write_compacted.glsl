#version 440 core
// Gathers the live groups of the block, in list order, into the scratch
// records after the pool: one 32-bit word of one group's records per
// invocation.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/gpu_particles.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_DATA) buffer Particle_Words { uint words[]; };
layout(std430, binding = BUFFER_BINDING_PARTICLES_COMPACT_INDEX_DATA) readonly buffer Live_List { uint live_list[]; };
layout(std430, binding = BUFFER_BINDING_PARTICLES_COUNTER_DATA) readonly buffer Counter { uint counter[]; };

uniform uint pool_size;
uniform int id;
uniform uint group_size;

const uint WORDS = GPU_PARTICLE_WORDS;

void main() {
  uint n = gl_GlobalInvocationID.x;
  uint group = n / WORDS;
  uint word = n % WORDS;
  if (group >= counter[0]) return;
  uint g = max(group_size, 1u);
  uint leader = live_list[group];
  for (uint i = 0u; i < g; ++i) words[(pool_size + group * g + i) * WORDS + word] = words[(leader + i) * WORDS + word];
}
