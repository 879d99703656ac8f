#version 440 core
// Curl of the velocity on the 2 x 2 x 2 cell from index - 1 to index, and
// its magnitude in w.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D velocity_in;
layout(binding = 0) writeonly uniform image3D curl_out;
// velocity_in again: a CPU rasteriser loads texels from an image at little
// more than half the cost of a fetch through a sampler.
layout(binding = 1, rgba16f) readonly uniform image3D velocity_taps;

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  ivec3 size = imageSize(curl_out);
  if (any(greaterThanEqual(index, size))) return;
  if (any(equal(index, ivec3(0)))) {
    imageStore(curl_out, index, vec4(0.0));
    return;
  }
  // d[a][c]: derivative along axis a of component c.
  mat3 d = mat3(0.0);
  for (int k = 0; k < 8; ++k) {
    ivec3 o = ivec3(k & 1, (k >> 1) & 1, (k >> 2) & 1) - 1;
    vec3 v = imageLoad(velocity_taps, index + o).xyz;
    for (int a = 0; a < 3; ++a) d[a] += (o[a] == 0 ? 0.25 : -0.25) * v;
  }
  vec3 w = vec3(d[1].z - d[2].y, d[2].x - d[0].z, d[0].y - d[1].x);
  imageStore(curl_out, index, vec4(w, length(w)));
}
