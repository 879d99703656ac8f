#version 440 core
// Multiplies the light of the lighting volume by an occlusion cache (its x),
// keeping the occlusion density in alpha.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D shadow_in;
layout(binding = 1) uniform sampler3D occlusion_in;
layout(binding = 0, rgba16f) writeonly uniform image3D shadow_out;

void main() {
  ivec3 index = ivec3(gl_GlobalInvocationID);
  if (any(greaterThanEqual(index, imageSize(shadow_out)))) return;
  vec4 s = texelFetch(shadow_in, index, 0);
  imageStore(shadow_out, index, vec4(s.rgb * texelFetch(occlusion_in, index, 0).x, s.a));
}
