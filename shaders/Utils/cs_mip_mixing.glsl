#version 440 core
// The bloom's final mix: the density of level 0 with 0.4, 0.3, 0.2 and 0.1
// of the blurred light of levels 0 to 3, each read through the tricubic
// B-spline filter at the texel's place.
#include "shaders/Common/sample_tricubic.glinc"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
uniform ivec3 voxel_offset;  // the first voxel of the dispatched piece

layout(binding = 0) uniform sampler3D mip0_in;
layout(binding = 1) uniform sampler3D mip1_in;
layout(binding = 2) uniform sampler3D mip2_in;
layout(binding = 3) uniform sampler3D mip3_in;
layout(binding = 0, rgba16f) writeonly uniform image3D mip0_out;

void main() {
  ivec3 index = voxel_offset + ivec3(gl_GlobalInvocationID);
  ivec3 size = imageSize(mip0_out);
  if (any(greaterThanEqual(index, size))) return;
  vec3 uvw = vec3(index) / vec3(size);
  vec3 e = 0.4 * sample_tricubic(mip0_in, uvw).yzw + 0.3 * sample_tricubic(mip1_in, uvw).yzw +
           0.2 * sample_tricubic(mip2_in, uvw).yzw + 0.1 * sample_tricubic(mip3_in, uvw).yzw;
  imageStore(mip0_out, index, vec4(texelFetch(mip0_in, index, 0).x, e));
}
