// placeholder
#version 440 core
#include "shaders/Common/enums.glinc"
layout(local_size_x = 1) in;

void main() {
}
