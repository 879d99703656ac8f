// The UI's fragment stage: qui_shade gives the coverage-weighted colour;
// the texture picked by sampler index multiplies it. The version line,
// PRIM_*, the primitive buffer and the render interface's qui_fragment
// module are prepended.

#define MAX_BINDFUL_SAMPLERS 16

uniform sampler2D u_samplers[MAX_BINDFUL_SAMPLERS];

flat in uint v_kind;
in vec2 v_position;
in vec2 v_uv;
in vec4 v_color;
flat in vec2 v_origin;
flat in vec2 v_size;
flat in vec4 v_radii;
flat in float v_thickness;
flat in uint v_clip;
flat in int v_sampler;

layout(location = 0) out vec4 frag_color;

vec4 texture_color(int index, vec2 uv) {
  switch (index) {
    case 0: return vec4(1.0);
    case 1: return vec4(1.0, 0.0, 0.0, 1.0);
    case 2: return texture(u_samplers[0], uv);
    case 3: return texture(u_samplers[1], uv);
    case 4: return texture(u_samplers[2], uv);
    case 5: return texture(u_samplers[3], uv);
    case 6: return texture(u_samplers[4], uv);
    case 7: return texture(u_samplers[5], uv);
    case 8: return texture(u_samplers[6], uv);
    case 9: return texture(u_samplers[7], uv);
    case 10: return texture(u_samplers[8], uv);
    case 11: return texture(u_samplers[9], uv);
    case 12: return texture(u_samplers[10], uv);
    case 13: return texture(u_samplers[11], uv);
    case 14: return texture(u_samplers[12], uv);
    case 15: return texture(u_samplers[13], uv);
    case 16: return texture(u_samplers[14], uv);
    case 17: return texture(u_samplers[15], uv);
  }
  return vec4(0.0);
}

void main() {
  frag_color = qui_shade(v_kind, v_position, v_uv, v_color, v_origin, v_size, v_radii, v_thickness, v_clip) *
               texture_color(v_sampler, v_uv);
}
