#version 440 core
// Writes the new particles of one emitter: one invocation per trail group;
// groups whose first record lies in the emitter's range of this step get a
// position on the emitter's shape, a velocity, matter, colour, lifetime and
// flags. A particle that cannot be placed or fails the emission condition is
// written dead.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/gpu_particles.glinc"
#include "shaders/Common/noise.glinc"
#define SDF_ANIMATION_UNIT 3
#include "shaders/Common/particle_mask.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_DATA) buffer GPU_Particles { GPU_particle gpu_particles[]; };
// Per triangle three vertices of four vec4: position, velocity, mask, spare.
layout(std430, binding = BUFFER_BINDING_MODEL_VERTEX_TRANSFORMED_DATA) readonly buffer Model_Vertices {
  vec4 model_vertices[];
};

layout(binding = 0) uniform sampler3D velocity_volume;
layout(binding = 1) uniform sampler1DArray gradients;
layout(binding = 2) uniform sampler1DArray curves;

uniform uint gradient_flags;
uniform int new_particles_emission_start;
uniform int new_particles_emission_end;
uniform uint new_particles_infinite;
// The serial id of the record at new_particles_emission_start (64 bits).
uniform uint first_id_low, first_id_high;
uniform int emission_count;
uniform vec3 spawn_position, spawn_previous_position, spawn_penultimate_position;
uniform vec4 spawn_rotation, spawn_previous_rotation, spawn_penultimate_rotation;
uniform float units_scale;
uniform vec4 particles_initial_color;
uniform float particles_alpha, clumped_size, particles_fading_probability, particles_time_rnd;
uniform float particles_inv_cycle_duration, particles_inv_noise_frequency;
uniform float particles_size, particles_size_rnd, particles_mass, particles_mass_rnd;
uniform float particles_physics, particles_physics_rnd, particles_lifetime, particles_lifetime_rnd;
uniform int emission_type, emission_style, emission_cond, part_initial_velocity_type;
uniform int particles_initial_color_type, particles_initial_temperature_type, part_inject_temperature_ramp;
uniform int polygons_emission_mask, entangled_count, clumped_count, start_shapes, num_shapes;
uniform int emitter_index;
uniform int emitter_seed;
uniform bool inject_components, emit_frozen;
uniform float reference_velocity;
uniform vec3 emission_box_size;
uniform float emission_box_bevel, emission_sphere_radius;
uniform vec3 emission_ellipsoid_size;
uniform float emission_cylinder_radius, emission_cylinder_height, emission_tube_thickness;
uniform float emission_spiral_radius, emission_spiral_revolutions, emission_spiral_height, emission_spiral_pinching;
uniform float emission_torus_minor_radius, emission_torus_major_radius;
uniform bool emission_surface;
uniform float emission_jitter;
uniform vec3 part_cone_direction;
uniform bool part_cone_inherited;
uniform vec3 pos_force_offset, part_min_speed, part_max_speed;
uniform bool part_extreme_speed;
uniform float part_cone_spread, part_cone_filled, part_cone_rounding, part_emit_min, part_emit_max;
uniform float part_speed_scale, particles_velocity_transfer, particles_force_rnd_coherent;
uniform float part_inject_smoke, part_inject_flames, part_inject_temperature_min, part_inject_temperature_max;
uniform float part_inject_fuel, part_inject_velocity;
uniform float particles_bounciness_min, particles_bounciness_max, particles_friction_min, particles_friction_max;
uniform float particles_occlusion;
uniform float particles_max_speed, particles_noise_speed;
uniform int part_trail_group;
uniform uint item_offset;  // the first trail group of this dispatch
uniform vec3 min_bounds, max_bounds;
// time_in_seconds comes with the shape library.
uniform int triangle_offset, triangle_count;
uniform float to_voxel_scale;

const float PI = 3.14159265358979;
const int MAX_TRIES = 1000;

