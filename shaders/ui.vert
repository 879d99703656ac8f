// The UI's vertex stage: the vertex word is gl_VertexID (the index buffer
// holds the draw list's vertex words); qui_vertex reads its record. The
// version line, PRIM_* from the C++ enumeration, the primitive buffer and
// the render interface's qui_vertex module are prepended.

uniform mat4 u_proj;

flat out uint v_kind;
out vec2 v_position;
out vec2 v_uv;
out vec4 v_color;
flat out vec2 v_origin;
flat out vec2 v_size;
flat out vec4 v_radii;
flat out float v_thickness;
flat out uint v_clip;
flat out int v_sampler;

void main() {
  Qui_Vertex v = qui_vertex(uint(gl_VertexID));
  v_kind = v.kind;
  v_position = v.position;
  v_uv = v.uv;
  v_color = v.color;
  v_origin = v.origin;
  v_size = v.size;
  v_radii = v.radii;
  v_thickness = v.thickness;
  v_clip = v.clip;
  v_sampler = v.sampler_index;
  gl_Position = u_proj * vec4(v.position, 0.0, 1.0);
}
