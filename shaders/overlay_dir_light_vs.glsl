#version 440 core
// Directional light: a ring with four rays along the light's direction, of
// constant size on screen, and the dashed look-at line to its target.
#include "shaders/overlay_look_at_vs.glinc"

void main() { look_at_lines(MANIP_DIR_LIGHT_LOOK_AT_CIRCLE, false); }
