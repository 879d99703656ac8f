#version 440 core
// Composites the particle layer with the raymarched image (mode 0, the sign
// of the image's alpha carried through) or the finished image with the
// particles under it (mode 1).
#include "shaders/Common/enums.glinc"
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D source_image;
layout(binding = 1) uniform sampler2D particle_layer;
layout(binding = 0) uniform writeonly image2D target_image;

uniform int mode;
uniform bool alpha_blend;
uniform bool rendering_depth;
uniform bool sixpoint_white_background;

void main() {
  ivec2 pixel = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  ivec2 size = imageSize(target_image);
  if (any(greaterThanEqual(pixel, size))) return;
  vec4 p = texelFetch(particle_layer, pixel, 0);
  vec4 c = texelFetch(source_image, pixel, 0);
  float s = c.a < 0.0 ? -1.0 : 1.0;
  float a = abs(c.a);
  vec4 result;
  if (mode == 0) {
    if (sixpoint_white_background) {
      a = a + (1.0 - a) * p.a;
      if (a == 0.0) {
        c.rgb = vec3(1.0);
        a = 1.0;
      } else {
        c.rgb = max(c.rgb, vec3(0.0001)) / max(0.0001, a);
      }
    }
    result = vec4(rendering_depth ? max(p.rgb, c.rgb) : p.rgb + c.rgb, s * (a + (1.0 - a) * p.a));
  } else {
    result = vec4(p.rgb * (1.0 - a) + c.rgb, c.a);
  }
  imageStore(target_image, pixel, result);
}
