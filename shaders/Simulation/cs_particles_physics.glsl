#version 440 core
// One step of every particle: one invocation per trail group moves the
// leader (damping, gravity, forces, particle colliders, the grid's
// velocity, the bounds), ages it, unfreezes or holds it, lays out its trail
// and writes every member's camera-distance key for the sort.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/gpu_particles.glinc"
#include "shaders/Common/noise.glinc"
#define SDF_ANIMATION_UNIT 2
#define FORCES_VECTOR_FIELD_UNIT 10
// Each particle feels the forces at its own moment of the step.
float particle_force_time = 0.0;
#define FORCES_TIME particle_force_time
#include "shaders/Common/collider.glinc"
#include "shaders/Common/forces.glinc"
#include "shaders/Common/particle_mask.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_DATA) buffer GPU_Particles { GPU_particle gpu_particles[]; };
layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_EMITTERS) readonly buffer Emitters {
  GPU_particle_emitter particle_emitters[];
};
layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_LIMITED_DATA) writeonly buffer Limited { int limited[]; };

layout(binding = 0) uniform sampler3D velocity_volume;
layout(binding = 11) uniform sampler1DArray curves;

uniform vec3 min_bounds, max_bounds;
uniform float units_scale;
uniform int part_trail_group, part_trail_folding, part_trail_type;
uniform uint item_offset;  // the first trail group of this dispatch
uniform float part_trail_inertia, part_trail_inverted_ramp, part_trail_sphere_radius, part_trail_sphere_stretch;
uniform float part_simulation_connected;
uniform int forces_count;
uniform float delta_time;
uniform vec3 camera_position_fixed;
uniform float min_dist, inv_range_dist;

#define FLAG_PAUSE_UNTIL_UNFREEZE 256
#define FLAG_UNFREEZE_WITH_COLLISION 512
#define FLAG_UNFREEZE_WITH_MASK 1024

vec3 velocity_of(GPU_particle p) { return vec3(unpackHalf2x16(p.velocity_xy), unpackHalf2x16(p.velocityz_fuel).x); }

void set_velocity(inout GPU_particle p, vec3 v) {
  p.velocity_xy = packHalf2x16(v.xy);
  p.velocityz_fuel = packHalf2x16(vec2(v.z, unpackHalf2x16(p.velocityz_fuel).y));
}

// |v| along v turned at random by up to `amount` of its length.
vec3 randomised(vec3 v, float amount, vec3 rho) {
  float speed = length(v);
  vec3 sum = v + amount * speed * rho;
  float l = length(sum);
  return l > 0.0 ? speed * sum / l : vec3(0.0);
}

int sort_key(vec3 position) {
  float d = (length(position - camera_position_fixed) - min_dist) * inv_range_dist * 254.0;
  return 1 + int(clamp(round(d), 0.0, 254.0));
}

void kill(inout GPU_particle p) {
  p.lifetime = -1.0;
  p.position = vec3(1000000.0);
}

