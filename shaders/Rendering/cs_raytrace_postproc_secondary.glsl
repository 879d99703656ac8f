#version 440 core
// The last touches of the picture: pixelisation, RGB and HSV quantisation
// with ordered dithering, tone dither, vignette, and the remapping onto a
// colour ramp or a palette (row 34 of the gradient array). A variant may fix
// the style switches (FIXED_<switch>), leaving out the styles the frame
// does not use; SECONDARY_WITHOUT_VIGNETTE, SECONDARY_WITHOUT_RGB_LEVELS and
// SECONDARY_WITHOUT_HSV_LEVELS leave out the vignette and quantisations the
// settings turn off.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D source;
layout(binding = 1) uniform sampler1DArray gradient_array;
layout(binding = 0, rgba32f) writeonly uniform image2D target;

uniform float tonemap_dithering;
#ifdef FIXED_rendering_style
const int rendering_style = FIXED_rendering_style;
#else
uniform int rendering_style;
#endif
uniform int quantization_RGB;
uniform int pixel_size;
#ifdef FIXED_dither_type
const int dither_type = FIXED_dither_type;
#else
uniform int dither_type;
#endif
uniform float quantization_dithering;
uniform int quantization_Hue;
uniform int quantization_Value;
uniform int quantization_Saturation;
uniform int vignette_width;
uniform int vignette_offset;
uniform float vignette_roundness;
uniform float vignette_intensity;
uniform float remap_ramp;
uniform float remap_dither_intensity;
#ifdef FIXED_remap_style
const int remap_style = FIXED_remap_style;
#else
uniform int remap_style;
#endif
#ifdef FIXED_remap_dither_type
const int remap_dither_type = FIXED_remap_dither_type;
#else
uniform int remap_dither_type;
#endif
uniform int remap_dither_size;
uniform bool remap_weight_channels;
#ifdef FIXED_reset_alpha
const bool reset_alpha = FIXED_reset_alpha;
#else
uniform bool reset_alpha;
#endif

const vec3 LUMA = vec3(0.299, 0.587, 0.114);
const int REMAP_ROW = 34;

float b4(ivec2 p) {
  const float M[16] = float[16](0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5);
  ivec2 q = p & 3;
  return M[q.x * 4 + q.y] / 16.0;
}
float b2(ivec2 p) {
  const float M[4] = float[4](0, 2, 3, 1);
  ivec2 q = p & 1;
  return M[q.x * 2 + q.y] / 4.0;
}

float quantize(float v, int n, float d) { return floor(v * float(n) + 0.5 + quantization_dithering * (d - 0.5)) / float(n); }

vec3 rgb_to_hsv(vec3 c) {
  vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
  vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
  vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
  float d = q.x - min(q.w, q.y);
  float e = 1.0e-10;
  return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + e)), d / (q.x + e), q.x);
}

vec3 hsv_to_rgb(vec3 c) {
  vec4 K = vec4(1.0, 2.0 / 3.0, 1.0 / 3.0, 3.0);
  vec3 p = abs(fract(c.xxx + K.xyz) * 6.0 - K.www);
  return c.z * mix(K.xxx, clamp(p - K.xxx, 0.0, 1.0), c.y);
}

// Non-negative remainder for b > 0 (% leaves negative operands undefined).
int pmod(int a, int b) {
  int r = abs(a) % b;
  return a < 0 && r != 0 ? b - r : r;
}

