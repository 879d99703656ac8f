#version 440 core
// Bounding box lines: brackets opaque across the middle half of their width,
// grey lines fading linearly to their edges.
#include "shaders/overlay_stripe.glinc"
#include "shaders/overlay_node_stripe.glinc"

flat in vec4 color;
flat in int bracket;
in vec2 vertex;

layout(location = 0) out vec4 o_color;

void main() {
  vec4 c = color;
  float r = abs(vertex.y);
  if (bracket != 0) r = max(0.0, r * 1.5 - 0.75);
  c.a *= 1.0 - r;
  o_color = node_overlay_output(c);
}
