#version 440 core
#include "shaders/overlay_vector_distance.glinc"
