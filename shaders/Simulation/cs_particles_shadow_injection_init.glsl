#version 440 core
// Clears the shadow segment (cells 2n to 3n - 1) of the accumulation buffer.
#include "shaders/Common/enums.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION) buffer Accumulation { uint accumulation[]; };
uniform int voxel_count;
uniform uint item_offset;  // the first voxel of this dispatch

void main() {
  int i = int(item_offset + gl_GlobalInvocationID.x);
  if (i >= voxel_count) return;
  accumulation[2 * voxel_count + i] = 0u;
}
