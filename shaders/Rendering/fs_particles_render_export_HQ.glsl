#version 440 core
// The exported layers' particle program, high quality.
#define HQ
#define EXPORT
#include "shaders/Rendering/fs_particles_render.glinc"
