#version 440 core
// One jump-flooding pass over (velocity, density) voxels: the voxel at
// invocation x scale keeps whichever of itself, its six face and twelve edge
// neighbours at stepSize x scale has the largest w once the neighbours' w is
// reduced by stepWeight (faces) or stepWeight x 1.41421 (edges), never below
// 0. On equal w the earlier candidate stays: itself, the faces +x, -x, +y,
// -y, +z, -z, then the edges.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform int scale;
uniform int stepSize;
uniform float stepWeight;
layout(binding = 0) uniform sampler3D source;
layout(binding = 0) writeonly uniform image3D destination;

const ivec3 OFFSETS[18] = ivec3[18](
    ivec3(1, 0, 0), ivec3(-1, 0, 0), ivec3(0, 1, 0), ivec3(0, -1, 0), ivec3(0, 0, 1), ivec3(0, 0, -1),
    ivec3(1, 1, 0), ivec3(1, -1, 0), ivec3(-1, 1, 0), ivec3(-1, -1, 0),
    ivec3(1, 0, 1), ivec3(1, 0, -1), ivec3(-1, 0, 1), ivec3(-1, 0, -1),
    ivec3(0, 1, 1), ivec3(0, 1, -1), ivec3(0, -1, 1), ivec3(0, -1, -1));

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID) * scale;
  ivec3 size = textureSize(source, 0);
  if (any(greaterThanEqual(p, imageSize(destination))) || any(greaterThanEqual(p, size))) return;
  vec4 best = texelFetch(source, p, 0);
  int step = stepSize * scale;
  for (int i = 0; i < 18; ++i) {
    ivec3 q = p + OFFSETS[i] * step;
    if (any(lessThan(q, ivec3(0))) || any(greaterThanEqual(q, size))) continue;
    vec4 c = texelFetch(source, q, 0);
    c.w = max(c.w - (i < 6 ? stepWeight : stepWeight * 1.41421), 0.0);
    if (c.w > best.w) best = c;
  }
  imageStore(destination, p, best);
}
