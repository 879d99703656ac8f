#version 440 core
// The mask pass at grid resolution.
#include "shaders/Common/mask.glinc"
