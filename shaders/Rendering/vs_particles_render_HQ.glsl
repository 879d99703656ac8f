#version 440 core
// The viewport particle program, high quality: sub-pixel quads fade and
// fragments average nine disc samples.
#define HQ
#include "shaders/Rendering/vs_particles_render.glinc"
