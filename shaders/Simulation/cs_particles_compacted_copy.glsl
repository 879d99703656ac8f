#version 440 core
// Writes the gathered live records of the block back behind the live records
// of the earlier blocks of the cycle, and kills every record between the
// cycle's live extent and the end of the block.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/gpu_particles.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_DATA) buffer Particle_Words { uint words[]; };
layout(std430, binding = BUFFER_BINDING_PARTICLES_COUNTER_DATA) readonly buffer Counter { uint counter[]; };

uniform uint pool_size;
uniform uint start;
uniform int id;
uniform uint group_size;
uniform uint count;  // records in the block

const uint WORDS = GPU_PARTICLE_WORDS;
const uint LIFETIME_WORD = 7u;

void main() {
  uint n = gl_GlobalInvocationID.x;
  uint r = n / WORDS;
  uint w = n % WORDS;
  if (r >= count) return;
  uint g = max(group_size, 1u);
  uint lo = counter[0] * g;  // live records of this block
  uint hi = counter[1] * g;  // live records of the cycle so far
  uint dest = hi - lo;
  const uint DEAD = 0xbf800000u;  // -1.0
  if (w == LIFETIME_WORD && start + r >= hi) words[(start + r) * WORDS + LIFETIME_WORD] = DEAD;
  if (r >= lo) {
    if (w == LIFETIME_WORD) words[(dest + r) * WORDS + LIFETIME_WORD] = DEAD;
    return;
  }
  words[(dest + r) * WORDS + w] = words[(pool_size + r) * WORDS + w];
}
