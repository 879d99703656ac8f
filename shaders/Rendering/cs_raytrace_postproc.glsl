#version 440 core
// The render image to the displayed picture: the columns checkerboard
// rendering skipped this frame, the bloom, exposure and tone mapping, then
// vibrance, contrast, brightness, saturation and gamma. The alpha passes
// through with its sign (a negative alpha flags an anti-aliasing edge).
// A variant may fix a switch for the frame that runs it: FIXED_<switch>
// makes it a constant, and the code it turns off is left out.
// POST_WITHOUT_BLOOM leaves the bloom out (its intensity is 0).
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler2D bloom0;
layout(binding = 2) uniform sampler2D bloom1;
layout(binding = 3) uniform sampler2D bloom2;
layout(binding = 4) uniform sampler2D bloom3;
layout(binding = 5) uniform sampler2D bloom4;
layout(binding = 6) uniform sampler2D bloom5;
layout(binding = 0, rgba32f) writeonly uniform image2D target;

#ifdef FIXED_hdr_tonemapping_mode
const int hdr_tonemapping_mode = FIXED_hdr_tonemapping_mode;
#else
uniform int hdr_tonemapping_mode;
#endif
uniform float exposure;
uniform float real_gamma;
uniform float color_vibrance;
#ifdef FIXED_checkerboard_rendering
const bool checkerboard_rendering = FIXED_checkerboard_rendering;
#else
uniform bool checkerboard_rendering;
#endif
uniform float bloom_intensity;
uniform float bloom_radius;
uniform float brightness;
uniform float contrast;
uniform float saturation;
uniform int frame_oddness;
uniform vec2 image_size;
uniform vec2 camera_pixel_offset;
#ifdef FIXED_volume_and_particles
const bool volume_and_particles = FIXED_volume_and_particles;
#else
uniform bool volume_and_particles;
#endif

const vec3 LUMA = vec3(0.299, 0.587, 0.114);

vec4 at(ivec2 p) { return texelFetch(source, clamp(p, ivec2(0), textureSize(source, 0) - 1), 0); }

// Cubic B-spline filtering from four bilinear fetches.
vec4 bicubic(sampler2D t, vec2 uv) {
  vec2 size = vec2(textureSize(t, 0));
  vec2 c = uv * size - 0.5;
  vec2 i = floor(c);
  vec2 f = c - i;
  vec2 f2 = f * f, f3 = f2 * f;
  vec2 w0 = (1.0 / 6.0) * (-f3 + 3.0 * f2 - 3.0 * f + 1.0);
  vec2 w1 = (1.0 / 6.0) * (3.0 * f3 - 6.0 * f2 + 4.0);
  vec2 w2 = (1.0 / 6.0) * (-3.0 * f3 + 3.0 * f2 + 3.0 * f + 1.0);
  vec2 w3 = (1.0 / 6.0) * f3;
  vec2 g0 = w0 + w1, g1 = w2 + w3;
  vec2 h0 = (i - 0.5 + w1 / g0) / size;
  vec2 h1 = (i + 1.5 + w3 / g1) / size;
  return g0.y * (g0.x * texture(t, vec2(h0.x, h0.y)) + g1.x * texture(t, vec2(h1.x, h0.y))) +
         g1.y * (g0.x * texture(t, vec2(h0.x, h1.y)) + g1.x * texture(t, vec2(h1.x, h1.y)));
}

vec3 uchimura(vec3 x) {
  const float P = 1.0, a = 1.0, m = 0.4, l = 0.24, c = 1.33, b = 0.0;
  float l0 = ((P - m) * l) / a;
  float S0 = m + l0, S1 = m + a * l0;
  float C2 = (a * P) / (P - S1), CP = -C2 / P;
  x = max(x, 0.0);
  vec3 w0 = 1.0 - smoothstep(0.0, m, x);
  vec3 w2 = step(m + l0, x);
  vec3 w1 = 1.0 - w0 - w2;
  vec3 T = m * pow(x / m, vec3(c)) + b;
  vec3 S = P - (P - S1) * exp(CP * (x - S0));
  vec3 L = m + a * (x - m);
  return T * w0 + L * w1 + S * w2;
}

vec3 lottes(vec3 x) {
  const float a = 1.6, d = 0.977, hdr_max = 8.0, mid_in = 0.18, mid_out = 0.267;
  float b = (-pow(mid_in, a) + pow(hdr_max, a) * mid_out) / ((pow(hdr_max, a * d) - pow(mid_in, a * d)) * mid_out);
  float c = (pow(hdr_max, a * d) * pow(mid_in, a) - pow(hdr_max, a) * pow(mid_in, a * d) * mid_out) /
            ((pow(hdr_max, a * d) - pow(mid_in, a * d)) * mid_out);
  x = max(x, 0.0);
  return pow(x, vec3(a)) / (pow(x, vec3(a * d)) * b + c);
}