float remap_dither(ivec2 p) {
  int s = max(remap_dither_size, 1);
  float fs = float(s);
  int t = remap_dither_type;
  if (t == 1) return b2(p);
  if (t == 2) return b4(p);
  if (t == 3) return abs(float(pmod(p.y, s)) / fs - 0.5);
  if (t == 4) return abs(float(pmod(p.x, s)) / fs - 0.5);
  float diagonal = float(pmod(p.x + p.y, s)) / fs;
  float second = float(pmod(p.x - p.y, s)) / fs;
  if (t == 5) return abs(diagonal - 0.5);
  if (t == 6) return abs(second - 0.5);
  if (t == 7) return abs(max(diagonal, second) - 0.5);
  if (t == 8) {
    int o = pmod(p.x / s, 2);
    vec2 q = vec2(float(pmod(p.x, s)), float(pmod(o * s / 2 + p.y, s))) - fs * 0.5;
    return 1.0 - 2.0 * length(q) / fs;
  }
  return 0.0;
}

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(target);
  if (any(greaterThanEqual(p, size))) return;

  // Pixelised style: the block's corner pixel, the dither of the block.
  ivec2 src = p, dp = p;
  if (rendering_style == 1) {
    int s = max(pixel_size, 1);
    ivec2 block = (p + s / 2) / s;
    src = block * s;
    dp = block;
  }
  vec4 c = texelFetch(source, clamp(src, ivec2(0), textureSize(source, 0) - 1), 0);
  float d = dither_type == 0 ? b2(dp) : (dither_type == 1 ? b4(dp) : 0.0);

#ifndef SECONDARY_WITHOUT_RGB_LEVELS
  if (quantization_RGB < 64) {
    int n = max(quantization_RGB, 1);
    c.rgb = vec3(quantize(c.r, n, d), quantize(c.g, n, d), quantize(c.b, n, d));
  }
#endif
#ifndef SECONDARY_WITHOUT_HSV_LEVELS
  if (quantization_Hue + quantization_Value + quantization_Saturation < 192) {
    vec3 hsv = rgb_to_hsv(c.rgb);
    if (quantization_Hue < 64) hsv.x = quantize(hsv.x, max(quantization_Hue, 1), d);
    if (quantization_Saturation < 64) hsv.y = quantize(hsv.y, max(quantization_Saturation, 1), d);
    if (quantization_Value < 64) hsv.z = quantize(hsv.z, max(quantization_Value, 1), d);
    c.rgb = hsv_to_rgb(hsv);
  }
#endif
  if (pixel_size <= 1) c += b4(p) * tonemap_dithering * 100.0 / 256.0;

#ifndef SECONDARY_WITHOUT_VIGNETTE
  if (vignette_intensity > 0.0) {
    vec2 fsize = vec2(size);
    float h = min(fsize.x, fsize.y) * 0.5;
    vec2 o = clamp(abs(vec2(p) - fsize * 0.5) / h -
                       vec2(max(0.0, fsize.x - fsize.y) * 0.5 / h, max(0.0, fsize.y - fsize.x) * 0.5 / h),
                   0.0, 1.0);
    float w = float(vignette_width) / h, f = 2.0 * float(vignette_offset) / h;
    float r = (1.0 - w) * vignette_roundness;
    float ramp = 1.0 - (clamp((length(max(vec2(0.0), o + r - (1.0 - w))) - r) / max(w, 1e-6), f, 1.0 + f) - f);
    c.rgb *= mix(1.0, smoothstep(0.0, 1.0, ramp), vignette_intensity);
  }
#endif

  if (reset_alpha) c.a = 1.0;

  if (remap_style != 0) {
    float e = remap_dither(p);
    if (remap_style == 1) {
      float L = pow(clamp(dot(c.rgb, LUMA), 0.0, 1.0), remap_ramp);
      L = clamp(L + 0.15 * remap_dither_intensity * (e - 0.5), 0.0, 1.0);
      c.rgb = texture(gradient_array, vec2(L, float(REMAP_ROW))).rgb;
    } else if (remap_style == 2) {
      vec3 target_color = pow(clamp(c.rgb + 0.15 * remap_dither_intensity * (e - 0.5), 0.0, 1.0), vec3(2.2));
      vec3 weight = remap_weight_channels ? vec3(0.2126, 0.7152, 0.0722) : vec3(1.0);
      float best = 1e30;
      vec3 winner = vec3(0.0);
      for (int i = 0; i < 255; ++i) {
        vec3 t = texelFetch(gradient_array, ivec2(i, REMAP_ROW), 0).rgb;
        vec3 dv = (t - target_color) * weight;
        float dist = dot(dv, dv);
        if (dist < best) {
          best = dist;
          winner = t;
        }
      }
      c.rgb = pow(max(winner, 0.0), vec3(1.0 / 2.2));
    }
  }
  imageStore(target, p, c);
}
