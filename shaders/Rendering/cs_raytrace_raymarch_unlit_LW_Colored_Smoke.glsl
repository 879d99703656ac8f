#version 440 core
#define RAYMARCHER_SIM_COLORED_SMOKE 1
#include "shaders/Rendering/Includes/raytrace_raymarch_unlit.glinc"
