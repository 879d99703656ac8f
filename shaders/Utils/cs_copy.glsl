#version 440 core
// Copies the texels of a 2D texture into an image of the same size.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
uniform ivec2 pixel_offset;  // the first pixel of the dispatched piece

layout(binding = 0) uniform sampler2D source;
layout(binding = 0) writeonly uniform image2D destination;

void main() {
  if (gl_GlobalInvocationID.z != 0u) return;
  ivec2 p = pixel_offset + ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(destination)))) return;
  imageStore(destination, p, texelFetch(source, p, 0));
}
