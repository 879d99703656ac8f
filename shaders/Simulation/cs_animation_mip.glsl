#version 440 core
// A half-resolution level of an animation volume: each voxel takes the
// componentwise maximum of the 2 x 2 x 2 block of the source at twice its
// coordinates; texels past the source's edge are left out of the block.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D source;
layout(binding = 0) writeonly uniform image3D destination;

void main() {
  ivec3 p = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(p, imageSize(destination)))) return;
  ivec3 size = textureSize(source, 0);
  ivec3 base = p * 2;
  vec4 m = vec4(-3.402823466e+38);
  bool any_texel = false;
  for (int i = 0; i < 8; ++i) {
    ivec3 q = base + ivec3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
    if (any(greaterThanEqual(q, size))) continue;
    m = max(m, texelFetch(source, q, 0));
    any_texel = true;
  }
  imageStore(destination, p, any_texel ? m : vec4(0.0));
}
