// placeholder
#version 440 core
#include "shaders/Common/enums.glinc"
#include "shaders/Common/simulation.glinc"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

void main() {
}
