#version 440 core
// Point light lines: the far halves of the bulb's circles dashed at half
// strength, the plumb line dashed with dashes that grow with the distance.
#include "shaders/overlay_stripe.glinc"
#include "shaders/overlay_node_stripe.glinc"

flat in vec4 color;
in vec2 vertex;
in vec3 model_pos;
in vec2 horizon;

uniform vec3 cam_pos;
uniform vec3 light_pos;
uniform float light_r;

layout(location = 0) out vec4 o_color;

void main() {
  vec4 c = color;
  c.a *= 1.0 - abs(vertex.y);
  float dist = length(light_pos - cam_pos);
  if (horizon.x > 0.0) {
    float ds = sqrt(dist / light_r);  // dash angle in degrees
    vec3 m = model_pos;
    float angle = atan(m.y, m.x) + atan(m.z, m.x) + atan(m.z, m.y);
    int n = int(angle / 3.14159 * 180.0 / ds);
    if ((n & 1) == 0)
      c.a = 0.0;
    else
      c.a *= 0.5;
  }
  if (horizon.y > 0.0 && (int(model_pos.z * 180.0 / dist) & 1) != 0) c.a = 0.0;
  o_color = node_overlay_output(c);
}
