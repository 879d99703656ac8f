#version 440 core
// Adds the interpolated coarse correction (unit 0) to the fine solution
// (unit 1), written in place (image 0).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform ivec3 size;
uniform bool blocking_ground;

layout(binding = 0) uniform sampler3D coarse_in;
layout(binding = 1) uniform sampler3D fine_in;
layout(binding = 0) writeonly uniform image3D fine_out;

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, size))) return;
  vec3 at = vec3(index);
  if (blocking_ground) at.z = max(2.0, at.z);
  vec3 uvw = (at / 2.0 + 0.5) / vec3(textureSize(coarse_in, 0));
  float x = texelFetch(fine_in, index, 0).x + texture(coarse_in, uvw).x;
  imageStore(fine_out, index, vec4(x));
}
