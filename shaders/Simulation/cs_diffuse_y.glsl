#version 440 core
// Diffusion along y.
#define DIFFUSE_AXIS 1
layout(local_size_x = 8, local_size_y = 8, local_size_z = 4) in;
#include "shaders/Simulation/diffuse.glinc"
