#version 440 core
// The mask pass, remap only.
#define MINIMAL
#include "shaders/Common/mask.glinc"