// The shapes placed by rejection sampling: the box candidates are drawn in
// and the signed distance that accepts them.
vec3 candidate_scale(int type) {
  vec3 b = emission_box_size;
  float bevel = emission_box_bevel;
  switch (type) {
    case 10: {
      float m = max(b.x, max(b.y, b.z));
      return b * 2.0 * (1.0 - clamp((bevel - m) / (3.0 * m), 0.0, 1.0));
    }
    case 12: return vec3(1.5 * b.x, 1.5 * b.x, 1.5 * (b.x + b.y));
    case 13: {
      float m = max(b.x, b.y);
      return vec3(b.x, b.x, b.x + b.y) * (1.0 - clamp((b.z - m) / (2.0 * m), 0.0, 1.0));
    }
    case 14: {
      float r = max(b.x, b.y);
      return vec3(r, r, b.z);
    }
    default: {
      float r = max(b.x, b.y);
      return vec3(r, r, b.z) + max(r, b.z);
    }
  }
}

float shape_distance(int type, vec3 p) {
  vec3 b = emission_box_size;
  switch (type) {
    case 10: return sdf_box(p, 2.0 * (b - emission_box_bevel * 1.4142135623731)) - 2.0 * emission_box_bevel;
    case 12: return sdf_capsule(p, b.x, b.y);
    case 13: return sdf_cylinder(p, vec2(b.x - b.z, b.y - b.z)) - b.z;
    case 14: return sdf_cone(p, b.x, b.y, b.z);
    default: return sdf_rounded_cone(p, b.x, b.y, b.z);
  }
}

bool inside_shape(int type, vec3 h, out vec3 c) {
  c = (2.0 * h - 1.0) * candidate_scale(type);
  return shape_distance(type, c) <= 0.0;
}

// A point of a rejection-sampled shape by style; false when every try
// missed.
bool sample_shape(int type, uint index_rand, uint frame, out vec3 l) {
  l = vec3(0.0);
  if (emission_style == 1) {
    uint e = uint(max(entangled_count, 1));
    uint n = index_rand + 20000u + frame;
    vec3 raw[4];
    for (uint q = 0u; q < 4u; ++q) {
      bool found = false;
      for (int i = 0; i < MAX_TRIES && !found; ++i) {
        vec3 h = hash31(n / e + 777u * uint(i) + q);
        vec3 c;
        if (inside_shape(type, h, c)) {
          raw[q] = h;
          found = true;
        }
      }
      if (!found) return false;
    }
    vec3 h = catmull_rom(raw[0], raw[1], raw[2], raw[3], float(n % e) / float(e));
    l = (2.0 * h - 1.0) * candidate_scale(type);
    return true;
  }
  if (emission_style == 2) {
    uint e = uint(max(entangled_count, 1));
    for (int i = 0; i < MAX_TRIES; ++i) {
      vec3 h = hash31(index_rand / e + 20000u + frame * 9979u + uint(i) * 7787u);
      vec3 c;
      if (inside_shape(type, h, c)) {
        vec3 offset = hash31((index_rand % e) + 30000u + frame * 9979u) - 0.5;
        l = c + normalize(offset) * clumped_size * 2.0;
        return true;
      }
    }
    return false;
  }
  for (int i = 0; i < MAX_TRIES; ++i) {
    vec3 h = hash31(((index_rand * 7129u + frame) * 7151u + uint(i)) * 7159u + 20000u);
    vec3 c;
    if (inside_shape(type, h, c)) {
      l = c;
      return true;
    }
  }
  return false;
}

// A sampled point pulled onto the shape's surface.
vec3 project_to_surface(int type, vec3 l) {
  l *= 1.5;
  for (int k = 0; k < 5; ++k) {
    float d = shape_distance(type, l);
    vec3 g = vec3(shape_distance(type, l + vec3(0.25, 0.0, 0.0)) - shape_distance(type, l - vec3(0.25, 0.0, 0.0)),
                  shape_distance(type, l + vec3(0.0, 0.25, 0.0)) - shape_distance(type, l - vec3(0.0, 0.25, 0.0)),
                  shape_distance(type, l + vec3(0.0, 0.0, 0.25)) - shape_distance(type, l - vec3(0.0, 0.0, 0.25)));
    float len = length(g);
    if (len > 0.0) l -= g / len * d;
  }
  return l;
}

vec3 entangled_random(uint n) {
  uint e = uint(max(entangled_count, 1));
  uint b = n / e;
  return catmull_rom(hash31(b), hash31(b + 1u), hash31(b + 2u), hash31(b + 3u), float(n % e) / float(e));
}

vec3 clumped_random(uint n) {
  uint g = uint(max(clumped_count, 1));
  return mix(hash31(n / g), vec3(0.5), clumped_size) + normalize(hash31(n) - 0.5) * clumped_size * 0.5;
}

