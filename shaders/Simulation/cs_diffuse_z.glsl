#version 440 core
// Diffusion along z.
#define DIFFUSE_AXIS 2
layout(local_size_x = 8, local_size_y = 4, local_size_z = 8) in;
#include "shaders/Simulation/diffuse.glinc"
