#version 440 core
// Manipulator dot: a small disc with a darker rim (mode 0) or a large
// translucent disc (mode 3), premultiplied.
in vec4 vertex_pos;

uniform int mode;
uniform vec4 color;

layout(location = 0) out vec4 output_color;

float fall(float x) { return 1.0 - smoothstep(0.0, 1.0, x); }

void main() {
  float len = length(vertex_pos.xy);
  vec3 rgb;
  float alpha;
  if (mode == 3) {
    alpha = fall((len - 0.9) * 50.0) * 0.7;
    rgb = color.rgb * 0.8;
  } else {
    alpha = fall((len - 0.9) * 15.0);
    rgb = color.rgb * (0.56 + 0.44 * fall((len - 0.52) * 15.0));
  }
  output_color = vec4(pow(rgb, vec3(2.2)) * alpha, alpha);
}
