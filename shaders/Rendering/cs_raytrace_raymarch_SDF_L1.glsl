#version 440 core
// The shape march, in the shapes' flat albedo.
#define RAYMARCHER_SDF_L1
#include "shaders/Rendering/Includes/raytrace_raymarch_SDF.glinc"
