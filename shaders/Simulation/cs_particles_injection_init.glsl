#version 440 core
// Clears two words per cell of the particle accumulation buffer: the colour
// segment (and the segment after it) before the colour injection.
#include "shaders/Common/enums.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION) buffer Accumulation { uint accumulation[]; };
uniform int voxel_count;

void main() {
  int i = int(gl_GlobalInvocationID.x);
  if (i >= voxel_count) return;
  accumulation[2 * i] = 0u;
  accumulation[2 * i + 1] = 0u;
}
