#version 440 core
// The viewport particle program.
#include "shaders/Rendering/vs_particles_render.glinc"
