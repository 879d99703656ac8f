// The UI's vertex computations, shared by the "gl" back end's program and
// the render interface's "qui" technique. There are no vertex attributes:
// the vertex word (kind in bits 0-5, quad corner in bits 6-7, word offset of
// the record in bits 8-31) names a record of the primitive buffer, which the
// includer reads through QUI_FLOAT(i), the i-th word as a float.
#pragma QVX name qui_vertex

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

struct Qui_Vertex {
  uint kind;
  vec2 position;
  vec2 uv;
  vec4 color;
  vec2 origin;
  vec2 size;
  vec4 radii;
  float thickness;
  uint clip;
  int sampler_index;
};

float word_f(uint i) { return QUI_FLOAT(i); }
uint word_u(uint i) { return floatBitsToUint(QUI_FLOAT(i)); }
vec2 word_v2(uint i) { return vec2(QUI_FLOAT(i), QUI_FLOAT(i + 1u)); }
vec4 word_color(uint i) { return unpackUnorm4x8(word_u(i)); }

// Radii of the four corners (top left, top right, bottom right, bottom left)
// from the rounding_word rounding byte and corner bits of a rounded record.
vec4 corner_radii(vec2 size, uint rounding_word) {
  float rounding = float(rounding_word & 255u);
  uint corners = (rounding_word >> 8) & 255u;
  float radius = max(min(size.x, size.y) * 0.5 * rounding / 255.0 - 0.5, 0.0);
  vec4 r = vec4(0.0);
  for (int i = 0; i < 4; ++i)
    if ((corners & (1u << uint(i))) != 0u) r[i] = radius;
  return r;
}

Qui_Vertex qui_vertex(uint word) {

  uint kind = word & 63u;
  uint corner = (word >> 6) & 3u;
  uint base = word >> 8;
  // Corners 0..3 are (0, 0), (0, 1), (1, 1), (1, 0).
  vec2 cc = round(fract(float(corner) * 0.25 + vec2(0.125, 0.375)));

  vec2 position = vec2(0.0);
  vec4 color = vec4(1.0);
  vec2 uv = vec2(0.0);
  uint clip = 0u;
  int sampler_index = 0;
  vec2 origin = vec2(0.0);
  vec2 size = vec2(0.0);
  vec4 radii = vec4(0.0);
  float thickness = 0.0;

  if (kind == PRIM_RECT) {
    origin = word_v2(base);
    size = word_v2(base + 2u);
    position = origin + cc * size;
    color = word_color(base + 4u);
    clip = word_u(base + 5u);
  } else if (kind == PRIM_RECT_TEXTURED) {
    origin = word_v2(base);
    size = word_v2(base + 2u);
    position = origin + cc * size;
    uv = mix(word_v2(base + 4u), word_v2(base + 6u), cc);
    color = word_color(base + 8u);
    sampler_index = int(word_u(base + 9u));
    clip = word_u(base + 10u);
  } else if (kind == PRIM_RECT_ROUNDED || kind == PRIM_RECT_ROUNDED_OUTLINE) {
    vec2 pos = word_v2(base);
    size = word_v2(base + 2u);
    bool outline = kind == PRIM_RECT_ROUNDED_OUTLINE;
    thickness = outline ? word_f(base + 5u) : 0.0;
    radii = corner_radii(size, word_u(base + (outline ? 6u : 5u)));
    origin = pos + size * 0.5;
    position = pos + cc * size;
    color = word_color(base + 4u);
    clip = word_u(base + (outline ? 7u : 6u));
  } else if (kind == PRIM_CIRCLE) {
    origin = word_v2(base);
    float inner = word_f(base + 2u);
    float outer = word_f(base + 3u);
    // A disc (inner radius 0 or less) has no inner edge at all: -1 keeps the
    // inner factor at 1 down to the centre.
    radii.x = inner > 0.0 ? inner - 0.5 : -1.0;
    radii.y = max(outer - 0.5, 0.0);
    position = origin + (2.0 * cc - 1.0) * outer;
    size = vec2(2.0 * outer);
    color = word_color(base + 4u);
    clip = word_u(base + 5u);
  } else if (kind == PRIM_VERTEX) {
    position = word_v2(base);
    color = word_color(base + 2u);
    clip = word_u(base + 3u);
  } else if (kind == PRIM_VERTEX_TEXTURED) {
    position = word_v2(base);
    uv = word_v2(base + 2u);
    color = word_color(base + 4u);
    sampler_index = int(word_u(base + 5u));
    clip = word_u(base + 6u);
  } else if (kind == PRIM_VERTEX_HSV) {
    position = word_v2(base);
    color = vec4(word_f(base + 2u), word_f(base + 3u), word_f(base + 4u), word_f(base + 5u));
    clip = word_u(base + 6u);
  } else if (kind == PRIM_COLOR_RING) {
    origin = word_v2(base);
    float outer = word_f(base + 3u);
    radii = vec4(word_f(base + 2u), outer, word_f(base + 4u), 0.0);
    color = vec4(0.0);
    position = origin + (2.0 * cc - 1.0) * outer;
    uv = cc;
    size = vec2(outer);
    clip = word_u(base + 5u);
  } else if (kind == PRIM_DASHED_LINE || kind == PRIM_LINE_AA) {
    vec2 p0 = word_v2(base);
    vec2 p1 = word_v2(base + 2u);
    float line_thickness = word_f(base + 4u);
    vec2 d = p1 - p0;
    float len = length(d);
    vec2 x = d / len;
    vec2 y = vec2(-x.y, x.x);
    origin = p0;
    if (kind == PRIM_DASHED_LINE) {
      float dash = word_f(base + 5u);
      float gap = word_f(base + 6u);
      float iw = 1.0 / max(ceil(dash + gap), 1.0);
      position = p0 - 0.5 * x - 0.5 * line_thickness * y + cc.x * len * x + cc.y * line_thickness * y;
      uv = vec2(cc.x * (ceil(len) + 0.5) * iw, cc.y);
      size = vec2(dash, gap);
      thickness = dash * iw;
      color = word_color(base + 7u);
      clip = word_u(base + 8u);
    } else {
      float width = line_thickness + 2.0 * 1.1;
      float r = width * 0.5;
      float n = len + width;
      position = p0 - r * x - r * y + cc.x * n * x + cc.y * width * y;
      uv = vec2(cc.x * n - width * 0.5, (2.0 * cc.y - 1.0) * width);
      size = d;
      thickness = line_thickness;
      color = word_color(base + 5u);
      clip = word_u(base + 6u);
    }
  }

  Qui_Vertex v;
  v.kind = kind;
  v.position = position;
  v.uv = uv;
  v.color = color;
  v.origin = origin;
  v.size = size;
  v.radii = radii;
  v.thickness = thickness;
  v.clip = clip;
  v.sampler_index = sampler_index;
  return v;
}
