#version 440 core
// Anti-aliasing of the shapes' edges: FXAA where the shapes image (or, in
// the export, the edge flag in the alpha's sign) marks an edge, a copy
// elsewhere. Every fetch and every output takes the alpha's magnitude, so
// the edge flag ends here.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D shapes;
layout(binding = 0, rgba32f) writeonly uniform image2D target;

uniform bool enable_fxaa;
uniform bool enable_fxaa_export;
uniform bool force_fxaa_always;

const vec3 LUMA = vec3(0.299, 0.587, 0.114);
const float LUMA_SCALE = 2.963210702;
const float EDGE_THRESHOLD = 1.0 / 64.0;
const float EDGE_THRESHOLD_MIN = 1.0 / 64.0;
const int SEARCH_STEPS = 32;
const float SEARCH_THRESHOLD = 1.0 / 4.0;
const float SUBPIX_CAP = 3.0 / 4.0;
const float SUBPIX_TRIM = 1.0 / 4.0;

ivec2 g_last;

vec4 fetch(ivec2 p) {
  vec4 t = texelFetch(source, clamp(p, ivec2(0), g_last), 0);
  return vec4(t.rgb, abs(t.a));
}

// Bilinear interpolation at a position in pixels (texel centres at +0.5).
vec4 bilinear(vec2 pos) {
  vec2 c = pos - 0.5;
  ivec2 i = ivec2(floor(c));
  vec2 f = c - floor(c);
  return mix(mix(fetch(i), fetch(i + ivec2(1, 0)), f.x), mix(fetch(i + ivec2(0, 1)), fetch(i + ivec2(1, 1)), f.x), f.y);
}

float luma(vec4 c) { return dot(c.rgb, LUMA) * LUMA_SCALE; }

float edge_value(ivec2 p, float alpha) {
  if (enable_fxaa_export) return (floatBitsToUint(alpha) & 0x80000000u) != 0u ? 20.0 / 64.0 : 0.0;
  ivec2 last = textureSize(shapes, 0) - 1;
  const ivec2 around[5] = ivec2[5](ivec2(0, 0), ivec2(1, 0), ivec2(-1, 0), ivec2(0, 1), ivec2(0, -1));
  bool any_sdf = false, any_background = false;
  float amin = 1e30, amax = -1e30, lmin = 1e30, lmax = -1e30;
  for (int i = 0; i < 5; ++i) {
    vec4 t = texelFetch(shapes, clamp(p + around[i], ivec2(0), last), 0);
    any_sdf = any_sdf || t.a < 10000.0;
    any_background = any_background || t.a >= 10000.0;
    amin = min(amin, t.a);
    amax = max(amax, t.a);
    float l = luma(t);
    lmin = min(lmin, l);
    lmax = max(lmax, l);
  }
  bool large_change = !any_background && amax - amin > 20.0;
  if ((any_sdf && any_background) || large_change) return 100.0 / 64.0;
  return any_sdf ? lmax - lmin : 0.0;
}

vec4 fxaa(ivec2 p) {
  vec4 rgbM = fetch(p);
  float lM = luma(rgbM);
  vec4 rgbN = fetch(p + ivec2(0, -1)), rgbW = fetch(p + ivec2(-1, 0));
  vec4 rgbE = fetch(p + ivec2(1, 0)), rgbS = fetch(p + ivec2(0, 1));
  float lN = luma(rgbN), lW = luma(rgbW), lE = luma(rgbE), lS = luma(rgbS);
  float lmax = max(max(max(lN, lW), max(lE, lS)), lM);
  float lmin = min(min(min(lN, lW), min(lE, lS)), lM);
  float range = lmax - lmin;
  if (range < max(EDGE_THRESHOLD_MIN, lmax * EDGE_THRESHOLD)) return rgbM;

  vec4 rgbNW = fetch(p + ivec2(-1, -1)), rgbNE = fetch(p + ivec2(1, -1));
  vec4 rgbSW = fetch(p + ivec2(-1, 1)), rgbSE = fetch(p + ivec2(1, 1));
  vec4 rgbL = (rgbM + rgbN + rgbW + rgbE + rgbS + rgbNW + rgbNE + rgbSW + rgbSE) / 9.0;
  float lL = (lN + lW + lE + lS) * 0.25;
  float blend = min(SUBPIX_CAP, max(0.0, abs(lL - lM) / range - SUBPIX_TRIM) * (1.0 / (1.0 - SUBPIX_TRIM)));

  float lNW = luma(rgbNW), lNE = luma(rgbNE), lSW = luma(rgbSW), lSE = luma(rgbSE);
  float edge_vert = abs(0.25 * lNW - 0.5 * lN + 0.25 * lNE) + abs(0.5 * lW - lM + 0.5 * lE) +
                    abs(0.25 * lSW - 0.5 * lS + 0.25 * lSE);
  float edge_horz = abs(0.25 * lNW - 0.5 * lW + 0.25 * lSW) + abs(0.5 * lN - lM + 0.5 * lS) +
                    abs(0.25 * lNE - 0.5 * lE + 0.25 * lSE);
  bool horz_span = edge_horz >= edge_vert;
  float length_sign = -1.0;
  if (!horz_span) {
    lN = lW;
    lS = lE;
  }
  float gradient_n = abs(lN - lM), gradient_s = abs(lS - lM);
  float pair_luma = (lN + lM) * 0.5;
  if (gradient_n < gradient_s) {
    pair_luma = (lS + lM) * 0.5;
    gradient_n = gradient_s;
    length_sign = 1.0;
  }
  vec2 pos = vec2(p) + 0.5;
  vec2 across = horz_span ? vec2(0.0, 1.0) : vec2(1.0, 0.0);
  vec2 along = horz_span ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
  vec2 start = pos + across * (0.5 * length_sign);
  float threshold = gradient_n * SEARCH_THRESHOLD;

  vec2 pos_n = start - along, pos_p = start + along;
  float end_n = pair_luma, end_p = pair_luma;
  bool done_n = false, done_p = false;
  for (int i = 0; i < SEARCH_STEPS; ++i) {
    if (!done_n) end_n = luma(bilinear(pos_n));
    if (!done_p) end_p = luma(bilinear(pos_p));
    done_n = done_n || abs(end_n - pair_luma) >= threshold;
    done_p = done_p || abs(end_p - pair_luma) >= threshold;
    if (done_n && done_p) break;
    if (!done_n) pos_n -= along;
    if (!done_p) pos_p += along;
  }
  float dst_n = dot(pos - pos_n, along), dst_p = dot(pos_p - pos, along);
  bool nearer_n = dst_n < dst_p;
  float end_luma = nearer_n ? end_n : end_p;
  if (((lM - pair_luma) < 0.0) == ((end_luma - pair_luma) < 0.0)) length_sign = 0.0;
  float span_length = dst_p + dst_n;
  float dst = nearer_n ? dst_n : dst_p;
  float offset = (0.5 - dst / span_length) * length_sign;
  vec4 rgbF = bilinear(pos + across * offset);
  return mix(rgbF, rgbL, blend);
}

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(target)))) return;
  g_last = textureSize(source, 0) - 1;
  vec4 c = texelFetch(source, p, 0);
  vec4 out_color = vec4(c.rgb, abs(c.a));
  if (enable_fxaa && (force_fxaa_always || edge_value(p, c.a) >= 10.0 / 64.0)) out_color = fxaa(p);
  imageStore(target, p, vec4(out_color.rgb, abs(out_color.a)));
}
