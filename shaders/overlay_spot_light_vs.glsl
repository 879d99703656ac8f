#version 440 core
// Spot light: a wire cone from the light along its direction, as long as
// the distance to its target, and the dashed look-at line.
#include "shaders/overlay_look_at_vs.glinc"

void main() { look_at_lines(MANIP_SPOT_LIGHT_LOOK_AT_CIRCLE, true); }
