#version 440 core
// Manipulator dot: the unit quad placed at the manipulator's screen point.
// The quad is mirrored in y: the shared quad is wound to face away from the
// viewer, and the dot is symmetric, so only its winding changes and back-face
// culling keeps it.
layout(std430, binding = 0) readonly buffer Vertices { vec4 vertices[]; };

uniform mat4 PVM;

out vec4 vertex_pos;

void main() {
  vec3 q = vertices[gl_VertexID].xyz;
  vec4 v = vec4(q.x, -q.y, q.z, 1.0);
  vertex_pos = v;
  gl_Position = PVM * v;
}
