#version 440 core
// Lines from the cross-flow DoG response smoothed along the flow: white
// where the response is positive, darkening smoothly below 0; the rgb is
// weighted by the smoothed alpha.
#include "shaders/Rendering/Includes/postproc_flow.glinc"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D response_sampler;
layout(binding = 1) uniform sampler2D flow_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float cvsWidth;
uniform float cvsHeight;
uniform float sigma_m;
uniform float phi;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(cvsWidth) || p.y >= int(cvsHeight)) return;
  vec4 H = flow_smooth(response_sampler, flow_sampler, p, sigma_m);
  float edge = H.x > 0.0 ? 1.0 : 2.0 * smoothstep(-2.0, 2.0, phi * H.x);
  imageStore(out_image, p, vec4(vec3(edge * H.a), H.a));
}
