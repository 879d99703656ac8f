#version 440 core
// Counts the particles of each camera-distance key. Every invocation counts
// one run of `bloc_size` consecutive keys into the work group's shared
// counters; the group then adds its counters into the buffer. Dead
// particles (negative keys) are not counted.
#include "shaders/Common/enums.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA) readonly buffer Keys { int keys[]; };
layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_INDICES_AND_DISTANCE_DATA) buffer Counters { uint counters[]; };

uniform uint bloc_size;
uniform uint pool_size;
uniform uint item_offset;  // the first run of this dispatch

shared uint bucket_counts[256];

void main() {
  uint l = gl_LocalInvocationIndex;
  bucket_counts[l] = 0u;
  barrier();
  uint first = (item_offset + gl_GlobalInvocationID.x) * bloc_size;
  if (first < pool_size) {
    uint last = min(first + bloc_size, pool_size);
    for (uint i = first; i < last; ++i) {
      int k = keys[i];
      if (k >= 0) atomicAdd(bucket_counts[min(uint(k), 255u)], 1u);
    }
  }
  barrier();
  if (bucket_counts[l] != 0u) atomicAdd(counters[l], bucket_counts[l]);
}
