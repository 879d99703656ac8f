#version 440 core
// Respawns dead vorticles and moves the living ones with the flow.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/noise.glinc"
#include "shaders/Common/vorticles.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_VORTICLES) buffer Vorticles_Data { Vorticle vorticles[]; };
layout(binding = 0) uniform sampler3D velocity_in;

uniform vec3 sim_size;
uniform float frame_duration;
uniform int frame_count;
uniform int frame_oddness;
uniform int vorticles_count;
uniform float vorticles_min_size;
uniform float vorticles_max_size;
uniform float vorticles_min_velocity;
uniform float vorticles_max_velocity;
uniform float vorticles_min_push_velocity;
uniform float vorticles_max_push_velocity;
uniform float vorticles_min_life;
uniform float vorticles_max_life;
uniform float vorticles_advection;
uniform float vorticles_damping;
uniform int vorticles_spawn_position_type;
uniform int vorticles_spawn_rotation_type;
uniform float vorticles_param0;
uniform float vorticles_param1;
uniform float vorticles_param2;
uniform float vorticles_param3;
uniform vec3 vorticles_orientation_const;
uniform int vorticles_spawn_rotation_axis;
uniform bool vorticles_invert_rotation_axis;
uniform bool vorticles_randomize_rotation_axis;
uniform vec3 vorticles_randomize_position;
uniform float vorticles_randomize_orientation;
uniform int vorticles_size_spreading;
uniform vec3 vorticles_position;
uniform vec4 vorticles_rotation;
uniform bool vorticles_surface;

vec3 rotate(vec3 p) {
  vec4 q = vorticles_rotation;
  return p + 2.0 * cross(q.xyz, cross(q.xyz, p) + q.w * p);
}

void frame_from(vec3 primary_dir, out vec3 primary, out vec3 secondary, out vec3 tertiary) {
  primary = primary_dir;
  secondary = cross(vec3(0.0, 0.0, 1.0), primary);
  tertiary = cross(primary, secondary);
}

float spread(float r, float random) {
  switch (vorticles_size_spreading) {
    case 1: return r;
    case 2: return 1.0 - r;
    case 3: return 1.0 - abs(2.0 * r - 1.0);
    case 4: return abs(2.0 * r - 1.0);
  }
  return random;
}

