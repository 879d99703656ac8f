#version 440 core
// One light's contribution to the lighting volume (rgb: light arriving at a
// cell, alpha: the cell's multi-scale occlusion density), computed for the
// first 1/q of each axis: cell g describes voxel q g. Directional, point and
// spot lights march a shadow ray through ever coarser levels (voxels, then
// mips 0 to 3) and are shaded with a multiple-octave phase function;
// ambient lights use a density gradient and six probes. "light_mode" 4 only
// writes the occlusion density. Each pass adds to what the previous light
// passes wrote into the same cell.
// A variant may fix a switch for the frame that runs it: FIXED_<switch>
// makes it a constant, and the code it turns off is left out.
#include "shaders/Rendering/Includes/ray.glinc"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D voxel_sampler;
layout(binding = 1) uniform sampler3D mip0_sampler;
layout(binding = 2) uniform sampler3D mip1_sampler;
layout(binding = 3) uniform sampler3D mip2_sampler;
layout(binding = 4) uniform sampler3D mip3_sampler;
layout(binding = 6) uniform sampler3D shadow_sampler;
layout(binding = 7) uniform sampler2D sky_palette;
layout(binding = 0, rgba16f) writeonly uniform image3D shadow_image;

uniform float shadowing_intensity;
uniform float shapes_shadowing_intensity;
uniform int simulation_mode;
uniform float spread;
uniform int quality_multiplier;
uniform ivec3 voxel_offset;  // the first voxel of the dispatched piece
uniform float upscale;
uniform float inverse_upscale;
#ifdef FIXED_force_complete_lighting
const bool force_complete_lighting = FIXED_force_complete_lighting;
#else
uniform bool force_complete_lighting;
#endif
uniform float max_shadow_density;
uniform vec3 viewdir;
uniform vec3 viewpos;
uniform vec3 extinction_color;
uniform float powder_intensity;
uniform float mopf_attenuation;
uniform float mopf_contribution;
uniform float mopf_phase_attenuation;
uniform float mopf_phase_excentricity;
uniform int mopf_octaves;
uniform float masking_low_freq;
uniform float masking_med_freq;
uniform float masking_hi_freq;
uniform float masking_normalization;

#ifdef FIXED_initial_pass
const bool initial_pass = FIXED_initial_pass;
#else
uniform bool initial_pass;
#endif
#ifdef FIXED_light_mode
const int light_mode = FIXED_light_mode;
#else
uniform int light_mode;
#endif
uniform vec3 light_position;
uniform vec3 light_color;
uniform float light_bulb_size;
uniform float light_inherit_sun;
uniform vec3 dir;
uniform vec3 ambient_color;
uniform float ambient_shadowing;
uniform vec3 ambient_occlusion_color;
uniform float ambient_inherit_sky;
uniform float light_cone_ramp;
uniform float opening_angle;
uniform float opening_angle_pen;
#ifdef FIXED_pure_shadow
const bool pure_shadow = FIXED_pure_shadow;
#else
uniform bool pure_shadow;
#endif
#ifdef FIXED_occlusion_cache
const bool occlusion_cache = FIXED_occlusion_cache;
#else
uniform bool occlusion_cache;
#endif

#define LIGHT_DIRECTIONAL 0
#define LIGHT_POINT 1
#define LIGHT_SPOT 2
#define LIGHT_AMBIENT 3
#define LIGHT_OCCLUSION_ONLY 4

const int MAX_MARCH_STEPS = 4096;

vec3 S;  // the lighting volume's size

vec4 voxel_at(vec3 p) { return textureLod(voxel_sampler, p / S, 0.0); }

// The shadowing of one sample of a march stage: the density clamped to the
// largest shadowing density, or the shapes' occlusion, whichever is larger.
float stage_sample(int stage, vec3 pos, inout float D) {
  if (stage == 0) {
    float x = min(max_shadow_density, voxel_at(pos + 0.5).x);
    float shapes = textureLod(mip0_sampler, (pos + 1.0) / S, 0.0).y;
    float v = max(x * shadowing_intensity, D * shapes * shapes_shadowing_intensity);
    D = max(1.0, 0.9 * D);
    return v;
  }
  vec4 m;
  if (stage == 1) m = textureLod(mip0_sampler, (pos + 1.0) / S, 0.0);
  else if (stage == 2) m = textureLod(mip1_sampler, (pos + 2.0) / S, 0.0);
  else if (stage == 3) m = textureLod(mip2_sampler, (pos + 4.0) / S, 0.0);
  else m = textureLod(mip3_sampler, (pos + 8.0) / S, 0.0);
  return max(min(max_shadow_density, m.x) * shadowing_intensity, m.y * shapes_shadowing_intensity);
}

