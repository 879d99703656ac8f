#version 440 core
// The shape march, as the shadow the shapes receive.
#define RAYMARCHER_SDF_L3
#include "shaders/Rendering/Includes/raytrace_raymarch_SDF.glinc"
