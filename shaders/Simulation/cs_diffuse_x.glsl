#version 440 core
// Diffusion along x.
#define DIFFUSE_AXIS 0
#include "shaders/Simulation/diffuse.glinc"
