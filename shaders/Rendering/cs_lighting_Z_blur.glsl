#version 440 core
// The lighting volume's blur along Z: each computed cell becomes the mean
// of the cells up to "radius" away with weights (1 - |i| / (r + 1))^3. Taps
// past the computed corner (the first 1/q of each axis) repeat its edge.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
uniform ivec3 voxel_offset;  // the first voxel of the dispatched piece

layout(binding = 0) uniform sampler3D source;
layout(binding = 0, rgba16f) writeonly uniform image3D destination;

uniform float radius;
uniform int quality_multiplier;

void main() {
  ivec3 index = voxel_offset + ivec3(gl_GlobalInvocationID);
  ivec3 extent = max(textureSize(source, 0) / max(quality_multiplier, 1), ivec3(1));
  if (any(greaterThanEqual(index, extent))) return;
  int r = int(round(max(radius, 0.0)));
  vec4 sum = vec4(0.0);
  float weights = 0.0;
  for (int i = -r; i <= r; ++i) {
    ivec3 p = index;
    p[2] = clamp(p[2] + i, 0, extent[2] - 1);
    float w = pow(1.0 - float(abs(i)) / float(r + 1), 3.0);
    sum += w * texelFetch(source, p, 0);
    weights += w;
  }
  imageStore(destination, index, sum / weights);
}
