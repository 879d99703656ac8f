#version 440 core
#include "shaders/Simulation/Includes/vertex_transform.glinc"