void main() {
  int g = max(part_trail_group, 1);
  int index = int(item_offset + gl_GlobalInvocationID.x) * g;
  int count = gpu_particles.length();
  if (index >= count) return;
  int members = min(g, count - index);

  GPU_particle stored = gpu_particles[index];
  GPU_particle pt = stored;
  vec2 size_offset = unpackHalf2x16(pt.size_timeoffset);
  float size = size_offset.x;
  // A particle born within the step moves only for the rest of it.
  float dt = delta_time * (1.0 - max(0.0, size_offset.y));
  pt.size_timeoffset = packHalf2x16(vec2(size, -1.0 + fract(size_offset.y)));
  pt.previous_position = pt.position;

  if (pt.lifetime > 0.0) {
    uint word = pt.packed_bounciness_sliding;
    GPU_particle_emitter e = particle_emitters[word & 0xffu];
    bool frozen = (word & GPU_PARTICLE_BIT_FROZEN) != 0u;
    bool newborn = pt.current_lifetime == 0.0;
    uint index_rand = uint(index) + hash11u(uint(int(time_in_seconds * 999.0)) + uint(e.seed) * 7151u);
    vec3 rho = 2.0 * (hash3(index_rand + 7000u + uint(int(pt.lifetime * 4096.0))) - 0.5);
    vec2 mass_physics = unpackHalf2x16(pt.mass_physics);
    float weight = mass_physics.x * mass_physics.y;
    float physics = mass_physics.y;
    float bounciness = float((word >> 16u) & 0xffu) / 255.0;
    float sliding = float(word >> 24u) / 255.0;
    vec3 v = velocity_of(pt);

    v *= 1.0 - min(1.0, e.part_velocity_damping * dt);
    v.z -= e.part_gravity_intensity * dt * weight;

    vec3 grid = vec3(textureSize(velocity_volume, 0));
    vec3 extent = max_bounds - min_bounds;
    vec3 gp = (pt.position - min_bounds) / extent * grid + 0.5;
    particle_force_time = time_in_seconds + fract(size_offset.y) * delta_time;
    vec3 force = forces_count > 0 ? get_forces(0, forces_count, gp, vec4(v, 0.0), vec4(0.0)).xyz : vec3(0.0);
    v += force * dt * physics * units_scale * (1.0 - e.part_tightness);
    if (length(force) > e.part_unfreeze_min_particles_force) frozen = false;

    for (int c = 0; c < colliderCount; ++c) {
      if (!(collider[c].collider_active > 0.0) || (collider[c].flags & COLLIDER_FLAG_PARTICLE_COLLIDER) == 0u) continue;
      int closest;
      vec3 extra_speed;
      float mask_weight;
      float dist = get_collider_mask_closest(gp, c, closest, extra_speed, mask_weight);
      float du = (0.75 - dist) / units_scale + 2.0 * size;
      float reach = e.part_colliders_repulsion_distance;
      if (!(du + reach > 0.0)) continue;
      vec3 motion = dist < SDF_FAR && collider[c].num_shapes > 0 ? shape_motion(gp, collider_ops[closest]) : vec3(0.0);
      vec3 cv = (motion + extra_speed) * collider[c].velocity_transfer_particle;
      vec3 n = collider_gradient_step(c, gp, 1.0);
      float s = length(v);
      float k = min(0.0, dot(n, v) / (s + 0.0001));
      vec3 bounce = -k * n * s;
      vec3 slide = v + bounce;
      vec3 target = bounce * bounciness + slide * sliding;
      target.z -= e.part_gravity_intensity * dt * weight;
      target += cv * 0.1;
      if ((e.flags & FLAG_UNFREEZE_WITH_COLLISION) != 0) frozen = false;
      if (du > 0.0) {
        if (s > 0.0) pt.position -= v / s * du * 1.25;
        v = randomised(target, e.part_bounce_randomization, rho);
      } else {
        v += n * min(abs(du) / (reach + 0.0001), 1.0) * e.part_colliders_repulsion_intensity;
      }
    }

    pt.position += v * dt + force * dt * e.part_tightness * physics * units_scale;
    pt.current_lifetime += dt;
    if (pt.current_lifetime >= pt.lifetime) pt.lifetime = -1.0;
    float life = clamp(pt.current_lifetime / pt.lifetime, 0.0, 1.0);
    float display_size = size * texture(curves, vec2(life, float(e.size_curve))).r;
    pt.occlusion_displaysize = packHalf2x16(vec2(unpackHalf2x16(pt.occlusion_displaysize).x, display_size));

    vec3 c = (pt.position - min_bounds) / extent;
    if (all(lessThanEqual(abs(c - 0.5), vec3(0.5)))) {
      vec3 gv = texture(velocity_volume, c).xyz * part_simulation_connected;
      if (length(gv) > e.part_unfreeze_min_simulation_force) frozen = false;
      float follow = 1.0 - physics;
      v = mix(v, gv * units_scale, follow * follow * follow);
    } else {
      bool ground = c.z < 0.0;
      int type = ground ? e.part_ground_type : e.part_bound_type;
      if (type == 1 || ((type == 2 || type == 3) && newborn)) {
        kill(pt);
      } else if (type == 2) {
        if (ground)
          pt.position.z = min_bounds.z;
        else
          pt.position = clamp(pt.position, min_bounds, max_bounds);
        v = vec3(0.0);
      } else if (type == 3) {
        if (ground) {
          pt.position.z = min_bounds.z;
          v *= vec3(sliding, sliding, -bounciness);
        } else {
          for (int a = 0; a < 3; ++a) {
            if (c[a] >= 0.0 && c[a] <= 1.0) continue;
            vec3 f = vec3(bounciness);
            f[a] = -bounciness;
            v *= f;
          }
          pt.position = clamp(pt.position, min_bounds, max_bounds);
        }
        v = randomised(v, e.part_bounce_randomization, rho);
      }
    }

    if (frozen && (e.flags & FLAG_UNFREEZE_WITH_MASK) != 0 &&
        particle_mask_distance(pt.position, min_bounds, max_bounds, grid, e.start_shape, e.num_shapes) < 0.0)
      frozen = false;
    if (frozen) {
      // Held where it was until something unfreezes it.
      pt.position = stored.position;
      pt.previous_position = stored.previous_position;
      v = velocity_of(stored);
      if ((e.flags & FLAG_PAUSE_UNTIL_UNFREEZE) != 0) {
        pt.current_lifetime = stored.current_lifetime;
        pt.lifetime = stored.lifetime;
      }
    } else {
      pt.packed_bounciness_sliding = word & ~GPU_PARTICLE_BIT_FROZEN;
    }
    set_velocity(pt, v);

    if (g > 1 && part_trail_type == 1) {
      // Sphere trails: the members on Fibonacci points around the leader,
      // stretched along its motion.
      float radius = part_trail_sphere_radius * display_size;
      vec3 delta = pt.position - pt.previous_position;
      float moved = length(delta);
      vec3 dir = delta / (moved + 0.0001);
      float stretch = radius * max(1.0, part_trail_sphere_stretch * moved / max(radius, 1e-20));
      for (int i = 1; i < members; ++i) {
        float k = float(i) + 0.5;
        float phi = acos(1.0 - 2.0 * k / float(g));
        float theta = 3.14159265358979 * (1.0 + sqrt(5.0)) * k;
        vec3 f = vec3(cos(theta) * sin(phi), sin(theta) * sin(phi), cos(phi));
        GPU_particle own = gpu_particles[index + i];
        GPU_particle m = pt;
        keep_id(m, own);
        m.previous_position = own.position;
        m.position = pt.position + (f - dot(dir, f) * dir) * radius + dir * dot(dir, f) * stretch;
        gpu_particles[index + i] = m;
      }
    }
  }
  gpu_particles[index] = pt;

  if (g > 1 && part_trail_type == 0) {
    // Follow trails: each member steps toward the one before it; with
    // folding the members between are laid on the line between.
    int folding = max(1, part_trail_folding);
    int m_count = max(1, g / folding);
    float dtp = dt;
    for (int i = m_count - 1; i >= 1; --i) {
      if (i >= members) continue;
      GPU_particle p = gpu_particles[index + i - 1];
      GPU_particle own = gpu_particles[index + i];
      keep_id(p, own);
      vec3 pv = velocity_of(p);
      float ramp = part_trail_inverted_ramp + float(i) / float(m_count) * (1.0 - 2.0 * part_trail_inverted_ramp);
      p.previous_position = own.position;
      p.position += pv * ramp * part_trail_inertia * dtp;
      gpu_particles[index + i] = p;
      vec3 a = gpu_particles[index + min(i + 1, m_count - 1)].position;
      if (i == m_count - 1) a -= pv * dtp;
      for (int j = 1; j < folding; ++j) {
        int slot = i + j * m_count;
        if (slot >= members) continue;
        GPU_particle q = p;
        keep_id(q, gpu_particles[index + slot]);
        q.position = mix(a, p.position, float(j) / float(folding));
        gpu_particles[index + slot] = q;
      }
    }
  }
  for (int i = 1; i < members; ++i) gpu_particles[index + i].lifetime = pt.lifetime;

  for (int i = 0; i < members; ++i)
    limited[index + i] = pt.lifetime > 0.0 ? sort_key(gpu_particles[index + i].position) : -1;
}
