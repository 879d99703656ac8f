#version 440 core
#define ANIMATED 1
#include "shaders/Simulation/Includes/vertex_transform.glinc"
