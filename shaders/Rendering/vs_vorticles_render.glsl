#version 440 core
// Three crossed quads per vorticle instance (18 vertices), oriented along
// its rotation axis and sized 0.75 x size x voxel size; instances at or
// beyond particles_count are moved far away.
#include "shaders/Common/enums.glinc"
#include "shaders/Common/vorticles.glinc"

layout(std430, binding = BUFFER_BINDING_VORTICLES) readonly buffer Vorticles { Vorticle vorticles[]; };

uniform mat4 PVM;
uniform float display_scale;
uniform int particles_count;
uniform float voxel_size;
uniform vec3 center_pos;

out vec2 quad_uv;
out float spin;
out vec3 world_position;

const vec2 CORNERS[6] = vec2[6](vec2(-1, -1), vec2(1, -1), vec2(1, 1), vec2(-1, -1), vec2(1, 1), vec2(-1, 1));

void main() {
  Vorticle v = vorticles[gl_InstanceID];
  vec3 axis = length(v.rotation_axis) > 0.0 ? normalize(v.rotation_axis) : vec3(0.0, 0.0, 1.0);
  vec3 t1 = normalize(cross(axis, abs(axis.x) < 0.9 ? vec3(1.0, 0.0, 0.0) : vec3(0.0, 1.0, 0.0)));
  vec3 t2 = cross(axis, t1);
  int quad = gl_VertexID / 6;
  vec2 c = CORNERS[gl_VertexID % 6];
  vec3 e1 = quad == 0 ? t1 : axis;
  vec3 e2 = quad == 2 ? t1 : t2;
  float half_size = 0.75 * v.size * voxel_size * display_scale;
  vec3 centre = v.position * voxel_size - center_pos;
  if (gl_InstanceID >= particles_count) centre += vec3(100000.0);
  vec3 world = centre + (e1 * c.x + e2 * c.y) * half_size;
  quad_uv = c;
  float life = v.lifetime > 0.0 ? clamp(1.0 - v.current_lifetime / v.lifetime, 0.0, 1.0) : 0.0;
  spin = v.rotation_velocity * life;
  world_position = world;
  gl_Position = PVM * vec4(world, 1.0);
}
