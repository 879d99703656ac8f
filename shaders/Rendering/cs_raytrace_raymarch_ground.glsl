#version 440 core
// The ground plane under the volume (grid, checkerboard, noise or uniform
// colour), drawn into the render image in passes: "light_mode" 99 replaces
// the floor with the light the volume scatters onto it, then each light
// adds its own contribution, shadowed by the volume through a march of the
// coarse density level towards the light. "shadow_pass" 1 (shadow catcher),
// 2 (white ground without emission), 3 (clear) and 4 (emission only) serve
// the export layers; 0 is the normal picture. Rays that miss the floor keep
// the previous colour.
// A variant may fix a switch for the frame that runs it: FIXED_<switch>
// makes it a constant, and the code it turns off is left out.
// GROUND_WITH_FIRST_PASS makes the first light's pass do the first pass's
// work too (the normal picture only), as one dispatch.
#include "shaders/Rendering/Includes/ray.glinc"
#include "shaders/Common/sample_tricubic.glinc"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0) uniform sampler3D voxel_sampler;
layout(binding = 1) uniform sampler3D mip0_sampler;
layout(binding = 2) uniform sampler3D mip1_sampler;
layout(binding = 3) uniform sampler2D background_sampler;
layout(binding = 4) uniform sampler2D sky_palette;
layout(binding = 0, rgba32f) writeonly uniform image2D raytrace_image;

uniform vec3 cam_f;
uniform vec3 cam_r;
uniform vec3 cam_u;
uniform vec3 cam_pos;
uniform bool use_orthographic;
uniform float orthographic_width;
uniform float scaling;
uniform bool checkerboard_rendering;
uniform int frame_oddness;
#ifdef FIXED_raymarch_dithering
const bool raymarch_dithering = FIXED_raymarch_dithering;
#else
uniform bool raymarch_dithering;
#endif
uniform float raymarch_dithering_intensity;
uniform float scattering_intensity_ground;
uniform vec3 precomputed_light_dir;
#ifdef FIXED_use_precomputed_light_dir
const bool use_precomputed_light_dir = FIXED_use_precomputed_light_dir;
#else
uniform bool use_precomputed_light_dir;
#endif

uniform float ground_distance;
uniform float ground_scale;
uniform vec3 ground_grid_color;
uniform vec3 ground_primary;
uniform vec3 ground_secondary;
uniform vec3 ground_axis_x;
uniform vec3 ground_axis_y;
uniform vec3 ground_major_grid;
uniform vec3 ground_minor_grid;
uniform float ground_axis_thickness;
uniform float ground_major_thickness;
uniform float ground_minor_thickness;
uniform float ground_grid_smoothing;
uniform float ground_shadow;
#ifdef FIXED_ground_style
const int ground_style = FIXED_ground_style;
#else
uniform int ground_style;
#endif
uniform float ground_lit_radius;
#ifdef FIXED_light_mode
const int light_mode = FIXED_light_mode;
#else
uniform int light_mode;
#endif
uniform ivec2 pixel_offset;
#ifdef FIXED_unlit
const bool unlit = FIXED_unlit;
#else
uniform bool unlit;
#endif
#ifdef FIXED_shadow_pass
const int shadow_pass = FIXED_shadow_pass;
#else
uniform int shadow_pass;
#endif

uniform vec3 light_position;
uniform vec3 light_color;
uniform float light_bulb_size;
uniform vec3 light_dir;
uniform float light_inherit_sun;
uniform vec3 ambient_color;
uniform float ambient_shadowing;
uniform vec3 ambient_occlusion_color;
uniform float ambient_inherit_sky;
uniform float light_cone_ramp;
uniform float opening_angle;
uniform float opening_angle_pen;

#define STYLE_NONE 0
#define STYLE_GRID 1
#define STYLE_CHECKERBOARD 2
#define STYLE_NOISE 3
#define STYLE_UNIFORM 4

#define LIGHT_DIRECTIONAL 0
#define LIGHT_POINT 1
#define LIGHT_SPOT 2
#define LIGHT_AMBIENT 3
#define LIGHT_FIRST_PASS 99

