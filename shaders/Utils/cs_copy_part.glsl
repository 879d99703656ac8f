#version 440 core
// Copies particle record i of the source buffer (binding 0) into record i of
// the destination (binding 31), for the records both buffers hold.
#include "shaders/Common/gpu_particles.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Source { uint source_words[]; };
layout(std430, binding = 31) writeonly buffer Destination { uint destination_words[]; };

const uint WORDS = GPU_PARTICLE_WORDS;

void main() {
  uint i = gl_GlobalInvocationID.x;
  uint records = uint(min(source_words.length(), destination_words.length())) / WORDS;
  if (i >= records) return;
  for (uint w = 0u; w < WORDS; ++w) destination_words[i * WORDS + w] = source_words[i * WORDS + w];
}
