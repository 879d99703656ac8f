#version 440 core
// Move gizmo colours, premultiplied; stripes fade linearly to their edges.
in vec4 vertex_col;
flat in int is_axis;
in vec2 vertex;

layout(location = 0) out vec4 o_color;

void main() {
  vec4 c = vertex_col;
  if (is_axis == 2) c.a *= 1.0 - abs(vertex.y);
  o_color = vec4(pow(c.rgb, vec3(2.2)) * c.a, c.a);
}
