#version 440 core
// The viewport particle program.
#include "shaders/Rendering/fs_particles_render.glinc"
