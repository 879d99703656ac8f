#version 440 core
// The mask pass at the upscaled resolution, remap only.
#define MINIMAL
#define UPSCALED
#include "shaders/Common/mask.glinc"
