#version 440 core
#include "shaders/overlay_look_at_lines.glinc"
