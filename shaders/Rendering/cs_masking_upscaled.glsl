#version 440 core
// The mask pass at the upscaled resolution.
#define UPSCALED
#include "shaders/Common/mask.glinc"
