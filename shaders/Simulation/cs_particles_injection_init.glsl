#version 440 core
// Clears the velocity and components words of every accumulation voxel.
#include "shaders/Common/enums.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION) writeonly buffer Accumulation { uint accumulation[]; };

uniform int voxel_count;
uniform uint item_offset;  // the first voxel of this dispatch

void main() {
  uint v = item_offset + gl_GlobalInvocationID.x;
  if (v >= uint(voxel_count)) return;
  accumulation[2u * v] = 0u;
  accumulation[2u * v + 1u] = 0u;
}
