// The UI drawn through the render interface: one draw of the frame's vertex
// words (each vertex receives its word as gl_VertexID) over the primitive
// buffer b_floats, with the computations the "gl" back end's program shares
// (the qui_vertex and qui_fragment modules). Ids 2 to 9 sample u_sampler0 to
// u_sampler7, the frame's listed textures; id 1 marks an error in magenta.
#pragma QVX name qui
#pragma QVX configuration general FOR_MAIN
#pragma QVX uniform mat4x4 u_proj
#pragma QVX buffer float[] b_floats
#pragma QVX uniform sampler2D(rgba_unorm8) u_sampler0
#pragma QVX initial u_sampler0 0
#pragma QVX uniform sampler2D(rgba_unorm8) u_sampler1
#pragma QVX initial u_sampler1 1
#pragma QVX uniform sampler2D(rgba_unorm8) u_sampler2
#pragma QVX initial u_sampler2 2
#pragma QVX uniform sampler2D(rgba_unorm8) u_sampler3
#pragma QVX initial u_sampler3 3
#pragma QVX uniform sampler2D(rgba_unorm8) u_sampler4
#pragma QVX initial u_sampler4 4
#pragma QVX uniform sampler2D(rgba_unorm8) u_sampler5
#pragma QVX initial u_sampler5 5
#pragma QVX uniform sampler2D(rgba_unorm8) u_sampler6
#pragma QVX initial u_sampler6 6
#pragma QVX uniform sampler2D(rgba_unorm8) u_sampler7
#pragma QVX initial u_sampler7 7

#pragma QVX shader vertex
#pragma QVX import qui_vertex
#pragma QVX output vec2 vs_position
#pragma QVX output vec2 vs_uv
#pragma QVX output vec4 vs_color
#pragma QVX output float(flat) vs_thickness
#pragma QVX output int(flat) vs_sampler
#pragma QVX output uint(flat) vs_kind
#pragma QVX output uint(flat) vs_clip
#pragma QVX output vec2(flat) vs_origin
#pragma QVX output vec2(flat) vs_size
#pragma QVX output vec4(flat) vs_radii

void main() {
  Qui_Vertex v = qui_vertex(uint(gl_VertexID));
  vs_kind = v.kind;
  vs_position = v.position;
  vs_uv = v.uv;
  vs_color = v.color;
  vs_origin = v.origin;
  vs_size = v.size;
  vs_radii = v.radii;
  vs_thickness = v.thickness;
  vs_clip = v.clip;
  vs_sampler = v.sampler_index;
  gl_Position = u_proj * vec4(v.position, 0.0, 1.0);
}

#pragma QVX shader fragment
#pragma QVX import qui_fragment
#pragma QVX input vec2 vs_position
#pragma QVX input vec2 vs_uv
#pragma QVX input vec4 vs_color
#pragma QVX input float(flat) vs_thickness
#pragma QVX input int(flat) vs_sampler
#pragma QVX input uint(flat) vs_kind
#pragma QVX input uint(flat) vs_clip
#pragma QVX input vec2(flat) vs_origin
#pragma QVX input vec2(flat) vs_size
#pragma QVX input vec4(flat) vs_radii
#pragma QVX output vec4 fs_color

vec4 texture_color(int index, vec2 uv) {
  switch (index) {
    case 0: return vec4(1.0);
    case 1: return vec4(1.0, 0.0, 1.0, 1.0);
    case 2: return texture(u_sampler0, uv);
    case 3: return texture(u_sampler1, uv);
    case 4: return texture(u_sampler2, uv);
    case 5: return texture(u_sampler3, uv);
    case 6: return texture(u_sampler4, uv);
    case 7: return texture(u_sampler5, uv);
    case 8: return texture(u_sampler6, uv);
    case 9: return texture(u_sampler7, uv);
  }
  return vec4(0.0);
}

void main() {
  fs_color = qui_shade(vs_kind, vs_position, vs_uv, vs_color, vs_origin, vs_size, vs_radii, vs_thickness, vs_clip) *
             texture_color(vs_sampler, vs_uv);
}
