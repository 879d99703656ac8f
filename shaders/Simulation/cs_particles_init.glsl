#version 440 core
// Resets every record of the particle pool to a dead particle: position and
// velocity 0, size 1, white, lifetime -1 and age 1.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/gpu_particles.glinc"
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = BUFFER_BINDING_GPU_PARTICLES_DATA) writeonly buffer Particles { GPU_particle particles[]; };

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(particles.length())) return;
  GPU_particle p;
  p.position = vec3(0.0);
  p.size_timeoffset = packHalf2x16(vec2(1.0, 0.0));
  p.velocity_xy = 0u;
  p.velocityz_fuel = 0u;
  p.current_lifetime = 1.0;
  p.lifetime = -1.0;
  p.color_xy = packHalf2x16(vec2(1.0));
  p.color_zw = packHalf2x16(vec2(1.0));
  p.display_color_xy = 0u;
  p.display_color_zw = 0u;
  p.packed_bounciness_sliding = 0u;
  p.smoke_flames = 0u;
  p.temperature_velocityscale = 0u;
  p.occlusion_displaysize = 0u;
  p.previous_position = vec3(0.0);
  p.mass_physics = 0u;
  p.id_low = 0u;
  p.id_high = 0u;
  p.spare0 = 0u;
  p.spare1 = 0u;
  particles[i] = p;
}