vec3 tonemap(vec3 x, int mode) {
  if (mode == 0) return clamp(x * 0.1, 0.0, 1.0);
  if (mode == 1) {
    x = max(x * 0.1, 0.001);
    return clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
  }
  if (mode == 2) {
    const float A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
    x = max(x * 0.4, 0.001);
    return (x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F) - E / F;
  }
  if (mode == 3) {
    x = max(x * 0.2, 0.001);
    return x / max(vec3(0.01), 1.0 + x);
  }
  if (mode == 4) {
    x = max(x * 0.2, 0.001);
    return x * (1.0 + x / 16.0) / max(vec3(0.01), 1.0 + x);
  }
  if (mode == 5) {
    x *= 0.2;
    float l = dot(x, LUMA);
    vec3 tv = x / (1.0 + x);
    return mix(x / (1.0 + l), tv, tv);
  }
  if (mode == 6) {
    x *= 0.03;
    vec4 h = vec4(2.5 * x, 1.0);
    vec4 a = 1.425 * h + 0.05;
    vec4 f = (h * a + 0.004) / (h * (a + 0.55) + 0.0491) - 0.0821;
    return f.rgb / f.w;
  }
  if (mode == 7) return uchimura(x * 0.2);
  if (mode == 8) return lottes(x * 0.1);
  if (mode == 9) {
    const mat3 to_fit = transpose(mat3(0.59719, 0.35458, 0.04823, 0.07600, 0.90834, 0.01566, 0.02840, 0.13383, 0.83777));
    const mat3 from_fit = transpose(mat3(1.60475, -0.53108, -0.07367, -0.10208, 1.10813, -0.00605, -0.00327, -0.07276, 1.07602));
    vec3 v = to_fit * (x * 0.2);
    v = (v * (v + 0.0245786) - 0.000090537) / (v * (0.983729 * v + 0.4329510) + 0.238081);
    return from_fit * v;
  }
  return x;
}

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(target)))) return;
  vec4 c = at(p);
  float a0 = c.a;

  if (checkerboard_rendering && !volume_and_particles && ((p.x + p.y + frame_oddness) & 1) == 1) {
    vec4 n[4] = vec4[4](at(p + ivec2(1, 0)), at(p - ivec2(1, 0)), at(p + ivec2(0, 1)), at(p - ivec2(0, 1)));
    vec4 M = 0.25 * (n[0] + n[1] + n[2] + n[3]);
    vec3 dm = vec3(0.0), dp = vec3(0.0);
    for (int i = 0; i < 4; ++i) {
      dm += abs(n[i].rgb - M.rgb);
      dp += abs(n[i].rgb - c.rgb);
    }
    // Keep last frame's value where it agrees better with the neighbours.
    if (dot(dm, LUMA) < dot(dp, LUMA)) c = M;
  }

#ifndef POST_WITHOUT_BLOOM
  if (bloom_intensity > 0.0) {
    vec2 uv = (vec2(p) + camera_pixel_offset) / image_size;
    float w1 = clamp(mix(0.5, 1.0, bloom_radius), 0.0, 1.0);
    float w2 = clamp(mix(0.0, 1.0, bloom_radius), 0.0, 1.0);
    float w3 = clamp(mix(-0.5, 1.0, bloom_radius), 0.0, 1.0);
    float w4 = clamp(mix(-1.0, 1.0, bloom_radius), 0.0, 1.0);
    float w5 = clamp(mix(-1.5, 1.0, bloom_radius), 0.0, 1.0);
    vec4 bloom = 0.1 * bicubic(bloom0, uv) + 0.2 * w1 * bicubic(bloom1, uv) + 0.3 * w2 * bicubic(bloom2, uv) +
                 0.5 * w3 * bicubic(bloom3, uv) + 0.7 * w4 * bicubic(bloom4, uv) + 1.0 * w5 * bicubic(bloom5, uv);
    c += 0.2 * bloom_intensity * bloom;
  }
#endif

  vec3 rgb = tonemap(c.rgb * exposure, hdr_tonemapping_mode);

  float s = max(rgb.r, max(rgb.g, rgb.b)) - min(rgb.r, min(rgb.g, rgb.b));
  float v = color_vibrance;
  rgb = clamp(mix(vec3(dot(rgb, LUMA)), rgb, 1.0 + v * (1.0 - sign(v) * s)), 0.0, 1.0);
  rgb = (rgb - 0.5) * (1.0 + contrast) + 0.5 + brightness;
  rgb = max(vec3(0.0), mix(vec3(dot(rgb, LUMA)), rgb, saturation + 1.0));
  if (real_gamma > 0.0) rgb = pow(rgb, vec3(1.0 / real_gamma));
  imageStore(target, p, vec4(rgb, a0));
}
