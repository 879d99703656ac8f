// placeholder
#version 440 core
#define COOL_COMPILE_TIME_CONSTANT0 16
#include "shaders/Common/enums.glinc"
#include "shaders/Common/library_SDF.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

void main() {
}
