#version 440 core
// Colours every live particle for display from the shadow and emission
// volumes, its emitter's filter, boost and fades, and writes the
// camera-distance key of every record; follow trails pass the colour down
// the trail, attenuated.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/gpu_particles.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_DATA) buffer GPU_Particles { GPU_particle gpu_particles[]; };
layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_EMITTERS) readonly buffer Emitters {
  GPU_particle_emitter particle_emitters[];
};
layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA) writeonly buffer Limited { int limited[]; };

layout(binding = 0) uniform sampler3D shadow_volume;
layout(binding = 1) uniform sampler1DArray gradients;
layout(binding = 2) uniform sampler3D emission_volume;

uniform vec3 min_bounds, max_bounds;
uniform vec3 camera_position_fixed;
uniform float min_dist, inv_range_dist;
uniform float lighting_quality_multiplier;
uniform float emissive_injection;
uniform int part_trail_group, part_trail_folding, part_trail_type;
uniform float part_trail_color_attenuation;
uniform uint gradient_flags;
uniform uint item_offset;  // the first trail group of this dispatch

#define FLAG_INJECT_LIGHT 2
#define FLAG_LIT 32
#define FLAG_EMISSIVE 64

int sort_key(vec3 position) {
  float d = (length(position - camera_position_fixed) - min_dist) * inv_range_dist * 254.0;
  return 1 + int(clamp(round(d), 0.0, 254.0));
}

void main() {
  int g = max(part_trail_group, 1);
  int index = int(item_offset + gl_GlobalInvocationID.x) * g;
  int count = gpu_particles.length();
  if (index >= count) return;
  int members = min(g, count - index);
  GPU_particle p = gpu_particles[index];

  if (!(p.lifetime > 0.0)) {
    for (int i = 0; i < members; ++i) limited[index + i] = -1;
  } else {
    uint emitter = p.packed_bounciness_sliding & 0xffu;
    GPU_particle_emitter e = particle_emitters[emitter];
    vec3 coord = (p.position - min_bounds) / (max_bounds - min_bounds);
    bool inside = all(greaterThanEqual(coord, vec3(0.0))) && all(lessThanEqual(coord, vec3(1.0)));
    vec4 shadow = inside ? texture(shadow_volume, coord * lighting_quality_multiplier) : vec4(1.0);
    vec4 emissive = inside ? texture(emission_volume, coord) : vec4(0.0);
    float life = clamp(p.current_lifetime / p.lifetime, 0.0, 1.0);

    vec4 modulation = e.particles_modulation_color;
    if (e.particles_color_filter_type != 0) {
      float s = life;
      if (e.particles_color_filter_type == 2) s = particle_display_size(p);
      if (e.particles_color_filter_type == 3)
        s = length(vec3(unpackHalf2x16(p.velocity_xy), unpackHalf2x16(p.velocityz_fuel).x));
      s = clamp((s - e.particles_filter_min) / (0.001 + e.particles_filter_max - e.particles_filter_min), 0.0, 1.0);
      uint layer = 2u + emitter;
      if (layer < 32u && (gradient_flags & (1u << layer)) != 0u) modulation = texture(gradients, vec2(s, float(layer)));
    }
    float boost = (e.flags & FLAG_EMISSIVE) != 0 ? e.particles_color_boost : 1.0;
    vec4 color = vec4(unpackHalf2x16(p.color_xy), unpackHalf2x16(p.color_zw)) * vec4(vec3(boost), 1.0) * modulation;
    if ((e.flags & FLAG_LIT) != 0)
      color.rgb *= shadow.rgb + 2.0 * emissive.yzw;
    else
      color.rgb *= emissive_injection;
    color.a *= smoothstep(1.001, 1.0 - e.alpha_att, life);
    color.rgb *= smoothstep(1.001, 1.0 - e.color_att, life);
    // A negative colour tells the light injection to leave the particle out.
    vec4 display = abs(color);
    if ((e.flags & FLAG_INJECT_LIGHT) == 0) display = -display;
    p.display_color_xy = packHalf2x16(display.rg);
    p.display_color_zw = packHalf2x16(display.ba);
    p.occlusion_displaysize = packHalf2x16(vec2(e.particles_occlusion, particle_display_size(p)));
    gpu_particles[index] = p;
    for (int i = 0; i < members; ++i) limited[index + i] = sort_key(gpu_particles[index + i].position);
  }

  if (g > 1 && part_trail_type == 0) {
    int folding = max(1, part_trail_folding);
    int master = max(1, g / folding);
    for (int i = master - 1; i >= 1; --i) {
      if (i >= members) continue;
      GPU_particle ahead = gpu_particles[index + i - 1];
      vec4 c = vec4(unpackHalf2x16(ahead.display_color_xy), unpackHalf2x16(ahead.display_color_zw)) *
               part_trail_color_attenuation;
      uint xy = packHalf2x16(c.rg), zw = packHalf2x16(c.ba);
      for (int j = 0; j < folding; ++j) {
        int slot = i + j * master;
        if (slot >= members) continue;
        gpu_particles[index + slot].display_color_xy = xy;
        gpu_particles[index + slot].display_color_zw = zw;
      }
    }
  }
}
