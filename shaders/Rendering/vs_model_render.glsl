#version 440 core
// The imported models' triangles straight from the buffer of transformed
// vertices (four vec4 per vertex: position and normal x, normal y, mask
// weights, colour and normal z); no vertex attributes.
layout(std430, binding = 0) readonly buffer Transformed_Vertices { vec4 vertices[]; };

uniform mat4 pvm;
uniform uint mesh_offset;

out vec3 world_position;
out vec3 vertex_color;
out vec3 vertex_normal;
out vec4 vertex_masks;

void main() {
  uint base = 4u * (mesh_offset + uint(gl_VertexID));
  vec4 e0 = vertices[base], e1 = vertices[base + 1u], e2 = vertices[base + 2u], e3 = vertices[base + 3u];
  world_position = e0.xyz;
  vertex_normal = vec3(e0.w, e1.w, e3.w);
  vertex_masks = e2;
  vertex_color = e3.rgb + vec3(max(0.0, (vertex_normal.z + 1.0) * 0.5));
  gl_Position = pvm * vec4(e0.xyz, 1.0);
}
