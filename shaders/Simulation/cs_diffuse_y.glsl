#version 440 core
// Diffusion along y.
#define DIFFUSE_AXIS 1
#include "shaders/Simulation/diffuse.glinc"
