// The UI's fragment stage: coverage of each primitive kind from its shape,
// the clip record, then the colour times the texture picked by sampler
// index. GLSL leaves smoothstep undefined for edge0 >= edge1, so falling
// edges are written 1 - smoothstep(lo, hi, x).

#define MAX_BINDFUL_SAMPLERS 16

layout(std430, binding = 0) readonly buffer Primitives {
  float buffer_float[];
};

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

const float PI = 3.14159265358979;

uint word_u(uint i) { return floatBitsToUint(buffer_float[i]); }

// Signed distance from p (relative to the box centre, y down) to a box of
// half size b whose corners are rounded by r (top left, top right, bottom
// right, bottom left).
float box_distance(vec2 p, vec2 b, vec4 r) {
  r = max(r, vec4(0.0));
  b = max(b - 0.5, vec2(0.0));
  float radius;
  if (p.x > 0.0 && p.y > 0.0)
    radius = r[2];
  else if (p.x > 0.0)
    radius = r[1];
  else if (p.y > 0.0)
    radius = r[3];
  else
    radius = r[0];
  vec2 q = radius + abs(p) - b;
  return min(max(q.x, q.y), 0.0) + length(max(q, vec2(0.0))) - radius;
}

vec3 hsv_to_rgb(float h, float s, float v) {
  vec3 p = abs(fract(h + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
  return v * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), s);
}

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
  vec4 color = v_color;
  vec2 p = v_position;

  if (v_clip != 0u) {
    uint offset = v_clip & 0x7fffffffu;
    bool rounded = (v_clip >> 31) != 0u;
    vec2 xy = vec2(buffer_float[offset], buffer_float[offset + 1u]);
    vec2 wh = vec2(buffer_float[offset + 2u], buffer_float[offset + 3u]);
    if (any(lessThan(p, xy)) || any(greaterThanEqual(p, xy + wh))) {
      color.a = 0.0;
    } else if (rounded) {
      uint rounding_word = word_u(offset + 4u);
      float radius = min(wh.x, wh.y) * 0.5 * clamp(float(rounding_word & 255u) / 255.0, 0.0, 1.0);
      uint corners = (rounding_word >> 8) & 255u;
      vec4 radii = vec4(0.0);
      for (int i = 0; i < 4; ++i)
        if ((corners & (1u << uint(i))) != 0u) radii[i] = radius;
      color.a *= clamp(1.0 - box_distance(p - (xy + wh * 0.5), wh * 0.5, radii), 0.0, 1.0);
    }
  }

  if (v_kind == PRIM_RECT_ROUNDED) {
    color.a *= clamp(1.0 - box_distance(p - v_origin, v_size * 0.5, v_radii), 0.0, 1.0);
  } else if (v_kind == PRIM_RECT_ROUNDED_OUTLINE) {
    float d_outer = box_distance(p - v_origin, v_size * 0.5, v_radii);
    float d_inner = box_distance(p - v_origin, v_size * 0.5 - v_thickness, v_radii - v_thickness);
    color.a *= clamp(1.0 - d_outer, 0.0, 1.0) - clamp(1.0 - d_inner, 0.0, 1.0);
  } else if (v_kind == PRIM_CIRCLE) {
    float d = distance(v_origin, p);
    color.a *= clamp(d - v_radii.x, 0.0, 1.0) * (1.0 - clamp(d - v_radii.y, 0.0, 1.0));
  } else if (v_kind == PRIM_VERTEX_HSV) {
    color.rgb = hsv_to_rgb(color.x, color.y, color.z);
  } else if (v_kind == PRIM_COLOR_RING) {
    vec2 u = vec2(v_uv.x, 1.0 - v_uv.y) * 2.0 - 1.0;
    float hue = (2.0 * PI + atan(u.y, u.x) - mod(v_radii.z, 2.0 * PI)) / (2.0 * PI);
    float rr = length(u);
    float feather = 1.5 * fwidth(rr);
    float inner = v_radii.x / v_radii.y;
    float ring_alpha = min(smoothstep(inner, inner + feather, rr), 1.0 - smoothstep(1.0 - feather, 1.0, rr));
    vec4 ring = vec4(hsv_to_rgb(hue, 1.0, 1.0), ring_alpha);
    color = color * (1.0 - ring_alpha) + ring * ring_alpha;
  } else if (v_kind == PRIM_DASHED_LINE) {
    color.a *= step(fract(v_uv.x), v_thickness);
  } else if (v_kind == PRIM_LINE_AA) {
    float half_thickness = v_thickness * 0.5;
    float e = max(abs(v_uv.y) - half_thickness, 0.0);
    float k = e == 0.0 ? 1.0 : clamp(1.0 - smoothstep(0.0, 1.0, 0.707 * e), 0.0, 1.0);
    if (v_uv.x < 0.0 || v_uv.x > length(v_size)) {
      float dmin = min(distance(p, v_origin), distance(p, v_origin + v_size));
      k *= 1.0 - smoothstep(0.0, 1.0, dmin - half_thickness);
    }
    color.a *= k;
  }

  frag_color = color * texture_color(v_sampler, v_uv);
}
