#version 440 core
// Shape particles against the colliders: per particle the fluid velocity at
// its position, and, for the last collider within reach that collides, the
// pushed-out position, the collision normal and the collider's velocity.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/collider.glinc"
layout(local_size_x = 32, local_size_y = 1, local_size_z = 1) in;

// Units 1 to 9 hold the pressure and the model volumes for the colliders'
// mesh shapes.
layout(binding = 0) uniform sampler3D velocity_volume;

struct Particle_GPU_feedback {
  vec3 position;
  float collision;
  vec3 normal_at_collision;
  float dummy1;
  vec3 local_velocity;
  float dummy2;
};
layout(std430, binding = BUFFER_BINDING_PARTICLE_FEEDBACK_DATA) writeonly buffer Feedback {
  Particle_GPU_feedback feedback[];
};

uniform int particles_count;
uniform uint item_offset;  // the first particle of this dispatch
uniform ivec3 size;

void main() {
  int i = int(item_offset + gl_GlobalInvocationID.x);
  if (i >= particles_count) return;
  Particle_GPU p = particles[i];
  Particle_GPU_feedback f;
  f.position = p.position;
  f.collision = 0.0;
  f.normal_at_collision = vec3(0.0);
  f.dummy1 = 0.0;
  f.local_velocity = texture(velocity_volume, (p.position + 0.5) / vec3(textureSize(velocity_volume, 0))).xyz;
  f.dummy2 = 0.0;
  for (int c = 0; c < colliderCount; ++c) {
    float width = 1.5 + p.size;
    vec3 extra_speed;
    float local_mask;
    float d = collider_distance(c, p.position, extra_speed, local_mask);
    if (d < width && collider[c].collider_active > 0.0 && local_mask > 0.1) {
      vec3 v = (collider_velocity(c, p.position) + extra_speed) * collider[c].velocity_transfer_volume;
      vec3 g = collider_gradient(c, p.position) * local_mask;
      if ((collider[c].flags & COLLIDER_FLAG_DO_COLLISIONS) != 0u) {
        f.position = p.position - (v / (length(v) + 0.0001)) * (width - d);
        f.collision = 1.0;
        f.normal_at_collision = g;
        f.local_velocity = v;
      }
    }
  }
  feedback[i] = f;
}
