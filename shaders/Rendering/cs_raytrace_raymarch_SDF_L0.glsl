#version 440 core
// The shape march, lit by the lighting volume and the scattering.
#define RAYMARCHER_SDF_L0
#include "shaders/Rendering/Includes/raytrace_raymarch_SDF.glinc"