vec4 voxel_texel(ivec3 p) {
  if (any(lessThan(p, ivec3(0))) || any(greaterThanEqual(p, textureSize(voxel_sampler, 0)))) return vec4(0.0);
  return texelFetch(voxel_sampler, p, 0);
}

// The spot's cone factor raised to its ramp (0 stays 0 whatever the ramp).
float safe_cone(float x) { return x <= 0.0 ? 0.0 : pow(x, light_cone_ramp); }

float hg(float h, float x) {
  return 0.7853981634 * (1.0 - h * h) / (1.0 + h * h - 2.0 * h * pow(clamp(x, 0.0, 1.0), 1.5));
}

// The occlusion density of the cell at voxel v: clamped smoke and fuel
// averaged over 27 points at three scales, shifted towards the camera.
vec3 occlusion_scales(vec3 v) {
  vec3 d;
  for (int s = 0; s < 3; ++s) {
    float r = float(2 << s);
    float sum = 0.0;
    for (int k = 0; k < 27; ++k) {
      vec3 o = vec3(k % 3, (k / 3) % 3, k / 9) - 1.0;
      vec4 t = voxel_at(v + 0.5 + viewdir * r / 4.0 + o * r);
      sum += clamp(4.0 * (t.x + t.z), 0.0, 1.0);
    }
    d[s] = smoothstep(0.2, 1.0, sum / 27.0);
  }
  return d;  // scales 2, 4, 8
}

