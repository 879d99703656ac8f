#version 440 core
// The shapes' coloured shadow over white: the occlusion image (the shapes
// drawn white over the shadow-catching ground) darkens and tints the image.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D occlusion_sampler;
layout(binding = 1) uniform sampler2D rgb_sampler;
layout(binding = 0) writeonly uniform image2D rgb_image;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, textureSize(rgb_sampler, 0)))) return;
  vec3 o = sqrt(max(texelFetch(occlusion_sampler, p, 0).rgb, 0.0));
  float occlusion = 0.5 * (o.r + o.g + o.b);
  vec3 c = texelFetch(rgb_sampler, p, 0).rgb;
  if (occlusion != o.b && occlusion != 0.0) c = mix(c, vec3(1.0), 1.0 - o.b / occlusion);
  imageStore(rgb_image, p, vec4(c * occlusion + vec3(1.0) * (1.0 - occlusion), 1.0));
}
