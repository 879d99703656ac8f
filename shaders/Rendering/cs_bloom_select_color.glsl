#version 440 core
// One bloom level from the level above it: the mean of the four texels
// under each output texel. Level 0 (from the render image) averages only
// one diagonal pair, alternating with the frame parity. Taps past an edge
// clamp to it.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D source;
layout(binding = 0, rgba32f) writeonly uniform image2D level_image;

uniform int level;
uniform int frame_oddness;

vec4 tap(ivec2 p) { return texelFetch(source, clamp(p, ivec2(0), textureSize(source, 0) - 1), 0); }

void main() {
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(level_image)))) return;
  ivec2 q = 2 * p;
  vec4 c;
  if (level > 0)
    c = 0.25 * (tap(q) + tap(q + ivec2(1, 0)) + tap(q + ivec2(0, 1)) + tap(q + ivec2(1, 1)));
  else if ((frame_oddness & 1) == 0)
    c = 0.5 * (tap(q) + tap(q + ivec2(1, 1)));
  else
    c = 0.5 * (tap(q + ivec2(1, 0)) + tap(q + ivec2(0, 1)));
  imageStore(level_image, p, c);
}
