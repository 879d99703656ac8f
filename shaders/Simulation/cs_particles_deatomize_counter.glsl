#version 440 core
// Moves the compaction's atomic count of live groups into the counter
// buffer: counter[0] the block's count, counter[1] the running total of the
// cycle (restarted by block 0).
#include "shaders/Common/enums.glinc"
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_PARTICLES_COUNTER_DATA) buffer Counter { uint counter[]; };
layout(binding = 0, offset = 0) uniform atomic_uint live_groups;

uniform int id;

void main() {
  uint n = atomicCounter(live_groups);
  counter[0] = n;
  counter[1] = id == 0 ? n : counter[1] + n;
}
