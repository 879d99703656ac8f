#version 440 core
// Splats one triangle per invocation into the model's velocity and mask
// volumes: a point count grows with the area (at least 1), the points follow
// a low-discrepancy sequence over the triangle, and each stores the
// barycentric mask and (velocity, density) at its voxel; later writes win.
// Triangles needing more than 200000 points are skipped unless
// no_scale_limit is set.
#include "shaders/Common/enums.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer Transformed_Vertices { vec4 transformed[]; };
layout(binding = 0) writeonly uniform image3D velocity_volume;
layout(binding = 1) writeonly uniform image3D mask_volume;

uniform uint triangle_offset;
uniform uint triangle_count;
uniform float to_voxel_scale;
uniform vec3 to_voxel_offset;
uniform vec3 voxel_size;  // the grid size in voxels
uniform bool no_scale_limit;

void main() {
  uint t = gl_GlobalInvocationID.x;
  if (t >= triangle_count) return;
  uint base = 3u * (triangle_offset + t);
  vec3 p[3];
  vec3 velocity[3];
  vec4 mask[3];
  for (uint k = 0u; k < 3u; ++k) {
    uint o = 4u * (base + k);
    p[k] = (transformed[o].xyz + to_voxel_offset) * to_voxel_scale;
    velocity[k] = transformed[o + 1u].xyz;
    mask[k] = transformed[o + 2u];
  }
  vec3 lo = min(min(p[0], p[1]), p[2]) - 0.5;
  vec3 hi = max(max(p[0], p[1]), p[2]) + 0.5;
  if (any(lessThan(hi, vec3(0.0))) || any(greaterThan(lo, voxel_size))) return;

  float a = length(p[1] - p[0]);
  float b = length(p[2] - p[1]);
  float c = length(p[0] - p[2]);
  float s = (a + b + c) * 0.5;
  float area = sqrt(max(s * (s - a) * (s - b) * (s - c), 0.0));
  int count = max(1, int(area * 5.0));
  if (count > 200000 && !no_scale_limit) return;

  ivec3 grid = ivec3(voxel_size);
  for (int i = 0; i < count; ++i) {
    vec2 u = fract(vec2(0.7548776662466927, 0.5698402909980532) * float(i));
    if (u.x + u.y > 1.0) u = 1.0 - u;
    vec3 w = vec3(1.0 - u.x - u.y, u.x, u.y);
    vec3 point = w.x * p[0] + w.y * p[1] + w.z * p[2];
    ivec3 voxel = ivec3(floor(point));
    if (any(lessThan(voxel, ivec3(0))) || any(greaterThanEqual(voxel, grid))) continue;
    float density = 1.0 + (1.0 - length(fract(point) - 0.5)) / 64.0;
    imageStore(mask_volume, voxel, w.x * mask[0] + w.y * mask[1] + w.z * mask[2]);
    imageStore(velocity_volume, voxel, vec4(w.x * velocity[0] + w.y * velocity[1] + w.z * velocity[2], density));
  }
}
