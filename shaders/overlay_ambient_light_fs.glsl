#version 440 core
// Ambient light: where the view ray through a proxy-cube fragment crosses
// the full horizontal disc or the upper half of a vertical one, a
// translucent near-black; elsewhere on the cube nothing.
#include "shaders/overlay_stripe.glinc"
#include "shaders/overlay_node_stripe.glinc"

flat in vec4 color;
flat in int is_disc;
in vec2 vertex;
in vec4 world;

uniform vec3 cam_pos;
uniform vec3 light_pos;
uniform float light_r;

layout(location = 0) out vec4 o_color;

void main() {
  vec4 c = color;
  if (is_disc != 0) {
    vec3 dir = normalize(world.xyz / world.w - cam_pos);
    bool hit = false;
    for (int i = 0; i < 3; ++i) {
      vec3 n = vec3(i == 0 ? 1.0 : 0.0, i == 1 ? 1.0 : 0.0, i == 2 ? 1.0 : 0.0);
      float t = dot(light_pos - cam_pos, n) / dot(dir, n);
      vec3 p = cam_pos + t * dir;
      if (length(p - light_pos) < light_r && p.z >= light_pos.z - 0.001) hit = true;
    }
    c.a = hit ? 0.7 : 0.0;
  } else {
    c.a *= 1.0 - abs(vertex.y);
  }
  o_color = node_overlay_output(c);
}