vec3 box;      // the voxel box's size in voxel units
float floor_z; // the floor's height below the box centre

// Whether the ray meets the floor, and at which distance: rays pointing up
// miss, and so does a floor behind a perspective camera.
bool floor_hit(Camera_Ray r, out float t) {
  t = 0.0;
  if (r.dir.z >= 0.0) return false;
  t = (floor_z - r.origin.z) / r.dir.z;
  return use_orthographic || t > 0.0;
}

float tri(vec2 x, int c) { return 1.0 - 2.0 * abs(fract(x[c] * 0.5) - 0.5); }

float checker(vec2 uv, vec2 w) {
  vec2 i;
  for (int c = 0; c < 2; ++c) i[c] = (tri(uv + 0.5 * w, c) - tri(uv - 0.5 * w, c)) / w[c];
  return 0.5 - 0.5 * i.x * i.y;
}

float grid_line(float q, float thickness, float w) {
  float s = ground_grid_smoothing * w;
  return 1.0 - ordered_smoothstep(-s, s, abs(q) - thickness * w * 0.5);
}

vec3 grid_color(vec2 p, vec2 w) {
  float d = length(p);
  float minor_fade = exp(-(d / 20.0) * (d / 20.0));
  float major_fade = exp(-(d / 40.0) * (d / 40.0));
  float axis_fade = ordered_smoothstep(100000.0, 10000.0, d);
  vec3 c = mix(ground_minor_grid, ground_grid_color, minor_fade);
  vec2 minor = mod(p + 0.05, 0.1) - 0.05;
  vec2 major = mod(p + 0.5, 1.0) - 0.5;
  c = mix(c, ground_minor_grid, grid_line(minor.x, ground_minor_thickness, w.x) * minor_fade);
  c = mix(c, ground_minor_grid, grid_line(minor.y, ground_minor_thickness, w.y) * minor_fade);
  c = mix(c, ground_major_grid, grid_line(major.x, ground_major_thickness, w.x) * major_fade);
  c = mix(c, ground_major_grid, grid_line(major.y, ground_major_thickness, w.y) * major_fade);
  c = mix(c, ground_axis_y, grid_line(p.x, ground_axis_thickness, w.x) * axis_fade);
  c = mix(c, ground_axis_x, grid_line(p.y, ground_axis_thickness, w.y) * axis_fade);
  return c;
}

float lattice(float n) { return fract(753.5453123 * sin(n)); }

float value_noise(vec3 x) {
  vec3 p = floor(x);
  vec3 f = fract(x);
  f = f * f * (3.0 - 2.0 * f);
  float n = p.x + p.y * 157.0 + p.z * 113.0;
  return mix(mix(mix(lattice(n), lattice(n + 1.0), f.x), mix(lattice(n + 157.0), lattice(n + 158.0), f.x), f.y),
             mix(mix(lattice(n + 113.0), lattice(n + 114.0), f.x), mix(lattice(n + 270.0), lattice(n + 271.0), f.x), f.y),
             f.z);
}

float noise_pattern(vec3 p) {
  const mat3 m = mat3(vec3(0.28862355854826727, 0.6997227302779844, 0.6535170557707412),
                      vec3(0.06997493955670424, 0.6653237235314099, -0.7432683571499161),
                      vec3(-0.9548821651308448, 0.26025457467376617, 0.14306504491456504));
  vec3 q = m * p;
  return 0.5 * value_noise(q) + 0.25 * value_noise(2.0 * q) + 0.125 * value_noise(4.0 * q) + 0.06 * value_noise(8.0 * q);
}

