#version 440 core
// Injection and local physics of the coloured-smoke mode.
#define INJECT_COLORED_SMOKE
#include "shaders/Simulation/inject.glinc"
