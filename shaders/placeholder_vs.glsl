#version 440 core
// One triangle covering the whole viewport, with texture coordinates 0-1
// over the viewport.
out vec2 v_uv;

void main() {
  v_uv = 3.0 * vec2(float(gl_VertexID % 2), float(gl_VertexID / 2));
  gl_Position = vec4(2.0 * v_uv - 1.0, 0.0, 1.0);
}
