#version 440 core
// The shape march, in black.
#define RAYMARCHER_SDF_L2
#include "shaders/Rendering/Includes/raytrace_raymarch_SDF.glinc"
