#version 440 core
// The sky behind the volume: black, a uniform colour, a vertical two-colour
// shade, or the atmosphere with a sun disc; alpha 0. The invocation of pixel
// (0, 0) also moves the two-texel sky palette 15 % of the way towards the
// current sun colour (texel (0, 0)) and average sky colour (texel (1, 0)),
// which the lighting and the ground read.
#include "shaders/Rendering/Includes/ray.glinc"
#include "shaders/Rendering/Includes/skybox.glinc"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0) uniform sampler2D skypalette;
layout(binding = 0, rgba32f) writeonly uniform image2D raytrace_image;
layout(binding = 1, rgba32f) writeonly uniform image2D skypalette_image;

uniform vec3 cam_f;
uniform vec3 cam_r;
uniform vec3 cam_u;
uniform vec3 cam_pos;
uniform bool use_orthographic;
uniform float orthographic_width;
uniform bool checkerboard_rendering;
uniform int frame_oddness;
uniform vec3 precomputed_light_dir;
uniform bool use_precomputed_light_dir;

uniform float time_in_seconds;
uniform bool render_volume;
uniform bool hasSun;
uniform float light_azimuth;
uniform float light_elevation;
uniform int background_style;
uniform vec3 background_color;
uniform vec3 background_secondary_color;
uniform float background_intensity;
uniform float background_shade_min;
uniform float background_shade_max;
uniform ivec2 pixel_offset;

#define BACKGROUND_NONE 0
#define BACKGROUND_UNIFORM 1
#define BACKGROUND_ATMOSPHERE 2
#define BACKGROUND_SHADE 3

void main() {
  ivec2 index = ray_pixel(pixel_offset, gl_GlobalInvocationID.xy, checkerboard_rendering, frame_oddness);
  ivec2 size = imageSize(raytrace_image);
  if (any(greaterThanEqual(index, size))) return;
  vec2 ndc = 2.0 * (vec2(index) + 0.5) / vec2(size) - 1.0;
  Camera_Ray ray = camera_ray(ndc, cam_pos, cam_f, cam_r, cam_u, use_orthographic, orthographic_width);

  vec3 light_dir;
  if (use_precomputed_light_dir) {
    light_dir = precomputed_light_dir;
  } else {
    float az = radians(light_azimuth), el = radians(light_elevation * 0.99);
    light_dir = vec3(sin(az) * cos(el), cos(az) * cos(el), sin(el));
  }

  // The pixel's own atmosphere and, for pixel (0, 0), the 9 sun and 81 sky
  // directions of the palette go through one call.
  bool palette = index == ivec2(0);
  bool wants_sky = background_style == BACKGROUND_ATMOSPHERE && hasSun;
  vec3 right = normalize(cross(-light_dir, vec3(0.0, 0.0, 1.0)));
  vec3 sky = vec3(0.0), sun_sum = vec3(0.0), ambient_sum = vec3(0.0);
  int count = palette ? 91 : (wants_sky ? 1 : 0);
  for (int k = wants_sky ? 0 : 1; k < count; ++k) {
    vec3 d;
    if (k == 0) d = ray.dir;
    else if (k < 10) d = normalize(light_dir + float(k - 5) * 0.010 * right);
    else d = normalize(vec3(0.5 * float((k - 10) % 9 - 4), 0.5 * float((k - 10) / 9 - 4), 1.0));
    vec3 a = atmosphere(ray.origin, d, light_dir);
    if (k == 0) sky = a;
    else if (k < 10) sun_sum += max(a, vec3(0.0));
    else ambient_sum += max(a, vec3(0.0));
  }

  vec3 color = vec3(0.0);
  if (background_style == BACKGROUND_UNIFORM) {
    color = background_intensity * background_color;
  } else if (background_style == BACKGROUND_SHADE) {
    // Equal ends would divide by zero: a width under 1e-6 counts as 1e-6.
    float width = background_shade_max - background_shade_min;
    if (abs(width) < 1e-6) width = width < 0.0 ? -1e-6 : 1e-6;
    float r = clamp(((ray.dir.z + 1.0) * 0.5 - background_shade_min) / width, 0.0, 1.0);
    color = background_intensity * mix(background_color, background_secondary_color, r);
  } else if (wants_sky) {
    color = sky * (1.0 + 8.0 * background_intensity) +
            vec3(15.0, 8.5, 6.0) * smoothstep(0.9995, 0.9998, dot(light_dir, ray.dir)) *
                smoothstep(0.0, 0.01, ray.dir.z);
  }
  imageStore(raytrace_image, index, vec4(color, 0.0));

  if (palette) {
    vec4 sun_old = texelFetch(skypalette, ivec2(0, 0), 0);
    vec4 sky_old = texelFetch(skypalette, ivec2(1, 0), 0);
    imageStore(skypalette_image, ivec2(0, 0), mix(sun_old, vec4(0.3 * sun_sum / 9.0, 1.0), 0.15));
    imageStore(skypalette_image, ivec2(1, 0), mix(sky_old, vec4(2.0 * ambient_sum / 81.0, 1.0), 0.15));
  }
}
