#version 440 core
// Each injecting particle writes into the voxel of its position only.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
#include "shaders/Simulation/Includes/particles_injection.glinc"

void main() { inject_particle(gl_GlobalInvocationID.x, 1.0); }