// The volume's density along the way from floor point `pc` (box-corner
// coordinates) towards the light, integrated by the trapezoid rule over
// steps of one voxel through the coarse level; samples fade out within 8
// voxels of the box faces. `unshadowed` is the light's factor without the
// volume: N.L, distance attenuation and cone as the kind asks.
float light_march(vec3 pc, float jitter, out float unshadowed) {
  vec3 to_light;
  float distance_to_light = 1e9;
  if (light_mode == LIGHT_DIRECTIONAL) {
    to_light = use_precomputed_light_dir ? precomputed_light_dir : light_dir;
  } else {
    vec3 delta = light_position - pc;
    distance_to_light = length(delta);
    to_light = delta / (distance_to_light + 0.001);
  }
  float n_dot_l = clamp(to_light.z, 0.0, 1.0);
  unshadowed = n_dot_l;
  if (light_mode != LIGHT_DIRECTIONAL) {
    // A bulb of size 0 would divide by zero at the light itself.
    float d = max(0.0, distance_to_light - light_bulb_size);
    float r = light_bulb_size;
    float attenuation = 20000.0 / max(1e-6, d * d + r * r + d * sqrt(d * d + r * r));
    attenuation *= ordered_smoothstep(0.0, 5.0, light_position.z);
    if (light_mode == LIGHT_POINT) {
      unshadowed = attenuation;
    } else {
      float cos_phi = dot(light_dir, to_light);
      float width = opening_angle_pen - opening_angle;
      float cone = abs(width) < 1e-6 ? (cos_phi >= opening_angle ? 1.0 : 0.0)
                                     : clamp((cos_phi - opening_angle) / width, 0.0, 1.0);
      unshadowed = n_dot_l * attenuation * (cone <= 0.0 ? 0.0 : pow(cone, light_cone_ramp));
    }
  }

  vec2 span = slab_test(pc, to_light, vec3(0.0), box);
  float t0 = max(span.x, 0.0);
  float t1 = min(span.y, distance_to_light);
  if (t0 >= t1) return 0.0;  // the way to the light does not cross the box
  float t = min(t0 + jitter, t1);
  t = max(t, 0.0);
  float integral = 0.0;
  float previous = -1.0;
  for (int i = 0; i < 4096 && t <= t1; ++i) {
    vec3 p = pc + to_light * t;
    vec3 faces = min(p, box - p);
    float s = textureLod(mip1_sampler, p / box, 0.0).x *
              ordered_smoothstep(0.0, 8.0, min(faces.x, min(faces.y, faces.z)));
    if (previous >= 0.0) integral += 0.5 * (previous + s);
    previous = s;
    t += 1.0;
  }
  return integral;
}

