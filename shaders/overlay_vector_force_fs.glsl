#version 440 core
// Field visualisation, box pass: faded lines, the hovered axes dashed, the
// slice plane flat.
flat in vec4 color;
flat in int kind;
in vec2 vertex;
in vec3 model_pos;

uniform float manip_scale;
uniform vec2 res;
uniform vec3 cam_pos;

layout(location = 0) out vec4 o_color;

void main() {
  vec4 c = color;
  if (kind != 2) {
    if (kind == 1 && (int(length(model_pos) * manip_scale * 20.0) & 1) != 0) c.a = 0.0;
    c.a *= 1.0 - abs(vertex.y);
  }
  o_color = vec4(pow(c.rgb, vec3(2.2)) * c.a, c.a);
}
