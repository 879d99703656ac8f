#version 440 core
// Injection, combustion and local physics of the combustion mode.
#include "shaders/Simulation/inject.glinc"