float ramp_index(int type, vec3 r1, vec3 u1, vec3 spawn, vec3 injected) {
  float t = time_in_seconds;
  switch (type) {
    case 0: return 0.0;
    case 1: return u1.z;
    case 2: return (r1.y + 1.0) * 0.5;
    case 3: return (r1.x + 1.0) * 0.5;
    case 4: return abs(noise4(particles_inv_noise_frequency * spawn, t * particles_noise_speed));
    case 5: return fract(t * particles_inv_cycle_duration);
    case 6: return abs(mod(t * particles_inv_cycle_duration, 2.0) - 1.0);
    case 7: return clamp(length(injected) / particles_max_speed, 0.0, 1.0);
  }
  return -1.0;
}

uint unit_byte(float v) { return uint(clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

void main() {
  int g = max(part_trail_group, 1);
  int index = int(item_offset + gl_GlobalInvocationID.x) * g;
  if (index < new_particles_emission_start || index > new_particles_emission_end) return;
  if (index >= gpu_particles.length()) return;
  float t = time_in_seconds;

  // Where in this step's motion of the emitter the particle is born.
  int k = index - new_particles_emission_start;
  float relative_pos = float(k) / float(max(emission_count, 1));
  vec3 position = mix(spawn_previous_position, spawn_position, relative_pos);
  vec4 rotation = mix(spawn_previous_rotation, spawn_rotation, relative_pos);
  vec3 previous_position = mix(spawn_penultimate_position, spawn_previous_position, relative_pos);
  vec4 previous_rotation = mix(spawn_penultimate_rotation, spawn_previous_rotation, relative_pos);

  uint frame = uint(int(t * 60.0));
  uint index_rand = new_particles_infinite + uint(k) + frame + uint(emitter_seed) * 7151u;
  vec3 u1 = hash31(index_rand + 10000u);
  vec3 r1 = 2.0 * u1 - 1.0;
  vec3 r2 = hash31(index_rand + 15000u);
  vec3 r3 = hash31(index_rand + 25000u);
  vec3 r4 = hash31(index_rand + 35000u);
  vec3 s1, s2, s2c;
  if (emission_style == 1) {
    s1 = entangled_random(index_rand + 20000u + frame);
    s2 = entangled_random(index_rand + 30000u + frame);
    s2c = s2;
  } else if (emission_style == 2) {
    s1 = clumped_random(index_rand + 20000u + frame);
    s2 = clumped_random(index_rand + 30000u + frame);
    s2c = s2;
  } else {
    s1 = hash31(index_rand + 20000u + frame);
    s2 = hash31(index_rand + 30000u + frame);
    s2c = 0.5 + 0.5 * noise3(4.0 * s1);
  }

  bool dropped = false;
  vec3 l = vec3(0.0);
  vec3 spawn, previous_spawn;
  switch (emission_type) {
    case 1: {
      l = 2.0 * s1 - 1.0;
      if (emission_surface) {
        vec3 a = abs(l);
        if (a.x > a.y && a.x > a.z)
          l.x = sign(l.x);
        else if (a.y > a.x && a.y > a.z)
          l.y = sign(l.y);
        else
          l.z = sign(l.z);
      }
      l *= emission_box_size;
      break;
    }
    case 2:
    case 3:
    case 4: {
      vec3 dir = normalize(s1 - 0.5);
      if (emission_type == 4) dir.z = abs(dir.z);
      l = dir * (emission_surface ? 1.0 : pow(s2.x, 0.33));
      l *= emission_type == 3 ? emission_ellipsoid_size : vec3(emission_sphere_radius);
      break;
    }
    case 5:
    case 11: {
      float radial = emission_surface ? 1.0 : sqrt(s2.x);
      if (emission_type == 11) {
        float r = emission_cylinder_radius, th = emission_tube_thickness;
        radial = emission_surface ? 1.0 : s2.x * th / r + (r - th) / r;
      }
      l.xy = normalize(s1.xy - 0.5) * radial * emission_cylinder_radius;
      l.z = (s1.z - 0.5) * emission_cylinder_height;
      break;
    }
    case 6: {
      float u = s1.x;
      float a = 2.0 * PI * emission_spiral_revolutions * u;
      l = vec3(sin(a), cos(a), 0.0) * emission_spiral_radius * mix(1.0, 1.0 - emission_spiral_pinching, u);
      l.z = emission_spiral_height * u;
      break;
    }
    case 7: {
      float theta = 2.0 * PI * s1.x, phi = 2.0 * PI * s1.y;
      float r = emission_torus_minor_radius * (emission_surface ? 1.0 : sqrt(s1.z));
      float ring = emission_torus_major_radius + r * cos(phi);
      l = vec3(ring * cos(theta), ring * sin(theta), r * sin(phi));
      break;
    }
    case 10:
    case 12:
    case 13:
    case 14:
    case 15: {
      dropped = !sample_shape(emission_type, index_rand, frame, l);
      if (!dropped && emission_surface) l = project_to_surface(emission_type, l);
      break;
    }
    default: break;  // point, and the type that is not allowed
  }

  if (emission_type == 8) {
    // Polygons: a random triangle of the model, no emitter transform.
    if (triangle_count <= 0) {
      dropped = true;
      spawn = previous_spawn = vec3(0.0);
    } else {
      int tri = triangle_offset + min(int(abs(r1.x) * float(triangle_count)), triangle_count - 1);
      vec2 ab = r2.xy;
      if (ab.x + ab.y > 1.0) ab = 1.0 - ab;
      vec3 w = vec3(ab, 1.0 - ab.x - ab.y);
      int base = tri * 12;
      vec3 p = vec3(0.0), v = vec3(0.0);
      vec4 mask = vec4(0.0);
      for (int vtx = 0; vtx < 3; ++vtx) {
        p += w[vtx] * model_vertices[base + 4 * vtx].xyz;
        v += w[vtx] * model_vertices[base + 4 * vtx + 1].xyz / to_voxel_scale;
        mask += w[vtx] * model_vertices[base + 4 * vtx + 2];
      }
      spawn = p - relative_pos * v;
      previous_spawn = p - v - relative_pos * v;
      l = p;
      if (polygons_emission_mask > 0 && polygons_emission_mask <= 4 && !(mask[polygons_emission_mask - 1] > 0.0))
        dropped = true;
    }
  } else {
    spawn = rotate(l, rotation) + position;
    previous_spawn = rotate(l, previous_rotation) + previous_position;
  }

  vec3 injected = (spawn - previous_spawn) * units_scale;
  vec3 jitter = 2.0 * r4 - 1.0;
  float jitter_len = fract((r4.x + r4.y + r4.z) * 15.0);
  if (length(jitter) > 0.0) spawn += normalize(jitter) * sqrt(jitter_len) * emission_jitter;

  vec3 velocity = vec3(0.0);
  float cone_r = mix(r3.x, s2c.y, particles_force_rnd_coherent);
  float speed = part_emit_min + cone_r * (part_emit_max - part_emit_min);
  if (part_initial_velocity_type == 1) {
    vec3 r = mix(r3, s2c, particles_force_rnd_coherent);
    if (part_extreme_speed) r = normalize(r);
    velocity = rotate((part_min_speed + r * (part_max_speed - part_min_speed)) * part_speed_scale, spawn_rotation);
  } else if (part_initial_velocity_type == 2) {
    float cos_spread = cos(part_cone_spread);
    float z = mix(r3.z, r3.x, part_cone_rounding) * part_cone_filled * (1.0 - cos_spread) * part_cone_filled +
              cos_spread;
    float phi = 4.0 * PI * r3.y;
    float planar = sqrt(max(1.0 - z * z, 0.0));
    vec3 a = part_cone_inherited ? injected : part_cone_direction;
    if (length(a) > 0.0) {
      vec3 tau = cross(a, vec3(-a.z, a.x, a.y));
      // An axis along (1, -1, 1) is its own permutation: take another
      // helper so that the frame exists.
      if (length(tau) == 0.0) tau = cross(a, vec3(0.0, 0.0, 1.0));
      vec3 beta = normalize(cross(a, tau));
      tau = cross(a, beta);
      velocity = rotate((planar * cos(phi) * tau + planar * sin(phi) * beta + z * a) * speed * part_speed_scale,
                        spawn_rotation);
    } else {
      dropped = true;
    }
  } else if (part_initial_velocity_type == 3) {
    vec3 d = (emission_type == 8 ? l : rotate(l, spawn_rotation)) - pos_force_offset;
    float len = length(d);
    if (len > 0.0) velocity = part_speed_scale * speed * d / len;
  }

  float speed_injected = length(injected);
  if (emission_cond == 1 && !(speed_injected > reference_velocity)) dropped = true;
  if (emission_cond == 2 && !(speed_injected < reference_velocity)) dropped = true;
  if (emission_cond == 3 || emission_cond == 4) {
    float d = particle_mask_distance(spawn, min_bounds, max_bounds, vec3(textureSize(velocity_volume, 0)),
                                     start_shapes, num_shapes);
    if (emission_cond == 3 ? !(d < 0.0) : !(d > 0.0)) dropped = true;
  }
  velocity += injected * particles_velocity_transfer;

  if (particles_time_rnd > 0.0) {
    vec3 c = (spawn - min_bounds) / (max_bounds - min_bounds);
    spawn += particles_time_rnd * texture(velocity_volume, c).xyz * 0.1 * r1.z;
  }

  float size = particles_size * (1.0 + r1.y * particles_size_rnd);
  float mass = particles_mass * (1.0 + r1.y * particles_mass_rnd);
  float physics = particles_physics * (1.0 + r1.x * particles_physics_rnd);

  float temperature_index =
      clamp(ramp_index(particles_initial_temperature_type, r1, u1, spawn, injected), 1.0 / 256.0, 255.0 / 256.0);
  float curve = texture(curves, vec2(temperature_index, float(part_inject_temperature_ramp))).r;
  float temperature = mix(part_inject_temperature_min, part_inject_temperature_max, clamp(curve, 0.0, 1.0));

  vec4 color = particles_initial_color;
  if (particles_initial_color_type != 0 && (gradient_flags & (1u << uint(7 + emitter_index))) != 0u) {
    float color_index = ramp_index(particles_initial_color_type, r1, u1, spawn, injected);
    color = texture(gradients, vec2(color_index, float(7 + emitter_index)));
  }
  color.a *= particles_alpha;

  uint word = uint(emitter_index) & 0xffu;
  if (u1.x >= particles_fading_probability) word |= GPU_PARTICLE_BIT_ACTIVE;
  if (inject_components) word |= GPU_PARTICLE_BIT_INJECTS;
  if (emit_frozen) word |= GPU_PARTICLE_BIT_FROZEN;
  word |= unit_byte(mix(particles_bounciness_min, particles_bounciness_max, r2.z)) << 16u;
  word |= unit_byte(1.0 - mix(particles_friction_min, particles_friction_max, r2.y)) << 24u;

  GPU_particle p;
  p.position = spawn;
  p.previous_position = spawn;
  p.size_timeoffset = packHalf2x16(vec2(size, relative_pos));
  p.velocity_xy = packHalf2x16(velocity.xy);
  p.velocityz_fuel = packHalf2x16(vec2(velocity.z, clamp(part_inject_fuel, 0.0, 1.0)));
  p.current_lifetime = 0.0;
  p.lifetime = dropped ? -1.0 : particles_lifetime * (1.0 + r1.x * particles_lifetime_rnd);
  p.color_xy = packHalf2x16(color.rg);
  p.color_zw = packHalf2x16(color.ba);
  p.display_color_xy = 0u;
  p.display_color_zw = 0u;
  p.packed_bounciness_sliding = word;
  p.smoke_flames = packHalf2x16(clamp(vec2(part_inject_smoke, part_inject_flames), 0.0, 1.0));
  p.temperature_velocityscale = packHalf2x16(vec2(temperature, clamp(part_inject_velocity, 0.0, 1.0)));
  p.occlusion_displaysize = packHalf2x16(vec2(particles_occlusion, size));
  p.mass_physics = packHalf2x16(vec2(mass, physics));
  p.spare0 = 0u;
  p.spare1 = 0u;
  int last = min(index + g, gpu_particles.length());
  for (int i = index; i < last; ++i) {
    // Each record, trail members too, is a point of its own in the caches.
    uint offset = uint(i - new_particles_emission_start);
    p.id_low = first_id_low + offset;
    p.id_high = first_id_high + (p.id_low < offset ? 1u : 0u);
    gpu_particles[i] = p;
  }
}
