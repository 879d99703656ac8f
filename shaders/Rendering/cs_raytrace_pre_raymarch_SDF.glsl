#version 440 core
// The distance along each ray (one per 4 x 4 pixels) to the first shape of
// the emitters, colliders and forces, so that the full-resolution shape
// march can skip the empty space before it; 1.0e9 where there is none. The
// first compile-time constant is the shape-stack capacity. SDF_WITHOUT_SHAPES
// leaves the march out when no shape is shown.
#define SDF_ANIMATION_UNIT 0
#include "shaders/Common/enums.glinc"
#include "shaders/Rendering/Includes/ray.glinc"
#include "shaders/Common/collider.glinc"
#include "shaders/Common/emitter.glinc"
#include "shaders/Common/forces.glinc"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) writeonly uniform image2D accelerator_image;

uniform vec3 cam_pos;
uniform vec3 cam_f;
uniform vec3 cam_r;
uniform vec3 cam_u;
uniform bool use_orthographic;
uniform float orthographic_width;
uniform float scaling;
uniform bool show_shapes;
uniform bool raymarch_dithering;
uniform float raymarch_dithering_intensity;

uniform int forceCount;
uniform vec3 volume_size;
uniform vec2 image_size;
uniform vec2 camera_pixel_offset;

bool anything_to_show() {
  for (int c = 0; c < min(colliderCount, 8); ++c)
    if ((collider[c].flags & COLLIDER_FLAG_SHOW_COLLIDER) != 0u) return true;
  for (int e = 0; e < min(emitterCount, 8); ++e)
    if ((emitter[e].flags & EMITTER_FLAG_SHOW_EMITTER) != 0u) return true;
  for (int f = 0; f < forceCount; ++f)
    if (forces[f].should_display) return true;
  return false;
}

float first_shape(uvec2 id, ivec2 index) {
#ifdef SDF_WITHOUT_SHAPES
  return 1e9;
#else
  if (!show_shapes || !anything_to_show()) return 1e9;
  vec3 grid = volume_size * scaling;
  vec2 ndc = 2.0 * (vec2(index) + camera_pixel_offset) / image_size - 1.0;
  Camera_Ray ray = camera_ray(ndc, cam_pos, cam_f, cam_r, cam_u, use_orthographic, orthographic_width);
  vec3 o = ray.origin + grid * 0.5;
  vec2 span = slab_test(o, ray.dir, vec3(0.0), grid);
  if (!use_orthographic) span.x = max(span.x, 0.0);
  if (span.x > span.y) return 1e9;
  vec3 entry = o + ray.dir * span.x;
  vec3 jitter = raymarch_dithering ? ray.dir * (bayer_threshold(id, false) - 0.5) * raymarch_dithering_intensity
                                   : vec3(0.0);
  float t = span.x, s = 0.1;
  for (int step = 0; step < 100000 && t <= span.y; ++step) {
    vec3 p = o + ray.dir * t + jitter;
    // One loop over colliders, emitters and forces, so that each shape
    // evaluator appears once in the program.
    float lowest = 1e9, w = 1.0;
    bool hit = false;
    int colliders = min(colliderCount, 8), emitters = min(emitterCount, 8);
    for (int k = 0; k < colliders + emitters + forceCount; ++k) {
      bool is_collider = k < colliders, is_emitter = !is_collider && k < colliders + emitters;
      int i = is_collider ? k : is_emitter ? k - colliders : k - colliders - emitters;
      if (is_collider && (collider[i].flags & COLLIDER_FLAG_SHOW_COLLIDER) == 0u) continue;
      float d;
      if (is_collider) {
        d = get_collider_mask(p, i, w) + 1.0;
      } else {
        w = 1.0;
        int start = is_emitter ? emitter[i].start_shapes : forces[i].start_shapes;
        int count = is_emitter ? emitter[i].num_shapes : forces[i].num_shapes;
        d = get_force_mask_noramp(p, start, count) + 1.0;
      }
      lowest = min(lowest, d);
      bool shown = !is_emitter || (emitter[i].flags & EMITTER_FLAG_SHOW_EMITTER) != 0u;
      hit = hit || (shown && d < 2.0 && w > 0.1);
    }
    if (hit) return length(p - entry);
    t += max(1.0, s);
    s = 2.0 * clamp(lowest - 1.0, 0.0, 1.0);
  }
  return 1e9;
#endif
}

void main() {
  uvec2 id = uvec2(pixel_offset) + gl_GlobalInvocationID.xy;
  ivec2 index = ivec2(id);
  if (any(greaterThanEqual(index, imageSize(accelerator_image)))) return;
  imageStore(accelerator_image, index, vec4(first_shape(id, index)));
}