void respawn(uint index, inout Vorticle v) {
  uint k = (uint(frame_count) * 64u + index) % 50000u;
  vec3 rnd1 = hash3(k), rnd2 = hash3(50001u + k), rnd3 = hash3(100001u + k);
  vec3 rnd4 = hash3(150001u + k) - 0.5, rnd5 = hash3(200001u + k) - 0.5;
  vec3 offset = length(vorticles_randomize_position) > 0.0 ? rnd4 * vorticles_randomize_position * 2.0 : vec3(0.0);
  vec3 primary = vec3(1, 0, 0), secondary = vec3(0, 1, 0), tertiary = vec3(0, 0, 1);
  vec3 spawn_point = v.position;
  float r = float(index) / float(max(vorticles_count, 1));
  float t = rnd2.x;
  bool placed = true;
  switch (vorticles_spawn_position_type) {
    case 0:
      v.position = rnd1 * sim_size;
      spawn_point = v.position;
      frame_from(normalize(v.position), primary, secondary, tertiary);
      break;
    case 1: {
      vec3 p = (rnd1 - 0.5) * 2.0;
      frame_from(normalize(p), primary, secondary, tertiary);
      if (vorticles_surface) {
        vec3 a = abs(p);
        if (a.x > a.y && a.x > a.z) {
          float s = sign(p.x);
          p.x = s;
          primary = vec3(s, 0, 0); secondary = vec3(0, s, 0); tertiary = vec3(0, 0, s);
        } else if (a.y > a.x && a.y > a.z) {
          float s = sign(p.y);
          p.y = s;
          tertiary = vec3(s, 0, 0); primary = vec3(0, s, 0); secondary = vec3(0, 0, s);
        } else if (a.z > a.x && a.z > a.y) {
          float s = sign(p.z);
          p.z = s;
          secondary = vec3(s, 0, 0); tertiary = vec3(0, s, 0); primary = vec3(0, 0, s);
        }
      }
      p *= vec3(vorticles_param0, vorticles_param1, vorticles_param2);
      p += offset;
      spawn_point = p;
      v.position = rotate(p) + vorticles_position;
      break;
    }
    case 2: {
      vec3 p = normalize((rnd1 - 0.5) * 2.0);
      if (!vorticles_surface) p *= pow(rnd3.x, 0.33);
      p *= vorticles_param0;
      primary = normalize(p);
      secondary = normalize(cross(vec3(0, 0, 1), primary));
      tertiary = normalize(cross(primary, secondary));
      spawn_point = p;
      v.position = rotate(p) + vorticles_position + offset;
      break;
    }
    case 3: {
      vec3 p = vec3(0.0, 0.0, r * vorticles_param0);
      primary = vec3(0, 0, 1); secondary = vec3(0, 1, 0); tertiary = vec3(1, 0, 0);
      spawn_point = p;
      v.position = rotate(p) + vorticles_position + offset;
      t = spread(r, rnd2.x);
      break;
    }
    case 4: {
      float angle = 6.28318530718 * vorticles_param1 * r;
      float radius = vorticles_param0 * mix(1.0, 1.0 - vorticles_param3, r);
      vec3 p = vec3(sin(angle), cos(angle), 0.0) * radius;
      float r0 = float(int(index) - 1) / float(max(vorticles_count, 1));
      float a0 = 6.28318530718 * vorticles_param1 * r0;
      vec3 previous = vec3(sin(a0), cos(a0), 0.0) * radius;
      frame_from(normalize(p - previous), primary, secondary, tertiary);
      p.z = vorticles_param2 * r;
      p += offset;
      spawn_point = p;
      v.position = rotate(p) + vorticles_position;
      t = spread(r, rnd2.x);
      break;
    }
    default: placed = false;
  }
  if (placed) v.size = mix(vorticles_min_size, vorticles_max_size, t);

  switch (vorticles_spawn_rotation_type) {
    case 0: {
      vec3 c = vorticles_orientation_const / (length(vorticles_orientation_const) + 0.01);
      primary = secondary = tertiary = c;
      break;
    }
    case 2: {
      primary = spawn_point / (length(spawn_point) + 0.01);
      vec3 s = cross(vec3(0, 0, 1), primary);
      secondary = s / (length(s) + 0.01);
      vec3 t3 = cross(primary, secondary);
      tertiary = t3 / (length(t3) + 0.01);
      break;
    }
    case 3: {
      vec3 q = rnd3 - 0.5;
      primary = secondary = tertiary = q / (length(q) + 0.01);
      break;
    }
  }
  vec3 axis = vorticles_spawn_rotation_axis == 0 ? primary
            : vorticles_spawn_rotation_axis == 1 ? secondary
            : vorticles_spawn_rotation_axis == 2 ? tertiary : vec3(1, 0, 0);
  if (vorticles_invert_rotation_axis) axis = -axis;
  if (vorticles_randomize_rotation_axis && rnd1.x + rnd1.y + rnd1.z < 1.5) axis = -axis;
  if (vorticles_randomize_orientation > 0.0) axis = normalize(axis - vorticles_randomize_orientation * 2.0 * rnd5);
  v.rotation_axis = rotate(axis);
  v.rotation_velocity = mix(vorticles_min_velocity, vorticles_max_velocity, rnd2.y) / (v.size + 0.01);
  v.push_velocity = mix(vorticles_min_push_velocity, vorticles_max_push_velocity, 0.333 * (rnd3.x + rnd3.y + rnd3.z)) /
                    (v.size + 0.01);
  v.lifetime = mix(vorticles_min_life, vorticles_max_life, rnd2.z);
  v.current_lifetime = 0.0;
  v.advection_intensity = vorticles_advection;
}

vec3 velocity_at(ivec3 c) { return texelFetch(velocity_in, clamp(c, ivec3(0), textureSize(velocity_in, 0) - 1), 0).xyz; }

void main() {
  uint index = gl_GlobalInvocationID.x;
  if (index >= uint(vorticles.length())) return;
  Vorticle v = vorticles[index];
  if (v.current_lifetime >= 1.0) {
    respawn(index, v);
  } else {
    ivec3 c = ivec3(v.position + 0.5);
    int h = max(1, int(v.size / 2.0));
    vec3 E = velocity_at(c + ivec3(h, 0, 0)), W = velocity_at(c - ivec3(h, 0, 0));
    vec3 N = velocity_at(c + ivec3(0, h, 0)), S = velocity_at(c - ivec3(0, h, 0));
    vec3 U = velocity_at(c + ivec3(0, 0, h)), D = velocity_at(c - ivec3(0, 0, h));
    v.position += (E + W + N + S + U + D) / 6.0 * vorticles_advection * frame_duration * 60.0;
    vec3 estimate = vec3((N.z - S.z) - (U.y - D.y), (U.x - D.x) - (E.z - W.z), (E.y - W.y) - (N.x - S.x));
    v.rotation_axis = mix(v.rotation_axis, estimate, 1.0 - vorticles_damping);
    v.current_lifetime += frame_duration / v.lifetime;
  }
  vorticles[index] = v;
}
