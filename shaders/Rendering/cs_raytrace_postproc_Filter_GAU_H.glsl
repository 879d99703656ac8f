#version 440 core
#define GAUSSIAN_AXIS 0
#include "shaders/Rendering/Includes/postproc_gaussian.glinc"
