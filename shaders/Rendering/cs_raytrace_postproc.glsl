// placeholder
#version 440 core
#include "shaders/Common/enums.glinc"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

void main() {
}
