#version 440 core
// Scale gizmo colours, premultiplied: guide lines are soft across, stripes
// fade linearly to their edges.
in vec4 vertex_col;
flat in int kind;
in vec2 vertex;

layout(location = 0) out vec4 o_color;

void main() {
  vec4 c = vertex_col;
  if (kind == 1) {
    float s = clamp(1.0 - abs(vertex.y), 0.0, 1.0);
    c.a = 0.9 * s * s * (3.0 - 2.0 * s);
  } else if (kind == 2) {
    c.a *= 1.0 - abs(vertex.y);
  }
  o_color = vec4(pow(c.rgb, vec3(2.2)) * c.a, c.a);
}
