#version 440 core
// Per accelerator pixel: the camera ray through the volume box (without its
// outer half voxel) is walked in steps of one voxel from the entry until the
// coarse occupancy is above 0, and from the exit back. Stores (distance from
// the entry to the first occupied step, distance from the exit back to the
// last one, both as absolute ray distances after them); 1000000 for a ray
// that misses or crosses only empty cells, 1e9 when the volume is not drawn.
#include "shaders/Rendering/Includes/ray.glinc"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0) uniform sampler3D occupancy;
layout(binding = 0) writeonly uniform image2D accelerator;

uniform vec3 cam_f;
uniform vec3 cam_r;
uniform vec3 cam_u;
uniform vec3 cam_pos;
uniform bool use_orthographic;
uniform float orthographic_width;
uniform float scaling;
uniform vec2 image_size;
uniform vec3 volume_size;
uniform vec2 camera_pixel_offset;
uniform bool render_volume;

const float MISS = 1000000.0;
const int MAX_STEPS = 4096;

void main() {
  ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(pixel, imageSize(accelerator)))) return;
  if (!render_volume) {
    imageStore(accelerator, pixel, vec4(1e9));
    return;
  }
  vec2 ndc = 2.0 * (vec2(pixel) + camera_pixel_offset) / image_size - 1.0;
  vec3 box = volume_size * scaling;
  Camera_Ray ray = camera_ray(ndc, cam_pos, cam_f, cam_r, cam_u, use_orthographic, orthographic_width);
  vec3 dir = ray.dir;
  vec3 origin = ray.origin + box * 0.5;

  vec2 span = slab_test(origin, dir, vec3(0.5), box - 0.5);
  float enter = max(span.x, 0.0);
  float leave = span.y;
  vec4 result = vec4(MISS);
  if (leave >= enter) {
    int steps = min(int(leave - enter) + 1, MAX_STEPS);
    int first = -1;
    for (int i = 0; i < steps && first < 0; ++i)
      if (textureLod(occupancy, (origin + dir * (enter + float(i))) / box, 0.0).x > 0.0) first = i;
    if (first >= 0) {
      int last = 0;
      for (int i = 0; i < steps; ++i)
        if (textureLod(occupancy, (origin + dir * (leave - float(i))) / box, 0.0).x > 0.0) {
          last = i;
          break;
        }
      result = vec4(float(first), float(last), enter + float(first), leave - float(last));
    }
  }
  imageStore(accelerator, pixel, result);
}
