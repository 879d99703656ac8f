// The UI's fragment computations, shared by the "gl" back end's program and
// the render interface's "qui" technique: coverage of each primitive kind
// from its shape and the clip record, before the texture is applied. GLSL
// leaves smoothstep undefined for edge0 >= edge1, so falling edges are
// written 1 - smoothstep(lo, hi, x). The includer reads the primitive
// buffer through QUI_FLOAT(i).
#pragma QVX name qui_fragment

// The technique's primitive buffer, unless the includer named its own.
#ifndef QUI_FLOAT
#define QUI_FLOAT(i) b_floats(i)
#endif
#ifndef PRIM_RECT
#define PRIM_INVALID 0u
#define PRIM_RECT 1u
#define PRIM_RECT_TEXTURED 2u
#define PRIM_RECT_ROUNDED 3u
#define PRIM_RECT_ROUNDED_OUTLINE 4u
#define PRIM_CIRCLE 5u
#define PRIM_VERTEX 6u
#define PRIM_VERTEX_TEXTURED 7u
#define PRIM_VERTEX_HSV 8u
#define PRIM_COLOR_RING 16u
#define PRIM_DASHED_LINE 17u
#define PRIM_LINE_AA 18u
#endif

const float PI = 3.14159265358979;

uint word_u(uint i) { return floatBitsToUint(QUI_FLOAT(i)); }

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

vec4 qui_shade(uint v_kind, vec2 p, vec2 v_uv, vec4 v_color, vec2 v_origin, vec2 v_size, vec4 v_radii,
               float v_thickness, uint v_clip) {

  vec4 color = v_color;

  if (v_clip != 0u) {
    uint offset = v_clip & 0x7fffffffu;
    bool rounded = (v_clip >> 31) != 0u;
    vec2 xy = vec2(QUI_FLOAT(offset), QUI_FLOAT(offset + 1u));
    vec2 wh = vec2(QUI_FLOAT(offset + 2u), QUI_FLOAT(offset + 3u));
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

  return color;
}
