#version 440 core
// Lists the live particles by camera-distance key: a particle of key k >= 1
// takes the next slot of bucket k (the cursors hold each bucket's start) and
// writes its index at element 256 + slot. The order inside a bucket follows
// the atomic adds.
#include "shaders/Common/enums.glinc"
layout(local_size_x = 512, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA) readonly buffer Keys { int keys[]; };
layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_INDICES_AND_DISTANCE_DATA) buffer Indices { uint indices[]; };

uniform uint pool_size;
uniform uint item_offset;  // the first particle of this dispatch

void main() {
  uint i = item_offset + gl_GlobalInvocationID.x;
  if (i >= pool_size) return;
  int k = keys[i];
  if (k < 1) return;
  uint slot = atomicAdd(indices[min(uint(k), 255u) - 1u], 1u);
  indices[256u + slot] = i;
}