void main() {
  ivec3 g = voxel_offset + ivec3(gl_GlobalInvocationID);
  ivec3 size = imageSize(shadow_image);
  int q = max(quality_multiplier, 1);
  if (any(greaterThanEqual(g, size / q))) return;
  S = vec3(size);
  vec3 v = vec3(q * g);

  vec3 d = occlusion_scales(v);
  float occlusion =
      max(0.0, (d.z * masking_low_freq + d.y * masking_med_freq + d.x * masking_hi_freq) * masking_normalization);
  float t = 0.25 * d.z;

  vec4 previous;
  if (initial_pass) previous = occlusion_cache ? vec4(0.0) : vec4(0.0, 0.0, 0.0, occlusion);
  else previous = texelFetch(shadow_sampler, g, 0);

  if (light_mode == LIGHT_OCCLUSION_ONLY) {
    imageStore(shadow_image, g, previous);
    return;
  }

  if (light_mode == LIGHT_AMBIENT) {
    float minus[3], plus[3];
    float s = 0.0;
    for (int a = 0; a < 3; ++a) {
      vec3 o = vec3(0.0);
      o[a] = 8.0;
      minus[a] = min(1000.0 * max_shadow_density, voxel_at(v + 0.5 - o).x);
      plus[a] = min(1000.0 * max_shadow_density, voxel_at(v + 0.5 + o).x);
      s += min(max_shadow_density, minus[a]) + min(max_shadow_density, plus[a]);
    }
    vec3 grad = vec3(minus[0] - plus[0], minus[1] - plus[1], minus[2] - plus[2]);
    vec3 n = grad / (length(grad) + 0.001);
    vec3 K = max(vec3(0.0), mix(vec3(1.0), texelFetch(sky_palette, ivec2(1, 0), 0).rgb, ambient_inherit_sky));
    vec3 c = mix(ambient_color, ambient_occlusion_color, acos(clamp(n.z, -1.0, 1.0)) / 3.1415) * 2.0 *
             exp(-s * ambient_shadowing) * K;
    imageStore(shadow_image, g, vec4(previous.rgb + c, previous.a));
    return;
  }

  // March set-up.
  bool directional = light_mode == LIGHT_DIRECTIONAL;
  vec3 start, step_vector, to_light;
  float to_go, growth, distance_to_light = 0.0;
  if (directional) {
    start = v;
    step_vector = 2.0 * dir;
    vec2 span = slab_test(v, dir, vec3(-0.5), S + 0.5);
    to_go = max(span.y, 0.0);
    growth = 1.05;
    to_light = dir;
  } else {
    vec3 delta = light_position - v;
    distance_to_light = length(delta);
    to_light = delta / (distance_to_light + 0.001);
    start = light_position;
    step_vector = -2.0 * delta / max(1.0, distance_to_light);
    to_go = max(1.0, distance_to_light);
    growth = 1.0;
  }
  float step_length = max(length(step_vector), 0.01);
  float travelled = 4.0 * step_length * (directional ? 1.0 : 0.18);
  float m = min(S.x, min(S.y, S.z));
  float range = mix(0.35 * m, 0.075 * m, spread / 2.5);

  // Cells with nothing to shadow them nearby are treated as deep in shadow
  // unless particles or models may light them.
  vec4 local = voxel_texel(ivec3(v));
  for (int k = 0; k < 8; ++k) {
    ivec3 o = ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1) * 2 - 1;
    local = max(local, voxel_texel(ivec3(v) + o * q));
  }
  local.x = max(local.x, 100.0 * textureLod(mip0_sampler, (v + 1.0) / S, 0.0).x);
  float nearby = min(max_shadow_density, local.x) + min(1.0, local.z) +
                 min(max_shadow_density, textureLod(mip1_sampler, (v + 2.5) / S, 0.0).x);
  for (int k = 0; k < 6; ++k) {
    vec3 o = vec3(0.0);
    o[k >> 1] = (k & 1) == 0 ? 4.0 : -4.0;
    nearby += min(max_shadow_density, textureLod(mip1_sampler, (v + o + 2.5) / S, 0.0).w);
  }

  vec3 p = start;
  if (nearby == 0.0 && !force_complete_lighting) {
    t = 10.0;
  } else {
    const float limits[5] = float[5](1.0, 2.0, 4.0, 8.0, 0.0);
    vec3 pos = start - step_vector;
    float multiplier = 2.0 * inverse_upscale;
    float previous_sample = 0.0;
    float D = 2.0;
    int steps = 0;
    for (int stage = 0; stage < 5; ++stage) {
      float limit = stage < 4 ? limits[stage] * range : 1000.0;
      while (travelled < min(limit, to_go) + step_length && steps < MAX_MARCH_STEPS) {
        pos += step_vector;
        float sample_value = stage_sample(stage, pos, D) * multiplier;
        t += 0.5 * (previous_sample + sample_value);
        previous_sample = sample_value;
        travelled += step_length;
        step_vector *= growth;
        step_length *= growth;
        multiplier *= growth;
        ++steps;
      }
    }
    p = pos;
  }

  // Shading towards the camera.
  vec3 view = -normalize(viewpos - p);
  float cos_theta = dot(view, to_light);
  vec3 L = max(vec3(0.0), mix(vec3(1.0), texelFetch(sky_palette, ivec2(0, 0), 0).rgb, light_inherit_sun)) * light_color;
  float powder = clamp(mix(1.0, 1.0 - exp(-2.0 * t), powder_intensity), 0.0, 1.0);
  vec3 color = vec3(0.0);
  float a = 1.0, b = 1.0, c = 1.0;
  for (int o = 0; o < mopf_octaves; ++o) {
    color += b * L * hg(mopf_phase_excentricity * c, cos_theta) * exp(-t * a * extinction_color) * powder;
    a *= mopf_attenuation;
    b *= mopf_contribution;
    c *= 1.0 - mopf_phase_attenuation;
  }

  if (!directional) {
    // A bulb of size 0 would divide by zero at the light itself.
    float dd = max(0.0, distance_to_light - light_bulb_size);
    float r = light_bulb_size;
    color *= 2000.0 / max(1e-6, dd * dd + r * r + dd * sqrt(dd * dd + r * r));
    if (light_mode == LIGHT_SPOT) {
      float cos_phi = dot(to_light, dir);
      float width = opening_angle_pen - opening_angle;
      // No penumbra: a hard edge at the cone.
      float cone = abs(width) < 1e-6 ? (cos_phi >= opening_angle ? 1.0 : 0.0)
                                     : clamp((cos_phi - opening_angle) / width, 0.0, 1.0);
      color *= safe_cone(cone);
    }
  }

  if (pure_shadow) color = vec3(clamp(sqrt(0.1 * t), 0.0, 1.0));
  if (occlusion_cache) {
    imageStore(shadow_image, g, vec4(max(previous.x, sqrt(0.1 * t))));
    return;
  }
  imageStore(shadow_image, g, vec4(previous.rgb + color, previous.a));
}
