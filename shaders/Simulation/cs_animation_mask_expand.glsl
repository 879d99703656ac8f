#version 440 core
// Each voxel takes the componentwise maximum of itself and its six face
// neighbours (those inside the volume).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D source;
layout(binding = 0) writeonly uniform image3D destination;

const ivec3 FACES[6] = ivec3[6](ivec3(1, 0, 0), ivec3(-1, 0, 0), ivec3(0, 1, 0), ivec3(0, -1, 0), ivec3(0, 0, 1),
                                ivec3(0, 0, -1));

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  ivec3 size = textureSize(source, 0);
  if (any(greaterThanEqual(p, imageSize(destination))) || any(greaterThanEqual(p, size))) return;
  vec4 m = texelFetch(source, p, 0);
  for (int i = 0; i < 6; ++i) {
    ivec3 q = p + FACES[i];
    if (all(greaterThanEqual(q, ivec3(0))) && all(lessThan(q, size))) m = max(m, texelFetch(source, q, 0));
  }
  imageStore(destination, p, m);
}
