#version 440 core
// Flat colours with lines: the colour darkened to black where the line
// image is dark.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D color_sampler;
layout(binding = 1) uniform sampler2D line_sampler;
layout(binding = 0) writeonly uniform image2D out_image;

uniform float cvsWidth;
uniform float cvsHeight;

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(cvsWidth) || p.y >= int(cvsHeight)) return;
  vec4 c = texelFetch(color_sampler, p, 0);
  float line = texelFetch(line_sampler, p, 0).x;
  imageStore(out_image, p, vec4(mix(vec3(0.0), c.rgb, line), c.a));
}
