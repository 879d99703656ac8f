#version 440 core
#define RAYMARCHER_FULL 1
#define RAYMARCHER_SIM_COMBUSTION 1
#include "shaders/Rendering/Includes/raytrace_raymarch.glinc"
