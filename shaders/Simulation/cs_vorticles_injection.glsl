#version 440 core
// Stamps each vorticle's push and rotation into the velocity, in place.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/vorticles.glinc"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(std430, binding = BUFFER_BINDING_VORTICLES) readonly buffer Vorticles_Data { Vorticle vorticles[]; };
layout(binding = 0) uniform sampler3D velocity_in;
layout(binding = 0) writeonly uniform image3D velocity_out;

uniform vec3 sim_size;
uniform int vorticles_count;
uniform float vorticles_ramp;

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, textureSize(velocity_in, 0)))) return;
  vec4 v = texelFetch(velocity_in, index, 0);
  vec3 x = vec3(index);
  int count = min(vorticles_count, vorticles.length());
  for (int i = 0; i < count; ++i) {
    Vorticle o = vorticles[i];
    vec3 d = x - o.position;
    float dist = length(d);
    if (dist >= o.size) continue;
    float weight = pow(1.0 - dist / (o.size + 0.001), vorticles_ramp);
    float life = clamp((0.5 - abs(o.current_lifetime - 0.5)) * 6.0, 0.0, 1.0);
    float intensity = min(1.0, length(o.rotation_axis)) * life;
    v.xyz += o.rotation_axis * intensity * weight * o.push_velocity +
             normalize(cross(o.rotation_axis + 0.0001, d + 0.0001)) * intensity * weight * o.rotation_velocity;
  }
  imageStore(velocity_out, index, v);
}
