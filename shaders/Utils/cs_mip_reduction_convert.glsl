#version 440 core
// The first level of the render mip chain from the masked voxel data, at
// half resolution. "convert_mode" 1 is the occlusion form: (density, shape
// occlusion, 0, density + occlusion), the occlusion coming from shadow-
// casting colliders and emitters and, with "inject_occlusion", from the
// particles' occlusion counts. Modes 2 and 3 are the scattering form:
// (density, emitted light rgb), with the ambient term (eight probes above
// the texel in mode 2, six around it in mode 3) written to the second
// image. The first constant is the shape-stack capacity.
// A variant may fix a switch for the frame that runs it: FIXED_<switch>
// makes it a constant, and the code it turns off is left out;
// CONVERT_WITHOUT_SHADOW_SHAPES leaves out the shapes' occlusion when no
// shape casts a shadow.
#define SDF_ANIMATION_UNIT 3
#define VOLUME_COLOR_GRADIENT_UNIT 2
#include "shaders/Common/collider.glinc"
#include "shaders/Common/emitter.glinc"
#include "shaders/Common/volume_color.glinc"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
uniform ivec3 voxel_offset;  // the first voxel of the dispatched piece

layout(binding = 0) uniform sampler3D voxels;
layout(binding = 1) uniform sampler3D shadow;
layout(binding = 0, rgba16f) writeonly uniform image3D mip0;
layout(binding = 2, r16f) writeonly uniform image3D mip0_ext;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION) readonly buffer Accumulation {
  uint accumulation[];
};

#ifdef FIXED_convert_mode
const int convert_mode = FIXED_convert_mode;
#else
uniform int convert_mode;
#endif
#ifdef FIXED_simulation_mode
const int simulation_mode = FIXED_simulation_mode;
#else
uniform int simulation_mode;
#endif
#ifdef FIXED_inject_occlusion
const bool inject_occlusion = FIXED_inject_occlusion;
#else
uniform bool inject_occlusion;
#endif
uniform int voxel_count;
uniform ivec3 voxel_size;
uniform float flames_contribution_scattering;
uniform float direct_contribution_scattering;
uniform int lighting_quality_multiplier;

// Simulation_Mode::Colored_Smoke
#define MODE_COLORED_SMOKE 1

vec4 voxel(ivec3 p) {
  if (any(lessThan(p, ivec3(0))) || any(greaterThanEqual(p, textureSize(voxels, 0)))) return vec4(0.0);
  return texelFetch(voxels, p, 0);
}

float smoke_at(ivec3 p) { return max(0.0, voxel(p).x); }

void main() {
  ivec3 index = voxel_offset + ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, imageSize(mip0)))) return;
  ivec3 s = 2 * index;

  // 27 texels two apart cover the 5 x 5 x 5 block around s.
  vec4 value = vec4(0.0);
  for (int k = 0; k < 27; ++k) {
    ivec3 o = ivec3(k % 3, (k / 3) % 3, k / 9) - 1;
    vec4 t = voxel(s + 2 * o);
    value += vec4(t.x + t.z + t.w, t.y, t.z, t.w);
  }
  value /= 27.0;

  if (convert_mode == 2 || convert_mode == 3) {
    vec3 emissive = vec3(0.0);
    if (simulation_mode != MODE_COLORED_SMOKE)
      emissive = 10.0 * clamp(1.0 - value.x, 0.0, 1.0) * fire_color(value.y, value.y, value.x, value.w).rgb *
                 flames_contribution_scattering;
    ivec3 cell = s / max(lighting_quality_multiplier, 1);
    emissive += max(vec3(0.0), texelFetch(shadow, cell, 0).rgb) * 0.1 * direct_contribution_scattering;

    float ambient = 0.0;
    if (convert_mode == 2) {
      const ivec3 probes[8] = ivec3[8](ivec3(0, 0, 1), ivec3(0, 0, 2), ivec3(0, 0, 6), ivec3(0, 0, 16),
                                       ivec3(6, 6, 12), ivec3(6, -6, 12), ivec3(-6, 6, 12), ivec3(-6, -6, 12));
      for (int i = 0; i < 8; ++i) ambient += smoke_at(s + 2 * probes[i]);
    } else {
      for (int i = 0; i < 6; ++i) {
        ivec3 o = ivec3(0);
        o[i >> 1] = (i & 1) == 0 ? 5 : -5;
        ambient += smoke_at(s + 2 * o);
      }
    }
    float cross_sum = voxel(s).x;
    for (int i = 0; i < 6; ++i) {
      ivec3 o = ivec3(0);
      o[i >> 1] = (i & 1) == 0 ? 1 : -1;
      cross_sum += voxel(s + o).x;
    }
    imageStore(mip0_ext, index, vec4(ambient * 0.5));
    imageStore(mip0, index, vec4(max(0.0, cross_sum / 7.0), emissive));
    return;
  }

  // Occlusion form.
  vec3 p = vec3(s) + 0.5;
  float m = 1e9;
#ifndef CONVERT_WITHOUT_SHADOW_SHAPES
  for (int c = 0; c < min(colliderCount, 8); ++c) {
    if ((collider[c].flags & COLLIDER_FLAG_SHADOW_CASTER) == 0u) continue;
    float weight;
    float d = get_collider_mask(p, c, weight);
    if (weight > 0.1) m = min(m, d + 1.0);
  }
  for (int e = 0; e < min(emitterCount, 8); ++e) {
    if ((emitter[e].flags & EMITTER_FLAG_SHADOW_CASTER) == 0u) continue;
    float weight;
    float d = get_emitter_mask_noramp(p, e, weight);
    if (weight > 0.1) m = min(m, d + 1.0);
  }
#endif
  float y = clamp((m - 1.25) / -1.75, 0.0, 1.0);
  vec4 result = vec4(value.x, y, 0.0, value.x + y);
  if (inject_occlusion) {
    float counts = 0.0;
    for (int k = 0; k < 8; ++k) {
      ivec3 v = s + ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
      if (any(greaterThanEqual(v, voxel_size))) continue;
      counts += float(accumulation[v.x + v.y * voxel_size.x + v.z * voxel_size.x * voxel_size.y + 2 * voxel_count]);
    }
    result.y += counts * 0.125 / 65536.0;
  }
  imageStore(mip0, index, result);
}
