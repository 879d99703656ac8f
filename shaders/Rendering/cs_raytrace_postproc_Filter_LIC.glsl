#version 440 core
// Line integral convolution: the picture smeared along its own flow.
#include "shaders/Rendering/Includes/postproc_flow.glinc"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 1) uniform sampler2D flow_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float cvsWidth;
uniform float cvsHeight;
uniform float sigma;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(cvsWidth) || p.y >= int(cvsHeight)) return;
  imageStore(out_image, p, flow_smooth(image_sampler, flow_sampler, p, sigma));
}
