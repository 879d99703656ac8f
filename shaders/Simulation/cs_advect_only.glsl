// placeholder
#version 440 core
#include "shaders/Common/enums.glinc"
#include "shaders/Common/simulation.glinc"
#include "shaders/Common/sample_tricubic.glinc"
#define ADVECTION_MODE_VOXEL COOL_COMPILE_TIME_CONSTANT0
#define ADVECTION_MODE_VELOCITY COOL_COMPILE_TIME_CONSTANT1
#define ADVECTION_ACCURACY_MODE COOL_COMPILE_TIME_CONSTANT2
#define UPSCALE_MODE COOL_COMPILE_TIME_CONSTANT3
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

void main() {
}
