#version 440 core
// Subtracts the pressure gradient from the velocity and applies the
// colliders' boundary conditions, in place.
//
// GRADIENT_WITHOUT_COLLIDERS builds it without the colliders' code, for
// steps with no collider: the collider loop then runs zero times, so its
// result is the same, while a CPU rasteriser pays for the shape code on
// every voxel merely for being in the program.
#ifndef GRADIENT_WITHOUT_COLLIDERS
#define SDF_ANIMATION_UNIT 2
#include "shaders/Common/collider.glinc"
#endif
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform ivec3 size;
uniform ivec3 voxel_offset;  // the first voxel of the dispatched piece
uniform bool blocking_ground;

layout(binding = 0) uniform sampler3D velocity_in;
layout(binding = 0) writeonly uniform image3D velocity_out;
// Loaded as an image: a CPU rasteriser reads those about twice as fast as
// texel fetches.
layout(binding = 1, r32f) readonly uniform image3D pressure_in;

float pressure_at(ivec3 p) {
  return any(greaterThanEqual(p, size)) ? 0.0 : imageLoad(pressure_in, p).x;
}

void main() {
  ivec3 index = voxel_offset + ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, size))) return;
  vec4 old = texelFetch(velocity_in, index, 0);
  vec3 v = old.xyz;
  if (blocking_ground && index.z == 0) {
    v = vec3(0.0);
  } else {
    vec3 upper = vec3(0.0), lower = vec3(0.0);
    for (int k = 0; k < 8; ++k) {
      ivec3 o = ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
      float p = pressure_at(index + o);
      for (int a = 0; a < 3; ++a) {
        if (o[a] == 1) upper[a] += p;
        else lower[a] += p;
      }
    }
    v -= (upper - lower) * 0.25;
  }

  bool inside = false;
#ifndef GRADIENT_WITHOUT_COLLIDERS
  vec3 p = vec3(index) + 0.5;
  for (int c = 0; c < min(colliderCount, 8); ++c) {
    int closest;
    vec3 speed;
    float m;
    float dist = get_collider_mask_closest(p, c, closest, speed, m);
    float width = collider[c].distance_repulse / 512.0;
    float r = clamp(1.0 - dist / (width + 0.001), 0.0, 1.0);
    if (r <= 0.0 || collider[c].collider_active <= 0.0) continue;
    vec3 motion = collider[c].num_shapes > 0 ? shape_motion(p, collider_ops[closest]) : vec3(0.0);
    vec3 cv = (motion + speed) * collider[c].velocity_transfer_volume;
    if ((collider[c].flags & COLLIDER_FLAG_VOLUME_COLLIDER) != 0u) {
      vec3 n = collider_gradient_step(c, p, 1.0);
      if (n != vec3(0.0)) {
        inside = true;
        vec3 vt = v - dot(v, n) * n;
        if (vt != vec3(0.0)) {
          float vn = max(-dot(v - cv, n), 0.0);
          vt *= max(1.0 - collider[c].collider_friction * vn / length(vt), 0.0);
        }
        vt = mix(vt, n, 0.025 + collider[c].collider_repulsion * 0.975);
        v = mix(v + cv, vt + cv, r);
      } else {
        v = mix(v, cv, r);
      }
    } else {
      v = mix(v, cv, min(length(cv), 1.0));
    }
  }
#endif
  imageStore(velocity_out, index, vec4(v, inside ? -old.w : old.w));
}
