#version 440 core
// The sharpened difference of Gaussians across the flow:
// 100 ((1 + p) g(sigma) - p g(k sigma)).
#include "shaders/Rendering/Includes/postproc_flow.glinc"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 1) uniform sampler2D flow_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float cvsWidth;
uniform float cvsHeight;
uniform float sigma;
uniform float k;
uniform float p;

void main() {
  ivec2 q = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (q.x >= int(cvsWidth) || q.y >= int(cvsHeight)) return;
  vec2 g = cross_flow_gaussians(image_sampler, flow_sampler, q, sigma, sigma * k);
  float h = 100.0 * ((1.0 + p) * g.x - p * g.y);
  imageStore(out_image, q, vec4(vec3(h), texelFetch(image_sampler, q, 0).a));
}