void main() {
  ivec2 index = ray_pixel(pixel_offset, gl_GlobalInvocationID.xy, checkerboard_rendering, frame_oddness);
  ivec2 size = imageSize(raytrace_image);
  if (any(greaterThanEqual(index, size))) return;
  vec4 c = texelFetch(background_sampler, index, 0);
  if (shadow_pass == 3) {
    imageStore(raytrace_image, index, vec4(0.0));
    return;
  }

  box = vec3(textureSize(voxel_sampler, 0)) * scaling;
  floor_z = -box.z * 0.5 - ground_distance;
  vec2 ndc = 2.0 * (vec2(index) + 0.5) / vec2(size) - 1.0;
  Camera_Ray ray = camera_ray(ndc, cam_pos, cam_f, cam_r, cam_u, use_orthographic, orthographic_width);
  float t;
  bool hit = floor_hit(ray, t) && ground_style != STYLE_NONE;
  if (!hit) {
    vec4 miss = shadow_pass == 1 ? vec4(0.0) : (shadow_pass == 4 ? vec4(0.0, 0.0, 0.0, 1.0) : c);
    imageStore(raytrace_image, index, miss);
    return;
  }
  vec3 P = ray.origin + ray.dir * t;
  vec3 pc = P + 0.5 * box;

  // The floor positions of the neighbouring pixels' rays give the pixel's
  // footprint for filtering the patterns.
  vec2 ddx = vec2(0.0), ddy = vec2(0.0);
  for (int k = 0; k < 2; ++k) {
    vec2 shifted = ndc + (k == 0 ? vec2(2.0 / float(size.x), 0.0) : vec2(0.0, 2.0 / float(size.y)));
    Camera_Ray n = camera_ray(shifted, cam_pos, cam_f, cam_r, cam_u, use_orthographic, orthographic_width);
    float tn;
    vec2 d = floor_hit(n, tn) ? (n.origin + n.dir * tn).xy - P.xy : vec2(0.0);
    if (k == 0) ddx = d;
    else ddy = d;
  }

  vec3 ground;
  if (ground_style == STYLE_CHECKERBOARD) {
    float scale = 0.0001 + ground_scale;
    vec2 w = max(abs(ddx * 2.0 * scale), abs(ddy * 2.0 * scale)) + 0.01;
    ground = mix(ground_primary, ground_secondary, checker(P.xy * scale, w));
  } else if (ground_style == STYLE_GRID) {
    float scale = ground_scale * 0.1;
    ground = grid_color(P.xy * scale, abs(ddx * scale) + abs(ddy * scale));
  } else if (ground_style == STYLE_NOISE) {
    float scale = 0.0001 + ground_scale;
    float pattern = noise_pattern(vec3(P.xy * scale * 4.0, 0.5));
    pattern = mix(pattern, 0.5, (1.0 - abs(ray.dir.z)) * clamp(0.001 * t, 0.0, 1.0));
    ground = mix(ground_primary, ground_secondary, pattern);
  } else {
    ground = ground_primary;
  }
  if (shadow_pass == 2) ground = vec3(1.0);
  ground *= ordered_smoothstep(ground_lit_radius, 0.0, length(P - vec3(0.0, 0.0, -box.z * 0.5)));

  vec3 emission = vec3(0.0);
#ifdef GROUND_WITH_FIRST_PASS
  bool wants_emission = true;
#else
  bool wants_emission = (light_mode == LIGHT_FIRST_PASS && shadow_pass != 2) || shadow_pass == 4;
#endif
  if (wants_emission && !unlit) {
    vec2 xy = pc.xy / box.xy;
    vec3 uvw = vec3(clamp(xy, 0.05, 0.95), clamp(-ground_distance / box.z, 0.01, 0.99));
    emission = sample_tricubic(mip0_sampler, uvw).yzw * scattering_intensity_ground *
               ordered_smoothstep(0.55, 0.45, length(xy - 0.5));
  }
  if (shadow_pass == 4) {
    imageStore(raytrace_image, index, vec4(max(vec3(0.0), ground * emission), 1.0));
    return;
  }

  float dither = raymarch_dithering
                     ? (bayer_threshold(gl_GlobalInvocationID.xy, checkerboard_rendering) - 0.5) * raymarch_dithering_intensity
                     : 0.0;
#ifdef GROUND_WITH_FIRST_PASS
  // The first pass's floor lit by the scattered light, which this light's
  // pass adds to.
  vec3 base = vec3(0.0) + max(vec3(0.0), ground * emission);
#else
  vec3 base = c.rgb;
#endif
  vec3 light = vec3(0.0);
  float catcher = 0.0;
  if (light_mode == LIGHT_FIRST_PASS) {
    base = vec3(0.0);
    light = emission;
  } else if (light_mode == LIGHT_AMBIENT) {
    vec3 sky = texelFetch(sky_palette, ivec2(1, 0), 0).rgb;
    light = ambient_color * max(vec3(0.0), mix(vec3(1.0), sky, ambient_inherit_sky));
  } else if (light_mode >= LIGHT_DIRECTIONAL && light_mode <= LIGHT_SPOT) {
    float unshadowed;
    float integral = light_march(pc, 2.0 * dither, unshadowed);
    vec3 sun = texelFetch(sky_palette, ivec2(0, 0), 0).rgb;
    light = light_color * max(vec3(0.0), mix(vec3(1.0), sun, light_inherit_sun)) * unshadowed *
            exp(-integral * ground_shadow);
    catcher = max(0.0, 1.0 - exp(-integral * ground_shadow * unshadowed));
  }

  vec4 result;
  if (shadow_pass == 1) result = vec4(light_mode == LIGHT_FIRST_PASS ? vec3(0.0) : c.rgb + catcher, 1.0);
  else result = vec4(base + max(vec3(0.0), ground * light), 1.0);
  imageStore(raytrace_image, index, result);
}
