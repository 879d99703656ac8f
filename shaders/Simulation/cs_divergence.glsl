#version 440 core
// Right-hand side of the pressure equation at each vertex between eight
// velocity cells, and optionally the first pressure guess.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform ivec3 size;
uniform bool write_pressure;
uniform bool blocking_ground;

layout(binding = 0) uniform sampler3D velocity_in;
layout(binding = 1) uniform sampler3D extra_divergence_in;
layout(binding = 0) writeonly uniform image3D divergence_out;
layout(binding = 1) writeonly uniform image3D pressure_out;

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, size))) return;
  float stored = 0.0;
  if (all(greaterThan(index, ivec3(0)))) {
    vec3 upper = vec3(0.0), lower = vec3(0.0);  // sums over the cells at offset 0 / -1 per axis
    for (int k = 0; k < 8; ++k) {
      ivec3 o = -ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1);
      vec3 v = texelFetch(velocity_in, index + o, 0).xyz;
      if (blocking_ground && index.z == 1 && o.z == -1) v = vec3(0.0);
      for (int a = 0; a < 3; ++a) {
        if (o[a] == 0) upper[a] += v[a];
        else lower[a] += v[a];
      }
    }
    vec3 face = (upper - lower) * 0.25;
    float div = face.x + face.y + face.z;
    float e = texelFetch(extra_divergence_in, index, 0).x;
    stored = 4.0 * (e - div);
  }
  imageStore(divergence_out, index, vec4(stored));
  if (write_pressure) imageStore(pressure_out, index, vec4(stored / 9.0));
}
