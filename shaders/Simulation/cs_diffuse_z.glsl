#version 440 core
// Diffusion along z.
#define DIFFUSE_AXIS 2
#include "shaders/Simulation/diffuse.glinc"
