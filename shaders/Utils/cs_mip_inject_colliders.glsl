#version 440 core
// Adds the light that colliders, emitters and particles give off to the
// scattering form of a render mip level, in place, and the shadow of
// shadow-casting shapes to its density. Each texel looks at the eight grid
// points of its 2 x 2 x 2 block (at level 0). The first constant is the
// shape-stack capacity. INJECT_WITHOUT_COLLIDERS, INJECT_WITHOUT_EMITTERS
// and INJECT_WITHOUT_PARTICLES leave out what adds nothing to the frame.
#define SDF_ANIMATION_UNIT 1
#include "shaders/Common/collider.glinc"
#include "shaders/Common/emitter.glinc"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
uniform ivec3 voxel_offset;  // the first voxel of the dispatched piece

layout(binding = 0) uniform sampler3D mip_in;
layout(binding = 0, rgba16f) writeonly uniform image3D mip_out;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_ACCUMULATION) readonly buffer Accumulation {
  uint accumulation[];
};

uniform int level;
uniform float shapes_shadowing_intensity;
uniform float shadowing_intensity;
uniform float shapes_emissive_intensity;
uniform float particles_contribution_to_scattering;
uniform int simulation_mode;
uniform ivec3 voxel_size;

float occluding(float lo) {
  // smoothstep(2.0, 1.5, lo), written for the falling edge.
  float t = clamp((lo - 2.0) / -0.5, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

void main() {
  ivec3 index = voxel_offset + ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, imageSize(mip_out)))) return;
  vec4 value = texelFetch(mip_in, index, 0);
  float spacing = float(1 << (level + 1));
  vec3 extra = vec3(0.0);
  float occlusion = 0.0;

#ifndef INJECT_WITHOUT_COLLIDERS
  for (int c = 0; c < min(colliderCount, 8); ++c) {
    float hm = 0.0, lo = 1e9, wgt = 0.0;
    for (int k = 0; k < 8; ++k) {
      vec3 p = vec3(index) * spacing + vec3(k & 1, (k >> 1) & 1, (k >> 2) & 1) + 0.5;
      float weight;
      float cm = get_collider_mask(p, c, weight) + 1.0;
      hm = max(hm, weight);
      lo = min(lo, cm);
      if (cm < 1.5) wgt += 0.125;
    }
    uint flags = collider[c].flags;
    vec3 emissive = collider[c].collider_emissive;
    if ((flags & COLLIDER_FLAG_EMIT_LIGHT) != 0u && lo < 1.5 && hm > 0.1)
      extra += emissive * shapes_emissive_intensity * wgt;
    // A glowing collider casts no shadow.
    if ((flags & COLLIDER_FLAG_SHADOW_CASTER) != 0u && lo < 1.5 && hm > 0.1 && length(emissive) < 0.1)
      occlusion = occluding(lo) * wgt;
  }
#endif

#ifndef INJECT_WITHOUT_EMITTERS
  for (int e = 0; e < min(emitterCount, 8); ++e) {
    float lo = 1e9, wgt = 0.0;
    for (int k = 0; k < 8; ++k) {
      vec3 p = vec3(index) * spacing + vec3(k & 1, (k >> 1) & 1, (k >> 2) & 1) + 0.5;
      float weight;
      float cm = get_emitter_mask_noramp(p, e, weight);
      lo = min(lo, cm);
      if (cm < 1.5) wgt += 0.125;
    }
    extra += emitter[e].emitter_emissive * wgt;
    if ((emitter[e].flags & EMITTER_FLAG_SHADOW_CASTER) != 0u && lo < 1.5) occlusion = occluding(lo) * wgt;
  }
#endif

#ifndef INJECT_WITHOUT_PARTICLES
  if (particles_contribution_to_scattering > 0.0) {
    for (int k = 0; k < 8; ++k) {
      ivec3 v = 2 * index + ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
      if (any(greaterThanEqual(v, voxel_size))) continue;
      vec4 c = unpackUnorm4x8(accumulation[v.x + v.y * voxel_size.x + v.z * voxel_size.x * voxel_size.y]);
      extra += c.rgb * c.a * 64.0 * particles_contribution_to_scattering;
    }
  }
#endif

  imageStore(mip_out, index,
             vec4(max(value.x * shadowing_intensity, occlusion * shapes_shadowing_intensity), value.yzw + extra));
}
