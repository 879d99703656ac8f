#version 440 core
// The difference of two Gaussians across the flow: 100 (g_e - tau g_r).
#include "shaders/Rendering/Includes/postproc_flow.glinc"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 1) uniform sampler2D flow_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float cvsWidth;
uniform float cvsHeight;
uniform float sigma_e;
uniform float sigma_r;
uniform float tau;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(cvsWidth) || p.y >= int(cvsHeight)) return;
  vec2 g = cross_flow_gaussians(image_sampler, flow_sampler, p, sigma_e, sigma_r);
  float h = 100.0 * (g.x - tau * g.y);
  imageStore(out_image, p, vec4(vec3(h), texelFetch(image_sampler, p, 0).a));
}
