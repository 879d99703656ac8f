#version 440 core
// The viewport image: the simulator's final render with the premultiplied
// overlay laid over it in linear light, or a slice through a simulator
// volume with a value mapping for inspection.
in vec2 v_uv;

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 1) uniform sampler2D overlay_sampler;
layout(binding = 2) uniform sampler3D volume_sampler;

uniform bool render_viewport;
uniform bool render_overlay;
uniform vec2 pixel_ratio;

uniform float slice;
uniform int slice_direction;
uniform float min_range;
uniform float max_range;
uniform float scale;
uniform ivec3 swizzles;
uniform bool show_clipped;
uniform bool show_nan;
uniform bool show_inf;
uniform bool log_colors;
uniform vec3 clipped_color;
uniform vec3 nan_color;
uniform vec3 inf_color;

layout(location = 0) out vec4 o_color;

// One hue per decade from 1e-7 to 1e1, brightened in four steps within it.
vec3 log_color(float v) {
  const vec3 hues[8] = vec3[8](vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 1, 0), vec3(1, 0, 1),
                               vec3(0, 1, 1), vec3(1, 0.5, 0), vec3(1, 1, 1));
  float l = log(abs(v)) / log(10.0);
  float f = floor(l + 7.0);
  float i = floor(4.0 * (l + 7.0 - f));
  if (f < 0.0) return vec3(0.0);
  if (f >= 8.0) return vec3(1.0);
  return mix(hues[int(f)], vec3(1.0), i / 4.0);
}

void main() {
  if (render_viewport) {
    vec3 image = pow(texture(image_sampler, v_uv).rgb, vec3(2.2));
    vec4 overlay = vec4(0.0);
    if (render_overlay) {
      ivec2 texel = ivec2(v_uv * vec2(textureSize(overlay_sampler, 0)) * pixel_ratio);
      overlay = texelFetch(overlay_sampler, texel, 0);
    }
    vec3 composed = image * (1.0 - overlay.a) + overlay.rgb;
    o_color = vec4(pow(composed, vec3(1.0 / 2.2)), 1.0);
    return;
  }

  vec3 p = vec3(v_uv, slice);
  if (slice_direction == 0) p = vec3(slice, v_uv.x, v_uv.y);
  else if (slice_direction == 1) p = vec3(v_uv.x, slice, v_uv.y);
  vec4 s = texture(volume_sampler, p);

  vec4 color;
  if (show_nan && any(isnan(s))) {
    color = vec4(nan_color, 1.0);
  } else if (show_inf && any(isinf(s))) {
    color = vec4(inf_color, 1.0);
  } else if (log_colors) {
    color = vec4(log_color(length(s.xyz / scale)), 1.0);
  } else {
    vec4 value = (s / scale - min_range) / (max_range - min_range);
    color = vec4(value[swizzles.x], value[swizzles.y], value[swizzles.z], 1.0);
  }
  if (show_clipped && (any(lessThan(color, vec4(0.0))) || any(greaterThan(color, vec4(1.0)))))
    color = vec4(clipped_color, 1.0);
  o_color = vec4(color.rgb, 1.0);
}
